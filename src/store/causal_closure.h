// The transitive causal closure of an entity, over any backend's edges.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/vocabulary.h"
#include "store/backend.h"

namespace veltor {

// The deepest walk a closure makes, whatever depth the caller asks for: the
// frontier grows with every hop, and composed predicates say little that far.
inline constexpr std::uint32_t kClosureDepthCap = 5;

// Breadth-first from `start` along `edges_of(id)` (the outgoing causal edges
// of an entity, as a std::vector<CausalEdge>), at most
// min(max_depth, kClosureDepthCap) hops. Each entity reached is reported once
// with the first path that reached it in queue order: its predicate composed
// hop by hop, its confidence the product along it. Paths whose composition
// says nothing (kAssociatedWith) end there; direct successors only seed the
// walk and are not reported. A template over the edge source, so each
// backend's lookup inlines into the walk.
template <class EdgesOf>
std::vector<ClosureEntry> causal_closure(const std::string& start, std::uint32_t max_depth, EdgesOf&& edges_of) {
    const std::uint32_t limit = std::min(max_depth, kClosureDepthCap);
    std::vector<ClosureEntry> results;
    // Most entities lead nowhere: answer them before building any of the
    // walk's state.
    std::vector<CausalEdge> first = edges_of(start);
    if (first.empty()) return results;

    StringSet visited{start};
    // Entries only ever join at the back and leave from the front, so a
    // vector with a read position serves as the queue.
    std::vector<ClosureEntry> queue;
    queue.reserve(first.size());
    // Direct successors are not marked visited until they leave the queue.
    for (CausalEdge& edge : first) {
        if (visited.contains(edge.target)) continue;
        queue.push_back({std::move(edge.target), std::move(edge.predicate), 1, edge.confidence});
    }
    for (std::size_t head = 0; head < queue.size(); ++head) {
        ClosureEntry entry = std::move(queue[head]);
        // First reached in queue order wins; later paths to it are dropped.
        if (!visited.insert(entry.target).second) continue;
        if (entry.depth < limit) {
            for (CausalEdge& edge : edges_of(entry.target)) {
                if (visited.contains(edge.target)) continue;
                const std::string_view composed = vocabulary::compose_predicates(entry.predicate, edge.predicate);
                if (composed == vocabulary::kAssociatedWith) continue;
                queue.push_back({std::move(edge.target), std::string(composed), entry.depth + 1,
                                 entry.confidence * edge.confidence});
            }
        }
        if (entry.depth >= 2) results.push_back(std::move(entry));
    }
    return results;
}

}  // namespace veltor
