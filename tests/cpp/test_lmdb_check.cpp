// The read-only consistency check of a database directory: a sound database
// passes with the right counts, and each kind of damage written with raw
// LMDB is found and named.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "lmdb_maint_fixture.h"
#include "lmdb_raw.h"
#include "store/lmdb/check.h"
#include "store/lmdb/format.h"
#include "store/lmdb/keys.h"

namespace veltor::lmdb::mainttest {
namespace {

using rawtest::RawEnv;
using rawtest::seq_bytes;

// An object id past every cut of the counter keys (470, 490 and 500 bytes).
const std::string kLongObject = "o" + std::string(600, 'x');

// Six claims that reach different index and counter paths. c0 and c1 share subject, predicate and
// object but differ in confidence and source, and only c1 uses source src2, so purging src2
// removes c1 alone. c2 is a self-loop in namespace ns1. c3's object is longer than every
// counter-key cut. c4 has an empty predicate type.
std::vector<Claim> sample_claims() {
    std::vector<Claim> out = make_claims({
        {.id = "c0", .subject = "a", .predicate = "inhibits", .object = "b", .confidence = 0.5},
        {.id = "c1", .subject = "a", .predicate = "inhibits", .object = "b", .confidence = 0.25, .source_id = "src2"},
        {.id = "c2", .subject = "loop", .predicate = "regulates", .object = "loop", .ns = "ns1"},
        {.id = "c3", .subject = "s", .predicate = "rel", .object = kLongObject, .confidence = 0.3},
        {.id = "c4", .subject = "a", .predicate = "binds", .object = "c", .predicate_type = ""},
        {.id = "c5", .subject = "b", .predicate = "same_as", .object = "c"},
    });
    // This gives c1 the database's only project, so project_idx holds one entry, and it becomes a
    // leftover once c1 is purged.
    out[1].provenance.project = "proj";
    // A negative timestamp on c4 must still index and check cleanly.
    out[4].timestamp = -5;
    return out;
}

// Looks up one table's entry count in the report. A missing table records a non-fatal failure and
// yields 0, so the rest of the test still runs.
std::size_t table_count(const CheckReport& r, const std::string& name) {
    for (const auto& [table, n] : r.tables)
        if (table == name) return n;
    ADD_FAILURE() << "no table " << name;
    return 0;
}

// One line per listed problem, streamed after a failed expectation to show what the check found.
std::string describe(const CheckReport& r) {
    std::string s;
    for (const auto& p : r.problems) s += p.kind + " " + p.table + " [" + p.key + "] " + p.detail + "\n";
    return s;
}

// Matches kind, table and key exactly and ignores the detail text, so the damage table only needs
// to name the problem's location.
bool has_problem(const CheckReport& r, const std::string& kind, const std::string& table, const std::string& key) {
    return std::any_of(r.problems.begin(), r.problems.end(), [&](const CheckProblem& p) {
        return p.kind == kind && p.table == table && p.key == key;
    });
}

class LmdbCheckTest : public ::testing::Test {
protected:
    // A database with claims, entities, a status change and a renamed entity;
    // closed again so raw LMDB may open it.
    std::string build(bool bulk = false) {
        // Each call makes a fresh directory, so every damage case starts from its own undamaged
        // copy.
        const std::string dir = dirs_.make("check");
        auto db = open_db(dir);
        // With bulk mode on, the claims go in without counters or summaries. The bulk-load test
        // relies on this to get exactly one counters_stale problem.
        db->set_bulk_load_mode(bulk);
        EXPECT_TRUE(db->upsert_entity("a", "gene", "Alpha kinase", std::nullopt, 1).has_value());
        EXPECT_TRUE(db->upsert_entity("b", "gene", "", std::nullopt, 1).has_value());
        EXPECT_TRUE(db->upsert_entity("loop", "protein", "", std::nullopt, 1).has_value());
        // Six batch claims plus the single insert below give the seven claims the sound test
        // counts.
        EXPECT_EQ(db->insert_claims_batch(sample_claims()).value(), 6u);
        EXPECT_TRUE(db->insert_claim(make_claim({.id = "single", .subject = "x", .predicate = "causes", .object = "y"})).value());
        // The one status change is what puts a single entry in status_overrides.
        EXPECT_TRUE(db->update_claim_status("c0", ClaimStatus::Verified).value());
        EXPECT_TRUE(db->update_display_name("b", "Beta receptor").value());
        // The store must be closed here so that RawEnv can write to the files without the store's
        // environment holding them.
        EXPECT_TRUE(db->close().has_value());
        return dir;
    }

    // Wraps check_database and reports its error text as a test failure. On error it returns an
    // empty report, so the caller's expectations fail without crashing. With max_problems 0,
    // problems stays empty but problem_count still counts everything.
    static CheckReport check(const std::string& dir, std::uint64_t max_problems = 100) {
        auto report = check_database(dir, max_problems);
        EXPECT_TRUE(report.has_value()) << (report ? "" : report.error().display());
        return report ? std::move(*report) : CheckReport{};
    }

    TempDirs dirs_;
};

TEST_F(LmdbCheckTest, SoundDatabasePassesWithItsCounts) {
    const std::string dir = build();
    const CheckReport r = check(dir);
    EXPECT_TRUE(r.ok) << describe(r);
    EXPECT_EQ(r.problem_count, 0u);
    EXPECT_EQ(r.claims, 7u);
    // Every table is reported, including empty ones: 24 entries in all.
    EXPECT_EQ(r.tables.size(), 24u);
    EXPECT_EQ(table_count(r, "claims"), 7u);
    EXPECT_EQ(table_count(r, "claim_id_idx"), 7u);
    EXPECT_EQ(table_count(r, "claim_summaries"), 7u);
    // Only a, b and loop were upserted. Ids that appear only inside claims, such as x and y, do
    // not make entity records.
    EXPECT_EQ(table_count(r, "entities"), 3u);
    EXPECT_EQ(table_count(r, "status_overrides"), 1u);
    // c2's ns1 is the only non-default namespace, so namespace_idx holds one entry.
    EXPECT_EQ(table_count(r, "namespace_idx"), 1u);
    EXPECT_EQ(table_count(r, "project_idx"), 1u);
    // A freshly built database has no leftover index entries.
    EXPECT_TRUE(r.leftovers.empty());
}

TEST_F(LmdbCheckTest, ReadsWithoutLockFileAndCreatesNone) {
    const std::string dir = build();
    // With lock.mdb removed, the check must open data.mdb read-only. It must not recreate the lock
    // file or grow the data file, and a directory that does not exist is an error rather than a
    // report.
    std::filesystem::remove(std::filesystem::path(dir) / "lock.mdb");
    const auto size = std::filesystem::file_size(std::filesystem::path(dir) / "data.mdb");
    EXPECT_TRUE(check(dir).ok);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(dir) / "lock.mdb"));
    EXPECT_EQ(std::filesystem::file_size(std::filesystem::path(dir) / "data.mdb"), size);
    EXPECT_FALSE(check_database(dir + "/nowhere", 10).has_value());
}

TEST_F(LmdbCheckTest, JoinsTheEnvironmentThisProcessHasOpen) {
    const std::string dir = build();
    // The store stays open in this process while the check runs, and the store's own write and
    // read must still succeed afterwards.
    auto db = open_db(dir);
    EXPECT_TRUE(check(dir).ok);
    // The store's environment is still sound: a write and a read go through.
    EXPECT_TRUE(db->insert_claim(make_claim({.id = "after", .subject = "p", .predicate = "binds", .object = "q"})).value());
    EXPECT_TRUE(db->get_claim("after").value().has_value());
    EXPECT_TRUE(db->close().has_value());
    EXPECT_TRUE(check(dir).ok);
}

TEST_F(LmdbCheckTest, PurgedClaimsLeaveCountedLeftoversNotProblems) {
    const std::string dir = build();
    {
        auto db = open_db(dir);
        // Only c1 names src2, so exactly one claim is purged.
        EXPECT_EQ(db->purge_source("src2").value(), 1u);
        // The purge leaves the counters as they were: they count a claim that is gone.
        EXPECT_TRUE(db->close().has_value());
    }
    const CheckReport before = check(dir);
    EXPECT_FALSE(before.ok);
    // The stored source-type counter still includes the purged c1, so the check reports a mismatch
    // under the key "paper".
    EXPECT_TRUE(has_problem(before, "counter_mismatch", "src_type_counts", "paper")) << describe(before);
    {
        auto db = open_db(dir);
        EXPECT_TRUE(db->rebuild_counters().has_value());
        EXPECT_TRUE(db->close().has_value());
    }
    const CheckReport after = check(dir);
    EXPECT_TRUE(after.ok) << describe(after);
    EXPECT_EQ(after.claims, 6u);
    // The purge leaves some of c1's index entries behind. The check counts them per table as
    // leftovers, not as problems. entity_claims_idx has two because c1 links subject a and object
    // b. claim_id_idx is not among them.
    const TableCounts expected = {{"content_id_idx", 1}, {"entity_claims_idx", 2}, {"timestamp_idx", 1},
                                  {"source_idx", 1},     {"predicate_idx", 1},     {"project_idx", 1}};
    EXPECT_EQ(after.leftovers, expected);
}

TEST_F(LmdbCheckTest, BulkLoadedClaimsAreOneStaleCountersProblem) {
    const std::string dir = build(true);
    const CheckReport r = check(dir);
    // Bulk loading leaves counters and summaries unwritten for all seven claims. This must show up
    // as one summarising problem, not one problem per claim.
    ASSERT_EQ(r.problem_count, 1u) << describe(r);
    EXPECT_EQ(r.problems[0].kind, "counters_stale");
    EXPECT_NE(r.problems[0].detail.find("7 claims have no summary"), std::string::npos) << r.problems[0].detail;
    // The detail names rebuild_counters as the way to repair the database.
    EXPECT_NE(r.problems[0].detail.find("rebuild_counters"), std::string::npos);
    {
        auto db = open_db(dir);
        EXPECT_TRUE(db->rebuild_counters().has_value());
        EXPECT_TRUE(db->close().has_value());
    }
    EXPECT_TRUE(check(dir).ok);
}

// One way of damaging a built database, with the single problem the check must report for it. name
// labels the trace, apply writes the damage through raw LMDB, and kind, table and key locate the
// expected problem.
struct Damage {
    const char* name;
    std::function<void(RawEnv&)> apply;
    std::string kind, table, key;
    std::uint64_t problems;  // everything the damage makes wrong
    std::string also = {};   // a second kind found under the same key
};

// Claim c1 is stored under sequence number 1: the second claim of the batch.
std::vector<Damage> damages() {
    // Problems found in claims and claim_summaries are keyed by the sequence number written in
    // decimal ("1"). Problems in every other table are keyed by the raw key string.
    const std::string c1 = seq_bytes(1);
    return {
        {"index entry deleted", [](RawEnv& e) { e.del("content_id_idx", "content-c1"); },
         "missing_index_entry", "content_id_idx", "content-c1", 1},
        {"claim id entry deleted", [](RawEnv& e) { e.del("claim_id_idx", "c1"); },
         "missing_index_entry", "claim_id_idx", "c1", 1},
        {"index entry naming a claim without that key", [c1](RawEnv& e) { e.put("source_idx", "src9", c1); },
         "dangling_index_entry", "source_idx", "src9", 1},
        // Both ways round: c1 lacks its entry, and claim 0 gains one it does not carry.
        {"claim id entry naming another claim", [](RawEnv& e) { e.put("claim_id_idx", "c1", seq_bytes(0)); },
         "missing_index_entry", "claim_id_idx", "c1", 2, "dangling_index_entry"},
        {"claim id entry naming no claim", [](RawEnv& e) { e.put("claim_id_idx", "ghost", seq_bytes(99)); },
         "dangling_index_entry", "claim_id_idx", "ghost", 1},
        {"adjacency no claim states", [](RawEnv& e) { e.put("adjacency_idx", "a", "nobody"); },
         "dangling_index_entry", "adjacency_idx", "a", 1},
        {"type entry with the wrong type", [](RawEnv& e) { e.put("entity_type_idx", "protein", "a"); },
         "dangling_index_entry", "entity_type_idx", "protein", 1},
        {"token of no entity", [](RawEnv& e) { e.put("text_idx", "kinase", "ghost"); },
         "dangling_index_entry", "text_idx", "kinase", 1},
        {"token entry deleted", [](RawEnv& e) { e.del("text_idx", "alpha"); },
         "missing_index_entry", "text_idx", "alpha", 1},
        // The stored counters still count the claim: two of its counter keys
        // (its source with each entity) are its alone, and six shared ones
        // count one claim too many.
        {"claim record corrupted", [c1](RawEnv& e) { e.put("claims", c1, std::string("\x01garbage", 8)); },
         "undecodable_record", "claims", "1", 9},
        {"summary of another claim",
         [](RawEnv& e) { e.put("claim_summaries", seq_bytes(1), *e.get("claim_summaries", seq_bytes(0))); },
         "record_mismatch", "claim_summaries", "1", 1},
        {"counter raised", [](RawEnv& e) { e.put("pred_id_counts", "inhibits", seq_bytes(9)); },
         "counter_mismatch", "pred_id_counts", "inhibits", 1},
        {"counter lowered", [](RawEnv& e) { e.put("entity_type_counts", "gene", seq_bytes(1)); },
         "counter_mismatch", "entity_type_counts", "gene", 1},
        {"alias blob corrupted", [](RawEnv& e) { e.put("meta_blobs", "aliases", "\x05"); },
         "undecodable_record", "meta_blobs", "aliases", 1},
        {"status byte out of range", [](RawEnv& e) { e.put("status_overrides", "c0", "\x09"); },
         "undecodable_record", "status_overrides", "c0", 1},
    };
}

TEST_F(LmdbCheckTest, EachDamageIsFoundAndNamed) {
    for (const Damage& d : damages()) {
        // Labels every failure in this iteration with the damage's name.
        SCOPED_TRACE(d.name);
        const std::string dir = build();
        {
            // The block closes RawEnv, so the damage is committed and the files are released
            // before the check opens the directory.
            RawEnv raw(dir);
            d.apply(raw);
        }
        const CheckReport r = check(dir);
        EXPECT_FALSE(r.ok);
        EXPECT_TRUE(has_problem(r, d.kind, d.table, d.key)) << describe(r);
        // Besides the named problem, the total must match exactly, so damage that spills into
        // unrelated tables is caught.
        EXPECT_EQ(r.problem_count, d.problems) << describe(r);
        // Under the default cap of 100, every problem counted is also listed.
        EXPECT_EQ(r.problems.size(), r.problem_count);
        if (!d.also.empty()) {
            EXPECT_TRUE(has_problem(r, d.also, d.table, d.key)) << describe(r);
        }

        // A cap of zero lists nothing, yet the check keeps counting past the cap, so the total
        // matches the uncapped run.
        const CheckReport capped = check(dir, 0);
        EXPECT_TRUE(capped.problems.empty());
        EXPECT_EQ(capped.problem_count, d.problems);
    }
}

}  // namespace
}  // namespace veltor::lmdb::mainttest
