// A `claims` value as stored: the 0x01 zstd container, the 0x00 plain form
// or an unprefixed record, in any of the three layouts.
#include <bit>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_check.h"
#include "store/lmdb/format.h"
#include "store/lmdb/rebuild_scan.h"

using namespace veltor;

namespace {

bool has_label(const std::string& message) {
    return message.starts_with("decompress: ") || message.starts_with("zstd decompress: ") ||
           message.starts_with("deserialize claim (legacy fallback): ");
}

bool same_fields(const lmdb::ClaimFields& a, const lmdb::ClaimFields& b) {
    return a.claim_id == b.claim_id && a.namespace_ == b.namespace_ && a.subject_id == b.subject_id &&
           a.subject_type == b.subject_type && a.object_id == b.object_id && a.object_type == b.object_type &&
           a.predicate_id == b.predicate_id && a.predicate_type == b.predicate_type &&
           a.source_type == b.source_type && a.source_id == b.source_id &&
           std::bit_cast<std::uint64_t>(a.confidence) == std::bit_cast<std::uint64_t>(b.confidence);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view value = fuzz::as_view(data, size);
    auto claim = lmdb::decompress_claim(value);
    if (!claim) FUZZ_CHECK(has_label(claim.error().message()));

    // The reusing decoder the lookups use must agree with the plain one.
    Claim reused = fuzz::filled_claim();
    auto st = lmdb::decompress_claim_into(value, reused);
    FUZZ_CHECK(st.has_value() == claim.has_value());
    if (claim) FUZZ_CHECK(fuzz::same_claim(reused, *claim));

    // The counter rebuild's in-place scan may decline a value, but what it
    // accepts must be exactly what the decoder reads.
    std::string plain;
    lmdb::ClaimFields fields;
    if (lmdb::scan_stored_claim(value, plain, fields)) {
        FUZZ_CHECK(claim.has_value());
        FUZZ_CHECK(same_fields(fields, lmdb::fields_of(*claim)));
    }
    if (!claim) return 0;

    // What was read is written back in the current container and reads the same.
    auto stored = lmdb::compress_claim(*claim);
    FUZZ_CHECK(stored.has_value());
    FUZZ_CHECK(!stored->empty() && (*stored)[0] == '\x01');
    auto again = lmdb::decompress_claim(*stored);
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(fuzz::same_claim(*again, *claim));
    FUZZ_CHECK(lmdb::scan_stored_claim(*stored, plain, fields));
    FUZZ_CHECK(same_fields(fields, lmdb::fields_of(*claim)));

    // The uncompressed form of the same record reads alike.
    auto plain_form = lmdb::decompress_claim(std::string(1, '\0') + codec::encode_claim(*claim));
    FUZZ_CHECK(plain_form.has_value());
    FUZZ_CHECK(fuzz::same_claim(*plain_form, *claim));
    return 0;
}
