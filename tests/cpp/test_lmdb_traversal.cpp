// Graph traversal of the persistent backend on real temp databases.
#include <algorithm>

#include "lmdb_read_fixture.h"
#include "store/lmdb/read_path.h"

namespace veltor::lmdb::readtest {
namespace {

using Ids = std::vector<std::string>;

// Fixture that adds two raw views of the `causal_adj` table, one to count its entries and one to
// empty it, so the rebuild tests can compare the index before and after `rebuild_causal_adj`
// without going through the backend's own readers.
class LmdbTraversalTest : public LmdbReadTest {
protected:
    // Takes its argument by value and sorts the copy, so results whose order the backend does not
    // fix, such as `neighbors` and breadth-first levels, can be compared with a literal list.
    static Ids sorted(Ids v) {
        std::sort(v.begin(), v.end());
        return v;
    }
    // Entries of `causal_adj`, all keys and values.
    std::uint64_t causal_entries() {
        // `mdb_stat` counts every key and value pair, so two edges under one subject and predicate
        // key count as two entries.
        Txn txn = Txn::read_or_null(db_->guard());
        MDB_stat st;
        EXPECT_EQ(mdb_stat(txn.get(), db_->dbs.causal_adj, &st), MDB_SUCCESS);
        return st.ms_entries;
    }
    void clear_causal_index() {
        // The flag selects a write transaction. `mdb_drop` with 0 empties the table but keeps its
        // handle open, so `db_->dbs.causal_adj` stays usable afterwards. Nothing changes until the
        // commit succeeds.
        auto txn = Txn::begin(db_->guard(), true, "begin_write");
        ASSERT_TRUE(txn.has_value());
        ASSERT_EQ(mdb_drop(txn->get(), db_->dbs.causal_adj, 0), MDB_SUCCESS);
        ASSERT_TRUE(txn->commit().has_value());
    }
    // Keeps the backend's order, so comparisons on this list also check the order in which the
    // closure reports targets.
    static Ids targets(const std::vector<ClosureEntry>& entries) {
        Ids out;
        for (const auto& e : entries) out.push_back(e.target);
        return out;
    }
};

// Allowed-predicate set for the causal queries. It includes "enhances" and "regulates", which the
// tests below show are handled differently from the other four.
const StringSet kCausal = {"activates", "inhibits", "causes", "prevents", "regulates", "enhances"};

TEST_F(LmdbTraversalTest, NeighborsResolveTheCallerIdButReadOnlyTheCanonicalEntry) {
    insert("c1", "a", "binds", "b");
    insert("c2", "c", "binds", "a");
    // The self-loop does not make "a" its own neighbour, and the repeated edge c4 adds no second
    // "b".
    insert("c3", "a", "binds", "a");  // self-loop
    insert("c4", "a", "binds", "b");  // repeated edge

    EXPECT_EQ(sorted(db_->neighbors("a").value()), (Ids{"b", "c"}));
    // The caller's id is trimmed and lower-cased before lookup, so " A " answers as "a".
    EXPECT_EQ(sorted(db_->neighbors(" A ").value()), (Ids{"b", "c"}));
    EXPECT_TRUE(db_->neighbors("unknown").value().empty());

    // With a joined to z (root z), only z's own entries are read.
    insert("c5", "a", "same_as", "z");
    // "a" now resolves to its group root "z", and z's only entry is "a" from c5. The answer is
    // therefore {"a"}, and a's own entries b and c are not read.
    EXPECT_EQ(db_->neighbors("a").value(), (Ids{"a"}));
    // The adjacency list is not resolved through aliases: it still shows a's raw entries,
    // including z.
    EXPECT_EQ(db_->get_adjacency_list().value()["a"], (StringSet{"b", "c", "z"}));
}

// The tombstoned c2 still contributes b–c in both directions, so the list ignores claim status.
TEST_F(LmdbTraversalTest, AdjacencyListIsUndirectedAndUnfiltered) {
    insert("c1", "a", "binds", "b");
    insert("c2", "b", "binds", "c");
    ASSERT_TRUE(db_->update_claim_status("c2", ClaimStatus::Tombstoned).value());
    const AdjacencyMap want = {{"a", {"b"}}, {"b", {"a", "c"}}, {"c", {"b"}}};
    EXPECT_EQ(db_->get_adjacency_list().value(), want);
}

// A claim is listed again at each level where it touches the current frontier. With depth 2 from
// a: level 1 gives ab; level 2, from b, gives ab again and bc. With depth 10 the walk keeps going
// until d, giving six entries. Depth 0 lists nothing.
TEST_F(LmdbTraversalTest, BfsRepeatsBridgingClaimsAtTheNextLevel) {
    insert("ab", "a", "binds", "b");
    insert("bc", "b", "binds", "c");
    insert("cd", "c", "binds", "d");

    EXPECT_TRUE(db_->bfs_claims("a", 0).value().empty());
    auto walk = db_->bfs_claims("a", 2).value();
    std::vector<std::pair<std::string, std::uint32_t>> got;
    for (const auto& w : walk) got.emplace_back(w.claim.claim_id, w.depth);
    const std::vector<std::pair<std::string, std::uint32_t>> want = {{"ab", 1}, {"ab", 2}, {"bc", 2}};
    EXPECT_EQ(got, want);
    EXPECT_EQ(db_->bfs_claims("a", 10).value().size(), 6u);  // ab, ab bc, bc cd, cd
}

// Namespace n2 is filtered out (ac), and the tombstoned ad is hidden by default. Starting from x
// reads the whole alias group {a, x}, so level 1 holds a's ab and alias as well as x's own xe.
TEST_F(LmdbTraversalTest, BfsAppliesTheReadFilterAndStartsFromTheAliasGroup) {
    insert({.id = "ab", .subject = "a", .predicate = "binds", .object = "b", .ns = "n1"});
    insert({.id = "ac", .subject = "a", .predicate = "binds", .object = "c", .ns = "n2"});
    insert({.id = "ad", .subject = "a", .predicate = "binds", .object = "d", .ns = "n1"});
    insert({.id = "xe", .subject = "x", .predicate = "binds", .object = "e", .ns = "n1"});
    insert({.id = "alias", .subject = "a", .predicate = "same_as", .object = "x", .ns = "n1"});
    ASSERT_TRUE(db_->update_claim_status("ad", ClaimStatus::Tombstoned).value());
    ReadOptions read{.namespaces = {"n1"}};

    Ids level1;
    const auto listed = db_->bfs_claims("x", 1, read).value();
    for (const auto& w : listed) level1.push_back(w.claim.claim_id);
    EXPECT_EQ(sorted(level1), (Ids{"ab", "alias", "xe"}));

    // Adding `include_retracted` keeps the n1 filter. From a, level 1 is then ab, ad, alias and
    // xe, which is four entries; ac stays excluded.
    read.include_retracted = true;
    const auto with_retracted = db_->bfs_claims("a", 1, read).value();
    for (const auto& w : with_retracted) {
        if (w.claim.claim_id == "ad") {
            EXPECT_EQ(w.claim.status, ClaimStatus::Tombstoned);
        }
    }
    EXPECT_EQ(db_->bfs_claims("a", 1, read).value().size(), 4u);
}

// An alias group or a normalised id counts as zero hops, and `max_depth` is inclusive. For
// example, a to c needs the two hops a–b–c, so it fails at depth 1 and succeeds at depth 2.
TEST_F(LmdbTraversalTest, PathExistsCountsHopsAndAliases) {
    insert("ab", "a", "binds", "b");
    insert("bc", "b", "binds", "c");
    insert("alias", "p", "same_as", "q");
    insert("lone", "y", "binds", "z");

    struct Case {
        std::string from, to;
        std::uint32_t depth;
        bool want;
    };
    const Case cases[] = {
        {"p", "q", 0, true},   // one alias group
        {"a", "A", 0, true},   // normalised to the same id
        {"a", "b", 0, false},
        {"a", "b", 1, true},
        {"a", "c", 1, false},
        {"a", "c", 2, true},   // exactly max_depth hops
        {"c", "a", 5, true},
        {"a", "z", 5, false},
        {"a", "nowhere", 3, false},
    };
    for (const auto& tc : cases) {
        EXPECT_EQ(db_->path_exists(tc.from, tc.to, tc.depth).value(), tc.want) << tc.from << "->" << tc.to << "@" << tc.depth;
    }
}

// Edges taken from the index carry a fixed 0.65 whatever the claim's confidence. A node with no
// indexed edges (x, whose only causal predicate is "enhances") falls back to its outgoing claims,
// using each claim's own confidence. The incoming c6 is never listed, and the tombstoned c5
// appears only with `include_retracted`.
TEST_F(LmdbTraversalTest, IndexedEdgesCarryFixedConfidenceFallbackUsesClaims) {
    insert({.id = "c1", .subject = "a", .predicate = "activates", .object = "b", .confidence = 0.9});
    insert({.id = "c2", .subject = "a", .predicate = "inhibits", .object = "c", .confidence = 0.3});
    insert({.id = "c3", .subject = "a", .predicate = "binds", .object = "d"});
    // "enhances" never enters the index, so x answers from its claims.
    insert({.id = "c4", .subject = "x", .predicate = "enhances", .object = "y", .confidence = 0.8});
    insert({.id = "c5", .subject = "x", .predicate = "enhances", .object = "w", .confidence = 0.2});
    insert({.id = "c6", .subject = "v", .predicate = "enhances", .object = "x", .confidence = 0.7});
    ASSERT_TRUE(db_->update_claim_status("c5", ClaimStatus::Tombstoned).value());

    // An empty allowed-predicate set yields no edges, even though "a" has indexed ones.
    EXPECT_TRUE(db_->outgoing_causal_edges("a", {}).value().empty());

    auto edges = db_->outgoing_causal_edges("a", kCausal).value();
    std::sort(edges.begin(), edges.end(), [](auto& l, auto& r) { return l.target < r.target; });
    const std::vector<CausalEdge> indexed = {{"b", "activates", 0.65}, {"c", "inhibits", 0.65}};
    EXPECT_EQ(edges, indexed);
    // Filtering to {"inhibits"} drops the activates edge to b.
    EXPECT_EQ(db_->outgoing_causal_edges("a", {"inhibits"}).value(), (std::vector<CausalEdge>{{"c", "inhibits", 0.65}}));

    EXPECT_EQ(db_->outgoing_causal_edges("x", kCausal).value(), (std::vector<CausalEdge>{{"y", "enhances", 0.8}}));
    const ReadOptions with_retracted{.include_retracted = true, .namespaces = {}};
    EXPECT_EQ(db_->outgoing_causal_edges("x", kCausal, with_retracted).value(),
              (std::vector<CausalEdge>{{"y", "enhances", 0.8}, {"w", "enhances", 0.2}}));
    // The id is used exactly as given.
    EXPECT_TRUE(db_->outgoing_causal_edges("A", kCausal, with_retracted).value().empty());
}

// Direct depth-1 targets are not reported; entries start at depth 2. Confidence is 0.65 raised to
// the depth, since each indexed hop carries 0.65. Predicates compose along the path: causes then
// causes gives causes, causes then prevents gives prevents, and prevents then activates gives
// inhibits.
TEST_F(LmdbTraversalTest, ClosureComposesPredicatesAndMultipliesConfidences) {
    insert("ab", "a", "causes", "b");
    insert("bc", "b", "causes", "c");
    insert("cd", "c", "prevents", "d");
    insert("de", "d", "activates", "e");

    // With depth 0 or 1 there is nothing to report, since depth-1 targets are never listed.
    EXPECT_TRUE(db_->transitive_closure("a", kCausal, 0).value().empty());
    EXPECT_TRUE(db_->transitive_closure("a", kCausal, 1).value().empty());

    const std::vector<ClosureEntry> want = {
        {"c", "causes", 2, 0.65 * 0.65},
        {"d", "prevents", 3, 0.65 * 0.65 * 0.65},
        {"e", "inhibits", 4, 0.65 * 0.65 * 0.65 * 0.65},  // prevents then activates
    };
    // The start id "A" is normalised here, unlike in `outgoing_causal_edges`.
    auto got = db_->transitive_closure("A", kCausal, 4).value();
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].target, want[i].target);
        EXPECT_EQ(got[i].predicate, want[i].predicate);
        EXPECT_EQ(got[i].depth, want[i].depth);
        EXPECT_DOUBLE_EQ(got[i].confidence, want[i].confidence);
    }
    EXPECT_EQ(targets(db_->transitive_closure("a", kCausal, 2).value()), (Ids{"c"}));
}

// From a, activates then regulates has no composition, so the walk never gets past depth 1 and
// nothing is reported. From b, regulates then regulates reaches d at depth 2, while c at depth 1
// is omitted.
TEST_F(LmdbTraversalTest, ClosureStopsAtUnusableCompositions) {
    insert("ab", "a", "activates", "b");
    insert("bc", "b", "regulates", "c");  // activates then regulates: no usable relation
    insert("cd", "c", "regulates", "d");
    EXPECT_TRUE(db_->transitive_closure("a", kCausal, 5).value().empty());
    auto from_b = db_->transitive_closure("b", kCausal, 5).value();
    ASSERT_EQ(targets(from_b), (Ids{"d"}));
    EXPECT_EQ(from_b[0].predicate, "regulates");  // a repeated causal id composes to itself
}

// An eight-link activates chain n0 to n8. A requested depth of 9 is capped at 5, so both calls
// list n2 through n5.
TEST_F(LmdbTraversalTest, ClosureDepthIsCappedAtFiveAndFirstReachedWins) {
    for (int i = 0; i < 8; ++i) {
        insert("n" + std::to_string(i), "n" + std::to_string(i), "activates", "n" + std::to_string(i + 1));
    }
    const Ids capped = {"n2", "n3", "n4", "n5"};
    EXPECT_EQ(targets(db_->transitive_closure("n0", kCausal, 9).value()), capped);
    EXPECT_EQ(targets(db_->transitive_closure("n0", kCausal, 5).value()), capped);

    // A longer second route to n3 (n0 -> m -> k -> j -> n3) arrives later and is dropped.
    insert("m1", "n0", "inhibits", "m");
    // On this second route n3 is reached at depth 4, after the activates chain has already reached
    // it at depth 3.
    insert("m2", "m", "inhibits", "k");
    insert("m3", "k", "inhibits", "j");
    insert("m4", "j", "inhibits", "n3");
    // Only the first arrival is kept, so n3 appears once, with depth 3 and predicate activates.
    auto got = db_->transitive_closure("n0", kCausal, 5).value();
    std::size_t seen_n3 = 0;
    for (const auto& e : got) {
        if (e.target != "n3") continue;
        ++seen_n3;
        EXPECT_EQ(e.depth, 3u);
        EXPECT_EQ(e.predicate, "activates");
    }
    EXPECT_EQ(seen_n3, 1u);
    // The start never appears, even when a cycle leads back to it.
    insert("back", "n2", "activates", "n0");
    // The back edge n2 to n0 closes a cycle, yet n0 is never listed as a target.
    const auto listed = db_->transitive_closure("n0", kCausal, 5).value();
    for (const auto& e : listed) EXPECT_NE(e.target, "n0");
}

// Rebuilding an empty store returns 0. Of the seven claims, only c1, c2, c3 and c7 are indexed:
// "Causes" differs in case, "enhances" is never indexed, and a 491-byte object is left out while a
// 490-byte one goes in.
TEST_F(LmdbTraversalTest, RebuildRestoresTheIndexIdempotently) {
    EXPECT_EQ(db_->rebuild_causal_adj().value(), 0u);
    insert("c1", "a", "activates", "b");
    insert("c2", "a", "activates", "c");
    insert("c3", "b", "causes", "c");
    insert("c4", "a", "Causes", "d");         // not a causal id: case matters
    insert("c5", "a", "enhances", "d");       // causal vocabulary, but never indexed
    insert("c6", "a", "causes", std::string(491, 'o'));
    insert("c7", "a", "causes", std::string(490, 'p'));
    ASSERT_TRUE(db_->update_claim_status("c2", ClaimStatus::Tombstoned).value());
    // A tombstoned claim (c2) keeps its index entry.
    const std::uint64_t written = causal_entries();
    EXPECT_EQ(written, 4u);  // c1, c2, c3, c7

    // Emptying the table and rebuilding restores exactly the entry count the write path produced.
    clear_causal_index();
    EXPECT_EQ(causal_entries(), 0u);
    EXPECT_EQ(db_->rebuild_causal_adj().value(), 4u);
    EXPECT_EQ(causal_entries(), written);
    // A second rebuild over an already full index returns 4 again and adds no duplicate entries.
    EXPECT_EQ(db_->rebuild_causal_adj().value(), 4u);
    EXPECT_EQ(causal_entries(), written);
    // Both b (c1) and the tombstoned c (c2) come back, because the index does not filter by
    // status.
    auto edges = db_->outgoing_causal_edges("a", {"activates"}).value();
    EXPECT_EQ(edges.size(), 2u);  // tombstoned claims are indexed too
}

// The writable backend is closed and released first, and only then is the directory reopened
// read-only. There, a rebuild fails with a ReadOnlyError while lookups keep working.
TEST_F(LmdbTraversalTest, RebuildIsRefusedReadOnly) {
    insert("c1", "a", "activates", "b");
    ASSERT_TRUE(db_->close().has_value());
    db_.reset();
    auto ro = LmdbBackend::open_read_only(dir_.string());
    ASSERT_TRUE(ro.has_value()) << ro.error().display();
    auto r = (*ro)->rebuild_causal_adj();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display(), "ReadOnlyError: store is read-only");
    EXPECT_EQ((*ro)->neighbors("a").value(), (Ids{"b"}));  // reads still work
    (void)(*ro)->close();
}

}  // namespace
}  // namespace veltor::lmdb::readtest
