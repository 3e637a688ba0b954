// Counter rebuild, backfills, source purge, alias reset and merge of the
// persistent backend.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/log.h"
#include "lmdb_maint_fixture.h"
#include "store/lmdb/keys.h"

namespace veltor::lmdb::mainttest {
namespace {

// The buffer is a function-local static, so the sink lambda needs no captures. All tests share it,
// and each LogCapture clears it.
std::vector<std::string>& captured_logs() {
    static std::vector<std::string> logs;
    return logs;
}

// Collects information records while alive.
struct LogCapture {
    // Messages left over from an earlier capture are cleared before the sink is installed. Only
    // the message text is kept; the level and the middle argument are dropped.
    LogCapture() {
        captured_logs().clear();
        log::set_sink([](log::Level, std::string_view, std::string_view m) { captured_logs().emplace_back(m); });
    }
    // Capturing ends with the object's scope: the destructor passes a null sink to set_sink.
    ~LogCapture() { log::set_sink(nullptr); }
    // A message must match exactly; a substring does not count.
    bool saw(const std::string& m) const {
        return std::find(captured_logs().begin(), captured_logs().end(), m) != captured_logs().end();
    }
};

// n copies of s joined together; n <= 0 gives an empty string.
std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// 1 + 600 bytes; every cut point (490, 470, and 500 inside the pair key)
// falls in the middle of a two-byte character.
const std::string kLongObject = "x" + repeat("\xC3\xA9", 300);

// Each row targets a case: v1..v3 repeat one pair with different confidences, v4 is a self-loop
// and v5 has the long object. v6 and v7 have an empty predicate type and source type, v7's
// confidence is negative zero, and v8 is a same_as claim in another namespace.
std::vector<ClaimRow> varied_claims() {
    return {
        {.id = "v1", .subject = "a", .predicate = "inhibits", .object = "b", .confidence = 0.5},
        {.id = "v2", .subject = "a", .predicate = "inhibits", .object = "b", .confidence = 0.1, .source_id = "src2"},
        {.id = "v3", .subject = "a", .predicate = "inhibits", .object = "b", .confidence = 0.7},
        {.id = "v4", .subject = "loop", .predicate = "regulates", .object = "loop"},
        {.id = "v5", .subject = "s", .predicate = "rel", .object = kLongObject, .confidence = 0.3},
        {.id = "v6", .subject = "a", .predicate = "binds", .object = "c", .predicate_type = ""},
        {.id = "v7", .subject = "z", .predicate = "binds", .object = "c", .confidence = -0.0, .source_type = ""},
        {.id = "v8", .subject = "b", .predicate = "same_as", .object = "c", .ns = "ns2"},
    };
}

class LmdbMaintenanceTest : public ::testing::Test {
protected:
    // Each call opens a fresh database in its own directory under tag, so two loads in one test do
    // not collide.
    std::unique_ptr<LmdbBackend> load(const std::vector<ClaimRow>& specs, bool bulk, const std::string& tag = "db") {
        auto db = open_db(dirs_.make(tag));
        db->set_bulk_load_mode(bulk);
        // Entity types gene and protein are seeded, which is where the "2 entity types" in the
        // rebuild log comes from.
        for (const char* e : {"a", "b", "c"}) db->upsert_entity(e, "gene", "", std::nullopt, 1).value();
        db->upsert_entity("loop", "protein", "", std::nullopt, 1).value();
        EXPECT_EQ(db->insert_claims_batch(make_claims(specs)).value(), specs.size());
        // Bulk mode is switched off again so that anything written later goes through the normal
        // path.
        db->set_bulk_load_mode(false);
        return db;
    }

    // dirs_ hands out the temp directories used by every test.
    TempDirs dirs_;
};

// The same eight claims are loaded twice, once normally and once in bulk mode. Rebuilding the bulk
// copy must reproduce every derived table byte for byte.
TEST_F(LmdbMaintenanceTest, RebuiltCountersAreByteIdenticalToNormalWrites) {
    auto normal = load(varied_claims(), false, "normal");
    auto bulk = load(varied_claims(), true, "bulk");
    // These checks confirm that bulk loading really left the per-entity counters and the summaries
    // empty, so the rebuild has work to do.
    ASSERT_TRUE(dump(*bulk, bulk->dbs.entity_pred_counts).empty());
    ASSERT_TRUE(dump(*bulk, bulk->dbs.claim_summaries).empty());

    LogCapture logs;
    ASSERT_TRUE(bulk->rebuild_counters().has_value());
    // There are five predicate IDs: inhibits, regulates, rel, binds and same_as.
    EXPECT_TRUE(logs.saw("rebuild_counters: processed 8 claims, 2 entity types, 5 predicate IDs"));

    auto expected = dump_derived(*normal);
    auto rebuilt = dump_derived(*bulk);
    // Every table the normal load produced is compared by name, so a table the rebuild leaves out
    // fails through at().
    for (const auto& [table, entries] : expected) EXPECT_EQ(rebuilt.at(table), entries) << table;
    // A claim with an empty predicate type or source type adds nothing there.
    EXPECT_FALSE(rebuilt.at("pred_type_counts").contains(""));
    // The count is 7 because v7's empty source type adds nothing and the other seven default to
    // "paper".
    EXPECT_EQ(rebuilt.at("src_type_counts").at("paper"), be64(7));

    // A second rebuild changes nothing.
    ASSERT_TRUE(bulk->rebuild_counters().has_value());
    EXPECT_EQ(dump_derived(*bulk), rebuilt);
}

// kLongObject is 601 bytes, and every cut below must back off to the previous character boundary.
TEST_F(LmdbMaintenanceTest, RebuildCutsLongObjectIdsAtCharacterBoundaries) {
    auto db = load(varied_claims(), true);
    ASSERT_TRUE(db->rebuild_counters().has_value());
    const std::string sep(1, '\x1F');
    // The entity-predicate key keeps at most 490 bytes of the id. 490 lands inside a character, so
    // 489 are kept.
    const std::string at490 = "x" + repeat("\xC3\xA9", 244);  // 489 bytes
    const std::string at470 = "x" + repeat("\xC3\xA9", 234);  // 469 bytes
    // The pair key "rel", sep, "s", sep takes 6 bytes, and the id part 1 + 2k is always odd. The
    // longest total not over 500 is therefore 6 + 493 = 499.
    const std::string pair = "rel" + sep + "s" + sep + "x" + repeat("\xC3\xA9", 246);  // 499 bytes

    EXPECT_EQ(dump(*db, db->dbs.entity_pred_counts).at(at490 + sep + "rel"), be64(1));
    EXPECT_TRUE(dump(*db, db->dbs.entity_src_counts).contains(at470 + sep + "src1"));
    auto pairs = dump(*db, db->dbs.pred_pair_counts);
    ASSERT_TRUE(pairs.contains(pair));
    // Pair counters hold a count and a confidence sum, encoded together.
    EXPECT_EQ(pairs.at(pair), encode_counter({1, 0.3}));
    // The self-loop counts once, and a pair stated three times sums its confidences.
    EXPECT_EQ(dump(*db, db->dbs.entity_pred_counts).at("loop" + sep + "regulates"), be64(1));
    // v2 comes from another source but is still the same pair, so all three confidences add up.
    EXPECT_EQ(pairs.at("inhibits" + sep + "a" + sep + "b"), encode_counter({3, 0.5 + 0.1 + 0.7}));
}

// Every counter table starts with a stale entry. Five of them hold a plain be64 value and two hold
// the encoded count-and-sum form.
TEST_F(LmdbMaintenanceTest, RebuildOfAnEmptyDatabaseEmptiesEveryCounter) {
    auto db = open_db(dirs_.make("empty"));
    {
        auto txn = Txn::begin(db->guard(), true, "begin_write");
        ASSERT_TRUE(txn.has_value());
        for (MDB_dbi t : {db->dbs.pred_type_counts, db->dbs.pred_id_counts, db->dbs.src_type_counts,
                          db->dbs.entity_type_counts, db->dbs.entity_pred_counts})
            ASSERT_EQ(txn->put(t, "stale", be64(3)), MDB_SUCCESS);
        for (MDB_dbi t : {db->dbs.entity_src_counts, db->dbs.pred_pair_counts})
            ASSERT_EQ(txn->put(t, "stale", encode_counter({3, 1.0})), MDB_SUCCESS);
        ASSERT_TRUE(txn->commit().has_value());
    }
    LogCapture logs;
    ASSERT_TRUE(db->rebuild_counters().has_value());
    // Rebuilding an empty database must still clear the stale entries and log zero counts.
    EXPECT_TRUE(logs.saw("rebuild_counters: processed 0 claims, 0 entity types, 0 predicate IDs"));
    for (const auto& [table, entries] : dump_derived(*db)) EXPECT_TRUE(entries.empty()) << table;
}

// Dropping five derived tables stands in for a database created before those tables existed. Each
// backfill must restore them exactly.
TEST_F(LmdbMaintenanceTest, BackfillsRestoreTheTablesOfAnOlderDatabase) {
    auto db = load(varied_claims(), false);
    auto original = dump_derived(*db);
    const Tables& t = db->dbs;
    drop_tables(*db, {t.claim_summaries, t.entity_pred_counts, t.entity_src_counts, t.pred_pair_counts,
                      t.pred_id_counts});

    // The summary and analytics backfills return the number of claims processed (8). The
    // predicate-id backfill returns the number of keys it wrote (5).
    EXPECT_EQ(db->backfill_claim_summaries().value(), 8u);
    EXPECT_EQ(db->backfill_analytics_counters().value(), 8u);
    EXPECT_EQ(db->backfill_pred_id_counts().value(), 5u);
    EXPECT_EQ(dump_derived(*db), original);

    // Filled tables are left alone.
    EXPECT_EQ(db->backfill_claim_summaries().value(), 0u);
    EXPECT_EQ(db->backfill_analytics_counters().value(), 0u);
    // The predicate-id backfill runs again, still reports 5, and leaves the dump unchanged.
    EXPECT_EQ(db->backfill_pred_id_counts().value(), 5u);
    EXPECT_EQ(dump_derived(*db), original);

    // Only the first and the last claim are probed for summaries.
    {
        auto txn = Txn::begin(db->guard(), true, "begin_write");
        ASSERT_TRUE(txn.has_value());
        // A summary in the middle is removed; sequences 0 and 7 still have theirs.
        ASSERT_EQ(txn->del(t.claim_summaries, be64(3)), MDB_SUCCESS);
        ASSERT_TRUE(txn->commit().has_value());
    }
    // The first and last probes both find rows, so the backfill does nothing and the gap at
    // sequence 3 stays.
    EXPECT_EQ(db->backfill_claim_summaries().value(), 0u);
    EXPECT_FALSE(dump(*db, t.claim_summaries).contains(be64(3)));
}

TEST_F(LmdbMaintenanceTest, BackfillsOfAnEmptyDatabaseDoNothing) {
    auto db = open_db(dirs_.make("empty"));
    EXPECT_EQ(db->backfill_claim_summaries().value(), 0u);
    EXPECT_EQ(db->backfill_analytics_counters().value(), 0u);
    EXPECT_EQ(db->backfill_pred_id_counts().value(), 0u);
}

// 25,000 claims from one source plus a single kept claim. The batch is large enough to exercise
// purging at scale.
TEST_F(LmdbMaintenanceTest, PurgeDeletesClaimsButLeavesIndexesAndCounters) {
    auto db = open_db(dirs_.make("purge"));
    std::vector<ClaimRow> specs;
    for (int i = 0; i < 25'000; ++i)
        specs.push_back({.id = "g" + std::to_string(i), .subject = "e" + std::to_string(i % 50), .predicate = "p",
                         .object = "t", .source_id = "gone"});
    specs.push_back({.id = "k1", .subject = "e1", .predicate = "p", .object = "t", .source_id = "kept"});
    ASSERT_EQ(db->insert_claims_batch(make_claims(specs)).value(), specs.size());
    auto counters_before = dump_derived(*db);
    // Summaries are left out of the comparison because purging removes them along with the claims.
    counters_before.erase("claim_summaries");

    // Purging a source with no claims removes nothing.
    EXPECT_EQ(db->purge_source("nobody").value(), 0u);
    EXPECT_EQ(db->count_claims().value(), 25'001u);

    EXPECT_EQ(db->purge_source("gone").value(), 25'000u);
    EXPECT_EQ(db->count_claims().value(), 1u);
    EXPECT_FALSE(db->get_claim("g0").value().has_value());
    EXPECT_FALSE(db->claim_exists("g24999").value());
    EXPECT_TRUE(db->claims_by_source_id("gone").value().empty());
    // The source counter still reports 25,000: purging leaves counters as they were.
    EXPECT_EQ(db->source_id_counts().value().at("gone"), 25'000u);
    // Subject e1 also belongs to purged claims g1, g51 and so on, yet only k1 comes back, because
    // index entries for purged claims lead nowhere.
    ASSERT_EQ(db->claims_for("e1", std::nullopt, std::nullopt, 0.0, 0).value().size(), 1u);
    // Only k1's summary remains.
    EXPECT_EQ(dump(*db, db->dbs.claim_summaries).size(), 1u);
    auto counters_after = dump_derived(*db);
    counters_after.erase("claim_summaries");
    EXPECT_EQ(counters_after, counters_before);
    // Nothing left to purge a second time.
    EXPECT_EQ(db->purge_source("gone").value(), 0u);
}

// The store is closed and reopened between the purge and the new inserts, so the sequence counter
// must survive on disk.
TEST_F(LmdbMaintenanceTest, PurgedSequenceNumbersAreNeverGivenOutAgain) {
    const std::string dir = dirs_.make("reuse");
    {
        auto db = open_db(dir);
        ASSERT_EQ(db->insert_claims_batch(make_claims({
                      {.id = "k1", .subject = "kept", .predicate = "p", .object = "t", .source_id = "keep"},
                      {.id = "g1", .subject = "gone1", .predicate = "purged_pred", .object = "t", .source_id = "gone"},
                      {.id = "g2", .subject = "gone2", .predicate = "purged_pred", .object = "t", .source_id = "gone"},
                  })).value(),
                  3u);
        ASSERT_EQ(db->purge_source("gone").value(), 2u);
        ASSERT_TRUE(db->close().has_value());
    }
    auto db = open_db(dir);
    // If n1 and n2 had taken the purged claims' sequence numbers, the leftover index entries for
    // gone, purged_pred, gone1 and gone2 would lead to them.
    ASSERT_EQ(db->insert_claims_batch(make_claims({
                  {.id = "n1", .subject = "new1", .predicate = "q", .object = "u", .source_id = "fresh"},
                  {.id = "n2", .subject = "new2", .predicate = "q", .object = "u", .source_id = "fresh"},
              })).value(),
              2u);
    // The purged claims' index entries are still there; they must not lead to the new claims.
    EXPECT_TRUE(db->claims_by_source_id("gone").value().empty());
    EXPECT_TRUE(db->claims_by_predicate_id("purged_pred").value().empty());
    EXPECT_TRUE(db->claims_for("gone1", std::nullopt, std::nullopt, 0.0, 0).value().empty());
    EXPECT_TRUE(db->claims_for("gone2", std::nullopt, std::nullopt, 0.0, 0).value().empty());
    EXPECT_EQ(db->claims_by_source_id("fresh").value().size(), 2u);
    // Only k1 has object t; the new claims point to u.
    EXPECT_EQ(db->claims_for("t", std::nullopt, std::nullopt, 0.0, 0).value().size(), 1u);
}

// Each same_as claim makes its own group, and purging s1 removes the only claim that joined A and
// B.
TEST_F(LmdbMaintenanceTest, PurgingASameAsClaimRebuildsTheAliasGroups) {
    auto db = open_db(dirs_.make("alias_purge"));
    ASSERT_EQ(db->insert_claims_batch(make_claims({
                  {.id = "j1", .subject = "A", .predicate = "same_as", .object = "B", .source_id = "s1"},
                  {.id = "j2", .subject = "C", .predicate = "same_as", .object = "D", .source_id = "s2"},
              })).value(),
              2u);
    // Inserting the batch has already put A and B in one group.
    ASSERT_EQ(db->aliases().find("A"), db->aliases().find("B"));

    LogCapture logs;
    EXPECT_EQ(db->purge_source("s1").value(), 1u);
    EXPECT_TRUE(logs.saw("purge_source: same_as claims purged, rebuilding aliases"));
    // After the rebuild A and B are apart, while C and D, backed by s2, stay joined.
    EXPECT_NE(db->aliases().find("A"), db->aliases().find("B"));
    EXPECT_EQ(db->aliases().find("C"), db->aliases().find("D"));
}

// clear_aliases throws away the current groups and replays the stored same_as claims.
TEST_F(LmdbMaintenanceTest, ClearAliasesReplaysOnlySameAsClaims) {
    const std::string dir = dirs_.make("clear");
    {
        auto db = open_db(dir);
        ASSERT_EQ(db->insert_claims_batch(make_claims({
                      {.id = "j1", .subject = "A", .predicate = "same_as", .object = "B"},
                      {.id = "j2", .subject = "B", .predicate = "same_as", .object = "C", .ns = "hidden"},
                      {.id = "x1", .subject = "A", .predicate = "not_same_as", .object = "B"},
                  })).value(),
                  3u);
        // j2 is tombstoned and sits in another namespace, yet the expected group below still
        // contains C.
        ASSERT_TRUE(db->update_claim_status("j2", ClaimStatus::Tombstoned).has_value());
        db->aliases().unite("P", "Q");  // not backed by any claim
        // Before the reset, A and B are in different groups.
        ASSERT_NE(db->aliases().find("A"), db->aliases().find("B"));

        // After the reset, A, B and C share one group through j1 and j2. x1 does not join
        // anything, and P is alone again because no claim backs P with Q.
        ASSERT_TRUE(db->clear_aliases().has_value());
        EXPECT_EQ(db->aliases().get_group("A"), (StringSet{"A", "B", "C"}));
        EXPECT_EQ(db->aliases().get_group("P"), StringSet{"P"});
        ASSERT_TRUE(db->close().has_value());
    }
    // The rebuilt groups were written out.
    auto db = open_db(dir);
    // After reopening, get_group_readonly sees the rebuilt group, so clear_aliases wrote it out.
    EXPECT_EQ(db->aliases().get_group_readonly("C"), (StringSet{"A", "B", "C"}));

    // In a store with no claims at all, clearing leaves every group empty except its own member.
    auto plain = open_db(dirs_.make("plain"));
    plain->aliases().unite("P", "Q");
    ASSERT_TRUE(plain->clear_aliases().has_value());
    EXPECT_EQ(plain->aliases().get_group("Q"), StringSet{"Q"});
}

TEST_F(LmdbMaintenanceTest, ReadOnlyStoreRefusesMaintenanceWrites) {
    const std::string dir = dirs_.make("ro");
    auto source = dirs_.make("ro_other");
    // Both directories are first created and closed through the normal open path, so a database
    // exists for open_read_only and for the merge source.
    ASSERT_TRUE(open_db(source)->close().has_value());
    ASSERT_TRUE(open_db(dir)->close().has_value());
    auto ro = LmdbBackend::open_read_only(dir);
    ASSERT_TRUE(ro.has_value());
    auto& db = **ro;
    // Each maintenance write fails with ReadOnlyError.
    EXPECT_EQ(db.purge_source("src1").error().kind(), ErrorKind::ReadOnlyError);
    EXPECT_EQ(db.clear_aliases().error().kind(), ErrorKind::ReadOnlyError);
    EXPECT_EQ(db.rebuild_counters().error().kind(), ErrorKind::ReadOnlyError);
    EXPECT_EQ(db.backfill_claim_summaries().error().kind(), ErrorKind::ReadOnlyError);
    // merge_from is checked by its message text rather than its error kind.
    EXPECT_EQ(db.merge_from(source).error().message(), "cannot merge into a read-only store");
}

TEST_F(LmdbMaintenanceTest, MergeOfAMissingDatabaseFails) {
    auto db = open_db(dirs_.make("target"));
    const std::string empty_dir = dirs_.make("no_data");
    std::filesystem::create_directories(empty_dir);
    // A directory with no database and a path that does not exist fail the same way, and the
    // message names the path given.
    for (const std::string& path : {empty_dir, empty_dir + "/absent"}) {
        auto r = db->merge_from(path);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().message(), "merge_from: source database not found: " + path);
    }
}

// The source holds four claims, one entity, two real overrides and an override for a claim that
// exists nowhere. The target already holds "shared" and "own" under the same ids, with different
// content.
TEST_F(LmdbMaintenanceTest, MergeCopiesEntitiesClaimsAndOverridesOnce) {
    const std::string source_dir = dirs_.make("source");
    {
        auto src = open_db(source_dir);
        src->upsert_entity("m1", "gene", "Merged One", StringMap{{"hgnc", "1"}}, 5).value();
        ASSERT_EQ(src->insert_claims_batch(make_claims({
                      {.id = "shared", .subject = "P", .predicate = "same_as", .object = "Q"},
                      {.id = "new1", .subject = "m1", .predicate = "inhibits", .object = "m2", .confidence = 0.4},
                      {.id = "new2", .subject = "m1", .predicate = "activates", .object = "m3"},
                      {.id = "own", .subject = "m1", .predicate = "binds", .object = "m4"},
                  })).value(),
                  4u);
        // new1 is tombstoned and own is verified in the source; both overrides should travel with
        // the merge.
        ASSERT_TRUE(src->update_claim_status("new1", ClaimStatus::Tombstoned).has_value());
        ASSERT_TRUE(src->update_claim_status("own", ClaimStatus::Verified).has_value());
        // An override whose claim exists in neither store.
        auto txn = Txn::begin(src->guard(), true, "begin_write");
        ASSERT_TRUE(txn.has_value());
        // The override is written raw because no claim named "ghost" exists.
        ASSERT_EQ(txn->put(src->dbs.status_overrides, "ghost", std::string(1, '\x04')), MDB_SUCCESS);
        ASSERT_TRUE(txn->commit().has_value());
        ASSERT_TRUE(src->close().has_value());
    }

    auto db = open_db(dirs_.make("target"));
    // These target claims share ids with the source but have different content, so it shows which
    // version survives.
    ASSERT_TRUE(db->insert_claim(make_claim({.id = "shared", .subject = "x", .predicate = "p", .object = "y"})).value());
    ASSERT_TRUE(db->insert_claim(make_claim({.id = "own", .subject = "x", .predicate = "p", .object = "z"})).value());

    LogCapture logs;
    // Only new1 and new2 are new ids, so 2 claims are merged. Two overrides are transferred:
    // new1's and own's. The ghost override is dropped.
    EXPECT_EQ(db->merge_from(source_dir).value(), 2u);
    EXPECT_TRUE(logs.saw("merge_from: transferred 2 status overrides"));
    EXPECT_TRUE(logs.saw("merge_from: merged 2 claims from " + source_dir));

    // The claim already held here stays as it was, yet its alias predicate applies.
    EXPECT_EQ(db->get_claim("shared").value()->predicate.id, "p");
    // The source's same_as claim still joins P and Q, even though its claim record is not copied.
    EXPECT_EQ(db->aliases().find("P"), db->aliases().find("Q"));
    EXPECT_EQ(db->get_claim("new2").value()->subject.id, "m1");
    EXPECT_EQ(db->get_claim("new1").value()->status, ClaimStatus::Tombstoned);
    EXPECT_TRUE(state_of(*db).tombstoned.contains("new1"));
    EXPECT_EQ(db->get_claim("own").value()->status, ClaimStatus::Verified);
    // own keeps the target's object z but takes the source's Verified override.
    EXPECT_EQ(db->get_claim("own").value()->object.id, "z");
    EXPECT_FALSE(dump(*db, db->dbs.status_overrides).contains("ghost"));
    // The source entity arrives with its name and external ids.
    auto entity = db->get_entity("m1").value();
    ASSERT_TRUE(entity.has_value());
    EXPECT_EQ(entity->name, "Merged One");
    EXPECT_EQ(entity->external_ids, (StringMap{{"hgnc", "1"}}));
    // Merged claims feed the counters like any insert.
    EXPECT_EQ(db->predicate_counts().value().at("activates"), 1u);

    // A second merge finds every id already present. The total stays 4: shared, own, new1 and
    // new2.
    EXPECT_EQ(db->merge_from(source_dir).value(), 0u);
    EXPECT_EQ(db->count_claims().value(), 4u);
}

// Merging a store into its own directory must fail and leave the data as it was.
TEST_F(LmdbMaintenanceTest, MergeOfAStoreIntoItselfIsRefused) {
    const std::string dir = dirs_.make("self");
    auto db = open_db(dir);
    ASSERT_TRUE(db->insert_claim(make_claim({.id = "c", .subject = "a", .predicate = "p", .object = "b"})).value());
    EXPECT_FALSE(db->merge_from(dir).has_value());
    EXPECT_EQ(db->count_claims().value(), 1u);
    EXPECT_TRUE(db->get_claim("c").value().has_value());
}

}  // namespace
}  // namespace veltor::lmdb::mainttest
