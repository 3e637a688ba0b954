// Shared by the fuzz targets: a property check that stops the run with a
// message, and a claim comparison that holds when every field has the same
// bits (so a NaN confidence equals itself, unlike with ==).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "core/codec.h"
#include "core/types.h"

#define FUZZ_CHECK(cond)                                                                               \
    do {                                                                                               \
        if (!(cond)) {                                                                                 \
            std::fprintf(stderr, "property violated: %s (%s:%d)\n", #cond, __FILE__, __LINE__);     \
            __builtin_trap();                                                                          \
        }                                                                                              \
    } while (0)

namespace veltor::fuzz {

inline std::string_view as_view(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// The record encoding is deterministic for one value (maps are ordered,
// floats are written as their bits); the payload is compared as a value too,
// because its text form cannot tell every JSON value apart.
inline bool same_claim(const Claim& a, const Claim& b) {
    if (codec::encode_claim(a) != codec::encode_claim(b)) return false;
    if (a.payload.has_value() != b.payload.has_value()) return false;
    return !a.payload || a.payload->data == b.payload->data;
}

// A claim with every buffer in use, to decode into: a decoder that reuses
// buffers must still leave nothing of the previous claim behind.
inline Claim filled_claim() {
    Claim c;
    c.claim_id = "previous-claim";
    c.content_id = "previous-content";
    c.subject = EntityRef{"s", "st", "sn", {{"k", "v"}}};
    c.predicate = PredicateRef{"p", "pt"};
    c.object = EntityRef{"o", "ot", "on", {{"k2", "v2"}}};
    c.confidence = 0.25;
    c.provenance.source_type = "src";
    c.provenance.source_id = "sid";
    c.provenance.method = "m";
    c.provenance.chain = {"a", "b"};
    c.provenance.model_version = "mv";
    c.provenance.organization = "org";
    c.provenance.project = "proj";
    c.provenance.agent_id = "agent";
    c.provenance.source_version = "sv";
    c.provenance.labels = {{"l", "x"}};
    c.embedding = std::vector<double>{1.0, 2.0};
    c.payload = Payload{"schema", Json::array({1, 2})};
    c.timestamp = 42;
    c.status = ClaimStatus::Verified;
    c.namespace_ = "ns";
    c.expires_at = 7;
    return c;
}

}  // namespace veltor::fuzz
