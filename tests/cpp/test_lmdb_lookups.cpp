// Claim lookups of the persistent backend on real temp databases.
#include <cmath>
#include <functional>
#include <limits>
#include <thread>

#include "lmdb_read_fixture.h"
#include "store/lmdb/keys.h"
#include "store/lmdb/read_path.h"

namespace veltor::lmdb::readtest {
namespace {

using Ids = std::vector<std::string>;

// The fixture is reused unchanged; the subclass only gives these lookup tests their own suite
// name.
class LmdbLookupTest : public LmdbReadTest {};

// get_claim applies whatever status override update_claim_status last wrote. List queries report
// the status stored with the claim, and a Tombstoned override only decides whether the claim is
// listed at all.
TEST_F(LmdbLookupTest, GetClaimShowsEveryOverrideWhileListsShowOnlyTombstones) {
    insert("c1", "a", "activates", "b");
    insert("c2", "a", "inhibits", "c");

    // After the Verified override, get_claim shows Verified but all_claims still reports Active.
    // listed[0] is c1 because lists come back in insertion order.
    ASSERT_TRUE(db_->update_claim_status("c1", ClaimStatus::Verified).value());
    EXPECT_EQ(db_->get_claim("c1").value()->status, ClaimStatus::Verified);
    auto listed = db_->all_claims(0, 0).value();
    ASSERT_EQ(ids_of(listed), (Ids{"c1", "c2"}));
    EXPECT_EQ(listed[0].status, ClaimStatus::Active);
    EXPECT_EQ(db_->claims_for("a", {}, {}, 0.0, 0).value()[0].status, ClaimStatus::Active);

    // A Tombstoned override drops c1 from all_claims, claims_for and claims_by_source_id alike.
    // "src1" is the source insert gives by default, which is why c2 still turns up there.
    ASSERT_TRUE(db_->update_claim_status("c1", ClaimStatus::Tombstoned).value());
    EXPECT_EQ(db_->get_claim("c1").value()->status, ClaimStatus::Tombstoned);
    EXPECT_EQ(ids_of(db_->all_claims(0, 0).value()), (Ids{"c2"}));
    EXPECT_EQ(ids_of(db_->claims_for("a", {}, {}, 0.0, 0).value()), (Ids{"c2"}));
    EXPECT_EQ(ids_of(db_->claims_by_source_id("src1").value()), (Ids{"c2"}));

    // With include_retracted the hidden claim comes back, and the list then carries the Tombstoned
    // status rather than the stored one.
    listed = db_->all_claims(0, 0, ReadOptions{.include_retracted = true, .namespaces = {}}).value();
    ASSERT_EQ(ids_of(listed), (Ids{"c1", "c2"}));
    EXPECT_EQ(listed[0].status, ClaimStatus::Tombstoned);

    // A later override replaces the earlier one instead of stacking on it, so setting Active makes
    // c1 visible again and lists hold two claims.
    ASSERT_TRUE(db_->update_claim_status("c1", ClaimStatus::Active).value());
    EXPECT_EQ(db_->get_claim("c1").value()->status, ClaimStatus::Active);
    EXPECT_EQ(db_->all_claims(0, 0).value().size(), 2u);
}

// Hiding depends on the override table, not on the stored field: a claim inserted already marked
// Tombstoned is still listed by default.
TEST_F(LmdbLookupTest, StoredTombstonedStatusIsNotAFilter) {
    Claim c = make_claim("c1", "a", "activates", "b");
    c.status = ClaimStatus::Tombstoned;
    ASSERT_TRUE(db_->insert_claim(c).value());
    auto listed = db_->all_claims(0, 0).value();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].status, ClaimStatus::Tombstoned);
}

// Both claims share subject, predicate, object and content id, so only their namespace separates
// them. Each of the five list queries narrows to c1 under the filter. get_claim, count_claims and
// corroboration_count take no options and still see both.
TEST_F(LmdbLookupTest, NamespaceFilterHidesFromListsOnly) {
    insert({.id = "c1", .subject = "a", .predicate = "activates", .object = "b", .ns = "ns1", .content_id = "k"});
    insert({.id = "c2", .subject = "a", .predicate = "activates", .object = "b", .ns = "ns2", .content_id = "k"});
    const ReadOptions ns1{.namespaces = {"ns1"}};

    EXPECT_EQ(ids_of(db_->all_claims(0, 0, ns1).value()), (Ids{"c1"}));
    EXPECT_EQ(ids_of(db_->claims_for("a", {}, {}, 0.0, 0, ns1).value()), (Ids{"c1"}));
    EXPECT_EQ(ids_of(db_->claims_by_content_id("k", ns1).value()), (Ids{"c1"}));
    EXPECT_EQ(ids_of(db_->claims_in_range(0, 0, ns1).value()), (Ids{"c1"}));
    EXPECT_EQ(ids_of(db_->most_recent_claims(5, ns1).value()), (Ids{"c1"}));
    EXPECT_TRUE(db_->get_claim("c2").value().has_value());
    EXPECT_EQ(db_->count_claims().value(), 2u);
    EXPECT_EQ(db_->corroboration_count("k").value(), 2u);

    // Exact match only.
    EXPECT_TRUE(db_->all_claims(0, 0, ReadOptions{.namespaces = {"NS1"}}).value().empty());
}

// all_claims takes an offset and a limit, and a limit of 0 means no limit. For example, offset 2
// with limit 3 gives c3..c5, offset 8 with limit 0 gives the last two, and offset 10 runs past the
// end and gives an empty list.
TEST_F(LmdbLookupTest, AllClaimsPagesInInsertionOrder) {
    for (int i = 1; i <= 10; ++i) insert("c" + std::to_string(i), "a", "activates", "b");
    EXPECT_EQ(ids_of(db_->all_claims(2, 3).value()), (Ids{"c3", "c4", "c5"}));
    EXPECT_EQ(db_->all_claims(0, 0).value().size(), 10u);
    EXPECT_EQ(ids_of(db_->all_claims(8, 0).value()), (Ids{"c9", "c10"}));
    EXPECT_TRUE(db_->all_claims(10, 5).value().empty());

    // Hidden claims do not count towards the offset.
    ASSERT_TRUE(db_->update_claim_status("c2", ClaimStatus::Tombstoned).value());
    // Once c2 is hidden, the visible order is c1, c3, c4 and so on. Offset 1 skips only c1, so the
    // offset counts visible claims only.
    EXPECT_EQ(ids_of(db_->all_claims(1, 2).value()), (Ids{"c3", "c4"}));
}

// The same_as claim puts p and q in one alias group. A query for either member returns the claims
// of both, and "alias" appears once even though it matches on both sides.
TEST_F(LmdbLookupTest, ClaimsForCoversTheAliasGroupOnceEachAndNormalises) {
    insert("own-p", "p", "activates", "x");
    insert("own-q", "y", "inhibits", "q");
    insert("alias", "p", "same_as", "q");  // touches both members
    insert("other", "z", "activates", "x");

    // The queries show that surrounding spaces and letter case are ignored. Results are sorted
    // first because this test does not fix the order across group members.
    for (const std::string query : {"p", "q", "  P ", "Q"}) {
        auto got = ids_of(db_->claims_for(query, {}, {}, 0.0, 0).value());
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, (Ids{"alias", "own-p", "own-q"})) << query;
    }
    // An unknown entity gives an empty list, not an error.
    EXPECT_TRUE(db_->claims_for("nobody", {}, {}, 0.0, 0).value().empty());
}

// c3 has "a" as its object, so claims_for matches the entity on either side. Rows that set no
// predicate type or source type get "causal" and "paper", as the {"causal", "paper"} case picks
// out c1 alone.
TEST_F(LmdbLookupTest, ClaimsForFiltersAndLimit) {
    insert({.id = "c1", .subject = "a", .predicate = "activates", .object = "b", .confidence = 0.9});
    insert({.id = "c2", .subject = "a", .predicate = "activates", .object = "c", .confidence = 0.4,
            .source_type = "db"});
    insert({.id = "c3", .subject = "d", .predicate = "binds", .object = "a", .confidence = 0.7,
            .predicate_type = "physical"});
    insert({.id = "c4", .subject = "a", .predicate = "activates", .object = "e",
            .confidence = std::numeric_limits<double>::quiet_NaN()});

    // pt and st filter by exact predicate type and source type. min is a confidence floor, limit 0
    // means unlimited, and want lists the expected ids in order.
    struct Case {
        std::optional<std::string> pt, st;
        double min;
        std::uint64_t limit;
        Ids want;
    };
    // The limit is applied after filtering. With a floor of 0.5 and limit 1, c2 (0.4) and c4 (NaN)
    // are already gone, so only c1 remains.
    const Case cases[] = {
        {{}, {}, 0.0, 0, {"c1", "c2", "c3"}},  // NaN confidence never passes
        {{}, {}, 0.5, 0, {"c1", "c3"}},
        {{}, {}, 0.7, 0, {"c1", "c3"}},  // inclusive minimum
        {"physical", {}, 0.0, 0, {"c3"}},
        {{}, "db", 0.0, 0, {"c2"}},
        {"causal", "paper", 0.0, 0, {"c1"}},
        {{}, {}, 0.0, 2, {"c1", "c2"}},
        {{}, {}, 0.5, 1, {"c1"}},
    };
    // Each case prints its inputs on failure, with "-" standing for an unset filter.
    for (const auto& tc : cases) {
        EXPECT_EQ(ids_of(db_->claims_for("a", tc.pt, tc.st, tc.min, tc.limit).value()), tc.want)
            << tc.pt.value_or("-") << " " << tc.st.value_or("-") << " " << tc.min << " " << tc.limit;
    }
}

// With derivation on, a claim whose object is the queried entity and whose predicate has a known
// inverse gets a mirrored copy appended. Here inhibits has an inverse and binds has none.
TEST_F(LmdbLookupTest, ClaimsForWithInverseDerivesOnlyMissingInverses) {
    insert("c1", "a", "inhibits", "b");
    insert("c2", "b", "activates", "d");  // b is the subject: nothing derived
    insert("c3", "x", "binds", "b");      // no inverse known

    // With the flag false, only the three stored claims come back.
    EXPECT_EQ(ids_of(db_->claims_for_with_inverse("b", {}, {}, 0.0, false).value()), (Ids{"c1", "c2", "c3"}));
    // The derived claim goes after the stored ones. Its id is "inv:" plus the source id, its
    // subject and object are swapped, and it keeps the source claim's content id and predicate
    // type.
    auto got = db_->claims_for_with_inverse("B", {}, {}, 0.0, true).value();
    ASSERT_EQ(ids_of(got), (Ids{"c1", "c2", "c3", "inv:c1"}));
    const Claim& d = got[3];
    EXPECT_EQ(d.subject.id, "b");
    EXPECT_EQ(d.object.id, "a");
    EXPECT_EQ(d.predicate.id, "inhibited_by");
    EXPECT_EQ(d.predicate.predicate_type, "causal");
    EXPECT_EQ(d.provenance.method, std::optional<std::string>("inverse_derived"));
    EXPECT_EQ(d.content_id, got[0].content_id);
    // Derived claims are built for each query and never stored.
    EXPECT_FALSE(db_->get_claim("inv:c1").value().has_value());  // never stored

    // Once a stored claim already states b inhibited_by a, no derived copy is added, so each
    // inverse shows up once.
    insert("c4", "b", "inhibited_by", "a");
    EXPECT_EQ(ids_of(db_->claims_for_with_inverse("b", {}, {}, 0.0, true).value()), (Ids{"c1", "c2", "c3", "c4"}));
}

// Timestamps are the range keys, and the range follows the order of the stored bytes. Equal
// timestamps come back in insertion order (t10a before t10b), and both bounds are inclusive.
TEST_F(LmdbLookupTest, ClaimsInRangeFollowsStoredByteOrder) {
    insert({.id = "neg5", .subject = "a", .predicate = "p", .object = "b", .timestamp = -5});
    insert({.id = "t20", .subject = "a", .predicate = "p", .object = "b", .timestamp = 20});
    insert({.id = "t10a", .subject = "a", .predicate = "p", .object = "b", .timestamp = 10});
    insert({.id = "zero", .subject = "a", .predicate = "p", .object = "b", .timestamp = 0});
    insert({.id = "t10b", .subject = "a", .predicate = "p", .object = "b", .timestamp = 10});

    struct Case {
        std::int64_t lo, hi;
        Ids want;
    };
    // For example, {20, 10} is empty because the low key sorts above the high one. {-10, 5} is
    // empty for the same reason: the key for -10 sorts above the key for 5.
    const Case cases[] = {
        {10, 10, {"t10a", "t10b"}},
        {20, 10, {}},
        {0, 20, {"zero", "t10a", "t10b", "t20"}},
        {-5, -1, {"neg5"}},
        // Negative keys sort after every non-negative one.
        {0, -1, {"zero", "t10a", "t10b", "t20", "neg5"}},
        {-10, 5, {}},
        {std::numeric_limits<std::int64_t>::min(), -1, {"neg5"}},
    };
    // Cases print their bounds on failure.
    for (const auto& tc : cases) {
        EXPECT_EQ(ids_of(db_->claims_in_range(tc.lo, tc.hi).value()), tc.want) << tc.lo << ".." << tc.hi;
    }
}

// A hidden claim is skipped without using up the limit, so a limit of 2 still gives two visible
// claims, newest first. A limit of 0 gives nothing.
TEST_F(LmdbLookupTest, MostRecentIsNewestFirstAndSkipsHidden) {
    for (int i = 1; i <= 4; ++i) insert("c" + std::to_string(i), "a", "p", "b");
    ASSERT_TRUE(db_->update_claim_status("c4", ClaimStatus::Tombstoned).value());
    EXPECT_TRUE(db_->most_recent_claims(0).value().empty());
    EXPECT_EQ(ids_of(db_->most_recent_claims(2).value()), (Ids{"c3", "c2"}));
    EXPECT_EQ(ids_of(db_->most_recent_claims(10).value()), (Ids{"c3", "c2", "c1"}));
}

// c1 has a provenance chain, c2 has another source, and c3 shares content id "k" but is
// tombstoned. The index lookups therefore show how hiding and exact matching combine.
TEST_F(LmdbLookupTest, StringIndexesCorroborationAndChains) {
    Claim c = make_claim({.id = "c1", .subject = "a", .predicate = "p", .object = "b", .content_id = "k"});
    c.provenance.chain = {"root", "mid"};
    ASSERT_TRUE(db_->insert_claim(c).value());
    insert({.id = "c2", .subject = "a", .predicate = "q", .object = "b", .source_id = "s2", .content_id = "k"});
    insert({.id = "c3", .subject = "a", .predicate = "p", .object = "b", .content_id = "k"});
    ASSERT_TRUE(db_->update_claim_status("c3", ClaimStatus::Tombstoned).value());

    // c3 is hidden, so the content index gives c1 and c2. The source lookup gives only c1 because
    // c2 is from s2.
    EXPECT_EQ(ids_of(db_->claims_by_content_id("k").value()), (Ids{"c1", "c2"}));
    EXPECT_EQ(ids_of(db_->claims_by_source_id("src1").value()), (Ids{"c1"}));
    EXPECT_EQ(ids_of(db_->claims_by_predicate_id("p").value()), (Ids{"c1"}));
    // Predicate ids match case-sensitively here, unlike entity queries in claims_for.
    EXPECT_TRUE(db_->claims_by_predicate_id("P").value().empty());
    EXPECT_TRUE(db_->claims_by_content_id("").value().empty());

    EXPECT_EQ(db_->corroboration_count("k").value(), 3u);  // tombstoned claims still corroborate
    EXPECT_EQ(db_->corroboration_count("missing").value(), 0u);
    // A claim without a chain and an unknown id both give an empty list, not an error.
    EXPECT_EQ(db_->get_claim_provenance_chain("c1").value(), (StringList{"root", "mid"}));
    EXPECT_TRUE(db_->get_claim_provenance_chain("c2").value().empty());
    EXPECT_TRUE(db_->get_claim_provenance_chain("nope").value().empty());

    // claim_exists and count_claims both include tombstoned claims.
    EXPECT_TRUE(db_->claim_exists("c3").value());
    EXPECT_FALSE(db_->claim_exists("c9").value());
    EXPECT_FALSE(db_->claim_exists("").value());
    EXPECT_FALSE(db_->get_claim("c9").value().has_value());
    // An over-long id gives an empty result, not an error.
    EXPECT_FALSE(db_->get_claim(std::string(600, 'x')).value().has_value());
    EXPECT_EQ(db_->count_claims().value(), 3u);
    // The whole claim, provenance chain included, must survive storing and reading back.
    EXPECT_EQ(*db_->get_claim("c1").value(), c);  // round trip through the store
}

// A status override byte outside the enum's range is not treated as an error. get_claim falls back
// to Active for it.
TEST_F(LmdbLookupTest, OutOfRangeStatusByteReadsAsActive) {
    Claim c = make_claim("c1", "a", "p", "b");
    c.status = ClaimStatus::Disputed;
    ASSERT_TRUE(db_->insert_claim(c).value());
    {
        // The raw write goes straight into status_overrides without going through
        // update_claim_status.
        auto txn = Txn::begin(db_->guard(), true, "begin_write");
        ASSERT_TRUE(txn.has_value());
        ASSERT_EQ(txn->put(db_->dbs.status_overrides, "c1", std::string(1, '\x09')), MDB_SUCCESS);
        ASSERT_TRUE(txn->commit().has_value());
    }
    EXPECT_EQ(db_->get_claim("c1").value()->status, ClaimStatus::Active);
    // all_claims still shows the stored Disputed status, because lists read the override only to
    // decide hiding.
    EXPECT_EQ(db_->all_claims(0, 0).value()[0].status, ClaimStatus::Disputed);
}

// c1 is written in bulk load mode, so it gets neither a summary row nor counter updates. c2 is
// written normally, so it gets both. Sequence numbers follow insertion: c1 is 0 and c2 is 1.
TEST_F(LmdbLookupTest, SummaryLookupFallsBackToTheStoredClaim) {
    db_->set_bulk_load_mode(true);  // no summaries written
    insert("c1", "a", "p", "b");
    db_->set_bulk_load_mode(false);
    insert("c2", "d", "q", "e");
    const auto c1 = db_->get_claim("c1").value();
    ASSERT_TRUE(c1.has_value());

    // One read transaction per thread at a time: nothing below may open another.
    Txn txn = Txn::read_or_null(db_->guard());
    ASSERT_TRUE(txn);
    std::string_view raw;
    // No summary row exists for sequence 0, so s0 below can only come from decoding the stored
    // claim.
    EXPECT_EQ(txn.get(db_->dbs.claim_summaries, be64(0), raw), MDB_NOTFOUND);
    auto s0 = load_summary_by_seq(*db_, txn, 0);
    ASSERT_TRUE(s0.has_value());
    EXPECT_EQ(*s0, summary_of(*c1));
    auto s1 = load_summary_by_seq(*db_, txn, 1);
    ASSERT_TRUE(s1.has_value());
    EXPECT_EQ(s1->subject_id, "d");
    // A sequence number with no claim gives nullopt.
    EXPECT_FALSE(load_summary_by_seq(*db_, txn, 7).has_value());

    // read_counts gives the whole table as a map, while read_count looks up one key as an
    // optional. Only q appears because c1 skipped the counters.
    const CountMap counts = read_counts(txn, db_->dbs.pred_id_counts);
    EXPECT_EQ(counts, (CountMap{{"q", 1}}));  // c1 was bulk loaded
    EXPECT_EQ(read_count(txn, db_->dbs.pred_id_counts, "q"), std::optional<std::uint64_t>(1));
}

// Values are written raw so that malformed counter entries reach the readers.
TEST_F(LmdbLookupTest, ReadCountsSkipsShortValuesAndNonUtf8Keys) {
    {
        auto txn = Txn::begin(db_->guard(), true, "begin_write");
        ASSERT_TRUE(txn.has_value());
        txn->put(db_->dbs.pred_id_counts, "ok", be64(5));
        txn->put(db_->dbs.pred_id_counts, "short", std::string(4, '\0'));
        txn->put(db_->dbs.pred_id_counts, "\xC3\x28", be64(1));  // invalid UTF-8
        ASSERT_TRUE(txn->commit().has_value());
    }
    Txn txn = Txn::read_or_null(db_->guard());
    // Only "ok" survives. The 4-byte value is shorter than the be64 encoding, and the other key is
    // not valid UTF-8.
    EXPECT_EQ(read_counts(txn, db_->dbs.pred_id_counts), (CountMap{{"ok", 5}}));
    EXPECT_FALSE(read_count(txn, db_->dbs.pred_id_counts, "short").has_value());
}

TEST_F(LmdbLookupTest, UndecodableClaimIsSkippedEverywhere) {
    insert("c1", "a", "p", "b");
    insert("c2", "a", "p", "c");
    {
        auto txn = Txn::begin(db_->guard(), true, "begin_write");
        ASSERT_TRUE(txn.has_value());
        // The record at sequence 0 (c1) is overwritten with bytes that do not decode as a claim.
        ASSERT_EQ(txn->put(db_->dbs.claims, be64(0), std::string("\x01garbage", 8)), MDB_SUCCESS);
        ASSERT_TRUE(txn->commit().has_value());
    }
    // A record that cannot be decoded reads as absent, and every list query skips it instead of
    // failing.
    EXPECT_FALSE(db_->get_claim("c1").value().has_value());
    EXPECT_EQ(ids_of(db_->all_claims(0, 0).value()), (Ids{"c2"}));
    EXPECT_EQ(ids_of(db_->claims_for("a", {}, {}, 0.0, 0).value()), (Ids{"c2"}));
    EXPECT_EQ(ids_of(db_->most_recent_claims(5).value()), (Ids{"c2"}));
    // claim_exists still reports c1, so it answers without decoding the record.
    EXPECT_TRUE(db_->claim_exists("c1").value());
}

// Subjects cycle through e0..e19, and each object is the next entity in the cycle. e3 is the
// subject for i % 20 == 3 and the object for i % 20 == 2, which gives 20 claims. Timestamps
// 50..150 inclusive give 101 claims, and e3's neighbours are e2 and e4.
TEST_F(LmdbLookupTest, ConcurrentReadersSeeTheSameAnswers) {
    for (int i = 0; i < 200; ++i) {
        insert({.id = "c" + std::to_string(i), .subject = "e" + std::to_string(i % 20), .predicate = "activates",
                .object = "e" + std::to_string((i + 1) % 20), .timestamp = i});
    }
    // The answers are taken single-threaded first and serve as the reference for every thread.
    const auto want_for = ids_of(db_->claims_for("e3", {}, {}, 0.0, 0).value());
    const auto want_range = ids_of(db_->claims_in_range(50, 150).value());
    const auto want_claim = db_->get_claim("c77").value();
    ASSERT_EQ(want_for.size(), 20u);
    ASSERT_EQ(want_range.size(), 101u);

    // The counter is atomic because all six threads add to it at the same time.
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        // Each of 6 threads runs 100 rounds of the four queries and counts any answer that differs
        // from the reference.
        threads.emplace_back([&] {
            for (int round = 0; round < 100; ++round) {
                if (ids_of(db_->claims_for("e3", {}, {}, 0.0, 0).value()) != want_for) ++mismatches;
                if (ids_of(db_->claims_in_range(50, 150).value()) != want_range) ++mismatches;
                if (db_->get_claim("c77").value() != want_claim) ++mismatches;
                if (db_->neighbors("e3").value().size() != 2) ++mismatches;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(mismatches.load(), 0);
}

// After close, each read must throw InternalFault carrying kGuardMessage. The arguments are
// trivial (limit 0, the reversed range 5..1, an empty search), so a call that lacked the guard
// would simply return.
TEST_F(LmdbLookupTest, EveryReadGuardsAgainstUseAfterClose) {
    insert("c1", "a", "p", "b");
    ASSERT_TRUE(db_->close().has_value());
    const std::vector<std::pair<const char*, std::function<void()>>> calls = {
        {"get_claim", [&] { db_->get_claim("c1").value(); }},
        {"claim_exists", [&] { db_->claim_exists("c1").value(); }},
        {"count_claims", [&] { db_->count_claims().value(); }},
        {"all_claims", [&] { db_->all_claims(0, 0).value(); }},
        {"claims_for", [&] { db_->claims_for("a", {}, {}, 0.0, 0).value(); }},
        {"claims_for_with_inverse", [&] { db_->claims_for_with_inverse("a", {}, {}, 0.0, true).value(); }},
        {"claims_by_source_id", [&] { db_->claims_by_source_id("src1").value(); }},
        {"claims_in_range", [&] { db_->claims_in_range(5, 1).value(); }},
        {"most_recent_claims", [&] { db_->most_recent_claims(0).value(); }},
        {"corroboration_count", [&] { db_->corroboration_count("k").value(); }},
        {"get_claim_provenance_chain", [&] { db_->get_claim_provenance_chain("c1").value(); }},
        {"path_exists", [&] { db_->path_exists("a", "a", 0).value(); }},
        {"bfs_claims", [&] { db_->bfs_claims("a", 0).value(); }},
        {"transitive_closure", [&] { db_->transitive_closure("a", {}, 0).value(); }},
        {"search_entities", [&] { db_->search_entities("", 0).value(); }},
        {"list_entities", [&] { db_->list_entities({}, 0, 0, 0).value(); }},
    };
    // If a call returns normally, its guard did not fire, and the test reports that call by name.
    for (const auto& [name, call] : calls) {
        try {
            call();
            ADD_FAILURE() << name << " ran on a closed store";
        } catch (const InternalFault& f) {
            EXPECT_STREQ(f.what(), kGuardMessage) << name;
        }
    }
}

}  // namespace
}  // namespace veltor::lmdb::readtest
