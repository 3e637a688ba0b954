#include "core/json.h"

#include <string>

namespace veltor {

namespace {
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// Writing, comparing and copying a JSON value recurse once per nesting level,
// so a document nested a few ten thousand levels deep (a damaged record, or
// one written by another program) would overflow the stack wherever it is
// used after parsing. Nothing this store writes comes near the limit: Python's
// json module stops at its recursion limit, about a thousand levels.
constexpr std::size_t kMaxDepth = 1000;

// Offset of the bracket that opens level kMaxDepth + 1, or npos. Brackets
// inside strings do not count; malformed text is left to the parser.
std::size_t too_deep_at(std::string_view text) {
    std::size_t depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > kMaxDepth) return i;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return std::string_view::npos;
}
}  // namespace

std::string json_to_string(const Json& value) {
    // Objects are std::map-backed, so members already come out in ascending
    // byte order of their keys. Doubles are written in shortest round-trip
    // form and 64-bit integers as integers, so a re-parse restores them
    // exactly. Ill-formed UTF-8 inside a string is replaced by U+FFFD instead
    // of aborting the write; a non-finite double, which JSON cannot express,
    // is written as null.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Result<Json> json_parse(std::string_view text) {
    // The parser would silently skip a leading byte order mark; a stored
    // document is one JSON value with nothing but whitespace around it.
    if (text.starts_with(kUtf8Bom)) {
        return fail(VeltorError::provenance(
            "[json.exception.parse_error.101] parse error at line 1, column 1: "
            "syntax error while parsing value - unexpected byte order mark"));
    }
    if (const std::size_t at = too_deep_at(text); at != std::string_view::npos) {
        return fail(VeltorError::provenance("JSON nesting deeper than " + std::to_string(kMaxDepth) +
                                            " levels at byte " + std::to_string(at)));
    }
    try {
        // Strict mode refuses trailing non-space text; NaN and Infinity are
        // not JSON literals and fail like any other invalid token. When an
        // object repeats a key, the later member overwrites the earlier one.
        return Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/true,
                           /*ignore_comments=*/false);
    } catch (const Json::exception& e) {
        return fail(VeltorError::provenance(e.what()));
    }
}

}  // namespace veltor
