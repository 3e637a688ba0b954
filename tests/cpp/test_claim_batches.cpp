// Bulk inserts take over the batch's storage instead of copying each claim;
// the log must read exactly as if every claim had been appended in turn.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/memory/claim_log.h"
#include "store/memory/memory_backend.h"

namespace veltor::memory {
namespace {

Claim numbered(int n, const std::string& tag) {
    Claim c;
    c.claim_id = "c" + std::to_string(n);
    c.content_id = "content" + std::to_string(n / 3);
    c.subject.id = "s" + std::to_string(n % 17);
    c.object.id = "o" + std::to_string(n % 5);
    c.predicate.id = "p" + std::to_string(n % 4);
    c.provenance.source_id = tag;  // tells which copy of an id was kept
    c.timestamp = 1000 - n % 50;   // out of order, with ties
    return c;
}

std::vector<Claim> batch_of(int from, int to, const std::string& tag) {
    std::vector<Claim> out;
    for (int n = from; n < to; ++n) out.push_back(numbered(n, tag));
    return out;
}

// The same claims fed through three paths: one at a time, small batches
// (below the size that is taken over whole) and large ones, with repeats
// inside a batch and of ids logged earlier. Every read must agree.
TEST(ClaimBatches, TakenOverBatchesReadLikeSingleAppends) {
    std::vector<std::vector<Claim>> batches;
    batches.push_back(batch_of(0, 10, "first"));
    batches.push_back(batch_of(5, 700, "second"));  // repeats 5..9
    {
        std::vector<Claim> b = batch_of(700, 1500, "third");
        b.insert(b.begin() + 3, numbered(20, "repeat-old"));
        b.insert(b.begin() + 400, numbered(900, "repeat-new"));
        b.push_back(numbered(1499, "repeat-last"));
        batches.push_back(std::move(b));
    }
    batches.push_back(batch_of(1500, 1503, "fourth"));
    batches.push_back(batch_of(1503, 2000, "fifth"));
    batches.push_back(batch_of(1000, 2600, "sixth"));  // mostly logged already

    ClaimLog one_by_one;
    ClaimLog batched;
    std::uint64_t expected_total = 0;
    for (const auto& b : batches) {
        std::uint64_t added = 0;
        for (const Claim& c : b) added += one_by_one.append(c) ? 1 : 0;
        std::vector<Claim> copy = b;
        std::vector<std::string> seen;
        EXPECT_EQ(batched.append_batch(std::move(copy), [&](const Claim& c) { seen.push_back(c.claim_id); }),
                  added);
        EXPECT_EQ(seen.size(), added);
        expected_total += added;
    }
    ASSERT_EQ(batched.size(), expected_total);
    ASSERT_EQ(one_by_one.size(), expected_total);
    EXPECT_EQ(expected_total, 2600U);

    std::vector<const Claim*> addresses;
    for (std::size_t i = 0; i < batched.size(); ++i) {
        EXPECT_EQ(batched.at(i), one_by_one.at(i)) << i;
        addresses.push_back(&batched.at(i));
    }
    std::size_t i = 0;
    for (const Claim& c : batched.claims()) EXPECT_EQ(&c, addresses[i++]);
    EXPECT_EQ(i, batched.size());
    EXPECT_EQ(batched.get("c900")->provenance.source_id, "third");
    EXPECT_EQ(batched.get("c20")->provenance.source_id, "second");
    EXPECT_EQ(batched.get("c1200")->provenance.source_id, "third");
    EXPECT_EQ(batched.get("c2100")->provenance.source_id, "sixth");

    auto ids = [](const ClaimRefs& refs) {
        std::vector<std::string> out;
        for (const Claim* c : refs) out.push_back(c->claim_id);
        return out;
    };
    EXPECT_EQ(ids(batched.for_entity("s3")), ids(one_by_one.for_entity("s3")));
    EXPECT_EQ(ids(batched.for_entity("o4")), ids(one_by_one.for_entity("o4")));
    EXPECT_EQ(ids(batched.by_content_id("content7")), ids(one_by_one.by_content_id("content7")));
    EXPECT_EQ(ids(batched.by_predicate_id("p2")), ids(one_by_one.by_predicate_id("p2")));
    EXPECT_EQ(ids(batched.by_source_id("fifth")), ids(one_by_one.by_source_id("fifth")));
    EXPECT_EQ(ids(batched.by_source_id("sixth")), ids(one_by_one.by_source_id("sixth")));
    EXPECT_EQ(ids(batched.in_time_range(960, 980)), ids(one_by_one.in_time_range(960, 980)));
    EXPECT_EQ(ids(batched.most_recent(100)), ids(one_by_one.most_recent(100)));

    // Single appends after a taken-over batch land behind it and leave
    // every earlier claim where it was.
    for (int n = 3000; n < 3300; ++n) ASSERT_TRUE(batched.append(numbered(n, "late")));
    EXPECT_FALSE(batched.append(numbered(1600, "late")));
    for (std::size_t k = 0; k < addresses.size(); ++k) ASSERT_EQ(&batched.at(k), addresses[k]);
    EXPECT_EQ(batched.at(2899).claim_id, "c3299");
    EXPECT_EQ(batched.get("c3000"), &batched.at(2600));
}

// A batch is taken over only when that pins no more than twice the memory
// of the claims it keeps.
TEST(ClaimBatches, OnlyWellFilledLargeBatchesAreTakenOver) {
    struct Case {
        std::size_t size;
        std::size_t capacity;
        bool taken_over;
    };
    for (const Case& t : {Case{300, 300, true}, Case{300, 600, true}, Case{300, 601, false}, Case{100, 100, false}}) {
        ClaimChunks chunks;
        chunks.push_back(numbered(-1, "before"));
        std::vector<Claim> batch;
        batch.reserve(t.capacity);
        for (int n = 0; n < static_cast<int>(t.size); ++n) batch.push_back(numbered(n, "batch"));
        const Claim* buffer = batch.data();
        chunks.adopt(std::move(batch));
        ASSERT_EQ(chunks.size(), t.size + 1);
        EXPECT_EQ(&chunks[1] == buffer, t.taken_over) << t.size << "/" << t.capacity;
        std::size_t n = 0;
        for (const Claim& c : chunks) EXPECT_EQ(c.claim_id, "c" + std::to_string(static_cast<int>(n++) - 1));
    }
}

// A failure part way through a batch (in practice, memory running out)
// leaves the claims taken so far in the log, each found under its id.
TEST(ClaimBatches, BatchCutShortKeepsEveryIndexedClaimReachable) {
    for (int stop_at : {100, 400}) {  // taken over whole, and moved in
        ClaimLog log;
        ASSERT_TRUE(log.append(numbered(-1, "before")));
        struct Stop {};
        int seen = 0;
        EXPECT_THROW(log.append_batch(batch_of(0, 600, "batch"),
                                      [&](const Claim&) {
                                          if (++seen == stop_at) throw Stop{};
                                      }),
                     Stop);
        ASSERT_EQ(log.size(), static_cast<std::size_t>(stop_at) + 1);
        for (int n = 0; n < stop_at; ++n) {
            const Claim* c = log.get("c" + std::to_string(n));
            ASSERT_NE(c, nullptr) << n;
            EXPECT_EQ(c->claim_id, "c" + std::to_string(n));
        }
        EXPECT_EQ(log.get("c" + std::to_string(stop_at)), nullptr);
        ASSERT_TRUE(log.append(numbered(stop_at, "after")));
        EXPECT_EQ(log.get("c" + std::to_string(stop_at))->provenance.source_id, "after");
        EXPECT_EQ(log.for_entity("s" + std::to_string(stop_at % 17)).back()->claim_id, "c" + std::to_string(stop_at));
    }
}

TEST(ClaimBatches, BackendBatchKeepsFirstOfRepeatedIdsAndFollowsAliasClaims) {
    auto db = MemoryBackend::new_empty();
    std::vector<Claim> batch = batch_of(0, 600, "bulk");
    Claim same = numbered(600, "bulk");
    same.subject.id = "alpha";
    same.object.id = "beta";
    same.predicate.id = "same_as";
    batch.push_back(same);
    batch.push_back(numbered(3, "repeat"));
    EXPECT_EQ(db->insert_claims_batch(std::move(batch)).value(), 601U);
    EXPECT_EQ(db->count_claims().value(), 601U);
    EXPECT_EQ(db->get_claim("c3").value()->provenance.source_id, "bulk");
    EXPECT_EQ(db->aliases().find_readonly("alpha"), db->aliases().find_readonly("beta"));

    const ClaimList all = db->all_claims(0, 0).value();
    ASSERT_EQ(all.size(), 601U);
    for (int n = 0; n < 601; ++n) EXPECT_EQ(all[static_cast<std::size_t>(n)].claim_id, "c" + std::to_string(n));
    EXPECT_EQ(db->claims_for("alpha", std::nullopt, std::nullopt, 0.0, 0).value().size(), 1U);
}

}  // namespace
}  // namespace veltor::memory
