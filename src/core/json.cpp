#include "core/json.h"

namespace veltor {

namespace {
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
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
