// Graph walks of the persistent backend over `adjacency_idx`, `causal_adj`
// and `entity_claims_idx`, and the rebuild of `causal_adj`.
#include <algorithm>
#include <array>
#include <optional>
#include <string_view>
#include <tuple>

#include "core/normalization.h"
#include "store/bidirectional_search.h"
#include "store/causal_closure.h"
#include "store/memory/flat_index.h"
#include "store/lmdb/keys.h"
#include "store/lmdb/read_path.h"

namespace veltor::lmdb {

namespace {

constexpr double kIndexedEdgeConfidence = 0.65;
constexpr std::size_t kRebuildBatch = 100'000;

std::string canonical_of(const UnionFind& aliases, const std::string& id) {
    return aliases.find_readonly(normalize_entity_id(id));
}

// The walk of path_exists within its read transaction (defined below, next
// to the cursors it uses).
bool path_within(const LmdbBackend& db, const Txn& txn, const std::string& from, const std::string& to,
                 std::uint32_t max_depth);

}  // namespace

// The adjacency index lists every claim's ends: no read filter applies.
Result<StringList> LmdbBackend::neighbors(const std::string& entity_id, const ReadOptions&) const {
    guard();
    const std::string c = canonical_of(aliases_, entity_id);
    return read_op(*this, "neighbors", [&](const Txn& txn) {
        StringSet set = neighbors_in(*this, txn, c);
        StringList out;
        out.reserve(set.size());
        for (auto it = set.begin(); it != set.end();) {
            auto node = set.extract(it++);
            out.push_back(std::move(node.value()));
        }
        return out;
    });
}

Result<std::vector<ClaimWithDepth>> LmdbBackend::bfs_claims(const std::string& entity_id,
                                                            std::uint32_t max_depth, const ReadOptions& read) const {
    guard();
    if (max_depth == 0) return std::vector<ClaimWithDepth>{};
    const ClaimFilter shown = filter(read);
    const std::string c = canonical_of(aliases_, entity_id);
    StringSet frontier = aliases_.get_group_readonly(c);
    // A walk of two levels from a gene meets tens of thousands of ids: a flat
    // table keeps them without a node allocation each.
    memory::FlatIndex<bool> visited;
    for (const auto& id : frontier) visited.insert(id, true);

    return read_op(*this, "bfs_claims", [&](const Txn& txn) {
        std::vector<ClaimWithDepth> results;
        // One cursor for the walk: LMDB looks in its current leaf before
        // searching from the root.
        ClaimReader reader(*this, txn);
        for (std::uint32_t level = 1; !frontier.empty() && level <= max_depth; ++level) {
            StringSet next;
            const std::vector<std::uint64_t> seqs = entity_seqs(*this, txn, frontier);
            results.reserve(results.size() + seqs.size());
            for (std::uint64_t s : seqs) {
                // Decoded straight into its slot of the result.
                ClaimWithDepth& hit = results.emplace_back();
                if (!reader.read_into(s, hit.claim) || !filter_and_present(shown, hit.claim)) {
                    results.pop_back();
                    continue;
                }
                hit.depth = level;
                for (const std::string* id : {&hit.claim.subject.id, &hit.claim.object.id}) {
                    if (visited.insert(*id, true)) next.insert(*id);
                }
            }
            frontier = std::move(next);
        }
        return results;
    });
}

Result<bool> LmdbBackend::path_exists(const std::string& a, const std::string& b, std::uint32_t max_depth) const {
    guard();
    const std::string from = canonical_of(aliases_, a);
    const std::string to = canonical_of(aliases_, b);
    if (from == to) return true;
    return read_op(*this, "path_exists", [&](const Txn& txn) { return path_within(*this, txn, from, to, max_depth); });
}

namespace {

bool path_within(const LmdbBackend& db, const Txn& txn, const std::string& from, const std::string& to,
                 std::uint32_t max_depth) {
    auto cur = Cursor::open(txn, db.dbs.adjacency_idx, "cursor");
    if (!cur) return false;
    // Stored ids are UTF-8: an entry that is not is no neighbour, so a target
    // that is not can never be reached.
    if (!valid_utf8(to)) return false;
    // Neighbour ids are viewed in place: LMDB keeps them valid until the read
    // transaction ends. Every pair is stored both ways round, so the walk may
    // grow from either end.
    return within_hops(from, to, max_depth, [&](std::string_view node, auto&& visit) {
        if (!storable_key(node)) return;
        std::string_view k = node, v;
        for (int rc = cur->get(MDB_SET_KEY, k, v); rc == MDB_SUCCESS; rc = cur->get(MDB_NEXT_DUP, k, v)) {
            if (valid_utf8(v) && !visit(v)) return;
        }
    });
}

}  // namespace

Result<AdjacencyMap> LmdbBackend::get_adjacency_list() const {
    return read_op(*this, "get_adjacency_list", [&](const Txn& txn) {
        AdjacencyMap out;
        auto cur = Cursor::open(txn, dbs.adjacency_idx, "cursor");
        if (!cur) return out;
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
    });
}

namespace {

// Cursors of one causal walk, opened once per read transaction.
struct CausalCursors {
    std::optional<Cursor> causal_adj, entity_claims, predicates;

    CausalCursors(const LmdbBackend& b, const Txn& txn) {
        if (auto c = Cursor::open(txn, b.dbs.causal_adj, "cursor")) causal_adj.emplace(std::move(*c));
        if (auto c = Cursor::open(txn, b.dbs.entity_claims_idx, "cursor")) entity_claims.emplace(std::move(*c));
        if (auto c = Cursor::open(txn, b.dbs.predicate_idx, "cursor")) predicates.emplace(std::move(*c));
    }
};

// Whether the claim under `seq` has `subject` as its subject, read from its
// uncompressed summary (claim id, namespace, subject id lead the record);
// nullopt when there is no readable summary (bulk-loaded, not yet backfilled).
std::optional<bool> summary_subject_is(const LmdbBackend& b, const Txn& txn, std::uint64_t seq,
                                       std::string_view subject) {
    char key[8];
    put_be64(key, seq);
    std::string_view v;
    if (txn.get(b.dbs.claim_summaries, std::string_view(key, 8), v) != MDB_SUCCESS) return std::nullopt;
    std::string_view field;
    for (int i = 0; i < 3; ++i) {
        if (v.size() < 8) return std::nullopt;
        const std::uint64_t len = get_le64(v.data());
        v.remove_prefix(8);
        if (len > v.size()) return std::nullopt;
        field = v.substr(0, len);
        v.remove_prefix(len);
    }
    return field == subject;
}

// Moves a cursor inside the duplicates of `key` to the first value not below
// `target`. A few single steps first: they stay on the current page, while a
// range seek searches the key again from the root.
bool advance_to(Cursor& c, std::string_view key, std::string_view& k, std::string_view& v, std::string_view target) {
    for (int i = 0; i < 4; ++i) {
        if (c.get(MDB_NEXT_DUP, k, v) != MDB_SUCCESS) return false;
        if (v >= target) return true;
    }
    k = key;
    v = target;
    return c.get(MDB_GET_BOTH_RANGE, k, v) == MDB_SUCCESS;
}

// Appends the values listed under both `key_a` (cursor a) and `key_b` (cursor
// b), ascending. Both duplicate lists are sorted, so the two cursors leapfrog:
// the cost follows the shorter list and the overlap of the two value ranges,
// not the length of the longer list.
void intersect_dups(Cursor& a, std::string_view key_a, Cursor& b, std::string_view key_b,
                    std::vector<std::uint64_t>& out) {
    if (!storable_key(key_a) || !storable_key(key_b)) return;
    std::string_view ka = key_a, va, kb = key_b, vb;
    if (a.get(MDB_SET_KEY, ka, va) != MDB_SUCCESS) return;
    vb = va;
    if (b.get(MDB_GET_BOTH_RANGE, kb, vb) != MDB_SUCCESS) return;
    for (;;) {
        const int order = va.compare(vb);
        if (order == 0) {
            if (va.size() == 8) out.push_back(get_be64(va.data()));
            if (a.get(MDB_NEXT_DUP, ka, va) != MDB_SUCCESS) return;
        } else if (order < 0) {
            if (!advance_to(a, key_a, ka, va, vb)) return;
        } else {
            if (!advance_to(b, key_b, kb, vb, va)) return;
        }
    }
}

// The index pass: every `causal_adj` key of the entity lies in the one key
// range that starts with the entity id and the separator, so a single range
// seek finds them all; the edges still come out predicate by predicate in the
// iteration order of the set, as separate key lookups would give them.
void index_pass(Cursor& cur, const std::string& entity_id, const StringSet& predicates,
                std::vector<CausalEdge>& edges) {
    const std::string prefix = join_key(entity_id, "");
    if (prefix.size() > kMaxKeySize) return;
    struct Run {
        std::string_view predicate;
        std::vector<std::string_view> targets;  // LMDB memory, valid for the transaction
    };
    std::vector<Run> runs;
    std::string_view k = prefix, v;
    for (int rc = cur.get(MDB_SET_RANGE, k, v); rc == MDB_SUCCESS && k.starts_with(prefix);
         rc = cur.get(MDB_NEXT_NODUP, k, v)) {
        const std::string_view predicate = k.substr(prefix.size());
        if (!predicates.contains(std::string(predicate))) continue;
        Run& run = runs.emplace_back(Run{predicate, {}});
        do {
            if (valid_utf8(v)) run.targets.push_back(v);
        } while (cur.get(MDB_NEXT_DUP, k, v) == MDB_SUCCESS);
    }
    if (runs.empty()) return;
    for (const auto& p : predicates) {
        auto run = std::find_if(runs.begin(), runs.end(), [&](const Run& r) { return r.predicate == p; });
        if (run == runs.end()) continue;
        for (std::string_view t : run->targets) edges.push_back({std::string(t), p, kIndexedEdgeConfidence});
    }
}

// outgoing_causal_edges within the caller's transaction.
// Only the retraction half of the read filter applies: namespaces are not
// consulted here.
std::vector<CausalEdge> causal_edges_in(const LmdbBackend& b, const Txn& txn, CausalCursors& cursors,
                                        const ClaimFilter& shown, const std::string& entity_id,
                                        const StringSet& causal_predicates) {
    std::vector<CausalEdge> edges;
    if (causal_predicates.empty()) return edges;
    if (cursors.causal_adj) index_pass(*cursors.causal_adj, entity_id, causal_predicates, edges);
    if (!edges.empty()) return edges;

    // Nothing indexed: the entity's claims answer instead, with their own
    // confidences (databases written before the index existed). Only claims
    // listed under the entity and under one of the predicates can qualify,
    // and every stored claim is listed under its predicate, so the two seq
    // lists are intersected instead of decompressing each of the entity's
    // claims (a well-annotated term has thousands).
    std::vector<std::uint64_t> seqs;
    if (cursors.entity_claims && cursors.predicates) {
        for (const auto& p : causal_predicates) {
            intersect_dups(*cursors.entity_claims, entity_id, *cursors.predicates, p, seqs);
        }
        std::sort(seqs.begin(), seqs.end());  // index order of the entity's list
        seqs.erase(std::unique(seqs.begin(), seqs.end()), seqs.end());
    } else {
        collect_seqs(txn, b.dbs.entity_claims_idx, entity_id, seqs);
    }
    for (std::uint64_t s : seqs) {
        // The summary repeats the claim's subject: a claim that merely points
        // at the entity is passed over without decompressing it.
        if (summary_subject_is(b, txn, s, entity_id) == false) continue;
        auto c = load_claim_by_seq(b, txn, s);
        if (!c || c->subject.id != entity_id || !causal_predicates.contains(c->predicate.id)) continue;
        if (shown.hides_retracted(c->claim_id)) continue;
        edges.push_back({std::move(c->object.id), std::move(c->predicate.id), c->confidence});
    }
    return edges;
}

}  // namespace

Result<CompactAdjacency> LmdbBackend::compact_adjacency(std::uint64_t max_nodes) const {
    return read_op(*this, "compact_adjacency", [&](const Txn& txn) -> CompactAdjacency {
        auto cur = Cursor::open(txn, dbs.adjacency_idx, "cursor");
        if (!cur) return {};
        // Views into the map, valid until the read transaction ends; the same
        // keys and values, in the same order, as get_adjacency_list inserts.
        std::vector<std::string_view> keys, values;
        std::vector<std::uint32_t> begin;
        std::string_view k, v, last_key;
        bool in_key = false;
        for (int rc = cur->get(MDB_FIRST, k, v); rc == MDB_SUCCESS; rc = cur->get(MDB_NEXT, k, v)) {
            if (!in_key || k != last_key) {
                in_key = valid_utf8(k);
                if (!in_key) continue;
                keys.push_back(k);
                begin.push_back(static_cast<std::uint32_t>(values.size()));
                last_key = k;
            }
            if (valid_utf8(v)) values.push_back(v);
        }
        begin.push_back(static_cast<std::uint32_t>(values.size()));
        return compact_adjacency_from_lists(keys, begin, values, false, max_nodes);
    });
}

Result<std::vector<CausalEdge>> LmdbBackend::outgoing_causal_edges(const std::string& entity_id,
                                                                   const StringSet& causal_predicates,
                                                                   const ReadOptions& read) const {
    const ClaimFilter shown = filter(read);
    return read_op(*this, "outgoing_causal_edges", [&](const Txn& txn) -> std::vector<CausalEdge> {
        if (causal_predicates.empty()) return {};
        CausalCursors cursors(*this, txn);
        return causal_edges_in(*this, txn, cursors, shown, entity_id, causal_predicates);
    });
}

Result<std::vector<ClosureEntry>> LmdbBackend::transitive_closure(const std::string& entity_id,
                                                                  const StringSet& causal_predicates,
                                                                  std::uint32_t max_depth,
                                                                  const ReadOptions& read) const {
    guard();
    const std::string start = canonical_of(aliases_, entity_id);
    const ClaimFilter shown = filter(read);
    // One snapshot for the whole walk: every hop sees the same database, and
    // the cursors are opened once instead of once per hop. Each hop looks the
    // stored target id up as it is.
    return read_op(*this, "transitive_closure", [&](const Txn& txn) {
        CausalCursors cursors(*this, txn);
        return causal_closure(start, max_depth, [&](const std::string& id) {
            return causal_edges_in(*this, txn, cursors, shown, id, causal_predicates);
        });
    });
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
                if (!c || c->object.id.size() > kIndexedIdMax) continue;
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
            if (key.size() > kIndexedIdMax) continue;
            // An existing pair stays one entry: the table holds sorted duplicates.
            (void)txn->put(dbs.causal_adj, key, object);
            ++count;
        }
        if (auto st = txn->commit("rebuild commit"); !st) return fail(st.error());
    }
    return count;
}

}  // namespace veltor::lmdb
