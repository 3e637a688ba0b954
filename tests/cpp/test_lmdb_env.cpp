// Environment lifecycle of the persistent backend: opening, map sizes, the
// recovered sequence number, meta blobs, flush and close, the in-process
// registry, and several processes on one directory.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <set>
#include <filesystem>
#include <string>
#include <vector>

#include "core/log.h"
#include "lmdb_raw.h"
#include "store/lmdb/env_registry.h"
#include "store/lmdb/format.h"
#include "store/lmdb/keys.h"
#include "store/lmdb/lmdb_backend.h"

namespace veltor::lmdb {
namespace {

using namespace rawtest;
namespace fs = std::filesystem;

std::unique_ptr<LmdbBackend> open_ok(const std::string& dir) {
    auto b = LmdbBackend::open(dir);
    EXPECT_TRUE(b.has_value()) << b.error().display();
    return b ? std::move(*b) : nullptr;
}

MDB_envinfo env_info(const LmdbBackend& b) {
    MDB_envinfo info{};
    mdb_env_info(b.guard(), &info);
    return info;
}

std::string fault_text(const std::function<void()>& f) {
    try {
        f();
    } catch (const InternalFault& e) {
        return e.what();
    }
    return "<no fault>";
}

TEST(LmdbEnv, OpenCreatesDatabaseWithTablesAndSchemaVersion) {
    TempDir dir;
    // Two directory levels that do not exist yet, so the open has to create every missing parent
    // before LMDB can make its files.
    const std::string nested = (dir.path() / "a" / "b").string();
    {
        auto b = open_ok(nested);
        ASSERT_TRUE(b);
        EXPECT_EQ(b->schema_version().value(), 4u);
        // A fresh database expects a 10 GiB map and 512 as the second value of reader_info.
        EXPECT_EQ(env_info(*b).me_mapsize, 10ull << 30);
        EXPECT_EQ(b->reader_info().second, 512u);
        // Closed inside the scope, so the raw environment below opens the directory only after the
        // backend has let it go.
        ASSERT_TRUE(b->close());
    }
    EXPECT_TRUE(fs::exists(fs::path(nested) / "data.mdb"));
    EXPECT_TRUE(fs::exists(fs::path(nested) / "lock.mdb"));
    RawEnv raw(nested);
    // Expects 24 named tables, with the stored schema version held as the four bytes 4, 0, 0, 0.
    EXPECT_EQ(raw.table_names().size(), 24u);
    EXPECT_EQ(raw.get("meta_blobs", "schema_version"), bytes({4, 0, 0, 0}));
}

// Each failure keeps its label and its text, and says beside them what it
// means, which errno lies behind it and which path it concerns.
TEST(LmdbEnv, OpenFailuresSayWhatTheyMean) {
    TempDir dir;
    fs::create_directories(dir.path());
    const fs::path file = dir.path() / "plain_file";
    // An empty regular file; a database path beneath it cannot become a directory, which gives
    // ENOTDIR.
    std::fclose(std::fopen(file.c_str(), "w"));
    const fs::path empty = dir.path() / "empty";  // a creation that failed at its first write
    fs::create_directories(empty);
    // A zero-byte data.mdb with no lock.mdb beside it.
    std::fclose(std::fopen((empty / "data.mdb").c_str(), "w"));
    const fs::path held = dir.path() / "held";
    // Kept open read-write for the whole test, so the read-only open of the same directory meets
    // an environment this process already holds with other options.
    auto writer = open_ok(held.string());
    // Never created, so a read-only open must report NotFound rather than create it.
    const std::string missing = (dir.path() / "missing").string();

    const struct {
        std::function<Result<std::unique_ptr<LmdbBackend>>()> open;
        std::string text;  // the display text, or its start when it ends in "..."
        FailureKind failure;
        int sys_errno;
        std::string path;
    } cases[] = {
        {[&] { return LmdbBackend::open((file / "db").string()); },
         "ProvenanceError: create directory: " + (file / "db").string() + ": Not a directory",
         FailureKind::InvalidArgument, ENOTDIR, (file / "db").string()},
        {[&] { return LmdbBackend::open_read_only(missing); }, "ProvenanceError: database not found: " + missing,
         FailureKind::NotFound, ENOENT, missing},
        {[&] { return LmdbBackend::open_read_only(file.string()); },
         "ProvenanceError: open read-only LMDB: " + file.string() + ": not a database directory: it is a file...",
         FailureKind::InvalidArgument, ENOTDIR, file.string()},
        {[&] { return LmdbBackend::open_read_only(empty.string()); },
         "ProvenanceError: database not found: " + empty.string() + ": data.mdb is empty...", FailureKind::NotFound,
         ENOENT, empty.string()},
        // Opened in this process with another map size.
        {[&] { return LmdbBackend::open_read_only(held.string()); },
         "ProvenanceError: open read-only LMDB: " + held.string() + ": " + kEnvDifferentOptions, FailureKind::Busy, 0,
         held.string()},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.text);
        auto opened = tc.open();
        ASSERT_FALSE(opened);
        const VeltorError& e = opened.error();
        // A text that ends in "..." is compared only up to the dots, so the explanation that
        // follows may change freely.
        if (tc.text.ends_with("..."))
            EXPECT_TRUE(e.display().starts_with(tc.text.substr(0, tc.text.size() - 3))) << e.display();
        else
            EXPECT_EQ(e.display(), tc.text);
        // Beyond the text, each case also checks the failure kind, the errno and the path the
        // error carries; the Busy case carries errno 0.
        EXPECT_EQ(e.failure(), tc.failure);
        EXPECT_EQ(e.sys_errno(), tc.sys_errno);
        EXPECT_EQ(e.path(), tc.path);
    }
    // The empty data file was left as it was, and a read-write open makes it a database.
    EXPECT_EQ(fs::file_size(empty / "data.mdb"), 0u);
    // The failed read-only open created no lock file either.
    EXPECT_FALSE(fs::exists(empty / "lock.mdb"));
    // A read-write open of the same directory turns the empty data file into a database that
    // reports schema version 4.
    EXPECT_EQ(open_ok(empty.string())->schema_version().value(), 4u);
}

// LMDB sizes the lock file by extending it and writes it through its map: a
// page without a block behind it is a SIGBUS on a full disk. The open
// reserves the blocks first, and leaves the file's size (the reader table's)
// as LMDB chose it.
TEST(LmdbEnv, LockFileHasItsBlocksBeforeItIsMapped) {
    TempDir dir;
    auto b = open_ok(dir.str());
    ASSERT_TRUE(b);
    struct stat st {};
    ASSERT_EQ(::stat((dir.path() / "lock.mdb").c_str(), &st), 0);
    // st_blocks counts 512-byte units, so blocks times 512 at least equal to the size means no
    // byte of the lock file is a hole without storage behind it.
    EXPECT_GE(static_cast<std::uint64_t>(st.st_blocks) * 512, static_cast<std::uint64_t>(st.st_size));
    EXPECT_EQ(b->reader_info().second, 512u);
}

TEST(LmdbEnv, MapSizeFollowsTheDataFile) {
    TempDir dir;
    // Created and closed first, so the file is resized while no environment has it open.
    ASSERT_TRUE(open_ok(dir.str())->close());
    // A sparse tail is harmless to LMDB and gives the file the size we want.
    fs::resize_file(dir.path() / "data.mdb", 3ull << 30);
    {
        auto b = open_ok(dir.str());
        // For a 3 GiB data file the read-write open expects a 12 GiB map, four times the file's
        // size.
        EXPECT_EQ(env_info(*b).me_mapsize, 12ull << 30);
    }
    {
        // Opened only after the read-write scope has closed, since this process refuses a second
        // open of one directory with other options.
        auto ro = LmdbBackend::open_read_only(dir.str());
        ASSERT_TRUE(ro) << ro.error().display();
        EXPECT_EQ(env_info(**ro).me_mapsize, 5ull << 30);  // 4.5 GiB rounded up
    }
}

TEST(LmdbEnv, SchemaVersionIsTwoUntilAReadWriteOpenStoresFour) {
    TempDir dir;
    ASSERT_TRUE(open_ok(dir.str())->close());
    // With the stored version deleted, the read-only open reports 2 and writes nothing; only the
    // read-write open stores 4.
    RawEnv(dir.str()).del("meta_blobs", "schema_version");
    {
        auto ro = LmdbBackend::open_read_only(dir.str());
        ASSERT_TRUE(ro);
        EXPECT_TRUE(state_of(**ro).read_only);
        EXPECT_EQ((*ro)->schema_version().value(), 2u);
    }
    EXPECT_EQ(open_ok(dir.str())->schema_version().value(), 4u);
}

// The stored "next_seq" may lag behind the claims; the larger value wins.
TEST(LmdbEnv, NextSeqRecoveredFromMetaAndLastClaimKey) {
    struct Case {
        std::optional<std::uint64_t> stored;
        std::uint64_t expected;
    };
    // Trace: a claim stored under seq 41 implies 42 is next. When nothing is stored the result is
    // 42, a stored 30 lags so 42 wins, and a stored 50 wins over 42.
    for (const Case& tc : {Case{std::nullopt, 42}, Case{30, 42}, Case{50, 50}}) {
        SCOPED_TRACE(tc.stored ? std::to_string(*tc.stored) : "absent");
        TempDir dir;
        ASSERT_TRUE(open_ok(dir.str())->close());
        {
            RawEnv raw(dir.str());
            // Written straight into the claims table under seq 41, with no index entries, so the
            // key is the only evidence of the claim.
            raw.put("claims", seq_bytes(41), *compress_claim(claim("old", "a", "rel", "b")));
            if (tc.stored) raw.put("meta_blobs", "next_seq", le64(*tc.stored));
        }
        auto b = open_ok(dir.str());
        EXPECT_EQ(state_of(*b).next_seq, tc.expected);
        // The next insert must take the recovered number, which the claim_id_idx entry checked
        // below confirms.
        ASSERT_TRUE(b->insert_claim(claim("new", "a", "rel", "b")).value());
        ASSERT_TRUE(b->close());
        EXPECT_EQ(RawEnv(dir.str()).get("claim_id_idx", "new"), seq_bytes(tc.expected));
    }
}

TEST(LmdbEnv, TombstonedSetLoadedFromOverrides) {
    TempDir dir;
    ASSERT_TRUE(open_ok(dir.str())->close());
    {
        RawEnv raw(dir.str());
        // Only values whose first byte is 2 end up in the tombstoned set, whatever bytes follow;
        // an empty value and a value of 1 do not.
        raw.put("status_overrides", "gone", bytes({2}));
        raw.put("status_overrides", "empty", "");
        raw.put("status_overrides", "archived", bytes({1}));
        raw.put("status_overrides", "gone-too", bytes({2, 9}));
    }
    auto b = open_ok(dir.str());
    EXPECT_EQ(state_of(*b).tombstoned, (std::unordered_set<std::string>{"gone", "gone-too"}));
}

// Shared by the tests that capture warnings; each clears it before setting the sink.
std::vector<std::string> g_warnings;
void capture_sink(log::Level level, std::string_view target, std::string_view message) {
    // Keeps only warnings addressed to the LMDB target and drops every other level and target.
    if (level == log::Level::Warning && target == log::kLmdbTarget) g_warnings.emplace_back(message);
}

TEST(LmdbEnv, DamagedAliasBlobWarnsOpensEmptyAndIsOverwritten) {
    TempDir dir;
    ASSERT_TRUE(open_ok(dir.str())->close());
    // Bytes that the alias decoder rejects, as the warning checked below shows.
    RawEnv(dir.str()).put("meta_blobs", "aliases", bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}));

    g_warnings.clear();
    // The sink is set only around the open, so just the warnings from loading the blobs are
    // captured, and it is reset before anything else logs.
    log::set_sink(capture_sink);
    auto b = open_ok(dir.str());
    log::set_sink(nullptr);
    ASSERT_EQ(g_warnings.size(), 1u);
    EXPECT_TRUE(g_warnings[0].starts_with("Failed to deserialize aliases: ")) << g_warnings[0];
    EXPECT_TRUE(b->aliases().groups.empty());

    // A same_as claim changes the alias groups, so the close writes a new aliases blob over the
    // damaged one.
    ASSERT_TRUE(b->insert_claim(claim("s1", "p", "same_as", "q")).value());
    ASSERT_TRUE(b->close());
    auto blob = RawEnv(dir.str()).get("meta_blobs", "aliases");
    ASSERT_TRUE(blob);
    auto decoded = decode_aliases(*blob);
    ASSERT_TRUE(decoded) << decoded.error().display();
    // The rewritten blob decodes, and p and q resolve to the same group.
    EXPECT_EQ(decoded->find_readonly("p"), decoded->find_readonly("q"));
}

TEST(LmdbEnv, CheckpointWritesOnlyWhenSomethingChanged) {
    TempDir dir;
    auto b = open_ok(dir.str());
    ASSERT_TRUE(b->insert_claim(claim("c1", "a", "rel", "b")).value());
    const auto before = env_info(*b).me_last_txnid;
    // The insert has already committed, so a checkpoint with nothing dirty must not begin a new
    // write transaction, and the last transaction id stays the same.
    ASSERT_TRUE(b->checkpoint());
    EXPECT_EQ(env_info(*b).me_last_txnid, before);

    b->metadata().register_vocabulary("ns", Vocabulary{{"gene"}, {}, {}});
    // Changing the metadata through its reference does not mark it dirty on its own; the explicit
    // mark is what makes the next checkpoint write it.
    b->mark_metadata_changed();
    ASSERT_TRUE(b->checkpoint());
    EXPECT_FALSE(state_of(*b).metadata_dirty);
    ASSERT_TRUE(b->close());

    RawEnv raw(dir.str());
    EXPECT_EQ(raw.get("meta_blobs", "next_seq"), le64(1));
    EXPECT_TRUE(raw.get("meta_blobs", "metadata"));
    // After one claim next_seq is 1, and the aliases blob is never written because no alias
    // changed.
    EXPECT_FALSE(raw.get("meta_blobs", "aliases"));
}

TEST(LmdbEnv, CloseTwiceSucceedsAndUseAfterCloseFaults) {
    TempDir dir;
    auto b = open_ok(dir.str());
    ASSERT_TRUE(b->close());
    // A second close is a no-op that still succeeds.
    ASSERT_TRUE(b->close());
    // Every operation on a closed store throws InternalFault with the guard message instead of
    // returning an error.
    EXPECT_EQ(fault_text([&] { b->insert_claim(claim("c1", "a", "rel", "b")).value(); }), kGuardMessage);
    EXPECT_EQ(fault_text([&] { b->stats().value(); }), kGuardMessage);
    EXPECT_EQ(fault_text([&] { (void)b->compact(); }), kGuardMessage);
    // A compact that faults on the closed guard leaves no temporary directory behind.
    EXPECT_FALSE(fs::exists(dir.path() / "compact_tmp"));
    // A change made after close reaches the flush, which needs the environment.
    b->mark_metadata_changed();
    // This close does not return early; its flush faults with the shorter guard message.
    EXPECT_EQ(fault_text([&] { (void)b->close(); }), kGuardMessageShort);
}

TEST(LmdbEnv, StatsReadTablesAndCounters) {
    TempDir dir;
    auto b = open_ok(dir.str());
    ASSERT_TRUE(b->insert_claim(claim("c1", "a", "rel", "b")).value());
    ASSERT_TRUE(b->insert_claim(claim("c2", "a", "rel", "c")).value());
    StoreStats s = b->stats().value();
    EXPECT_EQ(s.total_claims, 2u);
    EXPECT_EQ(s.entity_count, 0u);
    // The counts are keyed by the type names recorded for the helper's claims, not by the raw
    // predicate "rel".
    EXPECT_EQ(s.predicate_types, (CountMap{{"relation", 2}}));
    EXPECT_EQ(s.source_types, (CountMap{{"paper", 2}}));
    EXPECT_TRUE(s.entity_types.empty());
    // value_or(99) turns an error into a failed comparison rather than a thrown exception.
    EXPECT_EQ(b->reader_check().value_or(99), 0u);
}

// Two stores on one directory share one environment; either may close first
// without waiting for the other, and neither reuses the other's seq numbers.
TEST(LmdbEnv, TwoStoresOnOneDirectoryInOneProcess) {
    for (bool close_first_opened : {true, false}) {
        SCOPED_TRACE(close_first_opened ? "first closes first" : "second closes first");
        TempDir dir;
        auto a = open_ok(dir.str());
        auto b = open_ok(dir.str());
        ASSERT_TRUE(a && b);
        // Inserts alternate between the two stores, single and batched, so each store must take
        // numbers past those the other has used.
        ASSERT_TRUE(a->insert_claim(claim("from-a", "x", "rel", "y")).value());
        ASSERT_TRUE(b->insert_claim(claim("from-b", "x", "rel", "z")).value());
        EXPECT_EQ(b->insert_claims_batch({claim("batch-b", "x", "rel", "w")}).value(), 1u);
        ASSERT_TRUE(a->insert_claim(claim("from-a-2", "y", "rel", "z")).value());

        auto& closer = close_first_opened ? a : b;
        auto& survivor = close_first_opened ? b : a;
        ASSERT_TRUE(closer->close());
        // The survivor still sees all four claims after the other store has closed.
        EXPECT_EQ(survivor->stats().value().total_claims, 4u);
        ASSERT_TRUE(survivor->insert_claim(claim("after-close", "q", "rel", "r")).value());
        survivor.reset();  // dropped without close also releases its share
        // With both stores gone the shared environment is released, so the raw environment below
        // can open the directory.
        closer.reset();

        RawEnv raw(dir.str());
        std::set<std::string> seqs;
        // Each index entry must lead to a stored claim that carries the same id.
        for (auto& [id, seq] : raw.all("claim_id_idx")) {
            seqs.insert(seq);
            auto stored = raw.get("claims", seq);
            ASSERT_TRUE(stored);
            EXPECT_EQ(decompress_claim(*stored)->claim_id, id);
        }
        // Five claims and five distinct seqs means no insert overwrote another.
        EXPECT_EQ(seqs.size(), 5u);
    }
}

TEST(LmdbEnv, SecondOpenWithOtherOptionsIsRefused) {
    TempDir dir;
    auto b = open_ok(dir.str());
    // The read-write store is still open, so a read-only open of the same directory in this
    // process is refused.
    auto ro = LmdbBackend::open_read_only(dir.str());
    ASSERT_FALSE(ro);
    // message() leaves out the "ProvenanceError: " prefix that display() adds.
    EXPECT_EQ(ro.error().message(),
              "open read-only LMDB: " + dir.str() + ": an environment is already opened with different options");
}

// --- several processes -------------------------------------------------------

// Blocking one-byte handshakes between a parent and its forked child.
struct Channel {
    // Index 0 of each pipe is the read end and index 1 the write end.
    int to_child[2];
    int to_parent[2];
    Channel() {
        EXPECT_EQ(pipe(to_child), 0);
        EXPECT_EQ(pipe(to_parent), 0);
    }
    void tell_child(char c = 'x') { EXPECT_EQ(write(to_child[1], &c, 1), 1); }
    // Used in the child, where the result is ignored; the child reports through its exit code
    // instead.
    void tell_parent(char c = 'x') { (void)!write(to_parent[1], &c, 1); }
    char wait_child() {
        char c = 0;
        // Blocks until the child writes one byte or closes its end.
        EXPECT_EQ(read(to_parent[0], &c, 1), 1);
        return c;
    }
    char wait_parent() {
        char c = 0;
        (void)!read(to_child[0], &c, 1);
        return c;
    }
};

int wait_exit(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed by a signal yields 100 plus the signal number, kept apart from the exit codes
    // 10 to 12 the children use.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

std::uintmax_t data_size(const TempDir& dir) { return fs::file_size(dir.path() / "data.mdb"); }

// Claims from two sources, the second purged: the file keeps the pages the
// purge freed. Returns the ids of the claims that remain.
std::vector<std::string> fill_and_purge(LmdbBackend& b) {
    std::vector<Claim> batch;
    std::vector<std::string> kept;
    // Trace: every i with i % 4 nonzero goes to src-gone, which is 3000 claims; i = 0, 4, 8, and
    // so on up to 3996 keep their source, which is 1000 claims.
    for (int i = 0; i < 4000; ++i) {
        // Subjects repeat over 97 entities, so entities are shared by many claims.
        Claim c = claim("c" + std::to_string(i), "s" + std::to_string(i % 97), "rel", "o" + std::to_string(i));
        if (i % 4) c.provenance.source_id = "src-gone";
        else kept.push_back(c.claim_id);
        batch.push_back(std::move(c));
    }
    EXPECT_EQ(b.insert_claims_batch(std::move(batch)).value(), 4000u);
    EXPECT_EQ(b.purge_source("src-gone").value(), 3000u);
    return kept;
}

TEST(LmdbEnv, CompactGivesFreedSpaceBackAndKeepsEveryClaim) {
    TempDir dir;
    auto b = open_ok(dir.str());
    const std::vector<std::string> kept = fill_and_purge(*b);
    const auto before = data_size(dir);
    // compact answers a Result of bool, where true means the file was rewritten.
    auto r = b->compact();
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_TRUE(*r);
    // The purge freed pages, so the rewritten file is smaller.
    EXPECT_LT(data_size(dir), before);
    EXPECT_FALSE(fs::exists(dir.path() / "compact_tmp"));
    // The store goes on working on the new file, and so does a reopen.
    ASSERT_TRUE(b->insert_claim(claim("after", "a", "rel", "b")).value());
    ASSERT_TRUE(b->close());
    // Reopening after close checks that the compacted file is what is found on disk.
    b = open_ok(dir.str());
    EXPECT_EQ(b->count_claims().value(), kept.size() + 1);
    for (const std::string& id : kept) EXPECT_TRUE(b->claim_exists(id).value()) << id;
    EXPECT_TRUE(b->get_claim("after").value());
    // c1 belonged to src-gone, since 1 % 4 is 1, so it must stay gone.
    EXPECT_FALSE(b->claim_exists("c1").value());
}

// While anything else uses the database, compact leaves the file alone,
// answers false and says why in the log; the store keeps working.
TEST(LmdbEnv, CompactLeavesADatabaseInUseAlone) {
    struct Case {
        const char* name;
        const char* why;  // in the warning
    };
    // The environment of another process holds no reader slot: compact finds
    // it only once it has closed its own, and must open its tables again.
    for (const Case& c : {Case{"second store in this process", "another store in this process"},
                          Case{"reader in another process", "has it open"},
                          Case{"environment in another process", "another process has it open"},
                          Case{"read-only store", "read-only"}}) {
        // Each case starts from its own directory, filled and purged, holding 1000 claims.
        SCOPED_TRACE(c.name);
        TempDir dir;
        {
            auto filled = open_ok(dir.str());
            fill_and_purge(*filled);
            ASSERT_TRUE(filled->close());
        }
        const std::string_view name = c.name;
        Channel ch;
        pid_t pid = -1;
        // The child opens its own environment: fork before this process has one.
        if (name.ends_with("another process")) {
            pid = fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                // This child holds the directory through a raw environment only, with no backend
                // and no reader slot.
                if (name.starts_with("environment")) {
                    RawEnv raw(dir.str());
                    ch.tell_parent();
                    // The child stays open until the parent has run compact and checked the
                    // result.
                    ch.wait_parent();
                    // _exit skips the static destructors and exit handlers the child inherited
                    // from the parent's test run.
                    _exit(0);
                }
                auto ro = LmdbBackend::open_read_only(dir.str());
                ch.tell_parent();
                ch.wait_parent();
                // Exit code 10 means the child's read-only open failed.
                _exit(ro ? 0 : 10);
            }
            // The parent opens only once the child has the database open.
            ch.wait_child();
        }
        auto b = name.starts_with("read-only") ? std::move(*LmdbBackend::open_read_only(dir.str())) : open_ok(dir.str());
        std::unique_ptr<LmdbBackend> other;
        // Only the "second store" case adds another store in this process.
        if (name.starts_with("second")) other = open_ok(dir.str());
        const auto before = data_size(dir);
        g_warnings.clear();
        log::set_sink(capture_sink);
        auto r = b->compact();
        log::set_sink(nullptr);
        ASSERT_TRUE(r) << r.error().display();
        // A database in use is not compacted: the answer is false, and the file size and claim
        // count stay as they were.
        EXPECT_FALSE(*r);
        EXPECT_EQ(data_size(dir), before);
        EXPECT_FALSE(fs::exists(dir.path() / "compact_tmp"));
        ASSERT_EQ(g_warnings.size(), 1u);
        EXPECT_NE(g_warnings[0].find(c.why), std::string::npos) << g_warnings[0];
        EXPECT_EQ(b->count_claims().value(), 1000u);
        if (pid > 0) {
            // Releases the child, whose exit code must be 0.
            ch.tell_child();
            EXPECT_EQ(wait_exit(pid), 0);
        }
    }
}

TEST(LmdbEnv, ReadOnlyProcessSeesCommitsOfWriterProcess) {
    TempDir dir;
    ASSERT_TRUE(open_ok(dir.str())->close());
    Channel ch;
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int code = 0;
        {
            auto ro = LmdbBackend::open_read_only(dir.str());
            // Exit codes 10, 11 and 12 each name the step in the child that failed.
            if (!ro) _exit(10);
            // The child reads only after each commit the parent makes, so it must see exactly one
            // claim and then exactly two.
            ch.wait_parent();
            if ((*ro)->stats().value().total_claims != 1) code = 11;
            ch.tell_parent();
            ch.wait_parent();
            if ((*ro)->stats().value().total_claims != 2) code = 12;
        }
        _exit(code);
    }
    auto w = open_ok(dir.str());
    ASSERT_TRUE(w->insert_claim(claim("c1", "a", "rel", "b")).value());
    // The second insert waits until the child has read once, so the child's first read cannot see
    // both claims.
    ch.tell_child();
    ch.wait_child();
    ASSERT_TRUE(w->insert_claim(claim("c2", "a", "rel", "c")).value());
    ch.tell_child();
    EXPECT_EQ(wait_exit(pid), 0);
}

// Writers in two processes take turns; each keeps its own in-memory next_seq,
// yet no claim may overwrite another.
TEST(LmdbEnv, TwoWriterProcessesNeverShareASequenceNumber) {
    TempDir dir;
    ASSERT_TRUE(open_ok(dir.str())->close());
    constexpr int kRounds = 20;
    Channel ch;
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int code = 0;
        {
            auto w = LmdbBackend::open(dir.str());
            if (!w) _exit(10);
            for (int i = 0; i < kRounds; ++i) {
                // Each round the child waits until the parent has inserted, so writes from the two
                // processes strictly alternate.
                ch.wait_parent();
                // Odd rounds use the batch insert and even rounds the single insert, so both paths
                // must pick up numbers the parent has committed since the child's last write.
                bool ok = i % 2 ? (*w)->insert_claims_batch({claim("child-" + std::to_string(i), "c", "rel", "d")}).value() == 1
                                : (*w)->insert_claim(claim("child-" + std::to_string(i), "c", "rel", "d")).value();
                if (!ok) code = 11;
                ch.tell_parent();
            }
            if (!(*w)->close()) code = 12;
        }
        _exit(code);
    }
    auto w = open_ok(dir.str());
    for (int i = 0; i < kRounds; ++i) {
        ASSERT_TRUE(w->insert_claim(claim("parent-" + std::to_string(i), "p", "rel", "q")).value());
        ch.tell_child();
        ch.wait_child();
    }
    EXPECT_EQ(wait_exit(pid), 0);
    ASSERT_TRUE(w->close());
    // The backend is dropped before the raw environment opens the directory.
    w.reset();

    RawEnv raw(dir.str());
    auto ids = raw.all("claim_id_idx");
    // Trace: 20 rounds from each process give 40 ids and 40 stored claims. With no seq shared,
    // both tables hold 40 entries, and each id maps to its own claim.
    ASSERT_EQ(ids.size(), 2u * kRounds);
    EXPECT_EQ(raw.all("claims").size(), 2u * kRounds);
    for (auto& [id, seq] : ids) EXPECT_EQ(decompress_claim(*raw.get("claims", seq))->claim_id, id);
}

}  // namespace
}  // namespace veltor::lmdb
