// Whole-store analytics of the persistent backend. Each query prefers the
// counter tables kept by the write path; the counters cannot honour a read
// filter and are empty after a bulk load, so every query that can also has a
// slow path over the claim indexes and the claim summaries.
#include <algorithm>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "store/lmdb/keys.h"
#include "store/lmdb/lmdb_backend.h"
#include "store/lmdb/read_path.h"
#include "store/lmdb/txn.h"

namespace veltor::lmdb {
namespace {

// The counters are usable only while nothing is hidden from readers.
bool counters_usable(const BackendState& s) { return s.namespace_filter_.empty() && s.tombstoned.empty(); }

// A summary is hidden when its claim is tombstoned, unless retracted claims are included, or when
// a namespace filter is set and does not list its namespace. With no filter, only the tombstone
// test applies.
bool summary_visible(const BackendState& state, const ClaimSummary& s) {
    if (!state.include_retracted_ && state.tombstoned.contains(s.claim_id)) return false;
    if (state.namespace_filter_.empty()) return true;
    return std::find(state.namespace_filter_.begin(), state.namespace_filter_.end(), s.namespace_) !=
           state.namespace_filter_.end();
}

// Calls fn(summary) for every visible claim summary indexed under `key`.
template <class Fn>
void for_each_visible_summary(const LmdbBackend& b, const Txn& txn, MDB_dbi index, std::string_view key, Fn&& fn) {
    std::vector<std::uint64_t> seqs;
    collect_seqs(txn, index, key, seqs);
    for (std::uint64_t seq : seqs) {
        auto s = load_summary_by_seq(b, txn, seq);
        // A seq whose summary cannot be loaded, such as a bulk-loaded claim, is skipped silently.
        if (s && summary_visible(state_of(b), *s)) fn(*s);
    }
}

// Calls fn(remainder, value) for every entry whose key starts with `prefix`,
// in key order; the remainder is the key without the prefix.
template <class Fn>
void for_each_with_prefix(const Txn& txn, MDB_dbi dbi, std::string_view prefix, Fn&& fn) {
    auto cur = Cursor::open(txn, dbi, "cursor");
    // A cursor that fails to open gives no calls, so the caller sees an empty range rather than an
    // error.
    if (!cur) return;
    std::string_view k = prefix, v;
    // MDB_SET_RANGE lands on the first key not below the prefix. The loop ends at the first key
    // that no longer starts with it, so passing "p" plus the separator never reaches the keys of a
    // predicate "p2".
    int rc = cur->get(MDB_SET_RANGE, k, v);
    while (rc == MDB_SUCCESS && k.starts_with(prefix)) {
        fn(k.substr(prefix.size()), v);
        rc = cur->get(MDB_NEXT, k, v);
    }
}

// Number of values per key of a duplicate-sorted index: one value per claim.
CountMap count_runs(const Txn& txn, MDB_dbi dbi) {
    CountMap out;
    auto cur = Cursor::open(txn, dbi, "cursor");
    if (!cur) return out;
    std::string_view k, v;
    // MDB_NEXT_NODUP steps once per distinct key, and count gives that key's number of values. A
    // key holding three claim seqs adds 3. A key whose count fails is left out.
    for (int rc = cur->get(MDB_FIRST, k, v); rc == MDB_SUCCESS; rc = cur->get(MDB_NEXT_NODUP, k, v)) {
        std::size_t n = 0;
        if (cur->count(n) != MDB_SUCCESS) continue;
        out[std::string(k)] += n;
    }
    return out;
}

bool table_empty(const Txn& txn, MDB_dbi dbi) {
    MDB_stat st;
    // A table whose stats cannot be read counts as empty, which sends gap_analysis to its slow
    // path.
    if (txn.stat(dbi, st) != MDB_SUCCESS) return true;
    return st.ms_entries == 0;
}

// A pair key remembered in first-met order, so slow-path output is stable.
struct PairTally {
    // The vector keeps first-met order for output, and the map gives lookup and accumulation by
    // pair.
    std::vector<std::pair<std::string, std::string>> order;
    std::map<std::pair<std::string, std::string>, ConfidenceCounter> tally;

    void add(const std::string& subject, const std::string& object, double conf) {
        auto key = std::make_pair(subject, object);
        auto [it, fresh] = tally.try_emplace(key);
        if (fresh) order.push_back(std::move(key));
        it->second.count += 1;
        it->second.sum += conf;
    }
};

template <class T, class Key>
void sort_desc_by(std::vector<T>& v, Key key) {
    // Sorts in descending order. Because the sort is stable, ties keep the order in which they
    // went in (first-met or key order).
    std::stable_sort(v.begin(), v.end(), [&](const T& a, const T& b) { return key(a) > key(b); });
}

}  // namespace

Result<CountMap> LmdbBackend::predicate_counts() const {
    return read_op(*this, "predicate_counts", [&](const Txn& txn) -> CountMap {
        // An empty counter table, as after a bulk load, falls back to the number of seqs per key
        // in the predicate index.
        CountMap counted = read_counts(txn, dbs.pred_id_counts);
        if (!counted.empty()) return counted;
        return count_runs(txn, dbs.predicate_idx);
    });
}

Result<CountMap> LmdbBackend::source_id_counts() const {
    return read_op(*this, "source_id_counts", [&](const Txn& txn) -> CountMap {
        // Counts one per seq under each source key of the index, with no counter table involved.
        return count_runs(txn, dbs.source_idx);
    });
}

Result<std::vector<Contradiction>> LmdbBackend::find_contradictions(const std::string& pred_a,
                                                                    const std::string& pred_b) const {
    return read_op(*this, "find_contradictions", [&](const Txn& txn) -> std::vector<Contradiction> {
        std::vector<Contradiction> out;

        // Set once the counter path has produced the answer; otherwise the slow path below runs.
        bool answered = false;
        if (counters_usable(*this)) {
            std::vector<std::tuple<std::string, std::string, ConfidenceCounter>> side_a;
            bool met = false;
            // Keys are pred_a, sep, subject, sep, object. The remainder "s1<sep>o1" splits at its
            // first separator into subject "s1" and object "o1".
            for_each_with_prefix(txn, dbs.pred_pair_counts, pred_a + kSep, [&](std::string_view rest, std::string_view v) {
                met = true;
                auto cut = rest.find(kSep);
                auto counter = read_counter(CounterKind::Confidence, v);
                // A malformed entry still sets `met`, so the counter path keeps the answer, but
                // the entry itself is dropped.
                if (cut == std::string_view::npos || !counter) return;
                side_a.emplace_back(std::string(rest.substr(0, cut)), std::string(rest.substr(cut + 1)), *counter);
            });
            // With no entry under pred_a at all, as when the counters are empty after a bulk load,
            // the slow path answers instead.
            if (met) {
                answered = true;
                for (const auto& [subject, object, a] : side_a) {
                    std::string_view v;
                    if (txn.get(dbs.pred_pair_counts, join_key(pred_b, subject, object), v) != MDB_SUCCESS) continue;
                    auto counted = read_counter(CounterKind::Confidence, v);
                    if (!counted) continue;
                    const ConfidenceCounter& b = *counted;
                    // A zeroed counter means no live claims, and skipping it also keeps the
                    // averages below from dividing by zero.
                    if (b.count == 0 || a.count == 0) continue;
                    // Averages are sum over count: two pred_a claims with confidences 0.5 and 1.0
                    // give 0.75.
                    out.push_back({subject, object, a.count, b.count, a.sum / double(a.count), b.sum / double(b.count)});
                }
            }
        }

        if (!answered) {
            PairTally a, b;
            for_each_visible_summary(*this, txn, dbs.predicate_idx, pred_a, [&](const ClaimSummary& s) {
                a.add(s.subject_id, s.object_id, s.confidence);
            });
            for_each_visible_summary(*this, txn, dbs.predicate_idx, pred_b, [&](const ClaimSummary& s) {
                // Only pairs already seen under pred_a are tallied, so b never holds a pair that
                // could not match.
                if (a.tally.contains({s.subject_id, s.object_id})) b.add(s.subject_id, s.object_id, s.confidence);
            });
            // Walking a.order makes the output follow the first appearance of each pair among the
            // pred_a claims.
            for (const auto& pair : a.order) {
                auto hit = b.tally.find(pair);
                if (hit == b.tally.end()) continue;
                const ConfidenceCounter& ca = a.tally.at(pair);
                const ConfidenceCounter& cb = hit->second;
                out.push_back({pair.first, pair.second, ca.count, cb.count, ca.sum / double(ca.count),
                               cb.sum / double(cb.count)});
            }
        }

        // Pairs with the most claims in total come first.
        sort_desc_by(out, [](const Contradiction& c) { return c.count_a + c.count_b; });
        return out;
    });
}

Result<std::vector<EntityGap>> LmdbBackend::gap_analysis(const std::string& entity_type, const StringList& expected,
                                                         std::uint64_t limit) const {
    return read_op(*this, "gap_analysis", [&](const Txn& txn) -> std::vector<EntityGap> {
        // With nothing expected no entity can lack anything, so no index is read.
        if (expected.empty()) return {};
        std::vector<EntityGap> out;

        // The counter path needs both an unfiltered view and a populated entity_pred_counts table;
        // otherwise the claim summaries are scanned.
        if (counters_usable(*this) && !table_empty(txn, dbs.entity_pred_counts)) {
            auto cur = Cursor::open(txn, dbs.entity_type_idx, "cursor");
            if (cur) {
                std::string_view k = entity_type, id;
                // An empty type is never passed to MDB_SET_KEY, so it lists no entities on this
                // path.
                int rc = entity_type.empty() ? MDB_NOTFOUND : cur->get(MDB_SET_KEY, k, id);
                for (; rc == MDB_SUCCESS; rc = cur->get(MDB_NEXT_DUP, k, id)) {
                    StringList missing;
                    for (const std::string& q : expected) {
                        // An absent or zero counter for the entity and predicate means the
                        // predicate is missing.
                        auto n = read_count(txn, dbs.entity_pred_counts, join_key(id, q));
                        if (!n || *n == 0) missing.push_back(q);
                    }
                    // Only partial gaps are reported. With {a,b,c} expected, an entity holding
                    // only a reports {b,c}, while an entity holding none of them is left out.
                    if (!missing.empty() && missing.size() < expected.size())
                        out.push_back({std::string(id), std::move(missing)});
                }
            }
        } else {
            // The slow path only meets entities through claims under an expected predicate, so
            // entities with none are never seen, matching the counter path's rule.
            std::vector<std::string> order;
            std::unordered_map<std::string, std::unordered_set<std::string>> present;
            auto mark = [&](const std::string& entity, const std::string& q) {
                auto [it, fresh] = present.try_emplace(entity);
                if (fresh) order.push_back(entity);
                it->second.insert(q);
            };
            for (const std::string& q : expected) {
                for_each_visible_summary(*this, txn, dbs.predicate_idx, q, [&](const ClaimSummary& s) {
                    // An entity has q whether it stands as the claim's subject or as its object.
                    if (s.subject_type == entity_type) mark(s.subject_id, q);
                    if (s.object_type == entity_type) mark(s.object_id, q);
                });
            }
            for (const std::string& entity : order) {
                const auto& have = present.at(entity);
                StringList missing;
                for (const std::string& q : expected)
                    if (!have.contains(q)) missing.push_back(q);
                if (!missing.empty()) out.push_back({entity, std::move(missing)});
            }
        }

        // Entities missing the most predicates come first. A limit of 0 keeps all; a limit of 10
        // with 25 gaps keeps the 10 largest.
        sort_desc_by(out, [](const EntityGap& g) { return g.missing.size(); });
        if (limit != 0 && out.size() > limit) out.resize(limit);
        return out;
    });
}

Result<std::vector<PredicateCount>> LmdbBackend::entity_predicate_counts(const std::string& entity_id) const {
    return read_op(*this, "entity_predicate_counts", [&](const Txn& txn) -> std::vector<PredicateCount> {
        std::vector<PredicateCount> out;

        // The prefix scan yields predicates in key byte order, and counters at zero are skipped.
        if (counters_usable(*this)) {
            for_each_with_prefix(txn, dbs.entity_pred_counts, entity_id + kSep,
                                 [&](std::string_view predicate, std::string_view v) {
                                     auto c = read_counter(CounterKind::Count, v);
                                     if (c && c->count != 0) out.push_back({std::string(predicate), c->count});
                                 });
        }
        // Taken when the counters are unusable or hold nothing for this entity, such as after a
        // bulk load.
        if (out.empty()) {
            // Ties come out in predicate byte order, as on the counter path.
            std::map<std::string, std::uint64_t> tally;
            for_each_visible_summary(*this, txn, dbs.entity_claims_idx, entity_id,
                                     [&](const ClaimSummary& s) { tally[s.predicate_id] += 1; });
            for (auto& [predicate, n] : tally) out.push_back({predicate, n});
        }

        // The stable sort keeps the byte order among predicates with equal counts.
        sort_desc_by(out, [](const PredicateCount& p) { return p.count; });
        return out;
    });
}

Result<std::vector<SourceCount>> LmdbBackend::entity_source_counts(const std::string& entity_id) const {
    return read_op(*this, "entity_source_counts", [&](const Txn& txn) -> std::vector<SourceCount> {
        std::vector<SourceCount> out;

        if (counters_usable(*this)) {
            for_each_with_prefix(txn, dbs.entity_src_counts, entity_id + kSep,
                                 [&](std::string_view source, std::string_view v) {
                                     auto c = read_counter(CounterKind::Confidence, v);
                                     if (c && c->count != 0)
                                         out.push_back({std::string(source), c->count, c->sum / double(c->count)});
                                 });
        }
        // Reached when the counters are unusable or hold nothing for this entity. The std::map
        // gives source byte order for ties.
        if (out.empty()) {
            std::map<std::string, ConfidenceCounter> tally;
            for_each_visible_summary(*this, txn, dbs.entity_claims_idx, entity_id, [&](const ClaimSummary& s) {
                ConfidenceCounter& c = tally[s.source_id];
                c.count += 1;
                c.sum += s.confidence;
            });
            // Each tally was created by an increment, so count is at least 1. Confidences 0.9, 0.6
            // and 0.3 average to 0.6.
            for (auto& [source, c] : tally) out.push_back({source, c.count, c.sum / double(c.count)});
        }

        sort_desc_by(out, [](const SourceCount& s) { return s.count; });
        return out;
    });
}

Result<StringList> LmdbBackend::find_single_source_entities(std::uint64_t min_claims) const {
    return read_op(*this, "find_single_source_entities", [&](const Txn& txn) -> StringList {
        // Works from entity_src_counts alone, so with that table empty it returns an empty list.
        auto cur = Cursor::open(txn, dbs.entity_src_counts, "cursor");
        if (!cur) return {};

        struct Tally {
            std::uint64_t total = 0;
            std::uint64_t sources = 0;
        };
        // Keys arrive grouped by entity, so a run ends when the entity changes.
        StringList out;
        std::string current;
        Tally t;
        bool have = false;
        // Reports the current entity when it has exactly one source and at least min_claims
        // claims. With min_claims 3, {s1:5} is reported, while {s1:5, s2:1} is not.
        auto finish = [&] {
            if (have && t.sources == 1 && t.total >= min_claims) out.push_back(current);
        };
        std::string_view k, v;
        for (int rc = cur->get(MDB_FIRST, k, v); rc == MDB_SUCCESS; rc = cur->get(MDB_NEXT, k, v)) {
            auto cut = k.find(kSep);
            // Only the count is read: its 8 bytes are enough.
            if (cut == std::string_view::npos || v.size() < 8) continue;
            std::uint64_t n = get_le64(v.data());
            // A source whose count has dropped to zero is not counted as a source.
            if (n == 0) continue;
            std::string_view entity = k.substr(0, cut);
            // A new entity prefix closes the previous entity's run before counting starts afresh.
            if (!have || entity != current) {
                finish();
                current.assign(entity);
                t = {};
                have = true;
            }
            t.total += n;
            t.sources += 1;
        }
        // The last entity's run has no following key to close it, so it is finished here.
        finish();
        return out;
    });
}

}  // namespace veltor::lmdb
