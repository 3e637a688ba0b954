// Claims and entities whose keys the database cannot hold are refused with
// an error naming the field, its size and the limit, before anything of
// them or of their batch is written, by both stores alike; and the check
// says "fits" exactly for the claims LMDB then stores.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "lmdb_raw.h"
#include "store/lmdb/key_limits.h"
#include "store/lmdb/lmdb_backend.h"
#include "store/store.h"

namespace veltor {
namespace {

using lmdb::rawtest::claim;
using lmdb::rawtest::TempDir;

struct Opened {
    std::unique_ptr<TempDir> dir = std::make_unique<TempDir>();
    QuarnStore store = QuarnStore::in_memory();
};

Opened open_store(BackendKind kind) {
    Opened o;
    if (kind == BackendKind::Lmdb) o.store = QuarnStore::open(o.dir->str()).value();
    return o;
}

class KeyLimits : public ::testing::TestWithParam<BackendKind> {};

struct ClaimCase {
    const char* name;
    std::function<void(Claim&)> change;
    std::string says;  // in the message; empty: the claim is stored
};

const std::vector<ClaimCase>& claim_cases() {
    static const std::vector<ClaimCase> cases = {
        // subject, separator and "src-1": a counter key of exactly 511 bytes.
        {"a key of exactly the limit", [](Claim& c) {
             c.subject.id = std::string(505, 's');
             c.predicate.id = "p";
         },
         ""},
        {"subject over the limit", [](Claim& c) { c.subject.id = std::string(600, 's'); },
         "subject.id is 600 bytes, over the limit of 511 bytes for a stored key"},
        {"210 CJK characters", [](Claim& c) {
             c.subject.id.clear();
             for (int i = 0; i < 210; ++i) c.subject.id += "\xE4\xB8\xAD";
         },
         "subject.id is 630 bytes"},
        {"claim id over the limit", [](Claim& c) { c.claim_id = std::string(512, 'i'); }, "claim_id is 512 bytes"},
        {"content id over the limit", [](Claim& c) { c.content_id = std::string(700, 'k'); },
         "content_id is 700 bytes"},
        {"empty source id", [](Claim& c) { c.provenance.source_id.clear(); },
         "provenance.source_id is empty; a stored key holds 1 to 511 bytes"},
        {"empty object", [](Claim& c) { c.object.id.clear(); }, "object.id is empty"},
        {"namespace over the limit", [](Claim& c) { c.namespace_ = std::string(512, 'n'); }, "namespace is 512 bytes"},
        {"project over the limit", [](Claim& c) { c.provenance.project = std::string(512, 'p'); },
         "provenance.project is 512 bytes"},
        {"predicate type over the limit", [](Claim& c) { c.predicate.predicate_type = std::string(512, 't'); },
         "predicate.predicate_type is 512 bytes"},
        {"subject and predicate together", [](Claim& c) {
             c.subject.id = std::string(400, 's');
             c.predicate.id = std::string(120, 'p');
         },
         "subject.id (400 bytes) and predicate.id (120 bytes) make a key of 521 bytes"},
        {"subject and source together", [](Claim& c) {
             c.subject.id = std::string(300, 's');
             c.provenance.source_id = std::string(300, 'r');
         },
         "subject.id (300 bytes) and provenance.source_id (300 bytes) make a key of 601 bytes"},
        // A long object is kept out of the indexes, and stored.
        {"long object", [](Claim& c) { c.object.id = std::string(5000, 'o'); }, ""},
        {"long object with a long predicate", [](Claim& c) {
             c.object.id = std::string(5000, 'o');
             c.predicate.id = std::string(30, 'p');
         },
         "object.id (5000 bytes, of which the key takes 490) and predicate.id (30 bytes) make a key of 521 bytes"},
    };
    return cases;
}

TEST_P(KeyLimits, ClaimThatCannotBeStoredIsRefusedNamingTheField) {
    for (const ClaimCase& tc : claim_cases()) {
        SCOPED_TRACE(tc.name);
        Opened o = open_store(GetParam());
        ASSERT_TRUE(o.store.insert_claim(claim("before", "a", "rel", "b")).value());
        Claim bad = claim("c1", "x", "rel", "y");
        tc.change(bad);

        auto single = o.store.insert_claim(bad);
        auto batch = o.store.insert_claims_batch({claim("g1", "a", "rel", "c"), bad, claim("g2", "a", "rel", "d")});
        if (tc.says.empty()) {
            EXPECT_TRUE(single.value());
            EXPECT_EQ(batch.value(), 2u);  // c1 is stored already
            continue;
        }
        ASSERT_FALSE(single) << "stored";
        ASSERT_FALSE(batch) << "stored";
        std::vector<const VeltorError*> errors = {&single.error(), &batch.error()};
        // A bulk row has no namespace or project: it cannot carry those faults.
        Result<std::uint64_t> bulk = 0u;
        if (bad.namespace_.empty() && !bad.provenance.project) {
            bulk = o.store.insert_bulk({{"ent", "gene", "E", std::nullopt}},
                                            {BulkClaimRow{bad.subject.id, bad.object.id, bad.claim_id, bad.content_id,
                                                          bad.predicate.id, bad.predicate.predicate_type, 0.5,
                                                          bad.provenance.source_type, bad.provenance.source_id, 0}},
                                            0);
            ASSERT_FALSE(bulk) << "stored";
            errors.push_back(&bulk.error());
            EXPECT_FALSE(o.store.get_entity("ent").value().has_value());
        }
        for (const VeltorError* error : errors) {
            EXPECT_EQ(error->kind(), ErrorKind::ValidationError);
            EXPECT_EQ(error->failure(), FailureKind::InvalidArgument);
            EXPECT_NE(error->message().find(tc.says), std::string::npos) << error->message();
        }
        EXPECT_TRUE(batch.error().message().starts_with("claim '")) << batch.error().message();
        EXPECT_NE(batch.error().message().find("' at index 1: "), std::string::npos) << batch.error().message();
        // Nothing of the claim or its batch.
        EXPECT_EQ(o.store.count_claims().value(), 1u);
        EXPECT_FALSE(o.store.claim_exists("g1").value());
    }
}

TEST_P(KeyLimits, EntityThatCannotBeStoredIsRefusedNamingTheField) {
    const struct {
        std::string id, type, says;
    } cases[] = {
        {std::string(490, 'e'), "gene", ""},
        {std::string(491, 'e'), "gene", "entity id is 491 bytes, over the limit of 490 bytes"},
        {"", "gene", "entity id is empty"},
        {"e", std::string(491, 't'), "entity type is 491 bytes"},
        {"e", "", "entity type is empty"},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.says);
        Opened o = open_store(GetParam());
        auto single = o.store.upsert_entity(tc.id, tc.type, "", std::nullopt, 0);
        auto batch =
            o.store.upsert_entities_batch({{"ok", "gene", "", std::nullopt}, {tc.id, tc.type, "", std::nullopt}}, 0);
        EXPECT_EQ(single.has_value(), tc.says.empty());
        EXPECT_EQ(batch.has_value(), tc.says.empty());
        EXPECT_EQ(o.store.get_entity("ok").value().has_value(), tc.says.empty());
        EXPECT_EQ(o.store.get_entity(tc.id).value().has_value(), tc.says.empty());
        for (const Status& s : {single, batch}) {
            if (s) continue;
            EXPECT_EQ(s.error().failure(), FailureKind::InvalidArgument);
            EXPECT_NE(s.error().message().find(tc.says), std::string::npos) << s.error().message();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(BothStores, KeyLimits, ::testing::Values(BackendKind::Lmdb, BackendKind::Memory),
                         [](const auto& info) { return info.param == BackendKind::Lmdb ? "Lmdb" : "Memory"; });

// The check knows no rule of its own: over claims of every mix of field
// sizes around the limits, it says "fits" exactly when LMDB, written to
// directly, stores the claim, and its shortcut for short fields agrees with
// it.
TEST(KeyLimitsAgreeWithLmdb, FitsExactlyWhenTheDatabaseStoresTheClaim) {
    const std::size_t edges[] = {0, 255, 256, 400, 470, 490, 491, 505, 510, 511, 512, 600};
    const std::size_t short_sizes[] = {1, 5, 20};
    std::mt19937 rng(7);
    // Mostly short fields, so that claims with one or two long ones are common.
    auto size = [&] { return rng() % 3 ? short_sizes[rng() % 3] : edges[rng() % std::size(edges)]; };
    auto text = [&](char fill, std::size_t n) { return std::string(n, fill); };
    TempDir dir;
    auto db = lmdb::LmdbBackend::open(dir.str());
    ASSERT_TRUE(db) << db.error().display();
    int stored = 0, refused = 0;
    for (int i = 0; i < 400; ++i) {
        Claim c = claim("", text('s', size()), text('p', size()), text('o', size()));
        // Unique, so that no claim is turned away as a repeat, and of any size
        // from its serial up, the limits included.
        const std::string serial = std::to_string(i) + "-";
        const std::size_t id_size = size();
        c.claim_id = serial + text('i', id_size > serial.size() ? id_size - serial.size() : 0);
        c.content_id = text('k', size());
        c.provenance.source_id = text('r', size());
        c.namespace_ = text('n', rng() % 3 ? 0 : size());
        if (i % 7 == 0) c.object.id = c.subject.id;
        SCOPED_TRACE(i);
        const auto by_plan = lmdb::claim_key_problem_by_plan(c);
        EXPECT_EQ(lmdb::claim_key_problem(c).has_value(), by_plan.has_value());
        auto inserted = (*db)->insert_claim(c);
        if (!by_plan) {
            ASSERT_TRUE(inserted.has_value()) << inserted.error().display();
            EXPECT_TRUE(*inserted);
            ++stored;
        } else {
            ASSERT_FALSE(inserted.has_value());
            EXPECT_EQ(inserted.error(), *by_plan);
            ++refused;
        }
    }
    // Both outcomes were met often enough to mean something.
    EXPECT_GT(stored, 100) << refused;
    EXPECT_GT(refused, 100) << stored;
}

}  // namespace
}  // namespace veltor
