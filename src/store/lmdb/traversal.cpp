// Graph walks of the persistent backend over `adjacency_idx`, `causal_adj`
// and `entity_claims_idx`, and the rebuild of `causal_adj`.
#include <algorithm>
#include <array>
#include <deque>
#include <string_view>
#include <tuple>
#include <unordered_set>

#include "core/normalization.h"
#include "core/vocabulary.h"
#include "store/lmdb/keys.h"
#include "store/lmdb/read_path.h"

namespace veltor::lmdb {

namespace {

// The claims that enter `causal_adj`, in the order the rebuild walks them.
constexpr std::array<std::string_view, 13> kCausalAdjPredicates = {
    "activates", "inhibits",  "upregulates", "downregulates", "regulates", "promotes", "suppresses",
    "increases", "decreases", "causes",      "prevents",      "enables",   "blocks",
};

constexpr double kIndexedEdgeConfidence = 0.65;
constexpr std::uint32_t kClosureDepthCap = 5;
constexpr std::size_t kRebuildBatch = 100'000;
constexpr std::size_t kMaxCausalKey = 490;

std::string canonical_of(const UnionFind& aliases, const std::string& id) {
    return aliases.find_readonly(normalize_entity_id(id));
}

}  // namespace

StringList LmdbBackend::neighbors(const std::string& entity_id) const {
    MDB_env* e = guard();
    const std::string c = canonical_of(aliases_, entity_id);
    Txn txn = Txn::read_or_null(e);
    if (!txn) return {};
    StringSet set = neighbors_in(*this, txn, c);
    StringList out;
    out.reserve(set.size());
    for (auto it = set.begin(); it != set.end();) {
        auto node = set.extract(it++);
        out.push_back(std::move(node.value()));
    }
    return out;
}

std::vector<ClaimWithDepth> LmdbBackend::bfs_claims(const std::string& entity_id, std::uint32_t max_depth) const {
    MDB_env* e = guard();
    if (max_depth == 0) return {};
    const std::string c = canonical_of(aliases_, entity_id);
    StringSet frontier = aliases_.get_group_readonly(c);
    StringSet visited = frontier;

    Txn txn = Txn::read_or_null(e);
    if (!txn) return {};
    std::vector<ClaimWithDepth> results;
    for (std::uint32_t level = 1; !frontier.empty() && level <= max_depth; ++level) {
        StringSet next;
        for (Claim& claim : claims_for_entities(*this, txn, frontier)) {
            if (!filter_and_present(*this, claim)) continue;
            if (visited.insert(claim.subject.id).second) next.insert(claim.subject.id);
            if (visited.insert(claim.object.id).second) next.insert(claim.object.id);
            results.push_back({std::move(claim), level});
        }
        frontier = std::move(next);
    }
    return results;
}

bool LmdbBackend::path_exists(const std::string& a, const std::string& b, std::uint32_t max_depth) const {
    MDB_env* e = guard();
    const std::string from = canonical_of(aliases_, a);
    const std::string to = canonical_of(aliases_, b);
    if (from == to) return true;

    Txn txn = Txn::read_or_null(e);
    if (!txn) return false;
    auto cur = Cursor::open(txn, dbs.adjacency_idx, "cursor");
    if (!cur) return false;
    // Neighbour ids are viewed in place: LMDB keeps them valid until the
    // read transaction ends, so the walk allocates no strings.
    std::unordered_set<std::string_view> visited{from};
    std::vector<std::string_view> frontier{from}, next;
    for (std::uint32_t hop = 0; hop < max_depth && !frontier.empty(); ++hop) {
        next.clear();
        for (std::string_view node : frontier) {
            if (node.empty() || node.size() > 511) continue;
            std::string_view k = node, v;
            for (int rc = cur->get(MDB_SET_KEY, k, v); rc == MDB_SUCCESS; rc = cur->get(MDB_NEXT_DUP, k, v)) {
                if (!valid_utf8(v)) continue;
                // Target before visited: a path of exactly max_depth hops counts.
                if (v == to) return true;
                if (visited.insert(v).second) next.push_back(v);
            }
        }
        frontier.swap(next);
    }
    return false;
}

AdjacencyMap LmdbBackend::get_adjacency_list() const {
    Txn txn = Txn::read_or_null(guard());
    if (!txn) return {};
    auto cur = Cursor::open(txn, dbs.adjacency_idx, "cursor");
    if (!cur) return {};
    AdjacencyMap out;
    std::string_view k, v;
    std::string_view last_key;
    StringSet* bucket = nullptr;
    for (int rc = cur->get(MDB_FIRST, k, v); rc == MDB_SUCCESS; rc = cur->get(MDB_NEXT, k, v)) {
        if (bucket == nullptr || k != last_key) {
            if (!valid_utf8(k)) {
                bucket = nullptr;
                continue;
            }
            bucket = &out[std::string(k)];
            last_key = k;  // LMDB memory, valid until the read txn ends
        }
        if (valid_utf8(v)) bucket->emplace(v);
    }
    return out;
}

std::vector<CausalEdge> LmdbBackend::outgoing_causal_edges(const std::string& entity_id,
                                                           const StringSet& causal_predicates) const {
    Txn txn = Txn::read_or_null(guard());
    if (!txn || causal_predicates.empty()) return {};

    std::vector<CausalEdge> edges;
    auto cur = Cursor::open(txn, dbs.causal_adj, "cursor");
    if (cur) {
        std::string key;
        for (const auto& p : causal_predicates) {
            key = join_key(entity_id, p);
            if (key.size() > 511) continue;
            std::string_view k = key, v;
            if (cur->get(MDB_SET_KEY, k, v) != MDB_SUCCESS) continue;
            do {
                if (valid_utf8(v)) edges.push_back({std::string(v), p, kIndexedEdgeConfidence});
            } while (cur->get(MDB_NEXT_DUP, k, v) == MDB_SUCCESS);
        }
    }
    if (!edges.empty()) return edges;

    // Nothing indexed: the entity's claims answer instead, with their own
    // confidences (databases written before the index existed).
    std::vector<std::uint64_t> seqs;
    collect_seqs(txn, dbs.entity_claims_idx, entity_id, seqs);
    for (std::uint64_t s : seqs) {
        auto c = load_claim_by_seq(*this, txn, s);
        if (!c || c->subject.id != entity_id || !causal_predicates.contains(c->predicate.id)) continue;
        if (!include_retracted_ && tombstoned.contains(c->claim_id)) continue;
        edges.push_back({std::move(c->object.id), std::move(c->predicate.id), c->confidence});
    }
    return edges;
}

std::vector<ClosureEntry> LmdbBackend::transitive_closure(const std::string& entity_id,
                                                          const StringSet& causal_predicates,
                                                          std::uint32_t max_depth) const {
    guard();
    const std::uint32_t limit = std::min(max_depth, kClosureDepthCap);
    const std::string start = canonical_of(aliases_, entity_id);
    StringSet visited{start};
    std::deque<ClosureEntry> queue;
    std::vector<ClosureEntry> results;

    for (auto& edge : outgoing_causal_edges(start, causal_predicates)) {
        if (visited.contains(edge.target)) continue;
        queue.push_back({std::move(edge.target), std::move(edge.predicate), 1, edge.confidence});
    }
    while (!queue.empty()) {
        ClosureEntry entry = std::move(queue.front());
        queue.pop_front();
        // First reached in queue order wins; later paths to it are dropped.
        if (!visited.insert(entry.target).second) continue;
        if (entry.depth < limit) {
            for (auto& edge : outgoing_causal_edges(entry.target, causal_predicates)) {
                if (visited.contains(edge.target)) continue;
                const std::string_view composed = vocabulary::compose_predicates(entry.predicate, edge.predicate);
                if (composed == "associated_with") continue;
                queue.push_back({std::move(edge.target), std::string(composed), entry.depth + 1,
                                 entry.confidence * edge.confidence});
            }
        }
        // Direct successors only seed the walk; they are not reported.
        if (entry.depth >= 2) results.push_back(std::move(entry));
    }
    return results;
}

Result<std::uint64_t> LmdbBackend::rebuild_causal_adj() {
    MDB_env* e = guard();
    if (read_only) return fail(VeltorError::read_only());

    using Triple = std::tuple<std::string, std::string_view, std::string>;
    std::vector<Triple> triples;
    {
        auto txn = Txn::begin(e, false, "rebuild read");
        if (!txn) return fail(txn.error());
        std::vector<std::uint64_t> seqs;
        for (std::string_view p : kCausalAdjPredicates) {
            seqs.clear();
            collect_seqs(*txn, dbs.predicate_idx, p, seqs);
            for (std::uint64_t s : seqs) {
                auto c = load_claim_by_seq(*this, *txn, s);
                if (!c || c->object.id.size() > kMaxCausalKey) continue;
                triples.emplace_back(std::move(c->subject.id), p, std::move(c->object.id));
            }
        }
    }
    if (triples.empty()) return 0;

    std::uint64_t count = 0;
    std::string key;
    for (std::size_t start = 0; start < triples.size(); start += kRebuildBatch) {
        const std::size_t end = std::min(triples.size(), start + kRebuildBatch);
        auto txn = Txn::begin(e, true, "rebuild write");
        if (!txn) return fail(txn.error());
        for (std::size_t i = start; i < end; ++i) {
            const auto& [subject, predicate, object] = triples[i];
            key = join_key(subject, predicate);
            if (key.size() > kMaxCausalKey) continue;
            // An existing pair stays one entry: the table holds sorted duplicates.
            (void)txn->put(dbs.causal_adj, key, object);
            ++count;
        }
        if (auto st = txn->commit("rebuild commit"); !st) return fail(st.error());
    }
    return count;
}

}  // namespace veltor::lmdb
