// Raw claim record bytes (what a zstd frame holds), read as each of the three
// layouts, by the reusing decoder and by the counter rebuild's in-place scan.
#include <bit>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_check.h"
#include "store/lmdb/format.h"
#include "store/lmdb/rebuild_scan.h"

using namespace veltor;

namespace {

// Encodes with the current layout and decodes again; same_claim compares fields by their bits and
// the payload as a value, so a claim read from an older layout must survive being rewritten in the
// newest one.
void check_round_trip(const Claim& c) {
    const std::string bytes = codec::encode_claim(c);
    auto back = codec::decode_claim(bytes);
    FUZZ_CHECK(back.has_value());
    FUZZ_CHECK(fuzz::same_claim(*back, c));
}

// The legacy decoders must leave these four provenance fields unset.
bool older_provenance(const Provenance& p) {
    return !p.project && !p.agent_id && !p.source_version && p.labels.empty();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes = fuzz::as_view(data, size);
    auto current = codec::decode_claim(bytes);
    auto prov = codec::decode_legacy_prov_claim(bytes);
    auto oldest = codec::decode_legacy_claim(bytes);

    // Starting from a filled claim rather than an empty one means any field the reusing decoder
    // fails to overwrite or clear shows up as a mismatch.
    Claim reused = fuzz::filled_claim();
    auto st = codec::decode_claim_into(bytes, reused);
    FUZZ_CHECK(st.has_value() == current.has_value());
    if (current) FUZZ_CHECK(fuzz::same_claim(reused, *current));

    lmdb::ClaimFields fields;
    // The in-place scan must accept exactly what decode_claim accepts.
    const bool scanned = lmdb::scan_claim_record(bytes, fields);
    FUZZ_CHECK(scanned == current.has_value());
    if (scanned) {
        const lmdb::ClaimFields want = lmdb::fields_of(*current);
        FUZZ_CHECK(fields.claim_id == want.claim_id && fields.namespace_ == want.namespace_);
        FUZZ_CHECK(fields.subject_id == want.subject_id && fields.subject_type == want.subject_type);
        FUZZ_CHECK(fields.object_id == want.object_id && fields.object_type == want.object_type);
        FUZZ_CHECK(fields.predicate_id == want.predicate_id && fields.predicate_type == want.predicate_type);
        FUZZ_CHECK(fields.source_type == want.source_type && fields.source_id == want.source_id);
        // Compared by bits so a NaN confidence matches itself.
        FUZZ_CHECK(std::bit_cast<std::uint64_t>(fields.confidence) == std::bit_cast<std::uint64_t>(want.confidence));
    }

    if (current) check_round_trip(*current);
    if (prov) {
        FUZZ_CHECK(older_provenance(prov->provenance));
        check_round_trip(*prov);
    }
    if (oldest) {
        FUZZ_CHECK(older_provenance(oldest->provenance));
        // The oldest layout also leaves the namespace empty and expires_at at zero.
        FUZZ_CHECK(oldest->namespace_.empty() && oldest->expires_at == 0);
        check_round_trip(*oldest);
    }

    // The container tries the layouts newest first; the plain form (0x00) and
    // an unprefixed record must pick the same one.
    const Result<Claim>* first = current ? &current : prov ? &prov : &oldest;
    // first is the newest layout that decoded, or oldest's failure when none did, so failure must
    // match as well as success.
    auto plain = lmdb::decompress_claim(std::string(1, '\0').append(bytes));
    FUZZ_CHECK(plain.has_value() == first->has_value());
    if (plain) FUZZ_CHECK(fuzz::same_claim(*plain, **first));
    // A first byte above 1 cannot be read as the 0x00 or 0x01 marker, so the bytes can only be
    // taken as an unprefixed record.
    if (!bytes.empty() && static_cast<unsigned char>(bytes[0]) > 1) {
        auto unprefixed = lmdb::decompress_claim(bytes);
        FUZZ_CHECK(unprefixed.has_value() == first->has_value());
        if (unprefixed) FUZZ_CHECK(fuzz::same_claim(*unprefixed, **first));
    }
    return 0;
}
