// Graph algorithms that run over any backend's data.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "store/backend.h"

namespace veltor {

using CompositionTable = std::map<std::pair<std::string, std::string>, std::string>;
using OppositesTable = std::unordered_map<std::string, std::string>;

struct Prediction {
    std::string target;
    std::string predicate;
    std::uint64_t supporting = 0;
    std::uint64_t opposing = 0;
    bool is_gap = false;
    std::uint64_t intermediaries = 0;
    bool operator==(const Prediction&) const = default;
};

// What causal prediction needs from a backend.
struct CausalSource {
    std::function<std::vector<CausalEdge>(const std::string&)> outgoing;
    // Claim count of the entity's summary; absent when the entity has no record.
    std::function<std::optional<std::uint64_t>(const std::string&)> entity_claim_count;
};

std::vector<Prediction> predict_causal(const CausalSource& source, const std::string& entity_id,
                                       const CompositionTable& composition, const OppositesTable& opposites,
                                       std::uint64_t max_intermediaries, std::uint64_t min_paths,
                                       std::uint64_t hub_max_claims);

std::unordered_map<std::string, double> brandes_betweenness(const AdjacencyMap& adjacency, std::uint64_t sample_size,
                                                            std::uint64_t seed, bool adaptive,
                                                            std::uint64_t max_nodes);
// The same on the numbered form; brandes_betweenness(m, ...) equals
// brandes_betweenness(compact_adjacency_of(m), ...) exactly.
std::unordered_map<std::string, double> brandes_betweenness(const CompactAdjacency& graph, std::uint64_t sample_size,
                                                            std::uint64_t seed, bool adaptive,
                                                            std::uint64_t max_nodes);

}  // namespace veltor
