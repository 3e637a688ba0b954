// A process killed with SIGKILL in the middle of a large batch insert, a
// counter rebuild or a merge must leave a database that opens, whose
// committed chunks are whole, and whose counters a rebuild makes consistent.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include "lmdb_maint_fixture.h"
#include "store/lmdb/keys.h"

namespace veltor::lmdb::mainttest {
namespace {

constexpr std::size_t kClaims = 120'000;  // one full chunk of 100,000 and a partial one
constexpr std::size_t kChunk = 100'000;

std::vector<Claim> generated_claims() {
    std::vector<Claim> out;
    out.reserve(kClaims);
    for (std::size_t i = 0; i < kClaims; ++i) {
        Claim c = make_claim({.id = "claim" + std::to_string(i), .subject = "e" + std::to_string(i % 997),
                              .predicate = "p" + std::to_string(i % 7), .object = "e" + std::to_string(i % 991),
                              .confidence = double(i % 10) / 10.0, .source_id = "src" + std::to_string(i % 13)});
        c.timestamp = static_cast<std::int64_t>(i);
        out.push_back(std::move(c));
    }
    return out;
}

// Entries of one named table, read through a separate read-only environment
// so that the parent can watch the child's progress.
std::size_t entries_in(const std::string& dir, const char* table) {
    MDB_env* env = nullptr;
    std::size_t n = 0;
    if (mdb_env_create(&env) != MDB_SUCCESS) return 0;
    mdb_env_set_maxdbs(env, 32);
    MDB_txn* txn = nullptr;
    MDB_dbi dbi = 0;
    MDB_stat st;
    if (mdb_env_open(env, dir.c_str(), MDB_RDONLY, 0600) == MDB_SUCCESS &&
        mdb_txn_begin(env, nullptr, MDB_RDONLY, &txn) == MDB_SUCCESS) {
        if (mdb_dbi_open(txn, table, 0, &dbi) == MDB_SUCCESS && mdb_stat(txn, dbi, &st) == MDB_SUCCESS)
            n = st.ms_entries;
        mdb_txn_abort(txn);
    }
    mdb_env_close(env);
    return n;
}

// Runs `work` in a child process and kills it once `ready` holds (or after
// `give_up`). Returns true when the kill landed before the child finished.
bool kill_midway(const std::function<void()>& work, const std::function<bool()>& ready,
                 std::chrono::milliseconds give_up = std::chrono::seconds(120)) {
    pid_t pid = ::fork();
    if (pid == 0) {
        work();
        ::_exit(0);
    }
    EXPECT_GT(pid, 0);
    const auto deadline = std::chrono::steady_clock::now() + give_up;
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        if (::waitpid(pid, &status, WNOHANG) == pid) return false;
        if (ready()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return WIFSIGNALED(status);
}

std::size_t entries(const LmdbBackend& db, MDB_dbi dbi) {
    Txn txn = Txn::read_or_null(db.guard());
    MDB_stat st;
    return mdb_stat(txn.get(), dbi, &st) == MDB_SUCCESS ? st.ms_entries : 0;
}

// Every stored claim has all its index entries and nothing else is there.
void expect_whole_chunks(const LmdbBackend& db) {
    const std::uint64_t n = db.count_claims().value();
    EXPECT_TRUE(n % kChunk == 0 || n == kClaims) << n;
    for (MDB_dbi index : {db.dbs.claim_id_idx, db.dbs.content_id_idx, db.dbs.timestamp_idx, db.dbs.source_idx,
                          db.dbs.predicate_idx})
        EXPECT_EQ(entries(db, index), n);
    const auto listed = db.all_claims(0, 0).value();
    for (const Claim& c : listed) ASSERT_TRUE(db.claim_exists(c.claim_id).value()) << c.claim_id;
}

// The counters hold exactly what the stored claims contribute.
void expect_consistent_counters(const LmdbBackend& db) {
    std::map<std::string, std::uint64_t> pred_ids, entity_preds;
    const auto listed = db.all_claims(0, 0).value();
    for (const Claim& c : listed) {
        pred_ids[c.predicate.id] += 1;
        entity_preds[join_key(c.subject.id, c.predicate.id)] += 1;
        if (c.object.id != c.subject.id) entity_preds[join_key(c.object.id, c.predicate.id)] += 1;
    }
    auto decoded = [&](MDB_dbi dbi) {
        std::map<std::string, std::uint64_t> out;
        for (const auto& [k, v] : dump(db, dbi)) out[k] = get_be64(v.data());
        return out;
    };
    EXPECT_EQ(decoded(db.dbs.pred_id_counts), pred_ids);
    EXPECT_EQ(decoded(db.dbs.entity_pred_counts), entity_preds);
    EXPECT_EQ(entries(db, db.dbs.claim_summaries), db.count_claims().value());
}

std::vector<MDB_dbi> counter_tables(const LmdbBackend& db) {
    const Tables& t = db.dbs;
    return {t.pred_type_counts,   t.pred_id_counts,    t.src_type_counts, t.entity_type_counts,
            t.entity_pred_counts, t.entity_src_counts, t.pred_pair_counts};
}

class LmdbCrashTest : public ::testing::Test {
protected:
    TempDirs dirs_;
};

TEST_F(LmdbCrashTest, KilledWritersLeaveWholeChunksAndRebuildableCounters) {
    const std::string dir = dirs_.make("crash");
    {
        auto db = open_db(dir);
        for (const char* e : {"e0", "e1", "e2"}) db->upsert_entity(e, "gene", "", std::nullopt, 1).value();
        ASSERT_TRUE(db->close().has_value());
    }

    // A batch insert killed once its first chunk is visible.
    bool killed = kill_midway(
        [&] {
            auto db = LmdbBackend::open(dir);
            if (db) (*db)->insert_claims_batch(generated_claims()).value();
        },
        [&] { return entries_in(dir, "claims") >= kChunk; });
    SCOPED_TRACE(killed ? "insert killed midway" : "insert finished before the kill");
    {
        auto db = open_db(dir);
        ASSERT_NE(db, nullptr);
        expect_whole_chunks(*db);
        expect_consistent_counters(*db);
        // Finish the load without counters and drop the derived tables, so
        // that a killed rebuild can only leave them empty or complete.
        db->set_bulk_load_mode(true);
        db->insert_claims_batch(generated_claims()).value();
        ASSERT_EQ(db->count_claims().value(), kClaims);
        drop_tables(*db, counter_tables(*db));
        ASSERT_TRUE(db->close().has_value());
    }

    // A rebuild killed at two different moments: all counters or none.
    for (auto delay : {std::chrono::milliseconds(150), std::chrono::milliseconds(1500)}) {
        const auto start = std::chrono::steady_clock::now();
        kill_midway(
            [&] {
                auto db = LmdbBackend::open(dir);
                if (db) (void)(*db)->rebuild_counters();
            },
            [&] { return std::chrono::steady_clock::now() - start >= delay; });
        auto db = open_db(dir);
        ASSERT_NE(db, nullptr);
        expect_whole_chunks(*db);
        std::size_t filled = 0;
        for (MDB_dbi t : counter_tables(*db)) filled += entries(*db, t) != 0;
        if (filled != 0) {
            EXPECT_EQ(filled, counter_tables(*db).size());
            expect_consistent_counters(*db);
        }
        ASSERT_TRUE(db->close().has_value());
    }
    {
        auto db = open_db(dir);
        ASSERT_TRUE(db->rebuild_counters().has_value());
        expect_consistent_counters(*db);
        ASSERT_TRUE(db->close().has_value());
    }

    // A merge killed once its first claim batch is visible in the target.
    const std::string target = dirs_.make("crash_target");
    ASSERT_TRUE(open_db(target)->close().has_value());
    killed = kill_midway(
        [&] {
            auto db = LmdbBackend::open(target);
            if (db) (void)(*db)->merge_from(dir);
        },
        [&] { return entries_in(target, "claims") >= kChunk; });
    SCOPED_TRACE(killed ? "merge killed midway" : "merge finished before the kill");
    auto db = open_db(target);
    ASSERT_NE(db, nullptr);
    expect_whole_chunks(*db);
    expect_consistent_counters(*db);
    ASSERT_TRUE(db->rebuild_counters().has_value());
    expect_consistent_counters(*db);
    // Merging again completes what the killed merge left out.
    ASSERT_TRUE(db->merge_from(dir).has_value());
    EXPECT_EQ(db->count_claims().value(), kClaims);
    expect_consistent_counters(*db);
}

}  // namespace
}  // namespace veltor::lmdb::mainttest
