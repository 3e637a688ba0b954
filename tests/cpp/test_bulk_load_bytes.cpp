// The bulk loader takes its own shortcuts on a fresh database (appends,
// counters that start empty, records compressed ahead of the writes); none
// of them may change what is stored. Three stores get the same claims: one
// claim by claim, one in a single batch, one through insert_bulk in two
// loads (the first on an empty database, the second over it). Every table,
// meta_blobs included, must then hold the same key/value pairs in all three;
// no key of any table is allowed to differ.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "lmdb_raw.h"
#include "store/store.h"

namespace veltor {
namespace {

using lmdb::rawtest::RawEnv;
using lmdb::rawtest::TempDir;

struct Load {
    std::vector<EntityInput> entities;
    std::vector<BulkClaimRow> first, second;  // the bulk loader's two calls
};

std::string entity_id(std::mt19937& rng) {
    static const std::vector<std::string> stems = {"GO:", "gene:", "Δ-", "z", std::string(495, 'L')};
    const auto& stem = stems[rng() % stems.size()];
    return stem + std::to_string(rng() % 150);
}

// Shared keys on every index (sources, predicates, timestamps, busy entities),
// self loops, ids too long to index, negative timestamps, repeated claim ids
// (within a call and across the calls) and entities known only to the store.
// The first call is large enough for the records to be compressed ahead on
// their own thread and for the held index entries to be sorted on another.
Load make_load() {
    std::mt19937 rng(19);
    Load load;
    for (int i = 0; i < 150; i += 3)
        load.entities.push_back({"gene:" + std::to_string(i), i % 2 ? "gene" : "protein", "G" + std::to_string(i),
                                 std::nullopt});
    const std::vector<std::pair<std::string, std::string>> predicates = {
        {"inhibits", "causal"}, {"activates", "causal"}, {"part_of", "is_a"}, {"annotates", "annotation"}};
    for (int i = 0; i < 1500; ++i) {
        BulkClaimRow r;
        r.subject = entity_id(rng);
        r.object = i % 97 == 0 ? r.subject : entity_id(rng);
        r.claim_id = "c" + std::to_string(i % 50 == 7 ? i - 1 : rng() % 1'000'000);
        r.content_id = "k" + std::to_string(rng() % 700);
        const auto& p = predicates[rng() % predicates.size()];
        r.predicate_id = p.first;
        r.predicate_type = p.second;
        r.confidence = static_cast<double>(rng() % 1000) / 997.0;
        r.source_type = i % 3 ? "paper" : "database";
        r.source_id = "src" + std::to_string(rng() % 40);
        r.timestamp = static_cast<std::int64_t>(rng() % 200) - 100;
        (i < 1100 ? load.first : load.second).push_back(std::move(r));
    }
    load.second.push_back(load.first.front());
    return load;
}

// The claim insert_bulk makes of a row: entity type and name from the
// batch, defaults for entities it does not know.
Claim claim_of(const BulkClaimRow& r, const std::vector<EntityInput>& entities) {
    auto ref = [&](const std::string& id) {
        EntityRef e{id, "entity", id, {}};
        for (const EntityInput& in : entities)
            if (in.id == id) e = EntityRef{id, in.entity_type, in.display_name, {}};
        return e;
    };
    Claim c;
    c.claim_id = r.claim_id;
    c.content_id = r.content_id;
    c.subject = ref(r.subject);
    c.predicate = PredicateRef{r.predicate_id, r.predicate_type};
    c.object = ref(r.object);
    c.confidence = r.confidence;
    c.provenance.source_type = r.source_type;
    c.provenance.source_id = r.source_id;
    c.timestamp = r.timestamp;
    return c;
}

enum class Route { OneByOne, OneBatch, Bulk };

std::map<std::string, lmdb::rawtest::Entries> load_and_dump(Route route, const Load& load, bool counters) {
    TempDir dir;
    {
        auto store = QuarnStore::open(dir.str());
        EXPECT_TRUE(store) << store.error().display();
        if (!store) return {};
        store->set_bulk_load_mode(!counters);
        if (route == Route::Bulk) {
            EXPECT_TRUE(store->insert_bulk(load.entities, load.first, 5));
            EXPECT_TRUE(store->insert_bulk({}, load.second, 5));
        } else {
            EXPECT_TRUE(store->upsert_entities_batch(load.entities, 5));
            std::vector<Claim> claims;
            for (const auto* part : {&load.first, &load.second})
                for (const BulkClaimRow& r : *part) claims.push_back(claim_of(r, load.entities));
            if (route == Route::OneBatch) {
                EXPECT_TRUE(store->insert_claims_batch(std::move(claims)));
            } else {
                for (Claim& c : claims) EXPECT_TRUE(store->insert_claim(std::move(c)));
            }
        }
        EXPECT_TRUE(store->close());
    }
    return RawEnv(dir.str()).dump();
}

TEST(BulkLoadBytes, EveryTableHoldsWhatClaimByClaimWritesStore) {
    const Load load = make_load();
    for (bool counters : {true, false}) {
        const auto reference = load_and_dump(Route::OneByOne, load, counters);
        ASSERT_EQ(reference.size(), 24u);
        ASSERT_FALSE(reference.at("claims").empty());
        for (Route route : {Route::OneBatch, Route::Bulk}) {
            const auto got = load_and_dump(route, load, counters);
            for (const auto& [table, entries] : reference) {
                ASSERT_TRUE(got.contains(table)) << table;
                EXPECT_EQ(got.at(table).size(), entries.size()) << table;
                EXPECT_TRUE(got.at(table) == entries)
                    << table << " differs (route " << static_cast<int>(route) << ", counters " << counters << ")";
            }
        }
    }
}

}  // namespace
}  // namespace veltor
