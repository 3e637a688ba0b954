// tokenize and count_tokens on arbitrary bytes.
#include <cstdint>
#include <string>
#include <vector>

#include "core/normalization.h"
#include "fuzz/fuzz_check.h"

using namespace veltor;

namespace {
bool is_ascii(std::string_view s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_view(data, size);
    const std::vector<std::string> tokens = tokenize(text);
    FUZZ_CHECK(count_tokens(text) == tokens.size());
    for (const auto& t : tokens) {
        FUZZ_CHECK(t.size() >= 2);
        FUZZ_CHECK(codec::valid_utf8(t));
        // A token is lower-case letters and digits only, so it is its own
        // and only token.
        const auto single = tokenize(t);
        FUZZ_CHECK(single.size() == 1 && single[0] == t);
    }
    // ASCII text takes a byte loop of its own; a trailing non-ASCII word
    // sends it through the Unicode path, which must find the same tokens.
    if (is_ascii(text)) {
        auto unicode = tokenize(std::string(text) + " \xC3\xA9\xC3\xA9");  // " éé"
        FUZZ_CHECK(!unicode.empty() && unicode.back() == "\xC3\xA9\xC3\xA9");
        unicode.pop_back();
        FUZZ_CHECK(unicode == tokens);
    }
    return 0;
}
