// A `claim_summaries` value.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_check.h"
#include "store/lmdb/format.h"

using namespace veltor;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes = fuzz::as_view(data, size);
    auto summary = lmdb::decode_summary(bytes);
    if (!summary) return 0;
    // A summary has no maps, so its encoding is canonical: what was read is
    // exactly the bytes it was read from, the ignored tail aside.
    const std::string encoded = lmdb::encode_summary(*summary);
    FUZZ_CHECK(bytes.starts_with(encoded));
    auto again = lmdb::decode_summary(encoded);
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(lmdb::encode_summary(*again) == encoded);
    FUZZ_CHECK(codec::valid_utf8(summary->claim_id) && codec::valid_utf8(summary->source_id));
    return 0;
}
