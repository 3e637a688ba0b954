// Stored records of the persistent backend and the compressed claim container.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/types.h"
#include "store/entity_data.h"
#include "store/metadata.h"
#include "store/union_find.h"

namespace veltor::lmdb {

struct ClaimSummary {
    std::string claim_id;
    std::string namespace_;
    std::string subject_id;
    std::string subject_type;
    std::string object_id;
    std::string object_type;
    std::string predicate_id;
    std::string source_id;
    double confidence = 0.0;
    bool operator==(const ClaimSummary&) const = default;
};


// Views of the fields of a claim that summaries and counters use, taken from
// a Claim or read in place from a stored record; valid as long as their source.
struct ClaimFields {
    std::string_view claim_id, namespace_;
    std::string_view subject_id, subject_type, object_id, object_type;
    std::string_view predicate_id, predicate_type;
    std::string_view source_type, source_id;
    double confidence = 0.0;
};

ClaimFields fields_of(const Claim& c);

ClaimSummary summary_of(const Claim& claim);

std::string encode_summary(const ClaimSummary& s);
// Appends the summary record of these fields: the one writer of that format.
void append_summary_fields(const ClaimFields& f, std::string& out);
// Appends encode_summary(summary_of(c)) without copying the fields.
void append_summary_of(const Claim& c, std::string& out);
Result<ClaimSummary> decode_summary(std::string_view bytes);
std::string encode_entity(const EntityData& e);
Result<EntityData> decode_entity(std::string_view bytes);
std::string encode_aliases(const UnionFind& uf);
Result<UnionFind> decode_aliases(std::string_view bytes);
std::string encode_metadata(const MetadataStore& m);
Result<MetadataStore> decode_metadata(std::string_view bytes);

// 0x01 followed by one zstd frame (level 3) of the claim's record encoding.
// Failure labels: "serialize claim", "zstd compress".
Result<std::string> compress_claim(const Claim& claim);
// Accepts the 0x01 container, the 0x00 uncompressed form and unprefixed
// records, in the current and both older layouts.
Result<Claim> decompress_claim(std::string_view value);
// The same into an existing claim, reusing its buffers across a scan.
Status decompress_claim_into(std::string_view value, Claim& out);
// One zstd frame into `out`, within the claim size limit; frames without a
// declared size are decoded chunk by chunk.
Status decompress_frame(std::string_view frame, std::string& out);

}  // namespace veltor::lmdb
