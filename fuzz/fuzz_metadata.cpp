// The "metadata" meta blob, and the registries' reads over what it decoded to.
#include <cstdint>
#include <string>

#include "core/json.h"
#include "fuzz/fuzz_check.h"
#include "store/lmdb/format.h"
#include "store/metadata.h"

using namespace veltor;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes = fuzz::as_view(data, size);
    auto meta = lmdb::decode_metadata(bytes);
    if (!meta) return 0;
    auto again = lmdb::decode_metadata(lmdb::encode_metadata(*meta));
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(*again == *meta);

    // Stored documents that do not parse are left out; the rest come back
    // as values that write and read again unchanged.
    for (const auto& docs : {meta->predicate_constraints(), meta->payload_schemas()}) {
        for (const auto& [key, value] : docs) {
            auto reparsed = json_parse(json_to_string(value));
            FUZZ_CHECK(reparsed.has_value());
            FUZZ_CHECK(json_to_string(*reparsed) == json_to_string(value));
        }
    }
    FUZZ_CHECK(meta->predicate_constraints().size() <= meta->predicate_constraints_text.size());
    return 0;
}
