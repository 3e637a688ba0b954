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
#include "store/lmdb/causal_subjects.h"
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

// The requested predicates, prepared once per call: in the set's iteration
// order (the order edges come out in) and sorted, to be matched against the
// index keys, which come sorted.
class PredicateOrder {
public:
    explicit PredicateOrder(const StringSet& set) {
        in_order_.reserve(set.size());
        for (const auto& p : set) in_order_.push_back(p);
        sorted_.reserve(set.size());
        for (std::size_t i = 0; i < in_order_.size(); ++i) sorted_.emplace_back(in_order_[i], i);
        std::sort(sorted_.begin(), sorted_.end());
        names_sorted_.reserve(sorted_.size());
        for (const auto& entry : sorted_) names_sorted_.push_back(entry.first);
    }
    bool empty() const { return in_order_.empty(); }
    const std::vector<std::string_view>& in_order() const { return in_order_; }
    const std::vector<std::string_view>& sorted() const { return names_sorted_; }
    // The position of `p` in iteration order, or nullopt when not requested.
    std::optional<std::size_t> position(std::string_view p) const {
        auto it = std::lower_bound(sorted_.begin(), sorted_.end(), p,
                                   [](const auto& entry, std::string_view key) { return entry.first < key; });
        if (it == sorted_.end() || it->first != p) return std::nullopt;
        return it->second;
    }

private:
    std::vector<std::string_view> in_order_;  // views into the caller's set
    std::vector<std::pair<std::string_view, std::size_t>> sorted_;
    std::vector<std::string_view> names_sorted_;
};

// Moves a cursor inside the duplicates of `key` to the first value not below
// `target`. Up to `steps` single steps first: they stay on the current page,
// while a range seek searches the key again from the root; they pay off only
// when the cursor's list is not much denser than the other one.
bool advance_to(Cursor& c, std::string_view key, std::string_view& k, std::string_view& v, std::string_view target,
                int steps) {
    for (int i = 0; i < steps; ++i) {
        if (c.get(MDB_NEXT_DUP, k, v) != MDB_SUCCESS) return false;
        if (v >= target) return true;
    }
    k = key;
    v = target;
    return c.get(MDB_GET_BOTH_RANGE, k, v) == MDB_SUCCESS;
}

// Appends the values listed under both `key_a` and `key_b`, ascending, from
// cursors a and b standing on the values `va` and `vb` of those keys. Both
// duplicate lists are sorted, so the two cursors leapfrog: the cost follows
// the shorter list and the overlap of the two value ranges, not the length of
// the longer list.
void leapfrog(Cursor& a, std::string_view key_a, std::string_view va, Cursor& b, std::string_view key_b,
              std::string_view vb, std::vector<std::uint64_t>& out) {
    std::size_t na = 0, nb = 0;
    a.count(na);
    b.count(nb);
    constexpr int kSteps = 4;
    const int steps_a = na <= kSteps * nb ? kSteps : 0;
    const int steps_b = nb <= kSteps * na ? kSteps : 0;
    std::string_view ka = key_a, kb = key_b;
    for (;;) {
        const int order = va.compare(vb);
        if (order == 0) {
            if (va.size() == 8) out.push_back(get_be64(va.data()));
            if (a.get(MDB_NEXT_DUP, ka, va) != MDB_SUCCESS) return;
        } else if (order < 0) {
            if (!advance_to(a, key_a, ka, va, vb, steps_a)) return;
        } else {
            if (!advance_to(b, key_b, kb, vb, va, steps_b)) return;
        }
    }
}

// One causal walk within one read transaction: the cursors, the prepared
// predicates and the buffers every hop reuses. The cursors of the claim pass
// open only when a hop needs it.
class CausalWalk {
public:
    CausalWalk(const LmdbBackend& b, const Txn& txn, const ClaimFilter& shown, const StringSet& predicates)
        : b_(b), txn_(txn), shown_(shown), predicates_(predicates), order_(predicates) {
        if (auto c = Cursor::open(txn, b.dbs.causal_adj, "cursor")) causal_adj_.emplace(std::move(*c));
    }

    // outgoing_causal_edges within the walk's transaction. Only the
    // retraction half of the read filter applies: namespaces are not
    // consulted here.
    std::vector<CausalEdge> edges_of(const std::string& entity_id) {
        std::vector<CausalEdge> edges;
        if (order_.empty()) return edges;
        if (causal_adj_) index_pass(entity_id, edges);
        if (!edges.empty()) return edges;

        // Nothing indexed: the entity's claims answer instead, with their own
        // confidences (databases written before the index existed). Only
        // claims listed under the entity and under one of the predicates can
        // qualify, and every stored claim is listed under its predicate, so
        // the seq lists are intersected instead of decompressing each of the
        // entity's claims (a well-annotated term has thousands). Most
        // entities are the subject of no such claim at all, which the
        // snapshot's subject set, once built, tells from memory.
        if (!subjects_) subjects_ = state_of(b_).causal_subjects->lookup(b_, txn_, order_.sorted());
        if (subjects_ && !subjects_->contains(entity_id)) return edges;
        candidate_seqs(entity_id);
        for (std::uint64_t s : seqs_) {
            // The summary repeats the claim's subject: a claim that merely
            // points at the entity is passed over without decompressing it.
            if (auto subject = summary_subject(b_, txn_, s); subject && *subject != entity_id) continue;
            auto c = load_claim_by_seq(b_, txn_, s);
            if (!c || c->subject.id != entity_id || !predicates_.contains(c->predicate.id)) continue;
            if (shown_.hides_retracted(c->claim_id)) continue;
            edges.push_back({std::move(c->object.id), std::move(c->predicate.id), c->confidence});
        }
        return edges;
    }

private:
    // Every `causal_adj` key of the entity lies in the one key range that
    // starts with the entity id and the separator, so a single range seek
    // finds them all; the edges still come out predicate by predicate in the
    // iteration order of the set, as separate key lookups would give them.
    void index_pass(const std::string& entity_id, std::vector<CausalEdge>& edges) {
        prefix_.assign(entity_id).push_back(kSep);
        if (prefix_.size() > kMaxKeySize) return;
        hits_.clear();
        Cursor& cur = *causal_adj_;
        std::string_view k = prefix_, v;
        for (int rc = cur.get(MDB_SET_RANGE, k, v); rc == MDB_SUCCESS && k.starts_with(prefix_);
             rc = cur.get(MDB_NEXT_NODUP, k, v)) {
            const auto at = order_.position(k.substr(prefix_.size()));
            if (!at) continue;
            do {
                if (valid_utf8(v)) hits_.emplace_back(*at, v);  // LMDB memory, valid for the transaction
            } while (cur.get(MDB_NEXT_DUP, k, v) == MDB_SUCCESS);
        }
        if (hits_.empty()) return;
        // Each predicate is one key, so its targets stay together, in index order.
        std::stable_sort(hits_.begin(), hits_.end(),
                         [](const auto& x, const auto& y) { return x.first < y.first; });
        edges.reserve(hits_.size());
        for (const auto& [at, target] : hits_) {
            edges.push_back({std::string(target), std::string(order_.in_order()[at]), kIndexedEdgeConfidence});
        }
    }

    // The seqs listed under the entity and under at least one requested
    // predicate, ascending and each once (the entity's index order).
    void candidate_seqs(const std::string& entity_id) {
        seqs_.clear();
        if (!claim_cursors_opened_) {
            claim_cursors_opened_ = true;
            if (auto c = Cursor::open(txn_, b_.dbs.entity_claims_idx, "cursor")) entity_claims_.emplace(std::move(*c));
            if (auto c = Cursor::open(txn_, b_.dbs.predicate_idx, "cursor")) by_predicate_.emplace(std::move(*c));
        }
        if (!entity_claims_ || !by_predicate_) {
            collect_seqs(txn_, b_.dbs.entity_claims_idx, entity_id, seqs_);
            return;
        }
        if (!storable_key(entity_id)) return;
        Cursor& ec = *entity_claims_;
        Cursor& pc = *by_predicate_;
        std::string_view k = entity_id, first, last;
        if (ec.get(MDB_SET_KEY, k, first) != MDB_SUCCESS) return;
        if (ec.get(MDB_LAST_DUP, k, last) != MDB_SUCCESS) return;
        for (std::string_view p : order_.in_order()) {
            if (!storable_key(p)) continue;
            // The predicate's first claim at or after the entity's first: when
            // there is none, or it lies past the entity's last, the two lists
            // cannot meet, which settles most predicates with one seek.
            std::string_view kp = p, vp = first;
            if (pc.get(MDB_GET_BOTH_RANGE, kp, vp) != MDB_SUCCESS || vp > last) continue;
            std::string_view ke = entity_id, ve = vp;
            if (ec.get(MDB_GET_BOTH_RANGE, ke, ve) != MDB_SUCCESS) continue;
            leapfrog(ec, entity_id, ve, pc, p, vp, seqs_);
        }
        if (order_.in_order().size() > 1) {
            std::sort(seqs_.begin(), seqs_.end());
            seqs_.erase(std::unique(seqs_.begin(), seqs_.end()), seqs_.end());
        }
    }

    const LmdbBackend& b_;
    const Txn& txn_;
    const ClaimFilter& shown_;
    const StringSet& predicates_;
    PredicateOrder order_;
    std::optional<Cursor> causal_adj_, entity_claims_, by_predicate_;
    bool claim_cursors_opened_ = false;
    std::shared_ptr<const StringSet> subjects_;
    std::string prefix_;
    std::vector<std::pair<std::size_t, std::string_view>> hits_;
    std::vector<std::uint64_t> seqs_;
};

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
        return CausalWalk(*this, txn, shown, causal_predicates).edges_of(entity_id);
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
        CausalWalk walk(*this, txn, shown, causal_predicates);
        return causal_closure(start, max_depth, [&](const std::string& id) { return walk.edges_of(id); });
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
