// Graph questions answered from the claim log's entity and neighbour indexes.
#include "core/normalization.h"
#include "store/bidirectional_search.h"
#include "store/causal_closure.h"
#include "store/memory/memory_backend.h"
#include "store/shortest_path.h"

namespace veltor::memory {

Result<StringList> MemoryBackend::neighbors(const std::string& entity_id, const ReadOptions& read) const {
    const auto shown = filter(read);
    const std::string c = canonical(entity_id);
    const StringSet group = group_of(c);
    StringSet found;
    for (const Claim* claim : log_.for_entity(c)) {
        if (!shown.passes(*claim)) continue;
        // Seen from the group: the other end of the claim. A claim whose
        // object is c itself (a self-loop, or an alias claim pointing at c)
        // therefore yields c.
        found.insert(group.contains(claim->subject.id) ? claim->object.id : claim->subject.id);
    }
    return StringList(found.begin(), found.end());
}

Result<std::vector<ClaimWithDepth>> MemoryBackend::bfs_claims(const std::string& entity_id, std::uint32_t max_depth,
                                                              const ReadOptions& read) const {
    const auto shown = filter(read);
    const StringSet start = group_of(canonical(entity_id));
    StringSet visited = start;
    std::vector<std::string> frontier(start.begin(), start.end());
    std::vector<ClaimWithDepth> results;
    for (std::uint32_t level = 1; !frontier.empty() && level <= max_depth; ++level) {
        std::vector<std::string> next;
        for (const Claim* claim : log_.for_entities(frontier)) {
            if (!shown.passes(*claim)) continue;
            for (const std::string* id : {&claim->subject.id, &claim->object.id}) {
                if (visited.insert(*id).second) next.push_back(*id);
            }
            results.push_back(ClaimWithDepth{*claim, level});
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

Result<std::optional<EvidencePath>> MemoryBackend::shortest_path(const std::string& from, const std::string& to,
                                                                 std::uint32_t max_depth, bool directed,
                                                                 const ReadOptions& read) const {
    const auto shown = filter(read);
    // Nodes are alias groups, named by their canonical ids.
    auto group = [&](const std::string& root) {
        auto it = aliases_.groups.find(root);
        return it != aliases_.groups.end() ? it->second : StringSet{root};
    };
    auto path = shortest_path_between(canonical(from), canonical(to), max_depth, directed,
                                      [&](const std::string& node, Toward toward, auto&& visit) {
        const StringSet members = group(node);
        for (const Claim* claim : log_.for_entities(members)) {
            const bool out = members.contains(claim->subject.id), in = members.contains(claim->object.id);
            if (out == in || !shown.passes(*claim)) continue;  // within the group, or hidden
            if ((toward == Toward::Out && !out) || (toward == Toward::In && !in)) continue;
            if (!visit(aliases_.find_readonly(out ? claim->object.id : claim->subject.id))) return;
        }
    });
    if (!path) return std::nullopt;

    EvidencePath found{std::move(*path), {}};
    found.hops.resize(found.path.size() - 1);
    for (std::size_t i = 0; i + 1 < found.path.size(); ++i) {
        const StringSet here = group(found.path[i]), there = group(found.path[i + 1]);
        for (const Claim* claim : log_.for_entities(here)) {
            const bool forwards = here.contains(claim->subject.id) && there.contains(claim->object.id);
            const bool backwards = !directed && there.contains(claim->subject.id) && here.contains(claim->object.id);
            if ((forwards || backwards) && shown.passes(*claim)) found.hops[i].lend(*claim);
        }
    }
    return found;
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
                                                                     const StringSet& causal_predicates,
                                                                     const ReadOptions& read) const {
    const auto shown = filter(read);
    std::vector<CausalEdge> edges;
    const std::string e = normalize_entity_id(entity_id);
    if (causal_predicates.empty()) return edges;
    for (const Claim* claim : log_.for_entity(e)) {
        if (claim->subject.id != e || !causal_predicates.contains(claim->predicate.id)) continue;
        if (!shown.passes(*claim)) continue;
        edges.push_back(CausalEdge{claim->object.id, claim->predicate.id, claim->confidence});
    }
    return edges;
}

Result<std::vector<ClosureEntry>> MemoryBackend::transitive_closure(const std::string& entity_id,
                                                                    const StringSet& causal_predicates,
                                                                    std::uint32_t max_depth,
                                                                    const ReadOptions& read) const {
    // Each hop looks its target up normalised, as outgoing_causal_edges does
    // with any id it is given (the LMDB store looks stored ids up as they
    // are). The in-memory store never fails a read.
    return causal_closure(canonical(entity_id), max_depth, [&](const std::string& id) {
        return *outgoing_causal_edges(id, causal_predicates, read);
    });
}

}  // namespace veltor::memory
