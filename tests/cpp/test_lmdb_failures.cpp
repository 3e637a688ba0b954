// Failures of the storage reach the caller as errors, never as an empty or
// short answer: a read whose transaction cannot begin, entries that do not
// decode (left out, with one warning per call), and writes that would need a
// sequence number past the largest one; a failed write says whether the
// disk is full.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/log.h"
#include "lmdb_raw.h"
#include "store/lmdb/failure.h"
#include "store/lmdb/format.h"
#include "store/lmdb/keys.h"
#include "store/lmdb/lmdb_backend.h"
#include "store/lmdb/txn.h"

namespace veltor::lmdb {
namespace {

using namespace rawtest;

std::unique_ptr<LmdbBackend> open_ok(const std::string& dir) {
    auto b = LmdbBackend::open(dir);
    EXPECT_TRUE(b.has_value()) << b.error().display();
    return b ? std::move(*b) : nullptr;
}

template <class R>
std::string error_text(const R& r) {
    return r ? "<no error>" : r.error().message();
}

std::vector<std::string> g_warnings;
void capture(log::Level level, std::string_view, std::string_view message) {
    if (level == log::Level::Warning) g_warnings.emplace_back(message);
}

// LMDB gives a thread one read transaction at a time: while the test holds
// one, every read the store begins on this thread fails to begin.
TEST(LmdbFailures, ReadThatCannotBeginIsAnErrorNotAnEmptyAnswer) {
    TempDir dir;
    auto b = open_ok(dir.str());
    ASSERT_TRUE(b->insert_claim(claim("c1", "a", "rel", "b")).value());
    b->upsert_entity("a", "gene", "A", std::nullopt, 1).value();

    auto held = Txn::begin(b->guard(), false, "begin_read");
    ASSERT_TRUE(held);
    const std::vector<std::pair<const char*, std::function<std::string()>>> reads = {
        {"count_claims", [&] { return error_text(b->count_claims()); }},
        {"get_claim", [&] { return error_text(b->get_claim("c1")); }},
        {"claim_exists", [&] { return error_text(b->claim_exists("c1")); }},
        {"claims_for", [&] { return error_text(b->claims_for("a", std::nullopt, std::nullopt, 0.0, 0)); }},
        {"claims_batch", [&] { return error_text(b->claims_batch(0, UINT64_MAX, 0)); }},
        {"end_position", [&] { return error_text(b->end_position()); }},
        {"get_entity", [&] { return error_text(b->get_entity("a")); }},
        {"neighbors", [&] { return error_text(b->neighbors("a")); }},
        {"stats", [&] { return error_text(b->stats()); }},
        {"schema_version", [&] { return error_text(b->schema_version()); }},
        {"update_claim_status", [&] { return error_text(b->update_claim_status("c1", ClaimStatus::Archived)); }},
    };
    const std::string expected = "begin_read: " + dir.str() + ": " + mdb_strerror(MDB_BAD_RSLOT);
    for (const auto& [name, run] : reads) {
        SCOPED_TRACE(name);
        EXPECT_EQ(run(), expected);
    }
    held->abort();
    EXPECT_EQ(b->count_claims().value(), 1u);
    EXPECT_TRUE(b->get_claim("c1").value().has_value());
}

TEST(LmdbFailures, UndecodableEntriesAreLeftOutWithOneWarningPerCall) {
    TempDir dir;
    {
        auto b = open_ok(dir.str());
        for (const char* id : {"c0", "c1", "c2"}) ASSERT_TRUE(b->insert_claim(claim(id, "a", "rel", "b")).value());
        ASSERT_TRUE(b->close());
    }
    {
        RawEnv raw(dir.str());
        raw.put("claims", seq_bytes(0), bytes({0x01, 0xFF, 0xFF}));
        raw.put("claims", seq_bytes(2), "not a claim");
    }
    auto b = open_ok(dir.str());
    g_warnings.clear();
    log::set_sink(capture);
    auto by_entity = b->claims_for("a", std::nullopt, std::nullopt, 0.0, 0);
    auto walked = b->bfs_claims("a", 1);
    auto everything = b->all_claims(0, 0);
    log::set_sink(nullptr);
    ASSERT_TRUE(by_entity && walked && everything);
    ASSERT_EQ(by_entity->size(), 1u);
    EXPECT_EQ((*by_entity)[0].claim_id, "c1");
    ASSERT_EQ(walked->size(), 1u);
    EXPECT_EQ((*walked)[0].claim.claim_id, "c1");
    EXPECT_EQ(everything->size(), 1u);
    EXPECT_EQ(g_warnings, (std::vector<std::string>{"claims_for: skipped 2 stored entries that could not be decoded",
                                                    "bfs_claims: skipped 2 stored entries that could not be decoded",
                                                    "all_claims: skipped 2 stored entries that could not be decoded"}));

    // The batched scan warns once per batch, and its positions step over
    // the entries it skipped.
    g_warnings.clear();
    log::set_sink(capture);
    auto scanned = b->claims_batch(0, UINT64_MAX, 0);
    log::set_sink(nullptr);
    ASSERT_TRUE(scanned);
    ASSERT_EQ(scanned->claims.size(), 1u);
    EXPECT_EQ(scanned->claims[0].claim_id, "c1");
    EXPECT_EQ(scanned->positions, (std::vector<std::uint64_t>{1}));
    EXPECT_EQ(scanned->next, 3u);
    EXPECT_EQ(g_warnings, (std::vector<std::string>{"iter_claims: skipped 2 stored entries that could not be decoded"}));

    // A single fetch answers "not found" for an entry it cannot decode, and
    // says so; a good entry and an absent id read as usual, without a word.
    g_warnings.clear();
    log::set_sink(capture);
    auto broken = b->get_claim("c0");
    auto good = b->get_claim("c1");
    auto absent = b->get_claim("c9");
    log::set_sink(nullptr);
    ASSERT_TRUE(broken && good && absent);
    EXPECT_FALSE(broken->has_value());
    ASSERT_TRUE(good->has_value());
    EXPECT_EQ((*good)->claim_id, "c1");
    EXPECT_EQ((*good)->subject.id, "a");
    EXPECT_FALSE(absent->has_value());
    EXPECT_EQ(g_warnings, (std::vector<std::string>{"get_claim: skipped 1 stored entry that could not be decoded"}));
}

// A damaged or crafted database whose numbers have run out: every write that
// needs a number refuses, and no stored claim is ever written over.
TEST(LmdbFailures, SequenceNumbersNeverWrapOntoStoredClaims) {
    struct Case {
        const char* name;
        std::function<void(RawEnv&)> craft;
        int numbers_left;
    };
    const std::vector<Case> cases = {
        {"stored next_seq near the end", [](RawEnv& raw) { raw.put("meta_blobs", "next_seq", le64(UINT64_MAX - 2)); },
         2},
        {"a claim under the largest number",
         [](RawEnv& raw) { raw.put("claims", seq_bytes(UINT64_MAX), *compress_claim(claim("last", "l", "rel", "m"))); },
         0},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        TempDir dir;
        {
            auto b = open_ok(dir.str());
            ASSERT_EQ(b->insert_claims_batch({claim("old0", "a", "rel", "b"), claim("old1", "c", "rel", "d")}).value(),
                      2u);
            ASSERT_TRUE(b->close());
        }
        {
            RawEnv raw(dir.str());
            tc.craft(raw);
        }
        auto b = open_ok(dir.str());
        const std::uint64_t before = b->count_claims().value();
        const std::string refusal = "next_seq: " + dir.str() + ": no sequence number left for another claim";
        // A batch that needs one number more than are left stores nothing of its chunk.
        std::vector<Claim> batch;
        for (int i = 0; i <= tc.numbers_left; ++i) batch.push_back(claim("new" + std::to_string(i), "x", "rel", "y"));
        auto stored = b->insert_claims_batch(batch);
        ASSERT_FALSE(stored);
        EXPECT_TRUE(stored.error().message().starts_with(refusal)) << stored.error().message();
        EXPECT_TRUE(stored.error().message().ends_with("; 0 claims were committed before the failing chunk"));
        EXPECT_EQ(b->count_claims().value(), before);
        // Single inserts take the numbers that are left, then refuse.
        for (int i = 0; i < tc.numbers_left; ++i) ASSERT_TRUE(b->insert_claim(batch[i]).value());
        auto refused = b->insert_claim(batch.back());
        ASSERT_FALSE(refused);
        EXPECT_TRUE(refused.error().message().starts_with(refusal)) << refused.error().message();

        for (const char* id : {"old0", "old1"}) {
            auto old = b->get_claim(id).value();
            ASSERT_TRUE(old.has_value());
            EXPECT_EQ(old->claim_id, id);
        }
        EXPECT_EQ(b->count_claims().value(), before + tc.numbers_left);
    }
}

// Chunks before the failing one stay committed, and the error says how many
// claims they held.
TEST(LmdbFailures, BatchThatFailsInItsSecondChunkSaysWhatWasCommitted) {
    TempDir dir;
    ASSERT_TRUE(open_ok(dir.str())->close());
    constexpr std::uint64_t kChunk = 100'000;
    RawEnv(dir.str()).put("meta_blobs", "next_seq", le64(UINT64_MAX - kChunk - 1));
    auto b = open_ok(dir.str());
    b->set_bulk_load_mode(true);
    std::vector<Claim> claims;
    for (std::uint64_t i = 0; i < kChunk + 2; ++i) claims.push_back(claim("c" + std::to_string(i), "s", "rel", "o"));
    auto stored = b->insert_claims_batch(std::move(claims));
    ASSERT_FALSE(stored);
    EXPECT_TRUE(stored.error().message().ends_with("; 100000 claims were committed before the failing chunk"))
        << stored.error().message();
    EXPECT_EQ(b->count_claims().value(), kChunk);
    EXPECT_TRUE(b->claim_exists("c99999").value());
    EXPECT_FALSE(b->claim_exists("c100000").value());
}

// LMDB reports a write the file system cut short as a bare I/O error: the
// free space left tells a full disk from a failing device, and the system's
// own text stays in the message either way.
TEST(LmdbFailures, WriteFailureIsCalledDiskFullOnlyWhenTheFileSystemIsFull) {
    constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
    const struct {
        int rc;
        std::optional<std::uint64_t> available;
        const char* says;  // the meaning added to the system's text, or "" for none
        FailureKind failure;
    } cases[] = {
        {EIO, 0, "disk full: its file system has 0 bytes left", FailureKind::DiskFull},
        {EIO, kNearlyFullBytes - 1, "disk full", FailureKind::DiskFull},
        {EIO, kNearlyFullBytes, "", FailureKind::Io},
        {EIO, 10 * kGiB, "", FailureKind::Io},
        {EIO, std::nullopt, "", FailureKind::Io},
        {ENOSPC, 0, "disk full: its file system has 0 bytes left", FailureKind::DiskFull},
        {ENOSPC, 10 * kGiB, "disk full", FailureKind::DiskFull},  // the system says so: a quota or the inodes
        {MDB_MAP_FULL, 0, "map full", FailureKind::MapFull},
    };
    for (const auto& c : cases) {
        const std::string text = describe_failure(c.rc, c.available);
        SCOPED_TRACE(text);
        EXPECT_EQ(failure_of(c.rc, c.available), c.failure);
        EXPECT_TRUE(text.starts_with(mdb_strerror(c.rc)));
        if (*c.says == '\0') {
            EXPECT_EQ(text, mdb_strerror(c.rc));
        } else {
            EXPECT_NE(text.find(c.says), std::string::npos);
        }
        EXPECT_EQ(text.find("disk full") != std::string::npos, std::string_view(c.says).starts_with("disk full"));
    }
}

// An open that fails is worded as the database being held by another user
// for the codes whose text speaks of a lock or of being busy, decided by the
// code: the same wording as a search of the text would give, for every
// system and LMDB code.
TEST(LmdbFailures, HeldElsewhereIsToldByTheCodeAsTheTextWouldTellIt) {
    auto text_says_held = [](const std::string& t) {
        return t.find("lock") != std::string::npos || t.find("busy") != std::string::npos ||
               t.find("Resource temporarily unavailable") != std::string::npos;
    };
    std::vector<int> codes;
    for (int rc = 1; rc < 200; ++rc) codes.push_back(rc);
    for (int rc = MDB_KEYEXIST; rc <= MDB_LAST_ERRCODE; ++rc) codes.push_back(rc);
    for (int rc : codes) {
        const std::string text = describe_failure(rc);
        SCOPED_TRACE(text);
        EXPECT_EQ(held_elsewhere(rc), text_says_held(text));
        if (held_elsewhere(rc) && rc != ENOTBLK) {
            EXPECT_EQ(failure_of(rc), FailureKind::Busy);
        }
    }
}

// A failure located at a database carries its path and errno beside its
// unchanged text.
TEST(LmdbFailures, LocatedFailureCarriesPathErrnoAndMeaning) {
    const VeltorError e = located_error("commit", "/nowhere/db", ENOSPC);
    EXPECT_EQ(e.display(), "ProvenanceError: commit: /nowhere/db: " + describe_failure(ENOSPC));
    EXPECT_EQ(e.failure(), FailureKind::DiskFull);
    EXPECT_EQ(e.sys_errno(), ENOSPC);
    EXPECT_EQ(e.path(), "/nowhere/db");
    const VeltorError m = lmdb_err("put", MDB_MAP_FULL);
    EXPECT_EQ(m.failure(), FailureKind::MapFull);
    EXPECT_EQ(m.sys_errno(), 0);
    EXPECT_EQ(m.path(), "");
}

}  // namespace
}  // namespace veltor::lmdb
