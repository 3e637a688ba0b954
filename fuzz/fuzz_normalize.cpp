// normalize_entity_id on arbitrary bytes.
#include <cstdint>
#include <string>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "core/normalization.h"
#include "fuzz/fuzz_check.h"

using namespace veltor;

namespace {

bool is_spelled_greek(UChar32 c) {
    switch (c) {
        case 0x03B1: case 0x03B2: case 0x03B3: case 0x03B4: case 0x03B5:
        case 0x03BA: case 0x03BB: case 0x03BC: case 0x03C4: case 0x03C9:
            return true;
        default:
            return false;
    }
}

bool is_ascii(std::string_view s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

bool ends_with_white_space_ascii(std::string_view s) {
    return !s.empty() && (s.back() == ' ' || (s.back() >= '\t' && s.back() <= '\r'));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view id = fuzz::as_view(data, size);
    const std::string out = normalize_entity_id(id);

    // Whatever came in, the result is well-formed text with single blanks
    // between pieces, lower-cased, and none of the spelled-out letters.
    FUZZ_CHECK(codec::valid_utf8(out));
    FUZZ_CHECK(!out.starts_with(' ') && !out.ends_with(' '));
    FUZZ_CHECK(out.find("  ") == std::string::npos);
    for (int32_t i = 0; i < static_cast<int32_t>(out.size());) {
        UChar32 c;
        U8_NEXT(out.data(), i, static_cast<int32_t>(out.size()), c);
        FUZZ_CHECK(c >= 0);
        FUZZ_CHECK(c == ' ' || !u_hasBinaryProperty(c, UCHAR_WHITE_SPACE));
        FUZZ_CHECK(!(c >= 'A' && c <= 'Z'));
        FUZZ_CHECK(!is_spelled_greek(c));
        FUZZ_CHECK(c != 0x200B && c != 0xFEFF && c != 0x00AD && !(c >= 0xE0020 && c <= 0xE007F));
    }

    // ASCII ids take a byte loop of their own; one non-ASCII letter at the
    // end sends the same id through the Unicode path, which must agree.
    if (is_ascii(id)) {
        const std::string unicode = normalize_entity_id(std::string(id) + "\xC3\xA9");  // é
        std::string want = out;
        if (ends_with_white_space_ascii(id) && !out.empty()) want.push_back(' ');
        want.append("e\xCC\x81");  // NFKD: e and the combining acute
        FUZZ_CHECK(unicode == want);
    }
    return 0;
}
