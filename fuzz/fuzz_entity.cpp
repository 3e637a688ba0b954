// An `entities` value.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_check.h"
#include "store/lmdb/format.h"

using namespace veltor;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes = fuzz::as_view(data, size);
    auto entity = lmdb::decode_entity(bytes);
    if (!entity) return 0;
    const std::string encoded = lmdb::encode_entity(*entity);
    // A repeated external-id key keeps its last value, so the encoding can
    // only shrink.
    FUZZ_CHECK(encoded.size() <= bytes.size());
    auto again = lmdb::decode_entity(encoded);
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(*again == *entity);
    return 0;
}
