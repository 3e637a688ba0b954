// The JSON reader that payload data and registry documents go through.
#include <cstdint>
#include <string>

#include "core/json.h"
#include "fuzz/fuzz_check.h"

using namespace veltor;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_view(data, size);
    auto value = json_parse(text);
    if (!value) return 0;
    // Whatever parses is written in the canonical form, which parses to the
    // same value and is a fixed point of writing.
    const std::string canonical = json_to_string(*value);
    FUZZ_CHECK(codec::valid_utf8(canonical));
    auto reparsed = json_parse(canonical);
    FUZZ_CHECK(reparsed.has_value());
    FUZZ_CHECK(*reparsed == *value);
    FUZZ_CHECK(json_to_string(*reparsed) == canonical);
    return 0;
}
