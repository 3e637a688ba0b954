#include "core/normalization.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace veltor {

namespace {

// ---------------------------------------------------------------------------
// Character classes. Ids and names are overwhelmingly ASCII, so every public
// function first checks for pure ASCII and then runs a byte loop that gives
// exactly what the Unicode path would give for those bytes.

bool is_ascii(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c; }

// The White_Space code points below U+0080: TAB, LF, VT, FF, CR and SPACE.
bool ascii_white_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Alphabetic or numeric, restricted to ASCII: letters and the decimal digits.
bool ascii_word_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

struct Range {
    UChar32 first;
    UChar32 last;
};

// Format characters dropped from ids. Deliberately a frozen list rather than
// the library's current Cf category, so that an id normalises the same way
// whichever Unicode version the library ships.
constexpr std::array<Range, 20> kFormatChars = {{
    {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},
    {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},
    {0x200B, 0x200F},   {0x202A, 0x202E},   {0x2060, 0x2064},   {0x2066, 0x206F},
    {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
    {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
}};

bool is_dropped_format_char(UChar32 c) {
    if (c >= 0xE0020 && c <= 0xE007F) return true;  // tag characters
    return std::any_of(kFormatChars.begin(), kFormatChars.end(),
                       [c](const Range& r) { return c >= r.first && c <= r.last; });
}

bool is_word_char(UChar32 c) {
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
    const int8_t type = u_charType(c);
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// The ten Greek letters that ids spell out. None of the words contains a
// Greek letter, so one left-to-right pass equals replacing letter by letter.
std::string_view greek_word(UChar32 c) {
    switch (c) {
        case 0x03B1: return "alpha";
        case 0x03B2: return "beta";
        case 0x03B3: return "gamma";
        case 0x03B4: return "delta";
        case 0x03B5: return "epsilon";
        case 0x03BA: return "kappa";
        case 0x03BB: return "lambda";
        case 0x03BC: return "mu";
        case 0x03C4: return "tau";
        case 0x03C9: return "omega";
        default: return {};
    }
}

// ---------------------------------------------------------------------------
// UTF-8 <-> UTF-16 at the library boundary. Ill-formed UTF-8 becomes U+FFFD
// here, so every non-ASCII input is treated as well-formed text afterwards.

icu::UnicodeString from_utf8(std::string_view s) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
}

void append_utf8(std::string& out, UChar32 c) {
    const auto u = static_cast<std::uint32_t>(c);
    if (u < 0x80) {
        out.push_back(static_cast<char>(u));
    } else if (u < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (u >> 6)));
        out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
    } else if (u < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (u >> 12)));
        out.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (u >> 18)));
        out.push_back(static_cast<char>(0x80 | ((u >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
    }
}

template <class Fn>
void for_each_code_point(const icu::UnicodeString& s, Fn&& fn) {
    for (int32_t i = 0; i < s.length();) {
        const UChar32 c = s.char32At(i);
        fn(c);
        i += U16_LENGTH(c);
    }
}

icu::UnicodeString lower_full(icu::UnicodeString s) {
    // The root locale gives the language-neutral full mapping with the final
    // sigma rule, independent of the process's default locale.
    s.toLower(icu::Locale::getRoot());
    return s;
}

// ---------------------------------------------------------------------------
// Entity ids

std::string normalize_ascii(std::string_view id) {
    // NFKD, the format-character list and the Greek letters cannot touch
    // ASCII, so only lower-casing and whitespace collapse remain.
    std::string out;
    out.reserve(id.size());
    bool pending_space = false;
    for (char c : id) {
        if (ascii_white_space(c)) {
            pending_space = !out.empty();
            continue;
        }
        if (pending_space) {
            out.push_back(' ');
            pending_space = false;
        }
        out.push_back(ascii_lower(c));
    }
    return out;
}

std::string normalize_unicode(std::string_view id) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfkd = icu::Normalizer2::getNFKDInstance(status);
    icu::UnicodeString text = from_utf8(id);
    icu::UnicodeString decomposed;
    if (U_SUCCESS(status)) {
        nfkd->normalize(text, decomposed, status);
    }
    // The NFKD data ships inside ICU; should it ever be unavailable, go on
    // with the undecomposed text rather than fail a total function.
    if (U_FAILURE(status)) decomposed = text;

    icu::UnicodeString stripped;
    for_each_code_point(decomposed, [&](UChar32 c) {
        if (!is_dropped_format_char(c)) stripped.append(c);
    });

    const icu::UnicodeString lowered = lower_full(std::move(stripped));

    std::string out;
    out.reserve(id.size() + 8);
    bool pending_space = false;
    for_each_code_point(lowered, [&](UChar32 c) {
        if (u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) {
            pending_space = !out.empty();
            return;
        }
        if (pending_space) {
            out.push_back(' ');
            pending_space = false;
        }
        if (std::string_view word = greek_word(c); !word.empty()) {
            out.append(word);
        } else {
            append_utf8(out, c);
        }
    });
    return out;
}

}  // namespace

std::string normalize_entity_id(std::string_view id) {
    return is_ascii(id) ? normalize_ascii(id) : normalize_unicode(id);
}

std::string to_lower_full(std::string_view text) {
    if (is_ascii(text)) {
        std::string out(text);
        std::transform(out.begin(), out.end(), out.begin(), ascii_lower);
        return out;
    }
    std::string out;
    lower_full(from_utf8(text)).toUTF8String(out);
    return out;
}

std::vector<std::string> tokenize(std::string_view text) {
    std::vector<std::string> tokens;
    std::string piece;
    auto flush = [&] {
        if (piece.size() >= 2) tokens.push_back(std::move(piece));
        piece.clear();
    };

    if (is_ascii(text)) {
        for (char c : text) {
            if (ascii_word_char(c)) {
                piece.push_back(ascii_lower(c));
            } else {
                flush();
            }
        }
        flush();
        return tokens;
    }

    for_each_code_point(lower_full(from_utf8(text)), [&](UChar32 c) {
        if (is_word_char(c)) {
            append_utf8(piece, c);
        } else {
            flush();
        }
    });
    flush();
    return tokens;
}

std::size_t count_tokens(std::string_view text) {
    if (!is_ascii(text)) return tokenize(text).size();
    std::size_t count = 0, run = 0;
    for (char c : text) {
        if (ascii_word_char(c)) {
            ++run;
        } else {
            count += run >= 2;
            run = 0;
        }
    }
    return count + (run >= 2);
}

}  // namespace veltor
