/*
 * Tests the in-memory claim backend by building small claim sets and checking what each query
 * returns. The checks cover insertion and duplicates, status changes and the read filter,
 * alias-aware lookups, derived inverse claims, time and namespace filters, graph walks, aggregate
 * reports and entity records. The fixture gives each test a freshly created empty backend, and its
 * insert and set_status helpers assert that each setup step succeeds, so a failure points at the
 * query under test. Claims come from one builder with fixed defaults, and results are reduced to
 * id lists whose order most tests compare exactly. One test repeats the retraction checks through
 * QuarnStore, and the last compares concurrent reads against a single-threaded baseline.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "core/vocabulary.h"
#include "store/memory/memory_backend.h"
#include "store/store.h"

namespace veltor::memory {
namespace {

using Ids = std::vector<std::string>;

// Builds a claim with defaults the tests rely on: confidence 0.9, source type "literature", source
// id "src", entity type "gene", predicate type "relation", and a content id of "content-" plus the
// claim id. Claims with different ids therefore never corroborate each other unless a test
// overrides content_id.
Claim claim(std::string id, std::string subject, std::string predicate, std::string object) {
    Claim c;
    c.claim_id = std::move(id);
    // Reads c.claim_id rather than id, because id was moved from on the line above.
    c.content_id = "content-" + c.claim_id;
    c.subject = EntityRef{std::move(subject), "gene", "", {}};
    c.object = EntityRef{std::move(object), "gene", "", {}};
    c.predicate = PredicateRef{std::move(predicate), "relation"};
    c.confidence = 0.9;
    c.provenance.source_type = "literature";
    c.provenance.source_id = "src";
    return c;
}

// Keeps the query's result order, so an exact comparison also checks the order a query returns.
Ids ids(const ClaimList& claims) {
    Ids out;
    for (const Claim& c : claims) out.push_back(c.claim_id);
    return out;
}

// Used where a query's order is not part of what the test pins down.
Ids sorted(Ids v) {
    std::sort(v.begin(), v.end());
    return v;
}

class MemoryBackendTest : public ::testing::Test {
protected:
    // gtest builds a new fixture for each test, so every test starts from an empty store.
    std::unique_ptr<MemoryBackend> db = MemoryBackend::new_empty();

    // The insert must succeed and report true; a duplicate id reports false, as the first test
    // shows.
    void insert(Claim c) { ASSERT_TRUE(db->insert_claim(std::move(c)).value()); }
    // The outer check requires no error; the inner flag is false for an unknown id, so this also
    // requires that the claim exists.
    void set_status(const std::string& id, ClaimStatus s) {
        auto r = db->update_claim_status(id, s);
        ASSERT_TRUE(r.has_value());
        ASSERT_TRUE(*r);
    }
};

// A second claim with an existing id is refused whole: count, corroboration, aliases and stored
// fields all stay as the first insert left them.
TEST_F(MemoryBackendTest, DuplicateClaimIdChangesNothing) {
    insert(claim("c1", "a", "same_as", "b"));
    Claim dup = claim("c1", "x", "same_as", "y");
    // Same content id as c1, so a wrongly accepted duplicate would show as a corroboration count
    // of 2.
    dup.content_id = "content-c1";
    EXPECT_FALSE(db->insert_claim(dup).value());
    EXPECT_EQ(db->count_claims().value(), 1U);
    EXPECT_EQ(db->corroboration_count("content-c1").value(), 1U);
    EXPECT_EQ(db->aliases().find_readonly("x"), "x") << "a refused claim is not applied to the aliases";
    EXPECT_EQ(db->get_claim("c1").value()->subject.id, "a");

    // b1 appears twice; the batch reports 2 inserted and keeps the first b1, whose object is b.
    std::vector<Claim> batch{claim("b1", "a", "rel", "b"), claim("b2", "a", "rel", "c"), claim("b1", "q", "rel", "r")};
    EXPECT_EQ(db->insert_claims_batch(std::move(batch)).value(), 2U);
    EXPECT_EQ(db->get_claim("b1").value()->object.id, "b");
}

// Corroboration counts claims per content id and moves only when a single update crosses into or
// out of Tombstoned. The count goes 3, then 2 after tombstoning k1, still 2 on a repeat, 3 after
// Verified, and still 3 when Active follows Verified.
TEST_F(MemoryBackendTest, CorroborationFollowsSingleStatusUpdatesOnly) {
    for (const char* id : {"k1", "k2", "k3"}) {
        Claim c = claim(id, "a", "rel", "b");
        c.content_id = "shared";
        c.provenance.source_id = "src-k";
        insert(c);
    }
    EXPECT_EQ(db->corroboration_count("shared").value(), 3U);
    EXPECT_EQ(db->corroboration_count("unknown").value(), 0U);
    set_status("k1", ClaimStatus::Tombstoned);
    EXPECT_EQ(db->corroboration_count("shared").value(), 2U);
    set_status("k1", ClaimStatus::Tombstoned);
    EXPECT_EQ(db->corroboration_count("shared").value(), 2U);
    set_status("k1", ClaimStatus::Verified);
    EXPECT_EQ(db->corroboration_count("shared").value(), 3U);
    set_status("k1", ClaimStatus::Active);
    EXPECT_EQ(db->corroboration_count("shared").value(), 3U);

    // Retracting the source goes through the batch and leaves the count.
    auto store = QuarnStore::in_memory();
    for (const char* id : {"k1", "k2", "k3"}) {
        Claim c = claim(id, "a", "rel", "b");
        c.content_id = "shared";
        c.provenance.source_id = "src-k";
        ASSERT_TRUE(store.insert_claim(c).value());
    }
    // The retracted ids come back in insertion order.
    auto retracted = store.retract_source("src-k");
    ASSERT_TRUE(retracted.has_value());
    EXPECT_EQ(*retracted, (Ids{"k1", "k2", "k3"}));
    EXPECT_EQ(store.corroboration_count("shared").value(), 3U);
    // Bringing one back must not count it a second time: its retraction
    // never took it off.
    ASSERT_TRUE(store.update_claim_status("k2", "active").has_value());
    EXPECT_EQ(store.corroboration_count("shared").value(), 3U);
    // A single-claim retraction, unlike the source batch, lowers the count from 3 to 2.
    ASSERT_TRUE(store.retract_claim("k2").has_value());
    EXPECT_EQ(store.corroboration_count("shared").value(), 2U);
}

// A status for an id that does not exist yet is not kept for later. Both the single and the batch
// update report nothing changed, and the claim inserted afterwards keeps its own Disputed status.
TEST_F(MemoryBackendTest, StatusUpdateOfUnknownIdRecordsNothing) {
    auto r = db->update_claim_status("later", ClaimStatus::Verified);
    ASSERT_TRUE(r.has_value());
    EXPECT_FALSE(*r);
    auto batch = db->update_claim_status_batch({{"later", ClaimStatus::Tombstoned}});
    ASSERT_TRUE(batch.has_value());
    EXPECT_EQ(*batch, 0U);
    Claim c = claim("later", "a", "rel", "b");
    c.status = ClaimStatus::Disputed;
    insert(c);
    EXPECT_EQ(db->get_claim("later").value()->status, ClaimStatus::Disputed);
    // A Disputed claim stays visible in claims_for.
    EXPECT_EQ(ids(db->claims_for("a", std::nullopt, std::nullopt, 0.0, 0).value()), (Ids{"later"}));
}

// After one status update, every read path must return Verified, so none of them may serve a copy
// taken at insert time.
TEST_F(MemoryBackendTest, EveryListShowsTheLatestStatus) {
    insert(claim("c1", "a", "rel", "b"));
    set_status("c1", ClaimStatus::Verified);
    EXPECT_EQ(db->get_claim("c1").value()->status, ClaimStatus::Verified);
    // A zero limit means no limit in claims_for and all_claims, as the paging and filter tests
    // show. "rel" has no inverse, so the inverse query also returns a single claim.
    std::vector<ClaimList> lists{
        db->claims_for("a", std::nullopt, std::nullopt, 0.0, 0).value(),
        db->all_claims(0, 0).value(),
        db->claims_by_content_id("content-c1").value(),
        db->claims_by_source_id("src").value(),
        db->claims_by_predicate_id("rel").value(),
        db->claims_in_range(0, 0).value(),
        db->most_recent_claims(1).value(),
        db->claims_for_with_inverse("a", std::nullopt, std::nullopt, 0.0, true).value(),
    };
    for (const ClaimList& list : lists) {
        ASSERT_EQ(list.size(), 1U);
        EXPECT_EQ(list[0].status, ClaimStatus::Verified);
    }
    // The walk carries each claim with its depth, and its copy must show the new status too.
    auto walk = db->bfs_claims("a", 1).value();
    ASSERT_EQ(walk.size(), 1U);
    EXPECT_EQ(walk[0].claim.status, ClaimStatus::Verified);
}

// The filter hides claims tombstoned by a status update, but a claim inserted already Tombstoned
// stays listed. Lookups by id and counts ignore the filter, and include_retracted brings the
// hidden claim back in insertion order.
TEST_F(MemoryBackendTest, ReadFilterHidesRetractedClaimsNotStoredTombstones) {
    Claim stored_dead = claim("dead", "a", "rel", "b");
    stored_dead.status = ClaimStatus::Tombstoned;
    insert(stored_dead);
    insert(claim("live", "a", "rel", "c"));
    EXPECT_EQ(ids(db->claims_for("a", std::nullopt, std::nullopt, 0.0, 0).value()), (Ids{"dead", "live"}));

    set_status("live", ClaimStatus::Tombstoned);
    EXPECT_EQ(ids(db->claims_for("a", std::nullopt, std::nullopt, 0.0, 0).value()), (Ids{"dead"}));
    EXPECT_EQ(ids(db->all_claims(0, 0).value()), (Ids{"dead"}));
    EXPECT_EQ(db->get_claim("live").value()->status, ClaimStatus::Tombstoned) << "get_claim ignores the filter";
    EXPECT_TRUE(db->claim_exists("live").value());
    EXPECT_EQ(db->count_claims().value(), 2U);

    ClaimList all = db->all_claims(0, 0, ReadOptions{.include_retracted = true, .namespaces = {}}).value();
    EXPECT_EQ(ids(all), (Ids{"dead", "live"}));
    EXPECT_EQ(all[1].status, ClaimStatus::Tombstoned);
}

// Offset and limit apply after the filter. With c3 hidden the visible list is c1, c2, c4, c5, c6,
// so offset 2 with no limit gives c4 to c6, offset 1 limit 2 gives c2 and c4, and offset 9 runs
// past the end and gives nothing.
TEST_F(MemoryBackendTest, AllClaimsPagesOverVisibleClaims) {
    for (int i = 1; i <= 6; ++i) insert(claim("c" + std::to_string(i), "a", "rel", "b"));
    set_status("c3", ClaimStatus::Tombstoned);
    EXPECT_EQ(ids(db->all_claims(2, 0).value()), (Ids{"c4", "c5", "c6"}));
    EXPECT_EQ(ids(db->all_claims(1, 2).value()), (Ids{"c2", "c4"}));
    EXPECT_TRUE(db->all_claims(9, 0).value().empty());
}

TEST_F(MemoryBackendTest, ClaimsForFilters) {
    auto add = [&](const char* id, double conf, const char* ptype, const char* stype) {
        Claim c = claim(id, "e", "rel", "x");
        c.confidence = conf;
        c.predicate.predicate_type = ptype;
        c.provenance.source_type = stype;
        insert(c);
    };
    add("half", 0.5, "causal", "lit");
    add("below", 0.49, "causal", "lit");
    add("nan", std::numeric_limits<double>::quiet_NaN(), "causal", "db");
    add("other", 0.9, "physical", "db");

    struct Case {
        std::optional<std::string> ptype;
        std::optional<std::string> stype;
        double min;
        std::uint64_t limit;
        Ids expected;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {std::nullopt, std::nullopt, 0.5, 0, {"half", "nan", "other"}},
        {std::nullopt, std::nullopt, nan, 0, {"half", "below", "nan", "other"}},
        {"causal", std::nullopt, 0.0, 0, {"half", "below", "nan"}},
        {"causal", "db", 0.0, 0, {"nan"}},
        {"Causal", std::nullopt, 0.0, 0, {}},
        {std::nullopt, std::nullopt, 0.0, 2, {"half", "below"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ids(db->claims_for("e", c.ptype, c.stype, c.min, c.limit).value()), c.expected);
    }
}

// The query id is trimmed, lower-cased and widened to its alias group, and c3, which names both
// ids, comes back once. After a not_same_as claim the group splits, so brca-1 no longer reaches
// c1, which names only brca1.
TEST_F(MemoryBackendTest, ClaimsForCoversTheAliasGroupAndNormalisesTheId) {
    insert(claim("c1", "brca1", "rel", "x"));
    insert(claim("c2", "brca-1", "rel", "y"));
    insert(claim("c3", "brca1", "rel", "brca-1"));
    insert(claim("alias", "brca1", "same_as", "brca-1"));
    Ids got = sorted(ids(db->claims_for(" BRCA1 ", std::nullopt, std::nullopt, 0.0, 0).value()));
    EXPECT_EQ(got, (Ids{"alias", "c1", "c2", "c3"})) << "each claim once";

    insert(claim("split", "brca1", "not_same_as", "brca-1"));
    got = sorted(ids(db->claims_for("brca-1", std::nullopt, std::nullopt, 0.0, 0).value()));
    EXPECT_EQ(got, (Ids{"alias", "c2", "c3", "split"}));
}

// The inverse of a stated activates claim is built on read, never stored. It takes id "inv:" plus
// the forward id, swapped ends, the inverse predicate and the forward content id. Once the inverse
// is stated directly no derived copy is added, and a predicate without an inverse yields only its
// stored claim.
TEST_F(MemoryBackendTest, InverseClaimsAreDerivedOnceAndNotOverStatedOnes) {
    insert(claim("fwd", "a", "activates", "b"));
    ClaimList got = db->claims_for_with_inverse("b", std::nullopt, std::nullopt, 0.0, true).value();
    ASSERT_EQ(ids(got), (Ids{"fwd", "inv:fwd"}));
    const Claim& d = got[1];
    EXPECT_EQ(d.subject.id, "b");
    EXPECT_EQ(d.object.id, "a");
    EXPECT_EQ(d.predicate.id, "activated_by");
    EXPECT_EQ(d.provenance.method, "inverse_derived");
    EXPECT_EQ(d.content_id, "content-fwd");
    EXPECT_FALSE(db->claim_exists("inv:fwd").value());
    EXPECT_EQ(ids(db->claims_for_with_inverse("b", std::nullopt, std::nullopt, 0.0, false).value()), (Ids{"fwd"}));

    insert(claim("back", "b", "activated_by", "a"));
    EXPECT_EQ(ids(db->claims_for_with_inverse("b", std::nullopt, std::nullopt, 0.0, true).value()), (Ids{"fwd", "back"}));
    insert(claim("untyped", "c", "mentions", "b"));
    EXPECT_EQ(ids(db->claims_for_with_inverse("b", std::nullopt, std::nullopt, 0.0, true).value()),
              (Ids{"fwd", "back", "untyped"}));
}

// Ranges include both ends and come out in ascending timestamp order; reversed bounds give an
// empty list, and most_recent_claims returns descending timestamps.
TEST_F(MemoryBackendTest, TimeAndRecencyListsApplyTheFilter) {
    auto add = [&](const char* id, std::int64_t ts, const char* ns) {
        Claim c = claim(id, "a", "rel", "b");
        c.timestamp = ts;
        c.namespace_ = ns;
        insert(c);
    };
    add("t10", 10, "ns1");
    add("t30", 30, "ns2");
    add("t20", 20, "ns1");
    add("t40", 40, "ns2");
    add("t35", 35, "ns1");
    EXPECT_EQ(ids(db->claims_in_range(10, 30).value()), (Ids{"t10", "t20", "t30"}));
    EXPECT_TRUE(db->claims_in_range(30, 10).value().empty());
    EXPECT_EQ(ids(db->most_recent_claims(2).value()), (Ids{"t40", "t35"}));

    set_status("t35", ClaimStatus::Tombstoned);
    // With t35 hidden the second slot is filled by the next newest, t30, so the limit counts
    // visible claims only.
    EXPECT_EQ(ids(db->most_recent_claims(2).value()), (Ids{"t40", "t30"}));
    // Claims hidden by the namespace filter do not shorten the answer.
    const ReadOptions ns1{.namespaces = {"ns1"}};
    EXPECT_EQ(ids(db->most_recent_claims(2, ns1).value()), (Ids{"t20", "t10"}));
    EXPECT_EQ(ids(db->claims_in_range(0, 100, ns1).value()), (Ids{"t10", "t20"}));
}

// The self-loop makes a its own neighbour, while the adjacency map leaves it out and records a-b
// in both directions. neighbors also normalises the id "A".
TEST_F(MemoryBackendTest, NeighboursIncludeSelfLoopsButAdjacencyDoesNot) {
    insert(claim("ab", "a", "rel", "b"));
    insert(claim("aa", "a", "rel", "a"));
    EXPECT_EQ(sorted(db->neighbors("A").value()), (Ids{"a", "b"}));
    AdjacencyMap adj = db->get_adjacency_list().value();
    EXPECT_EQ(adj.size(), 2U);
    EXPECT_EQ(adj.at("a"), (StringSet{"b"}));
    EXPECT_EQ(adj.at("b"), (StringSet{"a"}));
    EXPECT_TRUE(db->neighbors("nobody").value().empty());

    set_status("ab", ClaimStatus::Tombstoned);
    EXPECT_EQ(db->neighbors("a").value(), (Ids{"a"})) << "neighbours honour the read filter";
}

// Each hop lists every visible claim touching the reached entity, including the one it arrived by.
// From a, ab comes at depth 1, then at b both ab and bc at depth 2; cd is three hops away. Depth 0
// lists nothing.
TEST_F(MemoryBackendTest, BreadthFirstWalkRevisitsLinkingClaims) {
    insert(claim("ab", "a", "rel", "b"));
    insert(claim("bc", "b", "rel", "c"));
    insert(claim("cd", "c", "rel", "d"));
    EXPECT_TRUE(db->bfs_claims("a", 0).value().empty());
    std::vector<std::pair<std::string, std::uint32_t>> got;
    const auto listed = db->bfs_claims("A", 2).value();
    for (const auto& r : listed) got.emplace_back(r.claim.claim_id, r.depth);
    EXPECT_EQ(got, (std::vector<std::pair<std::string, std::uint32_t>>{{"ab", 1}, {"ab", 2}, {"bc", 2}}));

    // Hiding bc cuts the walk at b, so even depth 5 yields only ab, twice.
    set_status("bc", ClaimStatus::Tombstoned);
    got.clear();
    const auto deeper = db->bfs_claims("a", 5).value();
    for (const auto& r : deeper) got.emplace_back(r.claim.claim_id, r.depth);
    EXPECT_EQ(got, (std::vector<std::pair<std::string, std::uint32_t>>{{"ab", 1}, {"ab", 2}}));
}

// path_exists ignores direction, namespace and status. At depth 0, X and y connect through their
// alias group, while q and r, which no claim names, do not.
TEST_F(MemoryBackendTest, PathExistsWalksEveryClaim) {
    Claim ab = claim("ab", "a", "rel", "b");
    ab.namespace_ = "ns2";
    insert(ab);
    insert(claim("bc", "b", "rel", "c"));
    insert(claim("alias", "x", "same_as", "y"));
    set_status("bc", ClaimStatus::Tombstoned);
    // path_exists takes no read options: no filter can hide a claim from it.

    struct Case {
        const char* from;
        const char* to;
        std::uint32_t depth;
        bool expected;
    };
    const Case cases[] = {
        {"a", "c", 2, true},  // through a hidden and a retracted claim
        {"a", "c", 1, false},
        {"a", "b", 1, true},
        {"c", "a", 2, true},
        {"X", "y", 0, true},  // same alias group
        {"a", "x", 5, false},
        {"q", "r", 0, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(db->path_exists(c.from, c.to, c.depth).value(), c.expected) << c.from << "->" << c.to << " " << c.depth;
    }
}

// The query id is trimmed and lower-cased but matched against stored subjects as given, so "Gene1"
// in upper is not found. Only outgoing edges count, other namespaces are included by default, and
// aliases are not followed.
TEST_F(MemoryBackendTest, OutgoingCausalEdgesNormaliseButDoNotResolve) {
    Claim lower = claim("lower", "gene1", "inhibits", "t1");
    lower.confidence = 0.3;
    insert(lower);
    insert(claim("upper", "Gene1", "inhibits", "t2"));
    insert(claim("incoming", "t3", "inhibits", "gene1"));
    Claim other_ns = claim("other-ns", "gene1", "activates", "t4");
    other_ns.namespace_ = "ns2";
    insert(other_ns);
    insert(claim("alias", "gene1", "same_as", "g1"));

    const StringSet causal{"inhibits", "activates"};
    EXPECT_EQ(db->outgoing_causal_edges(" Gene1 ", causal).value(),
              (std::vector<CausalEdge>{{"t1", "inhibits", 0.3}, {"t4", "activates", 0.9}}));
    EXPECT_TRUE(db->outgoing_causal_edges("gene1", {}).value().empty());
    EXPECT_TRUE(db->outgoing_causal_edges("g1", causal).value().empty()) << "aliases are not followed";

    // Namespace "" selects claims left in the default namespace, which drops the ns2 edge to t4.
    EXPECT_EQ(db->outgoing_causal_edges("gene1", causal, ReadOptions{.namespaces = {""}}).value(),
              (std::vector<CausalEdge>{{"t1", "inhibits", 0.3}}));
}

// Closure entries compose the predicates and multiply the confidences along the path, and direct
// neighbours are not listed. From a at depth 2, c is reached with 0.5 * 0.8 = 0.4.
TEST_F(MemoryBackendTest, TransitiveClosureComposesAlongCausalPaths) {
    Claim ab = claim("ab", "a", "causes", "b");
    ab.confidence = 0.5;
    Claim bc = claim("bc", "b", "causes", "c");
    bc.confidence = 0.8;
    Claim cd = claim("cd", "c", "prevents", "d");
    cd.confidence = 0.5;
    Claim de = claim("de", "d", "associated_with", "e");
    for (Claim* c : {&ab, &bc, &cd, &de}) insert(*c);
    const StringSet preds{"causes", "prevents", "associated_with"};
    const std::string causes_causes(vocabulary::compose_predicates("causes", "causes"));

    EXPECT_EQ(db->transitive_closure("A", preds, 2).value(),
              (std::vector<ClosureEntry>{{"c", causes_causes, 2, 0.5 * 0.8}}));
    // Depth 1 reaches only b, a direct hop, so nothing is listed.
    EXPECT_TRUE(db->transitive_closure("a", preds, 1).value().empty());
    const std::string to_d(vocabulary::compose_predicates(causes_causes, "prevents"));
    std::vector<ClosureEntry> deep = db->transitive_closure("a", preds, 9).value();
    ASSERT_EQ(deep.size(), 2U) << "the weak hop to e is not followed";
    // Three hops to d give 0.5 * 0.8 * 0.5 = 0.2, with the predicate composed from causes-causes
    // and prevents.
    EXPECT_EQ(deep[1], (ClosureEntry{"d", to_d, 3, 0.5 * 0.8 * 0.5}));
}

// predicate_counts, outgoing_causal_edges and claims_by_predicate_id honour the namespace filter.
// path_exists and stats do not, so x reaches z through the ns2 claim and stats count both claims.
TEST_F(MemoryBackendTest, NamespaceFilterScope) {
    Claim a = claim("n1", "x", "inhibits", "y");
    a.namespace_ = "ns1";
    Claim b = claim("n2", "y", "inhibits", "z");
    b.namespace_ = "ns2";
    insert(a);
    insert(b);
    const ReadOptions ns1{.namespaces = {"ns1"}};
    EXPECT_EQ(db->predicate_counts(ns1).value(), (CountMap{{"inhibits", 1}}));
    EXPECT_TRUE(db->outgoing_causal_edges("y", {"inhibits"}, ns1).value().empty());
    EXPECT_TRUE(db->path_exists("x", "z", 2).value());
    StoreStats s = db->stats().value();
    EXPECT_EQ(s.total_claims, 2U);
    EXPECT_EQ(s.predicate_types, (CountMap{{"relation", 2}}));
    EXPECT_EQ(ids(db->claims_by_predicate_id("inhibits", ns1).value()), (Ids{"n1"}));
    EXPECT_EQ(db->predicate_counts().value(), (CountMap{{"inhibits", 2}}));
}

// A contradiction is a subject-object pair holding both predicates, reported with per-side counts
// and mean confidences. s-o has three inhibits claims averaging (0.5 + 0.25 + 0.75) / 3 = 0.5 and
// one activates claim at 0.8. lonely and b-only hold one side only, so they are not reported.
TEST_F(MemoryBackendTest, Contradictions) {
    double conf_a[] = {0.5, 0.25, 0.75};
    int n = 0;
    for (double c : conf_a) {
        Claim x = claim("a" + std::to_string(n++), "s", "inhibits", "o");
        x.confidence = c;
        insert(x);
    }
    Claim y = claim("b0", "s", "activates", "o");
    y.confidence = 0.8;
    insert(y);
    insert(claim("lonely", "s", "inhibits", "other"));
    insert(claim("b-only", "p", "activates", "q"));
    Claim twice = claim("two1", "m", "inhibits", "n");
    insert(twice);
    insert(claim("two2", "m", "activates", "n"));

    auto got = db->find_contradictions("inhibits", "activates").value();
    ASSERT_EQ(got.size(), 2U);
    EXPECT_EQ(got[0], (Contradiction{"s", "o", 3, 1, 0.5, 0.8}));
    EXPECT_EQ(got[1], (Contradiction{"m", "n", 1, 1, 0.9, 0.9}));

    // With the same predicate twice, each pair holding it matches itself, so s-o, p-q and m-n each
    // appear with equal counts.
    auto same = db->find_contradictions("activates", "activates").value();
    ASSERT_EQ(same.size(), 3U);
    for (const auto& c : same) EXPECT_EQ(c.count_a, c.count_b);

    // Hiding b0 removes the s-o entry, leaving m-n.
    set_status("b0", ClaimStatus::Tombstoned);
    EXPECT_EQ(db->find_contradictions("inhibits", "activates").value().size(), 1U);
}

// Each subject has type gene except protein-a, and each object has type other. A gap lists the
// required predicates that an entity of the type lacks.
TEST_F(MemoryBackendTest, GapAnalysis) {
    auto add = [&](const char* id, const char* subject, const char* pred, const char* type) {
        Claim c = claim(id, subject, pred, "target");
        c.subject.entity_type = type;
        c.object.entity_type = "other";
        insert(c);
    };
    add("1", "only-a", "a", "gene");
    add("2", "a-and-b", "a", "gene");
    add("3", "a-and-b", "b", "gene");
    add("4", "full", "a", "gene");
    add("5", "full", "b", "gene");
    add("6", "full", "c", "gene");
    add("7", "none", "z", "gene");
    add("8", "protein-a", "a", "protein");

    // The repeated "a" is counted once, so only-a misses just b and c. full lacks nothing,
    // protein-a has the wrong type, and none, which has only z, is not listed.
    auto got = db->gap_analysis("gene", {"a", "b", "c", "a"}, 0).value();
    ASSERT_EQ(got.size(), 2U);
    EXPECT_EQ(got[0].entity_id, "only-a");
    EXPECT_EQ(sorted(got[0].missing), (Ids{"b", "c"}));
    EXPECT_EQ(got[1], (EntityGap{"a-and-b", {"c"}}));
    // Raising the third argument to 1 leaves a single entry.
    EXPECT_EQ(db->gap_analysis("gene", {"a", "b", "c"}, 1).value().size(), 1U);
    EXPECT_TRUE(db->gap_analysis("gene", {}, 0).value().empty());
    // The object side counts too.
    auto objects = db->gap_analysis("other", {"a", "z"}, 0).value();
    EXPECT_TRUE(objects.empty()) << "target has both";
}

// Claim 4's subject "E" is not the stored id "e", so counts for e come from claims 1 to 3, with
// the self-loop claim 3 counted once.
TEST_F(MemoryBackendTest, PerEntityCounts) {
    auto add = [&](const char* id, const char* s, const char* p, const char* o, const char* src, double conf,
                   const char* ns) {
        Claim c = claim(id, s, p, o);
        c.provenance.source_id = src;
        c.confidence = conf;
        c.namespace_ = ns;
        insert(c);
    };
    add("1", "e", "inhibits", "x", "pubmed", 0.5, "ns1");
    add("2", "y", "inhibits", "e", "pubmed", 1.0, "ns1");
    add("3", "e", "binds", "e", "chembl", 0.2, "ns2");
    add("4", "E", "binds", "x", "chembl", 0.2, "ns1");

    // Source counts pair the claim count with the mean confidence: pubmed has (0.5 + 1.0) / 2 =
    // 0.75.
    EXPECT_EQ(db->entity_predicate_counts("e").value(), (std::vector<PredicateCount>{{"inhibits", 2}, {"binds", 1}}));
    EXPECT_EQ(db->entity_source_counts("e").value(),
              (std::vector<SourceCount>{{"pubmed", 2, 0.75}, {"chembl", 1, 0.2}}));
    // Claim 3 is in ns2, so the ns1 filter drops binds.
    EXPECT_EQ(db->entity_predicate_counts("e", ReadOptions{.namespaces = {"ns1"}}).value(),
              (std::vector<PredicateCount>{{"inhibits", 2}}));
    // Hiding claim 1 leaves pubmed with claim 2 alone, count 1 at 1.0.
    set_status("1", ClaimStatus::Tombstoned);
    EXPECT_EQ(db->entity_source_counts("e").value(),
              (std::vector<SourceCount>{{"pubmed", 1, 1.0}, {"chembl", 1, 0.2}}));
}

// An entity is reported when all its visible claims share one source and it has at least the given
// number of claims. The self-loop claim counts twice for selfish, so selfish meets 2, as pair
// does.
TEST_F(MemoryBackendTest, SingleSourceEntities) {
    auto add = [&](const char* id, const char* s, const char* o, const char* src) {
        Claim c = claim(id, s, "rel", o);
        c.provenance.source_id = src;
        insert(c);
    };
    add("1", "selfish", "selfish", "s1");
    add("2", "mixed", "m1", "s1");
    add("3", "mixed", "m2", "s2");
    add("4", "pair", "p1", "s3");
    add("5", "pair", "p2", "s3");
    add("6", "hidden", "h1", "s4");
    add("7", "hidden", "h2", "s5");
    EXPECT_EQ(sorted(db->find_single_source_entities(2).value()), (Ids{"pair", "selfish"}));
    // With claim 7 hidden, hidden keeps one source and one claim, h2 has no visible claims left,
    // and each single-claim object now meets the minimum of 1. mixed still has two sources.
    set_status("7", ClaimStatus::Tombstoned);
    EXPECT_EQ(sorted(db->find_single_source_entities(1).value()),
              (Ids{"h1", "hidden", "m1", "m2", "p1", "p2", "pair", "selfish"}));
}

TEST_F(MemoryBackendTest, EntityOperations) {
    // g1 is first written as a gene named Kinase One.
    db->upsert_entity("g1", "gene", "Kinase One", std::nullopt, 10).value();
    // Upserting g1 again keeps its type and name but takes the new attributes.
    ASSERT_TRUE(db->upsert_entities_batch({{"g2", "gene", "Kinase Two", StringMap{{"k", "v"}}},
                                           {"p1", "protein", "", std::nullopt},
                                           {"g1", "protein", "ignored", StringMap{{"hgnc", "1"}}}},
                                          20)
                    .has_value());
    insert(claim("c1", "g2", "rel", "p1"));
    insert(claim("c2", "g2", "rel", "x"));
    // c3 therefore gives g1 no claims, which is why its claim count below is 0.
    insert(claim("c3", "G1", "rel", "x"));  // ids are exact: not g1

    auto g1 = db->get_entity("g1").value();
    ASSERT_TRUE(g1.has_value());
    EXPECT_EQ(*g1, (EntitySummary{"g1", "Kinase One", "gene", {{"hgnc", "1"}}, 0}));
    EXPECT_EQ(db->get_entity("g2").value()->claim_count, 2U);
    EXPECT_FALSE(db->get_entity("nope").value().has_value());

    // Unknown ids are left out of the batch map.
    auto batch = db->get_entities_batch({"g1", "p1", "nope"}).value();
    EXPECT_EQ(batch.size(), 2U);
    EXPECT_EQ(batch.at("p1"), (EntityTypeName{"protein", ""}));

    std::vector<std::string> listed;
    const auto page = db->list_entities(std::string("gene"), 0, 1, 0).value();
    for (const auto& e : page) listed.push_back(e.id);
    EXPECT_EQ(listed, (Ids{"g2"}));
    EXPECT_TRUE(db->list_entities(std::string("gene"), 1, 1, 0).value().empty());
    EXPECT_EQ(db->list_entities(std::nullopt, 1, 0, 0).value().size(), 2U);
    EXPECT_EQ(db->list_entities(std::nullopt, 0, 0, 2).value().size(), 2U);

    // g2 is the one gene with a claim and the one entity with two claims, matching the counts of 1
    // for the last two calls.
    EXPECT_EQ(db->count_entities(std::nullopt, 0).value(), 3U);
    EXPECT_EQ(db->count_entities(std::string("gene"), 0).value(), 2U);
    EXPECT_EQ(db->count_entities(std::string("gene"), 1).value(), 1U);
    EXPECT_EQ(db->count_entities(std::nullopt, 2).value(), 1U);

    // Both kinase names match, and g2, named "Kinase Two", ranks first.
    auto hits = db->search_entities("kinase two", 5).value();
    ASSERT_EQ(hits.size(), 2U);
    EXPECT_EQ(hits[0].id, "g2");
    EXPECT_EQ(hits[0].claim_count, 2U);

    EXPECT_TRUE(db->update_display_name("p1", "Receptor").value());
    EXPECT_EQ(db->search_entities("receptor", 5).value().at(0).id, "p1");

    StoreStats s = db->stats().value();
    EXPECT_EQ(s.entity_count, 3U);
    EXPECT_EQ(s.entity_types, (CountMap{{"gene", 2}, {"protein", 1}}));
    // Three claims were inserted, each with the default "literature" source type, and g1 still
    // counts as a gene.
    EXPECT_EQ(s.source_types, (CountMap{{"literature", 3}}));
}

// Methods with no work to do in memory return fixed values, and merge_from fails with a
// ProvenanceError.
TEST_F(MemoryBackendTest, FixedAnswersAndLifecycle) {
    EXPECT_EQ(db->schema_version().value(), 3U);
    EXPECT_EQ(db->reader_check(), 0U);
    EXPECT_EQ(db->reader_info(), (std::pair<std::uint32_t, std::uint32_t>{0, 0}));
    EXPECT_EQ(db->compact(), false);
    EXPECT_EQ(db->purge_source("src"), 0U);
    EXPECT_TRUE(db->source_id_counts().value().empty());
    EXPECT_EQ(db->rebuild_causal_adj(), 0U);
    EXPECT_EQ(db->backfill_claim_summaries(), 0U);
    auto merged = db->merge_from("/tmp/anything");
    ASSERT_FALSE(merged.has_value());
    EXPECT_EQ(merged.error().display(), "ProvenanceError: merge_from is only supported on LMDB backends");

    // After checkpoint and close the backend still accepts inserts and keeps earlier claims, and
    // closing twice succeeds.
    insert(claim("before", "a", "rel", "b"));
    EXPECT_TRUE(db->checkpoint().has_value());
    EXPECT_TRUE(db->close().has_value());
    insert(claim("after", "a", "rel", "c"));
    EXPECT_EQ(ids(db->claims_for("a", std::nullopt, std::nullopt, 0.0, 0).value()), (Ids{"before", "after"}));
    EXPECT_TRUE(db->close().has_value());
}

// Four threads read through a const reference and count each answer that differs from the
// single-threaded baseline.
TEST_F(MemoryBackendTest, ConcurrentReadersSeeTheSameAnswers) {
    // Out-of-order timestamps put the time queries on their sorting path.
    for (int i = 0; i < 400; ++i) {
        // Subjects cycle through e0 to e19 and objects through e0 to e12, so entities share many
        // claims.
        Claim c = claim("c" + std::to_string(i), "e" + std::to_string(i % 20), "causes", "e" + std::to_string(i % 13));
        // 7919 shares no factor with 400, so each timestamp from 0 to 399 is used once, out of
        // insertion order: c1 gets 319 and c2 gets 238.
        c.timestamp = (i * 7919) % 400;
        insert(c);
    }
    // The alias and the tombstoned c5 make claims_for exercise alias grouping and the read filter.
    insert(claim("alias", "e1", "same_as", "e2"));
    set_status("c5", ClaimStatus::Tombstoned);
    const auto expected_for = ids(db->claims_for("e1", std::nullopt, std::nullopt, 0.0, 0).value());
    const auto expected_range = ids(db->claims_in_range(100, 200).value());
    const auto expected_recent = ids(db->most_recent_claims(50).value());
    const auto expected_closure = db->transitive_closure("e3", {"causes"}, 4).value();

    // Threads see the backend only as const, so they can call only its const read methods.
    const MemoryBackend& reader = *db;
    std::vector<std::thread> threads;
    // Atomic because all four threads increment it.
    std::atomic<int> mismatches{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int round = 0; round < 50; ++round) {
                if (ids(reader.claims_for("e1", std::nullopt, std::nullopt, 0.0, 0).value()) != expected_for) ++mismatches;
                if (ids(reader.claims_in_range(100, 200).value()) != expected_range) ++mismatches;
                if (ids(reader.most_recent_claims(50).value()) != expected_recent) ++mismatches;
                if (reader.transitive_closure("e3", {"causes"}, 4).value() != expected_closure) ++mismatches;
            }
        });
    }
    // Joining before the check makes all 200 rounds count toward the result.
    for (auto& th : threads) th.join();
    EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
}  // namespace veltor::memory
