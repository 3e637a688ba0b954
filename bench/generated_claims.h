// Realistic generated claims for the persistent backend's benchmarks: 10,000
// gene entities, 40 predicates, 200 sources, three claims per content id.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "core/types.h"

namespace bench {

// With `some_causal`, every fifth claim is an "inhibits" claim, so the
// causal index gets its share of writes.
inline std::vector<veltor::Claim> generate_claims(std::size_t n, std::uint64_t seed, bool some_causal) {
    std::mt19937_64 rng(seed);
    std::vector<veltor::Claim> out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        veltor::Claim c;
        c.claim_id = "claim:" + std::to_string(i);
        c.content_id = "content:" + std::to_string(i / 3);
        c.subject = {"HGNC:" + std::to_string(rng() % 10000), "gene", "", {}};
        c.object = {"HGNC:" + std::to_string(rng() % 10000), "gene", "", {}};
        c.predicate = {!some_causal || i % 5 ? "pred_" + std::to_string(rng() % 40) : "inhibits",
                       "molecular_interaction"};
        c.confidence = static_cast<double>(rng() % 1000) / 1000.0;
        c.provenance.source_type = "literature";
        c.provenance.source_id = "PMID:" + std::to_string(rng() % 200);
        c.provenance.method = "text_mining";
        c.timestamp = static_cast<std::int64_t>(1'700'000'000 + i);
        out.push_back(std::move(c));
    }
    return out;
}

}  // namespace bench
