// Graph questions answered from the claim log's entity and neighbour indexes.
#include <algorithm>
#include <deque>

#include "core/normalization.h"
#include "core/vocabulary.h"
#include "store/bidirectional_search.h"
#include "store/memory/memory_backend.h"

namespace veltor::memory {
namespace {

constexpr std::uint32_t kClosureDepthCap = 5;

}  // namespace

Result<StringList> MemoryBackend::neighbors(const std::string& entity_id) const {
    const std::string c = canonical(entity_id);
    const StringSet group = group_of(c);
    StringSet found;
    for (const Claim* claim : log_.for_entity(c)) {
        if (!passes_filter(*claim)) continue;
        // Seen from the group: the other end of the claim. A claim whose
        // object is c itself (a self-loop, or an alias claim pointing at c)
        // therefore yields c.
        found.insert(group.contains(claim->subject.id) ? claim->object.id : claim->subject.id);
    }
    return StringList(found.begin(), found.end());
}

Result<std::vector<ClaimWithDepth>> MemoryBackend::bfs_claims(const std::string& entity_id, std::uint32_t max_depth) const {
    const StringSet start = group_of(canonical(entity_id));
    StringSet visited = start;
    std::vector<std::string> frontier(start.begin(), start.end());
    std::vector<ClaimWithDepth> results;
    for (std::uint32_t level = 1; !frontier.empty() && level <= max_depth; ++level) {
        std::vector<std::string> next;
        for (const Claim* claim : log_.for_entities(frontier)) {
            if (!passes_filter(*claim)) continue;
            for (const std::string* id : {&claim->subject.id, &claim->object.id}) {
                if (visited.insert(*id).second) next.push_back(*id);
            }
            results.push_back(ClaimWithDepth{present(*claim), level});
        }
        frontier = std::move(next);
    }
    return results;
}

Result<bool> MemoryBackend::path_exists(const std::string& a, const std::string& b, std::uint32_t max_depth) const {
    const std::string from = canonical(a);
    const std::string to = canonical(b);
    if (from == to) return true;
    // The neighbours of a node are the other ends of its claims, whatever
    // their status or namespace; a claim is listed under both of its ends,
    // so the relation is symmetric and the walk may grow from either end.
    return within_hops(from, to, max_depth, [&](std::string_view node, auto&& visit) {
        for (const Claim* claim : log_.for_entity(node)) {
            if (!visit(claim->subject.id) || !visit(claim->object.id)) return;
        }
    });
}

Result<AdjacencyMap> MemoryBackend::get_adjacency_list() const {
    const ViewMap<ViewSet> index = log_.neighbor_index();
    AdjacencyMap out;
    out.reserve(index.size());
    for (const auto& [entity, neighbours] : index) {
        StringSet& set = out[std::string(entity)];
        set.reserve(neighbours.size());
        for (std::string_view n : neighbours) set.emplace(n);
    }
    return out;
}

Result<CompactAdjacency> MemoryBackend::compact_adjacency(std::uint64_t max_nodes) const {
    const ViewMap<ViewSet> index = log_.neighbor_index();
    // The keys and values in the order get_adjacency_list copies them.
    std::vector<std::string_view> keys, values;
    std::vector<std::uint32_t> begin;
    keys.reserve(index.size());
    begin.reserve(index.size() + 1);
    for (const auto& [entity, neighbours] : index) {
        keys.push_back(entity);
        begin.push_back(static_cast<std::uint32_t>(values.size()));
        values.insert(values.end(), neighbours.begin(), neighbours.end());
    }
    begin.push_back(static_cast<std::uint32_t>(values.size()));
    return compact_adjacency_from_lists(keys, begin, values, true, max_nodes);
}

Result<std::vector<CausalEdge>> MemoryBackend::outgoing_causal_edges(const std::string& entity_id,
                                                                     const StringSet& causal_predicates) const {
    std::vector<CausalEdge> edges;
    const std::string e = normalize_entity_id(entity_id);
    if (causal_predicates.empty()) return edges;
    for (const Claim* claim : log_.for_entity(e)) {
        if (claim->subject.id != e || !causal_predicates.contains(claim->predicate.id)) continue;
        if (!passes_filter(*claim)) continue;
        edges.push_back(CausalEdge{claim->object.id, claim->predicate.id, claim->confidence});
    }
    return edges;
}

Result<std::vector<ClosureEntry>> MemoryBackend::transitive_closure(const std::string& entity_id,
                                                                    const StringSet& causal_predicates,
                                                                    std::uint32_t max_depth) const {
    const std::uint32_t limit = std::min(max_depth, kClosureDepthCap);
    const std::string start = canonical(entity_id);
    StringSet visited{start};
    std::deque<ClosureEntry> queue;
    std::vector<ClosureEntry> results;

    // Direct successors only seed the walk; they are not marked visited yet.
    // The in-memory store never fails a read.
    std::vector<CausalEdge> first = *outgoing_causal_edges(start, causal_predicates);
    for (CausalEdge& edge : first) {
        if (!visited.contains(edge.target)) {
            queue.push_back(ClosureEntry{std::move(edge.target), std::move(edge.predicate), 1, edge.confidence});
        }
    }
    while (!queue.empty()) {
        ClosureEntry entry = std::move(queue.front());
        queue.pop_front();
        if (!visited.insert(entry.target).second) continue;
        if (entry.depth < limit) {
            const std::vector<CausalEdge> next = *outgoing_causal_edges(entry.target, causal_predicates);
            for (const CausalEdge& edge : next) {
                if (visited.contains(edge.target)) continue;
                const std::string_view composed = vocabulary::compose_predicates(entry.predicate, edge.predicate);
                if (composed == "associated_with") continue;
                queue.push_back(ClosureEntry{edge.target, std::string(composed), entry.depth + 1,
                                             entry.confidence * edge.confidence});
            }
        }
        if (entry.depth >= 2) results.push_back(std::move(entry));
    }
    return results;
}

}  // namespace veltor::memory
