// The fast causal-edge lookups of the persistent backend (one range seek for
// the indexed edges; a seq-list intersection and summary check instead of
// decompressing every claim of the entity) and the closure walked over them
// against the plain algorithms they replace, on a random graph with the
// awkward cases mixed in.
#include <deque>
#include <random>

#include "core/vocabulary.h"

#include "lmdb_read_fixture.h"
#include "store/lmdb/keys.h"
#include "store/lmdb/read_path.h"

namespace veltor::lmdb::readtest {
namespace {

// Every predicate of the set looked up separately in `causal_adj`; without a
// hit, every claim listed under the entity loaded and tested.
std::vector<CausalEdge> plain_outgoing(const LmdbBackend& b, const std::string& e, const StringSet& preds,
                                       bool include_retracted) {
    std::vector<CausalEdge> edges;
    Txn txn = Txn::read_or_null(b.guard());
    if (!txn || preds.empty()) return edges;
    auto cur = Cursor::open(txn, b.dbs.causal_adj, "cursor");
    for (const auto& p : preds) {
        const std::string key = join_key(e, p);
        if (key.size() > 511) continue;
        std::string_view k = key, v;
        if (cur->get(MDB_SET_KEY, k, v) != MDB_SUCCESS) continue;
        do {
            if (valid_utf8(v)) edges.push_back({std::string(v), p, 0.65});
        } while (cur->get(MDB_NEXT_DUP, k, v) == MDB_SUCCESS);
    }
    if (!edges.empty()) return edges;
    std::vector<std::uint64_t> seqs;
    collect_seqs(txn, b.dbs.entity_claims_idx, e, seqs);
    for (std::uint64_t s : seqs) {
        auto c = load_claim_by_seq(b, txn, s);
        if (!c || c->subject.id != e || !preds.contains(c->predicate.id)) continue;
        if (!include_retracted && state_of(b).tombstoned.contains(c->claim_id)) continue;
        edges.push_back({c->object.id, c->predicate.id, c->confidence});
    }
    return edges;
}

// The closure as a plain breadth-first walk over plain_outgoing: a queue of
// entries, targets marked when they leave it, depth-1 entries not reported.
std::vector<ClosureEntry> plain_closure(const LmdbBackend& b, const std::string& start, const StringSet& preds,
                                        std::uint32_t max_depth, bool include_retracted) {
    const std::uint32_t limit = std::min<std::uint32_t>(max_depth, 5);
    StringSet visited{start};
    std::deque<ClosureEntry> queue;
    std::vector<ClosureEntry> out;
    for (auto& e : plain_outgoing(b, start, preds, include_retracted)) {
        if (!visited.contains(e.target)) queue.push_back({e.target, e.predicate, 1, e.confidence});
    }
    while (!queue.empty()) {
        ClosureEntry x = queue.front();
        queue.pop_front();
        if (!visited.insert(x.target).second) continue;
        if (x.depth >= 2) out.push_back(x);
        if (x.depth >= limit) continue;
        for (auto& e : plain_outgoing(b, x.target, preds, include_retracted)) {
            if (visited.contains(e.target)) continue;
            const std::string q(vocabulary::compose_predicates(x.predicate, e.predicate));
            if (q != vocabulary::kAssociatedWith) queue.push_back({e.target, q, x.depth + 1, x.confidence * e.confidence});
        }
    }
    return out;
}

class CausalEdgeEquivalenceTest : public LmdbReadTest {
protected:
    // Random claims over a few dozen entities: causal and other predicates,
    // self-loops, objects too long for the indexes, an entity id containing
    // the key separator, part of them stored without summaries (bulk-load
    // mode) and some tombstoned.
    void fill_random_graph() {
        std::mt19937_64 rng(11);
        std::vector<std::string> ids = {"a", std::string("a\x1F") + "b", "b"};
        for (int i = 0; i < 25; ++i) ids.push_back("n" + std::to_string(i));
        const std::vector<std::string> preds = {"activates", "regulates", "enhances", "binds", "is_a", "causes"};
        // Entities whose claims all lie before, or all after, every causal
        // claim: their seq ranges do not meet the predicates' lists at all.
        for (int i = 0; i < 6; ++i) {
            const std::string early = "early" + std::to_string(i), late = "late" + std::to_string(i);
            insert("e" + std::to_string(i), early, "is_a", "n" + std::to_string(i));
            late_.push_back({"l" + std::to_string(i), late, i % 2 ? "binds" : "regulates", "n" + std::to_string(i)});
            entities_.push_back(early);
            entities_.push_back(late);
        }
        for (int i = 0; i < 400; ++i) {
            if (i == 200) db_->set_bulk_load_mode(true);
            if (i == 300) db_->set_bulk_load_mode(false);
            std::string object = ids[rng() % ids.size()];
            if (rng() % 25 == 0) object = std::string(495, 'z') + std::to_string(i);
            insert({.id = "c" + std::to_string(i),
                    .subject = ids[rng() % ids.size()],
                    .predicate = preds[rng() % preds.size()],
                    .object = object,
                    .confidence = static_cast<double>(rng() % 1000) / 1000.0});
            if (rng() % 9 == 0) {
                ASSERT_TRUE(db_->update_claim_status("c" + std::to_string(i), ClaimStatus::Tombstoned));
            }
        }
        for (const auto& late : late_) insert(late);
        entities_.insert(entities_.end(), ids.begin(), ids.end());
        entities_.push_back("missing");
    }

    void expect_same_edges() {
        const std::vector<StringSet> sets = {
            {"activates", "regulates"},
            {"enhances", "binds"},
            {"is_a"},
            {"regulates", "enhances", "causes", "b\x1Fregulates"},
            {},
        };
        for (bool retracted : {false, true}) {
            const ReadOptions read{.include_retracted = retracted, .namespaces = {}};
            for (const auto& preds : sets) {
                for (const auto& e : entities_) {
                    SCOPED_TRACE(e + " retracted=" + std::to_string(retracted));
                    EXPECT_EQ(db_->outgoing_causal_edges(e, preds, read).value(), plain_outgoing(*db_, e, preds, retracted));
                }
            }
        }
    }

    void drop_causal_index() {
        auto txn = Txn::begin(db_->guard(), true, "begin_write");
        ASSERT_TRUE(txn.has_value());
        ASSERT_EQ(mdb_drop(txn->get(), db_->dbs.causal_adj, 0), MDB_SUCCESS);
        ASSERT_TRUE(txn->commit().has_value());
    }

    // Enough lookups on the current snapshot that the store remembers, for
    // each predicate set, which entities are subjects under it.
    void learn_subjects() {
        for (const auto& preds : closure_sets_) {
            for (int i = 0; i < 2000; ++i) (void)db_->outgoing_causal_edges("missing", preds);
        }
    }

    void expect_same_closures() {
        for (bool retracted : {false, true}) {
            const ReadOptions read{.include_retracted = retracted, .namespaces = {}};
            for (const auto& preds : closure_sets_) {
                for (std::uint32_t depth : {1u, 2u, 3u, 7u}) {
                    for (const auto& e : entities_) {
                        SCOPED_TRACE(e + " depth=" + std::to_string(depth) + " retracted=" + std::to_string(retracted));
                        EXPECT_EQ(db_->transitive_closure(e, preds, depth, read).value(),
                                  plain_closure(*db_, e, preds, depth, retracted));
                    }
                }
            }
        }
    }

    std::vector<std::string> entities_;
    std::vector<ClaimFields> late_;
    const std::vector<StringSet> closure_sets_ = {
        {"activates", "regulates", "causes"},
        {"enhances", "regulates", "activates", "binds"},
        {"is_a"},
        {},
    };
};

TEST_F(CausalEdgeEquivalenceTest, OutgoingEdgesAgreeWithThePlainLookup) {
    fill_random_graph();
    expect_same_edges();
    // A database written before the causal index existed: every entity
    // answers from its claims.
    drop_causal_index();
    expect_same_edges();
}

TEST_F(CausalEdgeEquivalenceTest, ClosuresAgreeWithThePlainWalk) {
    fill_random_graph();
    expect_same_closures();
    learn_subjects();
    expect_same_closures();
    // Written after the store has learnt which entities lead somewhere: an
    // entity that led nowhere now does, through its claims.
    insert({.id = "fresh1", .subject = "n3", .predicate = "enhances", .object = "fresh", .confidence = 0.5});
    insert({.id = "fresh2", .subject = "fresh", .predicate = "enhances", .object = "n4", .confidence = 0.25});
    entities_.push_back("fresh");
    learn_subjects();
    expect_same_closures();
    drop_causal_index();
    learn_subjects();
    expect_same_closures();
}

}  // namespace
}  // namespace veltor::lmdb::readtest
