// The claim write path, checked against the raw tables: every entry and
// counter a claim writes, the withdrawal of failed claims from a batch,
// duplicates, bulk-load mode, alias predicates and status updates.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "lmdb_raw.h"
#include "store/lmdb/format.h"
#include "store/lmdb/keys.h"
#include "store/lmdb/lmdb_backend.h"
#include "store/lmdb/write_path.h"

namespace veltor::lmdb {
namespace {

using namespace rawtest;
using Dump = std::map<std::string, Entries>;

// Records an open failure as a test failure and returns nullptr. Callers dereference the result
// without checking it.
std::unique_ptr<LmdbBackend> open_ok(const std::string& dir) {
    auto b = LmdbBackend::open(dir);
    EXPECT_TRUE(b.has_value()) << b.error().display();
    return b ? std::move(*b) : nullptr;
}

// Closes the store and reads every table back.
Dump close_and_dump(std::unique_ptr<LmdbBackend>& b, const TempDir& dir) {
    // Closing before `RawEnv` opens the directory makes sure every committed table is read back
    // from disk, not from the backend's open environment.
    EXPECT_TRUE(b->close());
    b.reset();
    return RawEnv(dir.str()).dump();
}

// Counters are 8-byte values in the same layout as `be64`. A count of 1 appears below as seven
// zero bytes followed by 1.
std::string count_bytes(std::uint64_t n) { return be64(n); }

// The three write routes. Tests run the same claims through several of them and expect identical
// tables.
enum class Via { Single, Batch, CarefulChunk };

// Inserts through one of the three write routes; returns how many were stored.
std::uint64_t insert_via(LmdbBackend& b, Via via, std::vector<Claim> claims,
                         std::vector<std::string>* failures = nullptr) {
    // Single adds up each insert's stored flag, Batch returns the stored count, and CarefulChunk
    // passes each failed claim's display text to `failures` and counts the written indexes.
    switch (via) {
        case Via::Single: {
            std::uint64_t n = 0;
            for (auto& c : claims) n += b.insert_claim(std::move(c)).value();
            return n;
        }
        case Via::Batch:
            return b.insert_claims_batch(std::move(claims)).value();
        case Via::CarefulChunk: {
            auto r = write_claim_chunk(
                b, claims,
                [&](const VeltorError& e) {
                    if (failures) failures->push_back(e.display());
                },
                ChunkMode::Careful);
            EXPECT_TRUE(r.has_value());
            return r ? r->written.size() : 0;
        }
    }
    return 0;
}

// Fills every optional field so each claim index gets an entry. The timestamp -1 checks how a
// negative time is encoded.
Claim full_claim() {
    Claim c = claim("c1", "s", "causes", "o");
    c.content_id = "k1";
    c.predicate.predicate_type = "causal";
    c.provenance.source_id = "src";
    c.provenance.project = "proj";
    c.namespace_ = "ns";
    c.timestamp = -1;
    return c;
}

class OneClaim : public ::testing::TestWithParam<Via> {};

// The whole database after one claim must equal this table-by-table map, with nothing extra.
TEST_P(OneClaim, WritesExactlyTheseEntries) {
    TempDir dir;
    auto b = open_ok(dir.str());
    const Claim c = full_claim();
    ASSERT_EQ(insert_via(*b, GetParam(), {c}), 1u);
    Dump d = close_and_dump(b, dir);

    // The claim's sequence number 0, used as the value in every per-claim index.
    const std::string s0 = seq_bytes(0);
    const std::string half = bytes({1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xE0, 0x3F});  // count 1, sum 0.5
    // Both endpoints are indexed and adjacency goes both ways. `causal_adj` is keyed by subject,
    // \x1F and predicate because "causes" is causal. The timestamp -1 is stored as eight 0xFF
    // bytes. Tables this claim does not touch exist but are empty, and `meta_blobs` holds only the
    // schema version.
    Dump expected = {
        {"claims", {{s0, *compress_claim(c)}}},
        {"claim_id_idx", {{"c1", s0}}},
        {"content_id_idx", {{"k1", s0}}},
        {"entity_claims_idx", {{"o", s0}, {"s", s0}}},
        {"adjacency_idx", {{"o", "s"}, {"s", "o"}}},
        {"causal_adj", {{"s\x1F" "causes", "o"}}},
        {"timestamp_idx", {{bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), s0}}},
        {"source_idx", {{"src", s0}}},
        {"predicate_idx", {{"causes", s0}}},
        {"namespace_idx", {{"ns", s0}}},
        {"project_idx", {{"proj", s0}}},
        {"pred_type_counts", {{"causal", bytes({0, 0, 0, 0, 0, 0, 0, 1})}}},
        {"pred_id_counts", {{"causes", count_bytes(1)}}},
        {"src_type_counts", {{"paper", count_bytes(1)}}},
        {"claim_summaries", {{s0, encode_summary(summary_of(c))}}},
        {"entity_pred_counts", {{"o\x1F" "causes", count_bytes(1)}, {"s\x1F" "causes", count_bytes(1)}}},
        {"entity_src_counts", {{"o\x1Fsrc", half}, {"s\x1Fsrc", half}}},
        {"pred_pair_counts", {{"causes\x1Fs\x1Fo", half}}},
        {"meta_blobs", {{"schema_version", bytes({4, 0, 0, 0})}}},
        {"entities", {}},
        {"entity_type_idx", {}},
        {"text_idx", {}},
        {"status_overrides", {}},
        {"entity_type_counts", {}},
    };
    EXPECT_EQ(d, expected);
    // The stored value decompresses back to a claim equal to the input.
    EXPECT_EQ(decompress_claim(d["claims"][0].second).value(), c);
}

// Every route must produce this exact dump.
INSTANTIATE_TEST_SUITE_P(Routes, OneClaim, ::testing::Values(Via::Single, Via::Batch, Via::CarefulChunk));

// Increments read what earlier claims (or earlier transactions) stored.
TEST(LmdbWrites, CountersAccumulateOverClaimsAndTransactions) {
    using Plan = std::vector<std::vector<int>>;  // claim indexes per call; one call = one batch
    // The same three claims are split across batches in three ways. Counter totals must match
    // every time, which only holds if each increment reads what earlier claims stored, whether in
    // the same transaction or in an earlier one.
    for (const Plan& plan : {Plan{{0}, {1}, {2}}, Plan{{0, 1, 2}}, Plan{{0}, {1, 2}}}) {
        TempDir dir;
        auto b = open_ok(dir.str());
        std::vector<Claim> claims = {claim("x1", "a", "rel", "b", 0.5), claim("x2", "a", "rel", "c", 0.25),
                                     claim("x3", "d", "rel", "e", 0.125)};
        claims[0].timestamp = 1;
        claims[1].timestamp = -1;
        for (const auto& call : plan) {
            std::vector<Claim> batch;
            for (int i : call) batch.push_back(claims[i]);
            ASSERT_EQ(b->insert_claims_batch(batch).value(), call.size());
        }
        Dump d = close_and_dump(b, dir);
        EXPECT_EQ(d["pred_type_counts"], (Entries{{"relation", bytes({0, 0, 0, 0, 0, 0, 0, 3})}}));
        const auto a_src = std::find_if(d["entity_src_counts"].begin(), d["entity_src_counts"].end(),
                                        [](auto& e) { return e.first == "a\x1Fsrc-1"; });
        ASSERT_NE(a_src, d["entity_src_counts"].end());
        // "a" is the subject of x1 and x2, so its source counter holds count 2 and the sum 0.5 +
        // 0.25 = 0.75.
        EXPECT_EQ(a_src->second, bytes({2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xE8, 0x3F}));  // 2, 0.75
        // The keys sort as 0 (x3), then 1 (x1), then -1 (x2): because -1 is stored as all 0xFF
        // bytes, it sorts after the positive times.
        EXPECT_EQ(d["timestamp_idx"],
                  (Entries{{bytes({0, 0, 0, 0, 0, 0, 0, 0}), seq_bytes(2)},
                           {bytes({0, 0, 0, 0, 0, 0, 0, 1}), seq_bytes(0)},
                           {bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), seq_bytes(1)}}));
    }
}

TEST(LmdbWrites, SelfReferenceLongObjectAndPredicateCase) {
    TempDir dir;
    auto b = open_ok(dir.str());
    std::string euros;
    // The 600-byte object is too long for some keys, and its 3-byte characters test where
    // truncation cuts.
    for (int i = 0; i < 200; ++i) euros += "\xE2\x82\xAC";  // 600 bytes, 3-byte characters
    ASSERT_EQ(b->insert_claims_batch({claim("self", "x", "causes", "x"), claim("long", "s", "causes", euros),
                                      claim("caps", "m", "Causes", "n")}).value(),
              3u);
    Dump d = close_and_dump(b, dir);

    // The self-reference x to x gives one entity entry for x, not two. The 600-byte object has no
    // entity entry at all.
    EXPECT_EQ(d["entity_claims_idx"], (Entries{{"m", seq_bytes(2)}, {"n", seq_bytes(2)}, {"s", seq_bytes(1)},
                                               {"x", seq_bytes(0)}}));
    // Neither the self-loop nor the claim with the long object leaves an adjacency entry.
    EXPECT_EQ(d["adjacency_idx"], (Entries{{"m", "n"}, {"n", "m"}}));
    // The uppercase "Causes" is not a causal predicate, so only the self-loop enters `causal_adj`.
    EXPECT_EQ(d["causal_adj"], (Entries{{"x\x1F" "causes", "x"}}));

    // Counter keys keep whole characters: 489 bytes is 163 full euro signs, and 468 bytes is 156.
    const std::string cut490 = euros.substr(0, 489), cut470 = euros.substr(0, 468);
    EXPECT_EQ(d["entity_pred_counts"],
              (Entries{{"m\x1F" "Causes", count_bytes(1)}, {"n\x1F" "Causes", count_bytes(1)},
                       {"s\x1F" "causes", count_bytes(1)}, {"x\x1F" "causes", count_bytes(1)},
                       {cut490 + "\x1F" "causes", count_bytes(1)}}));
    // Five source counters: m, n, s, x and the truncated object. The object's key sorts last
    // because its first byte, 0xE2, is above every ASCII byte.
    const auto& src = d["entity_src_counts"];
    EXPECT_EQ(src.size(), 5u);
    EXPECT_EQ(src.back().first, cut470 + "\x1Fsrc-1");
    std::vector<std::string> pairs;
    // The pair key is predicate, subject and object joined by \x1F. Its object part is cut at the
    // same 489 bytes as the entity key.
    for (auto& [k, v] : d["pred_pair_counts"]) pairs.push_back(k);
    EXPECT_EQ(pairs, (std::vector<std::string>{"Causes\x1Fm\x1Fn", "causes\x1Fs\x1F" + euros.substr(0, 489),
                                               "causes\x1Fx\x1Fx"}));
}

// A claim that fails inside a batch leaves no entry at all: the database
// equals one into which the failing claim was never offered.
TEST(LmdbWrites, FailedClaimInBatchLeavesNothingBehind) {
    // `spoil` damages the one bad claim, `message` is the expected error text, and the optional
    // `seed` writes raw entries into the database before the backend reopens it.
    struct Case {
        const char* name;
        std::function<void(Claim&)> spoil;
        std::string message;
        std::function<void(RawEnv&)> seed;
    };
    const std::string bad_size = "MDB_BAD_VALSIZE: Unsupported size of key/DB name/data, or wrong DUPFIXED size";
    // Each case fails at a different step. Empty or 600-byte keys fail at an index put. A 510-byte
    // subject fits the index but makes a counter key over 511 bytes. A seeded 1-byte counter fails
    // when it is read.
    const std::vector<Case> cases = {
        {"empty source id", [](Claim& c) { c.provenance.source_id.clear(); }, "put source_idx: " + bad_size, {}},
        {"subject over 511 bytes", [](Claim& c) { c.subject.id = std::string(600, 's'); },
         "put entity_claims_idx: " + bad_size, {}},
        {"empty object id", [](Claim& c) { c.object.id.clear(); }, "put entity_claims_idx: " + bad_size, {}},
        {"counter key over 511 bytes", [](Claim& c) { c.subject.id = std::string(510, 's'); },
         "put counter: " + bad_size, {}},
        {"short stored counter", [](Claim& c) { c.predicate.predicate_type = "short"; },
         "get counter: counter value shorter than 8 bytes",
         [](RawEnv& raw) { raw.put("pred_type_counts", "short", bytes({1})); }},
    };
    for (const Case& tc : cases) {
        for (Via via : {Via::Batch, Via::CarefulChunk}) {
            SCOPED_TRACE(std::string(tc.name) + (via == Via::Batch ? " / batch" : " / careful"));
            Claim bad = claim("bad", "bad-subject", "causes", "bad-object", 0.75);
            bad.content_id = "bad-content";
            tc.spoil(bad);
            const std::vector<Claim> good = {claim("a", "p", "causes", "q"), claim("c", "p", "rel", "r")};

            Dump d_with, d_without;
            // The store is created and closed once so the tables exist before `seed` writes to
            // them through `RawEnv`. It is then reopened for the write under test.
            auto run = [&](bool with_bad, std::string* err, std::vector<std::string>* failures) {
                TempDir dir;
                ASSERT_TRUE(open_ok(dir.str())->close());
                if (tc.seed) {
                    RawEnv raw(dir.str());
                    tc.seed(raw);
                }
                auto b = open_ok(dir.str());
                std::vector<Claim> claims = good;
                // The bad claim goes between the two good ones, so one good claim is written
                // before it fails and one after.
                if (with_bad) claims.insert(claims.begin() + 1, bad);
                // The batch route reports failures only on stderr, so stderr is captured for the
                // run that includes the bad claim.
                if (err) ::testing::internal::CaptureStderr();
                EXPECT_EQ(insert_via(*b, via, claims, failures), 2u);
                if (err) *err = ::testing::internal::GetCapturedStderr();
                Dump d = close_and_dump(b, dir);
                if (with_bad) {
                    d_with = d;
                } else {
                    d_without = d;
                }
            };
            std::string err;
            std::vector<std::string> failures;
            run(true, &err, &failures);
            run(false, nullptr, nullptr);
            // Equal dumps mean the failed claim left no index entry and no counter change, and
            // used up no sequence number, since later claims keep the same keys.
            EXPECT_EQ(d_with, d_without);
            if (via == Via::Batch)
                EXPECT_EQ(err, "[veltor-store] write_claim failed: ProvenanceError: " + tc.message + "\n");
            else
                EXPECT_EQ(failures, (std::vector<std::string>{"ProvenanceError: " + tc.message}));
        }
    }
}

// The two chunk strategies must be indistinguishable on disk, on an empty
// database and on one that already holds some of the chunk's claim ids and
// its counters, one of those too short to read (a confidence counter, which
// then starts afresh).
TEST(LmdbWrites, FastAndCarefulChunksStoreTheSameBytes) {
    // The 60 ids repeat every 50, so i 50–59 are duplicates of i 0–9. Empty sources occur at i 5,
    // 22, 39 and 56, but i 56 ("id6") is already skipped as a duplicate. Long subjects occur at i
    // 7, 26 and 45.
    std::vector<Claim> claims;
    for (int i = 0; i < 60; ++i) {
        Claim c = claim("id" + std::to_string(i % 50), "e" + std::to_string(i % 7),
                        i % 3 ? "causes" : "rel", "e" + std::to_string(i % 11), 0.1 * (i % 9));
        c.content_id = "content" + std::to_string(i % 13);
        c.namespace_ = i % 4 ? "" : "ns";
        c.timestamp = i - 30;
        if (i % 17 == 5) c.provenance.source_id.clear();
        // A 505-byte subject plus \x1F plus "causes" makes a 512-byte counter key, so i 7 and 26
        // fail. With "rel" the key is 509 bytes, so i 45 is stored.
        if (i % 19 == 7) c.subject.id = std::string(505, 'z');  // fits the index, not the counter key
        claims.push_back(c);
    }
    std::vector<Claim> earlier;
    // Ten of the chunk's ids (id0, id2, …, id18) with a different confidence. In the seeded run,
    // the chunk must skip these ids as already stored.
    for (int i = 0; i < 20; i += 2) {
        Claim c = claims[i];
        c.confidence = 0.3;
        earlier.push_back(c);
    }
    for (bool seeded : {false, true}) {
        SCOPED_TRACE(seeded ? "over stored claims" : "empty");
        std::vector<Dump> dumps;
        std::vector<std::vector<std::string>> failures(2);
        std::vector<std::vector<std::size_t>> written;
        for (ChunkMode mode : {ChunkMode::Fast, ChunkMode::Careful}) {
            TempDir dir;
            if (seeded) {
                auto b = open_ok(dir.str());
                ASSERT_EQ(b->insert_claims_batch(earlier).value(), earlier.size());
                ASSERT_TRUE(b->close());
                // A 3-byte value in a confidence counter that the chunk also updates. Both modes
                // must discard it and write a fresh 16-byte value.
                RawEnv(dir.str()).put("entity_src_counts", "e1\x1Fsrc-1", bytes({1, 2, 3}));
            }
            auto b = open_ok(dir.str());
            // `written.size()` is 0 during the Fast run and 1 during the Careful run, so each mode
            // collects its failures into its own slot.
            auto& f = failures[written.size()];
            auto r = write_claim_chunk(*b, claims, [&](const VeltorError& e) { f.push_back(e.display()); }, mode);
            ASSERT_TRUE(r);
            written.push_back(r->written);
            // The next sequence number equals the claims actually stored, so failed and skipped
            // claims consume none.
            EXPECT_EQ(state_of(*b).next_seq, r->written.size() + (seeded ? earlier.size() : 0));
            dumps.push_back(close_and_dump(b, dir));
        }
        EXPECT_EQ(dumps[0], dumps[1]);
        EXPECT_EQ(written[0], written[1]);
        EXPECT_EQ(failures[0], failures[1]);
        if (!seeded) {
            // Three empty sources and two 512-byte subject/predicate keys; the "rel"
            // claim with the long subject fits every key exactly and is stored.
            EXPECT_EQ(failures[0].size(), 5u);
        } else {
            // No index reported as written points at an id that was stored beforehand.
            for (std::size_t i : written[0])
                for (const Claim& e : earlier) EXPECT_NE(claims[i].claim_id, e.claim_id) << i;
            const Entries& counts = dumps[0].at("entity_src_counts");
            auto at = std::find_if(counts.begin(), counts.end(), [](const auto& kv) { return kv.first == "e1\x1Fsrc-1"; });
            ASSERT_NE(at, counts.end());
            EXPECT_EQ(at->second.size(), 16u);  // made afresh, readable again
        }
    }
}

// Refused with what does not fit, never reported as "already stored".
TEST(LmdbWrites, FailedSingleInsertStoresNothing) {
    // A single insert is validated before anything is written, and its error differs from the
    // ProvenanceError the batch routes report for the same empty source.
    TempDir dir;
    auto b = open_ok(dir.str());
    Claim c = claim("c1", "a", "rel", "b");
    c.provenance.source_id.clear();
    auto inserted = b->insert_claim(c);
    ASSERT_FALSE(inserted);
    EXPECT_EQ(inserted.error().display(),
              "ValidationError: claim 'c1': provenance.source_id is empty; a stored key holds 1 to 511 bytes");
    // No sequence number is used, and only `meta_blobs` has entries.
    EXPECT_EQ(state_of(*b).next_seq, 0u);
    Dump d = close_and_dump(b, dir);
    for (auto& [table, entries] : d)
        if (table != "meta_blobs") {
            EXPECT_TRUE(entries.empty()) << table;
        }
}

// Claim ids must be unique, but content ids may repeat.
TEST(LmdbWrites, DuplicateIdsAreStoredOnceAndSharedContentTwice) {
    TempDir dir;
    auto b = open_ok(dir.str());
    Claim a = claim("A", "a", "rel", "b");
    Claim a2 = claim("A", "a", "other", "z");
    Claim b1 = claim("B", "a", "rel", "c");
    b1.content_id = a.content_id;
    EXPECT_TRUE(b->insert_claim(a).value());
    // A second claim with id "A" is refused as already stored, even though its fields differ.
    EXPECT_FALSE(b->insert_claim(a2).value());
    // In this batch, b1 is stored. The second "C" duplicates the first "C" within the batch, and
    // a2 duplicates a stored id, so both are skipped and the call returns 2.
    EXPECT_EQ(b->insert_claims_batch({b1, claim("C", "x", "rel", "y"), claim("C", "x", "rel", "w"), a2}).value(), 2u);
    EXPECT_EQ(state_of(*b).next_seq, 3u);
    Dump d = close_and_dump(b, dir);
    EXPECT_EQ(d["claims"].size(), 3u);
    // Only a, b1 and the first "C" are counted, so rel totals 3 and a2's "other" never appears.
    EXPECT_EQ(d["pred_id_counts"], (Entries{{"rel", count_bytes(3)}}));
    // The shared content id keeps two entries, one for sequence 0 and one for sequence 1.
    EXPECT_EQ(d["content_id_idx"], (Entries{{"content-A", seq_bytes(0)}, {"content-A", seq_bytes(1)},
                                            {"content-C", seq_bytes(2)}}));
    // The copy kept for "C" is the first one offered, with object y.
    EXPECT_EQ(decompress_claim(d["claims"][2].second)->object.id, "y");
}

TEST(LmdbWrites, BulkLoadModeSkipsCountersAndSummaries) {
    TempDir dir;
    auto b = open_ok(dir.str());
    // Bulk-load mode still writes every index (two entity entries per claim) but leaves every
    // counter and summary table empty.
    b->set_bulk_load_mode(true);
    ASSERT_TRUE(b->insert_claim(claim("c1", "a", "rel", "b")).value());
    ASSERT_EQ(b->insert_claims_batch({claim("c2", "a", "rel", "c")}).value(), 1u);
    Dump d = close_and_dump(b, dir);
    EXPECT_EQ(d["claim_id_idx"].size(), 2u);
    EXPECT_EQ(d["entity_claims_idx"].size(), 4u);
    for (const char* t : {"claim_summaries", "pred_type_counts", "pred_id_counts", "src_type_counts",
                          "entity_pred_counts", "entity_src_counts", "pred_pair_counts"})
        EXPECT_TRUE(d[t].empty()) << t;
}

TEST(LmdbWrites, AliasPredicatesJoinAndSplitGroups) {
    for (Via via : {Via::Single, Via::Batch}) {
        TempDir dir;
        auto b = open_ok(dir.str());
        // Two same_as claims chain p–q and q–r into one group and mark the aliases dirty.
        ASSERT_EQ(insert_via(*b, via, {claim("s1", "p", "same_as", "q"), claim("s2", "q", "same_as", "r")}), 2u);
        EXPECT_TRUE(state_of(*b).aliases_dirty);
        EXPECT_EQ(b->aliases().get_group_readonly("p"), (StringSet{"p", "q", "r"}));
        // A skipped duplicate is not applied.
        ASSERT_EQ(insert_via(*b, via, {claim("s1", "p", "not_same_as", "q")}), 0u);
        EXPECT_EQ(b->aliases().get_group_readonly("p").size(), 3u);

        // A new not_same_as claim splits p out of the group and leaves q and r together.
        ASSERT_EQ(insert_via(*b, via, {claim("n1", "p", "not_same_as", "anything")}), 1u);
        EXPECT_EQ(b->aliases().get_group_readonly("p"), (StringSet{"p"}));
        EXPECT_EQ(b->aliases().get_group_readonly("q"), (StringSet{"q", "r"}));
        ASSERT_TRUE(b->close());
        // After closing and reopening, the split groups are still in place.
        b = open_ok(dir.str());
        EXPECT_EQ(b->aliases().get_group_readonly("r"), (StringSet{"q", "r"}));
    }
}

// Status changes go into `status_overrides`, one byte per claim id, and the in-memory tombstoned
// set follows them.
TEST(LmdbWrites, StatusUpdatesStoreOneByteAndTrackTombstones) {
    TempDir dir;
    auto b = open_ok(dir.str());
    ASSERT_EQ(b->insert_claims_batch({claim("c1", "a", "rel", "b"), claim("c2", "a", "rel", "c")}).value(), 2u);

    // An id that was never stored gives false.
    EXPECT_EQ(b->update_claim_status("missing", ClaimStatus::Tombstoned).value(), false);
    EXPECT_EQ(b->update_claim_status("c1", ClaimStatus::Tombstoned).value(), true);
    EXPECT_TRUE(state_of(*b).tombstoned.contains("c1"));
    // Setting a tombstoned claim back to Active removes it from the tombstoned set.
    EXPECT_EQ(b->update_claim_status("c1", ClaimStatus::Active).value(), true);
    EXPECT_FALSE(state_of(*b).tombstoned.contains("c1"));

    EXPECT_EQ(b->update_claim_status_batch({}).value(), 0u);
    // The return counts only the stored ids c1 and c2, but the unknown "ghost" still enters the
    // tombstoned set.
    auto n = b->update_claim_status_batch(
        {{"c1", ClaimStatus::Tombstoned}, {"ghost", ClaimStatus::Tombstoned}, {"c2", ClaimStatus::Disputed}});
    EXPECT_EQ(n.value(), 2u);
    EXPECT_EQ(state_of(*b).tombstoned, (std::unordered_set<std::string>{"c1", "ghost"}));

    Dump d = close_and_dump(b, dir);
    // Each claim keeps only its last status, as a single byte. "ghost" gets no override entry.
    EXPECT_EQ(d["status_overrides"], (Entries{{"c1", bytes({2})}, {"c2", bytes({6})}}));
}

}  // namespace
}  // namespace veltor::lmdb
