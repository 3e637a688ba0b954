// Analytics of the persistent backend: the counter paths and the summary
// paths must agree, the summary paths must honour the read filter, and each
// query must pick the path its rules say.
#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

#include "lmdb_maint_fixture.h"
#include "store/lmdb/keys.h"

namespace veltor::lmdb::mainttest {
namespace {

// Two contradicting pairs, a self-loop, several sources and one claim in a
// second namespace.
std::vector<ClaimRow> profile_claims() {
    // Expected figures all follow from these rows: s1/o1 has inhibits c1..c3 (count 3, mean 0.5)
    // against activates c4 and c5 (count 2, mean 0.5), and s2/o2 has c6 against c7 and c8 (mean
    // 0.3). c5 is the only ns2 claim and the only src4 claim, so a namespace filter can hide it.
    return {
        {.id = "c1", .subject = "s1", .predicate = "inhibits", .object = "o1", .confidence = 0.5, .source_id = "src1", .ns = "ns1"},
        {.id = "c2", .subject = "s1", .predicate = "inhibits", .object = "o1", .confidence = 0.25, .source_id = "src2", .ns = "ns1"},
        {.id = "c3", .subject = "s1", .predicate = "inhibits", .object = "o1", .confidence = 0.75, .source_id = "src1", .ns = "ns1"},
        {.id = "c4", .subject = "s1", .predicate = "activates", .object = "o1", .confidence = 0.8, .source_id = "src3", .ns = "ns1"},
        {.id = "c5", .subject = "s1", .predicate = "activates", .object = "o1", .confidence = 0.2, .source_id = "src4", .ns = "ns2"},
        {.id = "c6", .subject = "s2", .predicate = "inhibits", .object = "o2", .confidence = 0.6, .source_id = "src1", .ns = "ns1"},
        {.id = "c7", .subject = "s2", .predicate = "activates", .object = "o2", .confidence = 0.4, .source_id = "src1", .ns = "ns1"},
        {.id = "c8", .subject = "s2", .predicate = "activates", .object = "o2", .confidence = 0.2, .source_id = "src2", .ns = "ns1"},
        {.id = "c9", .subject = "s3", .predicate = "regulates", .object = "s3", .confidence = 0.9, .source_id = "src1", .ns = "ns1"},
    };
}

// The predicates each gene is expected to have; gap analysis reports those missing.
const StringList kExpected = {"inhibits", "activates", "regulates"};

// Everything the analytics answer for the profile data, with the orders
// that are not defined normalised away.
struct Answers {
    CountMap predicates;
    CountMap sources;
    std::vector<Contradiction> contradictions;
    std::vector<EntityGap> gaps;
    std::vector<PredicateCount> s1_predicates;
    std::vector<SourceCount> s1_sources;
    // Defaulted equality lets whole answer sets from two paths or two stores be compared in one
    // check.
    bool operator==(const Answers&) const = default;
};

// source_id_counts takes no read options, so that field is identical under every filter passed
// here.
Answers ask(const LmdbBackend& db, const ReadOptions& read = {}) {
    Answers a{db.predicate_counts(read).value(), db.source_id_counts().value(),
              db.find_contradictions("inhibits", "activates", read).value(),
              db.gap_analysis("gene", kExpected, 0, read).value(), db.entity_predicate_counts("s1", read).value(),
              db.entity_source_counts("s1", read).value()};
    std::sort(a.contradictions.begin(), a.contradictions.end(),
              [](const auto& x, const auto& y) { return x.subject < y.subject; });
    std::sort(a.gaps.begin(), a.gaps.end(), [](const auto& x, const auto& y) { return x.entity_id < y.entity_id; });
    for (auto& g : a.gaps) std::sort(g.missing.begin(), g.missing.end());
    std::sort(a.s1_predicates.begin(), a.s1_predicates.end(),
              [](const auto& x, const auto& y) { return std::tie(y.count, x.predicate) < std::tie(x.count, y.predicate); });
    std::sort(a.s1_sources.begin(), a.s1_sources.end(),
              [](const auto& x, const auto& y) { return std::tie(y.count, x.source_id) < std::tie(x.count, y.source_id); });
    return a;
}

class LmdbAnalyticsTest : public ::testing::Test {
protected:
    // Each call opens its own database. s4 is upserted but gets no claims, so it never appears
    // among the gaps.
    std::unique_ptr<LmdbBackend> load(const std::vector<ClaimRow>& specs, bool bulk) {
        auto db = open_db(dirs_.make("analytics"));
        // Bulk mode must be set before the inserts. In this mode the store keeps no counters, as
        // the single-source check at the end shows.
        db->set_bulk_load_mode(bulk);
        for (const char* gene : {"s1", "s2", "s3", "s4"}) db->upsert_entity(gene, "gene", "", std::nullopt, 1).value();
        EXPECT_EQ(db->insert_claims_batch(make_claims(specs)).value(), specs.size());
        return db;
    }

    TempDirs dirs_;
};

TEST_F(LmdbAnalyticsTest, CounterAndSummaryPathsGiveTheSameAnswers) {
    auto counted = load(profile_claims(), /*bulk=*/false);
    auto bulk = load(profile_claims(), /*bulk=*/true);

    Answers fast = ask(*counted);
    // A filter that hides nothing still forces the summary path.
    Answers filtered = ask(*counted, ReadOptions{.namespaces = {"ns1", "ns2"}});
    Answers uncounted = ask(*bulk);

    EXPECT_EQ(filtered, fast);
    // The bulk store has no counters, so it also answers from summaries; all three must match.
    EXPECT_EQ(uncounted, fast);

    EXPECT_EQ(fast.predicates, (CountMap{{"inhibits", 4}, {"activates", 4}, {"regulates", 1}}));
    EXPECT_EQ(fast.sources, (CountMap{{"src1", 5}, {"src2", 2}, {"src3", 1}, {"src4", 1}}));
    ASSERT_EQ(fast.contradictions.size(), 2u);
    EXPECT_EQ(fast.contradictions[0], (Contradiction{"s1", "o1", 3, 2, 0.5, 0.5}));
    EXPECT_EQ(fast.contradictions[1].count_a, 1u);
    EXPECT_EQ(fast.contradictions[1].count_b, 2u);
    // The s2 pair has activates confidences 0.4 and 0.2, giving a mean of 0.3.
    EXPECT_DOUBLE_EQ(fast.contradictions[1].avg_conf_b, 0.3);
    // s4 has no claims at all and is not listed; only partly covered genes count as gaps.
    EXPECT_EQ(fast.gaps, (std::vector<EntityGap>{{"s1", {"regulates"}},
                                                 {"s2", {"regulates"}},
                                                 {"s3", {"activates", "inhibits"}}}));
    EXPECT_EQ(fast.s1_predicates, (std::vector<PredicateCount>{{"inhibits", 3}, {"activates", 2}}));
    ASSERT_EQ(fast.s1_sources.size(), 4u);
    // src1 backs c1 (0.5) and c3 (0.75) on s1: count 2, mean 0.625.
    EXPECT_EQ(fast.s1_sources[0], (SourceCount{"src1", 2, 0.625}));
    // The self-loop counts once for its entity.
    EXPECT_EQ(counted->entity_predicate_counts("s3").value(), (std::vector<PredicateCount>{{"regulates", 1}}));
    EXPECT_EQ(bulk->entity_predicate_counts("s3").value(), (std::vector<PredicateCount>{{"regulates", 1}}));
}

TEST_F(LmdbAnalyticsTest, ResultsAreSortedByCountDescending) {
    auto db = load(profile_claims(), false);
    auto contradictions = db->find_contradictions("inhibits", "activates").value();
    ASSERT_EQ(contradictions.size(), 2u);
    EXPECT_EQ(contradictions[0].subject, "s1");  // 3 + 2 before 1 + 2
    auto gaps = db->gap_analysis("gene", kExpected, 0).value();
    ASSERT_EQ(gaps.size(), 3u);
    EXPECT_EQ(gaps[0].entity_id, "s3");  // two missing before one missing
    // The last argument caps the result: 0 returned all three gaps, 1 returns only the first.
    EXPECT_EQ(db->gap_analysis("gene", kExpected, 1).value().size(), 1u);
    EXPECT_TRUE(db->gap_analysis("gene", {}, 0).value().empty());
    // o2 appears only as an object, so entity counts include claims in which the entity is the
    // object: c7 and c8 activate, c6 inhibits.
    EXPECT_EQ(db->entity_predicate_counts("o2").value(),
              (std::vector<PredicateCount>{{"activates", 2}, {"inhibits", 1}}));
}

TEST_F(LmdbAnalyticsTest, SummaryPathHonoursTheReadFilter) {
    auto db = load(profile_claims(), false);

    const ReadOptions ns1{.namespaces = {"ns1"}};
    auto contradictions = db->find_contradictions("inhibits", "activates", ns1).value();
    ASSERT_FALSE(contradictions.empty());
    // With only ns1 visible, c5 drops out, leaving activates with one claim, c4 at 0.8.
    EXPECT_EQ(contradictions[0], (Contradiction{"s1", "o1", 3, 1, 0.5, 0.8}));
    EXPECT_EQ(db->entity_predicate_counts("s1", ns1).value(),
              (std::vector<PredicateCount>{{"inhibits", 3}, {"activates", 1}}));
    const auto listed = db->entity_source_counts("s1", ns1).value();
    // src4 backs only c5, which lives in ns2.
    for (const auto& s : listed) EXPECT_NE(s.source_id, "src4");
    // Neither count over the whole store applies the filter.
    EXPECT_EQ(db->predicate_counts(ns1).value().at("activates"), 4u);
    EXPECT_EQ(db->source_id_counts().value().at("src4"), 1u);

    ASSERT_TRUE(db->update_claim_status("c1", ClaimStatus::Tombstoned).value());
    ASSERT_TRUE(db->update_claim_status("c9", ClaimStatus::Tombstoned).value());
    auto tied = db->entity_predicate_counts("s1").value();  // order of equal counts is not defined here
    std::sort(tied.begin(), tied.end(), [](const auto& x, const auto& y) { return x.predicate < y.predicate; });
    // Tombstoning c1 leaves s1 with c2 and c3 for inhibits and c4 and c5 for activates: a tie at
    // 2.
    EXPECT_EQ(tied, (std::vector<PredicateCount>{{"activates", 2}, {"inhibits", 2}}));
    auto sources = db->entity_source_counts("s1").value();
    auto src1 = std::find_if(sources.begin(), sources.end(), [](const auto& s) { return s.source_id == "src1"; });
    ASSERT_NE(src1, sources.end());
    // Of src1's claims on s1, only c3 (0.75) remains after c1 is tombstoned.
    EXPECT_EQ(src1->count, 1u);
    EXPECT_DOUBLE_EQ(src1->avg_confidence, 0.75);
    // s3's only expected predicate came from the retracted claim: no longer a gap.
    const auto gaps = db->gap_analysis("gene", kExpected, 0).value();
    for (const auto& g : gaps) EXPECT_NE(g.entity_id, "s3");

    // Including retracted claims brings c1 back, restoring inhibits to 3.
    EXPECT_EQ(db->entity_predicate_counts("s1", ReadOptions{.include_retracted = true, .namespaces = {}}).value(),
              (std::vector<PredicateCount>{{"inhibits", 3}, {"activates", 2}}));
}

TEST_F(LmdbAnalyticsTest, CountersAreReadOnlyWhileNothingIsHidden) {
    auto db = load(profile_claims(), false);
    // Doctored counters tell which path answered.
    {
        auto txn = Txn::begin(db->guard(), true, "begin_write");
        ASSERT_TRUE(txn.has_value());
        // Real s1/inhibits is 3, so reading 40 shows that the counter answered.
        ASSERT_EQ(txn->put(db->dbs.entity_pred_counts, join_key("s1", "inhibits"), be64(40)), MDB_SUCCESS);
        // A count of 7 puts the invented src9 first, ahead of src1's real 2.
        ASSERT_EQ(txn->put(db->dbs.entity_src_counts, join_key("s1", "src9"), encode_counter({7, 3.5})), MDB_SUCCESS);
        // An invented pair s9/o9 with 5 + 1 claims outranks the real s1/o1 with 3 + 2 and comes
        // first.
        ASSERT_EQ(txn->put(db->dbs.pred_pair_counts, join_key("inhibits", "s9", "o9"), encode_counter({5, 2.5})),
                  MDB_SUCCESS);
        ASSERT_EQ(txn->put(db->dbs.pred_pair_counts, join_key("activates", "s9", "o9"), encode_counter({1, 1.0})),
                  MDB_SUCCESS);
        ASSERT_TRUE(txn->commit().has_value());
    }
    auto read_counters = [&](const ReadOptions& read) {
        auto preds = db->entity_predicate_counts("s1", read).value();
        auto sources = db->entity_source_counts("s1", read).value();
        auto pairs = db->find_contradictions("inhibits", "activates", read).value();
        // Only the first entries are compared; they differ between doctored counters and real
        // summaries.
        return std::make_tuple(preds.front().count, sources.front().source_id, pairs.front().subject);
    };
    EXPECT_EQ(read_counters({}), std::make_tuple(std::uint64_t{40}, std::string("src9"), std::string("s9")));

    // A filter that hides nothing still bypasses the counters, so the real values 3, src1 and s1
    // come back.
    EXPECT_EQ(read_counters(ReadOptions{.namespaces = {"ns1", "ns2"}}),
              std::make_tuple(std::uint64_t{3}, std::string("src1"), std::string("s1")));

    // Any tombstoned claim switches to the summaries, also with retracted claims included.
    ASSERT_TRUE(db->update_claim_status("c6", ClaimStatus::Tombstoned).value());
    EXPECT_EQ(read_counters(ReadOptions{.include_retracted = true, .namespaces = {}}),
              std::make_tuple(std::uint64_t{3}, std::string("src1"), std::string("s1")));
}

TEST_F(LmdbAnalyticsTest, ContradictionsOfAPredicateWithItself) {
    auto db = load(profile_claims(), false);
    auto bulk = load(profile_claims(), true);
    for (const LmdbBackend* d : {db.get(), bulk.get()}) {
        // With one predicate on both sides, both pairs (s1/o1 with 3, s2/o2 with 1) are matched
        // against themselves, so both sides agree.
        auto pairs = d->find_contradictions("inhibits", "inhibits").value();
        ASSERT_EQ(pairs.size(), 2u);
        for (const auto& p : pairs) {
            EXPECT_EQ(p.count_a, p.count_b);
            EXPECT_EQ(p.avg_conf_a, p.avg_conf_b);
        }
        // An unknown predicate on either side gives no pairs.
        EXPECT_TRUE(d->find_contradictions("inhibits", "unknown").value().empty());
        EXPECT_TRUE(d->find_contradictions("unknown", "inhibits").value().empty());
    }
}

TEST_F(LmdbAnalyticsTest, GapAnalysisReportsOnlyPartialCoverage) {
    std::vector<ClaimRow> specs = {
        {.id = "g1a", .subject = "g1", .predicate = "a", .object = "x"},
        {.id = "g2a", .subject = "g2", .predicate = "a", .object = "x"},
        {.id = "g2b", .subject = "g2", .predicate = "b", .object = "x"},
        {.id = "g3a", .subject = "g3", .predicate = "a", .object = "x"},
        {.id = "g3b", .subject = "g3", .predicate = "b", .object = "x"},
        {.id = "g3c", .subject = "g3", .predicate = "c", .object = "x"},
        {.id = "g4z", .subject = "g4", .predicate = "z", .object = "x"},
    };
    for (bool bulk : {false, true}) {
        SCOPED_TRACE(bulk ? "summary path" : "counter path");
        auto db = open_db(dirs_.make("gaps"));
        db->set_bulk_load_mode(bulk);
        for (const char* gene : {"g1", "g2", "g3", "g4"}) db->upsert_entity(gene, "gene", "", std::nullopt, 1).value();
        ASSERT_EQ(db->insert_claims_batch(make_claims(specs)).value(), specs.size());

        auto gaps = db->gap_analysis("gene", {"a", "b", "c"}, 0).value();
        for (auto& g : gaps) std::sort(g.missing.begin(), g.missing.end());
        // g3 has all of a, b and c, and g4 has none of them (only z), so neither is listed.
        EXPECT_EQ(gaps, (std::vector<EntityGap>{{"g1", {"b", "c"}}, {"g2", {"c"}}}));
        // With a cap of 1, g1 comes first because it misses two predicates to g2's one.
        auto first = db->gap_analysis("gene", {"a", "b", "c"}, 1).value();
        ASSERT_EQ(first.size(), 1u);
        EXPECT_EQ(first[0].entity_id, "g1");
        // No entity has the type protein, so nothing is reported.
        EXPECT_TRUE(db->gap_analysis("protein", {"a", "b", "c"}, 0).value().empty());
    }
}

TEST_F(LmdbAnalyticsTest, SingleSourceEntitiesNeedOneSourceAndEnoughClaims) {
    std::vector<ClaimRow> specs;
    // Adds n claims on the subject, each with its own object, all from "only" except that the
    // first comes from other_source when one is given.
    auto add = [&](const std::string& subject, int n, const std::string& other_source) {
        for (int i = 0; i < n; ++i) {
            std::string source = (i == 0 && !other_source.empty()) ? other_source : "only";
            specs.push_back({.id = subject + std::to_string(i), .subject = subject, .predicate = "p",
                             .object = subject + "-o" + std::to_string(i), .source_id = source});
        }
    };
    add("five", 5, "");
    add("four", 4, "");
    add("mixed", 5, "second");
    auto db = open_db(dirs_.make("single"));
    ASSERT_EQ(db->insert_claims_batch(make_claims(specs)).value(), specs.size());

    // "mixed" has five claims but two sources, and "four" falls short of five claims.
    EXPECT_EQ(db->find_single_source_entities(5).value(), StringList{"five"});
    auto at_four = db->find_single_source_entities(4).value();
    std::sort(at_four.begin(), at_four.end());
    EXPECT_EQ(at_four, (StringList{"five", "four"}));
    // Without counters there is nothing to answer from.
    auto bulk = open_db(dirs_.make("single_bulk"));
    bulk->set_bulk_load_mode(true);
    ASSERT_EQ(bulk->insert_claims_batch(make_claims(specs)).value(), specs.size());
    // Bulk mode keeps no counters, and this query uses nothing else, so even a threshold of 1
    // finds nothing.
    EXPECT_TRUE(bulk->find_single_source_entities(1).value().empty());
}

}  // namespace
}  // namespace veltor::lmdb::mainttest
