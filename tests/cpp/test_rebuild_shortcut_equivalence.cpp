// The counter rebuild's shortcuts against the general code they stand in
// for: the in-place field scan against the full claim decoder, the held and
// prefetched tally against a plain ordered map, and a rebuild over records
// that the scan leaves to the full decoder.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "codec_fixtures.h"
#include "core/codec.h"
#include "core/log.h"
#include "lmdb_maint_fixture.h"
#include "store/lmdb/format.h"
#include "store/lmdb/keys.h"
#include "store/lmdb/rebuild_scan.h"
#include "store/lmdb/tally.h"

namespace veltor::lmdb::mainttest {
namespace {

using veltor::testing::full_claim;
using veltor::testing::legacy_claim_bytes;
using veltor::testing::minimal_claim;

void expect_same_fields(const ClaimFields& a, const ClaimFields& b) {
    EXPECT_EQ(a.claim_id, b.claim_id);
    EXPECT_EQ(a.namespace_, b.namespace_);
    EXPECT_EQ(a.subject_id, b.subject_id);
    EXPECT_EQ(a.subject_type, b.subject_type);
    EXPECT_EQ(a.object_id, b.object_id);
    EXPECT_EQ(a.object_type, b.object_type);
    EXPECT_EQ(a.predicate_id, b.predicate_id);
    EXPECT_EQ(a.predicate_type, b.predicate_type);
    EXPECT_EQ(a.source_type, b.source_type);
    EXPECT_EQ(a.source_id, b.source_id);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(a.confidence), std::bit_cast<std::uint64_t>(b.confidence));
}

// The scan accepts exactly the bytes the decoder accepts, and reads the same fields.
void expect_scan_agrees(const std::string& record, const std::string& what) {
    ClaimFields scanned;
    const bool ok = scan_claim_record(record, scanned);
    auto decoded = codec::decode_claim(record);
    // Acceptance must match first. Only when both paths accept are the scanned fields compared
    // with the decoded claim's, and a mismatch report adds the decoder's error text whenever the
    // decoder refused.
    ASSERT_EQ(ok, decoded.has_value()) << what << (decoded ? "" : ": " + decoded.error().message());
    if (ok) expect_same_fields(scanned, fields_of(*decoded));
}

TEST(RebuildScanTest, AcceptsExactlyWhatTheDecoderAccepts) {
    // nested drops the provenance chain and the embedding, so the empty-chain and absent-embedding
    // encodings are covered. odd points the object at the subject's id, empties the predicate type
    // and is tombstoned.
    Claim nested = full_claim();
    nested.provenance.chain.clear();
    nested.embedding.reset();
    Claim odd = minimal_claim();
    odd.object.id = odd.subject.id;
    odd.predicate.predicate_type.clear();
    odd.status = ClaimStatus::Tombstoned;
    const std::vector<std::pair<std::string, std::string>> records = {
        {"full", codec::encode_claim(full_claim())},
        {"minimal", codec::encode_claim(minimal_claim())},
        {"no chain, no embedding", codec::encode_claim(nested)},
        {"self loop", codec::encode_claim(odd)},
        {"older provenance", legacy_claim_bytes(full_claim(), true)},
        {"oldest layout", legacy_claim_bytes(full_claim(), false)},
    };
    // Each record is checked whole, with trailing bytes, cut at every length from 0 (the empty
    // string) to one byte short, and with each byte swapped for each of seven values. The scan may
    // accept or refuse, but only on the same side as the decoder.
    for (const auto& [name, record] : records) {
        expect_scan_agrees(record, name);
        expect_scan_agrees(record + "trailing bytes", name + " + trailing");
        // Every truncation, and every byte replaced by values that break a
        // length, a tag, a status, a UTF-8 sequence or the payload's JSON.
        for (std::size_t n = 0; n < record.size(); ++n) expect_scan_agrees(record.substr(0, n), name + " cut");
        for (std::size_t i = 0; i < record.size(); ++i) {
            for (char b : {'\x00', '\x02', '\x07', '\x7F', '\xC3', '\xFF', '{'}) {
                std::string bent = record;
                // A byte that already equals the replacement is skipped, since the record would be
                // unchanged and has already been checked.
                if (bent[i] == b) continue;
                bent[i] = b;
                expect_scan_agrees(bent, name + " byte " + std::to_string(i));
            }
        }
    }
}

TEST(RebuildScanTest, StoredFramesAndSummariesMatchTheGeneralPath) {
    for (const Claim& c : {full_claim(), minimal_claim()}) {
        // compress_claim gives the stored form. scan_stored_claim must decompress it into plain
        // and also read the same fields that the in-memory claim holds.
        auto stored = compress_claim(c);
        ASSERT_TRUE(stored.has_value());
        std::string plain;
        ClaimFields f;
        ASSERT_TRUE(scan_stored_claim(*stored, plain, f));
        expect_same_fields(f, fields_of(c));

        std::string ours, theirs;
        // The summary built from the scanned fields alone must be byte-identical both to the one
        // appended from the whole claim and to encode_summary of summary_of, so the two summary
        // paths are interchangeable.
        append_summary_fields(f, ours);
        append_summary_of(c, theirs);
        EXPECT_EQ(ours, theirs);
        EXPECT_EQ(ours, encode_summary(summary_of(c)));

        // Everything but a current-layout zstd frame goes to the full decoder.
        EXPECT_FALSE(scan_stored_claim(std::string(1, '\0') + codec::encode_claim(c), plain, f));
        // A plain encoding with no prefix, an unknown leading byte, an empty value and a frame cut
        // short by three bytes are all refused, so a damaged frame yields no partial fields.
        EXPECT_FALSE(scan_stored_claim(codec::encode_claim(c), plain, f));
        EXPECT_FALSE(scan_stored_claim("\x01not a frame", plain, f));
        EXPECT_FALSE(scan_stored_claim("", plain, f));
        EXPECT_FALSE(scan_stored_claim(stored->substr(0, stored->size() - 3), plain, f));
    }
}

// Keys built to defeat the sort's 24-byte prefixes: long shared heads,
// differences past byte 24, trailing zero bytes, and lengths around 8, 16, 24.
std::vector<std::string> awkward_keys(std::size_t n, std::uint64_t seed) {
    // The seeded generator makes the key list identical on every run. Each key takes one of five
    // shapes: a 27-byte shared head plus an identifier, so keys first differ after byte 27; 0 to
    // 29 'a's, the empty key included; "ab" plus 0 to 2 zero bytes, differing only in trailing
    // zeros; 23 to 25 'x's plus any byte, giving lengths 24 to 26; or an id with a source suffix.
    // The small ranges make many keys repeat.
    std::mt19937_64 rng(seed);
    const std::string head = "predicate_with_a_long_name\x1F";
    std::vector<std::string> out;
    for (std::size_t i = 0; i < n; ++i) {
        std::string k;
        switch (rng() % 5) {
            case 0: k = head + "HGNC:" + std::to_string(rng() % 5000); break;
            case 1: k = std::string(rng() % 30, 'a'); break;
            case 2: k = "ab" + std::string(rng() % 3, '\0'); break;
            case 3: k = std::string(23 + rng() % 3, 'x') + static_cast<char>(rng() % 256); break;
            default: k = "GO:" + std::to_string(rng() % 100000) + "\x1F" + "src" + std::to_string(rng() % 7);
        }
        out.push_back(std::move(k));
    }
    return out;
}

TEST(RebuildTallyTest, MatchesAnOrderedMapBitForBit) {
    // Enough distinct keys to grow the table past its huge-page size.
    const auto keys = awkward_keys(300'000, 11);
    std::mt19937_64 rng(5);
    Tally tally;
    std::map<std::string, std::pair<std::uint64_t, double>> expected;
    for (const std::string& k : keys) {
        // Confidences are k/997 for k in 0..999, so some exceed 1. The sum must match bit for bit,
        // which in general needs the tally to add each key's values in arrival order as the map
        // does, because floating addition is not associative.
        const double conf = static_cast<double>(rng() % 1000) / 997.0;
        tally.add(k, conf);
        auto [it, fresh] = expected.try_emplace(k, 1, conf);
        if (!fresh) {
            it->second.first += 1;
            it->second.second += conf;
        }
    }
    ASSERT_EQ(tally.size(), expected.size());
    auto want = expected.begin();
    std::size_t seen = 0;
    // Visits must follow std::map order, which compares bytes as unsigned char. So "ab" comes
    // before "ab\0", which comes before "ab\0\0", and an 'x' run ending in 0xFF sorts after the
    // same run ending in 'a'.
    tally.for_each_sorted([&](std::string_view k, std::uint64_t count, double sum) {
        // This ASSERT stops a visit past the map's end, while the count check after the loop
        // catches too few visits.
        ASSERT_NE(want, expected.end());
        EXPECT_EQ(k, want->first);
        EXPECT_EQ(count, want->second.first);
        EXPECT_EQ(std::bit_cast<std::uint64_t>(sum), std::bit_cast<std::uint64_t>(want->second.second)) << k;
        ++want;
        ++seen;
    });
    EXPECT_EQ(seen, expected.size());

    // An empty tally must report size 0 and never call the visitor.
    Tally empty;
    empty.for_each_sorted([](std::string_view, std::uint64_t, double) { ADD_FAILURE(); });
    EXPECT_EQ(empty.size(), 0u);
}

// A function-local static gives the capture-less log sink lambda somewhere to store messages.
std::vector<std::string>& captured() {
    static std::vector<std::string> logs;
    return logs;
}

TEST(RebuildFallbackTest, RecordsTheScanSkipsAreCountedThroughTheFullDecoder) {
    TempDirs dirs;
    // The four rows span three namespaces, two predicates and a second source id, and r3 is a self
    // loop on b.
    const std::vector<ClaimRow> rows = {
        {.id = "r1", .subject = "a", .predicate = "inhibits", .object = "b", .confidence = 0.5},
        {.id = "r2", .subject = "a", .predicate = "binds", .object = "c", .confidence = 0.25, .ns = "ns2"},
        {.id = "r3", .subject = "b", .predicate = "inhibits", .object = "b", .source_id = "src2", .ns = "ns3"},
        {.id = "r4", .subject = "c", .predicate = "binds", .object = "a", .confidence = 0.75},
    };
    // The same rows go into a normally loaded store, which serves as the reference, and into a
    // bulk-load store, whose counters are rebuilt later.
    auto normal = open_db(dirs.make("normal"));
    ASSERT_EQ(normal->insert_claims_batch(make_claims(rows)).value(), rows.size());
    auto bulk = open_db(dirs.make("bulk"));
    bulk->set_bulk_load_mode(true);
    ASSERT_EQ(bulk->insert_claims_batch(make_claims(rows)).value(), rows.size());

    // Rewrite the stored claims in the forms older builds left behind, and add
    // one record nothing can decode.
    {
        auto txn = Txn::begin(bulk->guard(), true, "begin_write");
        ASSERT_TRUE(txn.has_value());
        std::vector<std::pair<std::string, Claim>> stored;
        // Each stored value is decompressed and paired with its key before the values are
        // rewritten.
        for (const auto& [k, v] : dump(*bulk, bulk->dbs.claims)) stored.emplace_back(k, decompress_claim(v).value());
        ASSERT_EQ(stored.size(), 4u);
        // stored[0] becomes a zero byte followed by the plain encoding, stored[1] the older
        // provenance layout and stored[2] the oldest layout. The summary check below expects that
        // third one to be r3.
        ASSERT_EQ(txn->put(bulk->dbs.claims, stored[0].first, std::string(1, '\0') + codec::encode_claim(stored[0].second)),
                  MDB_SUCCESS);
        ASSERT_EQ(txn->put(bulk->dbs.claims, stored[1].first, legacy_claim_bytes(stored[1].second, true)), MDB_SUCCESS);
        ASSERT_EQ(txn->put(bulk->dbs.claims, stored[2].first, legacy_claim_bytes(stored[2].second, false)),
                  MDB_SUCCESS);
        // The undecodable record goes under a new key: the fourth key's big-endian number plus
        // one.
        ASSERT_EQ(txn->put(bulk->dbs.claims, be64(get_be64(stored[3].first.data()) + 1), "\x01garbage"), MDB_SUCCESS);
        ASSERT_TRUE(txn->commit().has_value());
    }

    captured().clear();
    log::set_sink([](log::Level, std::string_view, std::string_view m) { captured().emplace_back(m); });
    ASSERT_TRUE(bulk->rebuild_counters().has_value());
    log::set_sink(nullptr);
    // The expected line counts five claims, so the undecodable record counts as processed. Its two
    // predicate IDs match the rows' two predicates.
    EXPECT_NE(std::find(captured().begin(), captured().end(),
                        "rebuild_counters: processed 5 claims, 0 entity types, 2 predicate IDs"),
              captured().end());

    // Every derived table other than claim_summaries must equal the reference store's. This shows
    // the rewritten forms tally like fresh ones and the undecodable record adds nothing to them.
    auto expected = dump_derived(*normal);
    auto rebuilt = dump_derived(*bulk);
    for (const auto& [table, entries] : expected) {
        if (table == "claim_summaries") continue;
        EXPECT_EQ(rebuilt.at(table), entries) << table;
    }
    // The oldest layout has no namespace, so only that claim's summary differs.
    const auto& want = expected.at("claim_summaries");
    const auto& got = rebuilt.at("claim_summaries");
    ASSERT_EQ(got.size(), want.size());
    for (const auto& [k, v] : want) {
        auto s = decode_summary(got.at(k)).value();
        // Summaries are keyed the same way in both stores, and every summary except r3's must
        // match byte for byte.
        if (s.claim_id != "r3") {
            EXPECT_EQ(got.at(k), v) << s.claim_id;
            continue;
        }
        // For r3, the reference summary is compared with its namespace blanked, as decoded structs
        // rather than as bytes.
        auto w = decode_summary(v).value();
        w.namespace_.clear();
        EXPECT_EQ(s, w);
    }
}

}  // namespace
}  // namespace veltor::lmdb::mainttest
