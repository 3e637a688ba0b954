/*
 * Tests insert_bulk on an in-memory store. Each claim end takes its type and name from the batch's
 * entities first, then from records already stored, and otherwise gets type "entity" with the id
 * as its name. It also checks that each row's own timestamp is stored, and that a refused entity
 * write stores no claim.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "store/memory/memory_backend.h"
#include "store/store.h"

namespace veltor {
namespace {

// Every row gets the same predicate, confidence, source and timestamp 7. The content id is "k-"
// plus the claim id.
BulkClaimRow row(std::string id, std::string subject, std::string object) {
    BulkClaimRow r;
    r.subject = std::move(subject);
    r.object = std::move(object);
    r.claim_id = std::move(id);
    r.content_id = "k-" + r.claim_id;
    r.predicate_id = "inhibits";
    r.predicate_type = "causal";
    r.confidence = 0.5;
    r.source_type = "paper";
    r.source_id = "s";
    r.timestamp = 7;
    return r;
}

EntityInput entity(std::string id, std::string type, std::string name) {
    return EntityInput{std::move(id), std::move(type), std::move(name), StringMap{}};
}

TEST(BulkInsert, EntitiesComeFromTheBatchThenTheStoreThenDefaults) {
    QuarnStore store = QuarnStore::in_memory();
    ASSERT_TRUE(store.upsert_entity("stored", "protein", "Stored One", std::nullopt, 1));
    // "stored" is already a protein named "Stored One", and the batch rewrites it as a drug named
    // "Renamed". "stranger" is in neither, so it falls back to the defaults.
    auto inserted = store.insert_bulk({entity("given", "gene", "Given One"), entity("stored", "drug", "Renamed")},
                                      {row("r1", "given", "stored"), row("r2", "stranger", "stored"),
                                       row("r3", "given", "stranger")},
                                      3);
    ASSERT_TRUE(inserted);
    EXPECT_EQ(*inserted, 3u);
    struct Case {
        const char* claim;
        bool subject;
        const char* type;
        const char* name;
    };
    // A batch entry wins over the stored record it also rewrites.
    for (const Case& c : {Case{"r1", true, "gene", "Given One"}, Case{"r1", false, "drug", "Renamed"},
                          Case{"r2", true, "entity", "stranger"}, Case{"r3", false, "entity", "stranger"}}) {
        auto claim = store.get_claim(c.claim);
        ASSERT_TRUE(claim && *claim) << c.claim;
        const EntityRef& e = c.subject ? (*claim)->subject : (*claim)->object;
        EXPECT_EQ(e.entity_type, c.type) << c.claim;
        EXPECT_EQ(e.display_name, c.name) << c.claim;
    }
    // The batch passes 3, but the claim keeps its row's 7.
    EXPECT_EQ(store.get_claim("r1").value()->timestamp, 7) << "the row's timestamp, not the batch's";
}

TEST(BulkInsert, EntitiesOnlyFromTheStoreWhenTheBatchIsEmpty) {
    QuarnStore store = QuarnStore::in_memory();
    ASSERT_TRUE(store.upsert_entities_batch({entity("p1", "protein", "Protein One")}, 5));
    // With no entities in the batch, p1 is found in the store and p2 gets the defaults. r1, a self
    // loop on p1, is counted too.
    ASSERT_EQ(store.insert_bulk({}, {row("r1", "p1", "p1"), row("r2", "p1", "p2")}, 0).value(), 2u);
    auto r2 = store.get_claim("r2").value();
    ASSERT_TRUE(r2);
    EXPECT_EQ(r2->subject.display_name, "Protein One");
    EXPECT_EQ(r2->object.entity_type, "entity");
}

TEST(BulkInsert, ARefusedEntityWriteStoresNoClaim) {
    // The memory backend is wrapped read-only, so the entity write is refused with ReadOnlyError.
    QuarnStore store =
        QuarnStore::from_backend(BackendKind::Memory, memory::MemoryBackend::new_empty(), /*read_only=*/true);
    auto refused = store.insert_bulk({entity("e", "gene", "E")}, {row("r1", "e", "f")}, 0);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), ErrorKind::ReadOnlyError);
    // The claim count stays 0, so no claim was written after the refused entity write.
    EXPECT_EQ(store.count_claims().value(), 0u);
    // Without entities there is no entity write; a read-only store ignores the claims.
    EXPECT_EQ(store.insert_bulk({}, {row("r1", "e", "f")}, 0).value(), 0u);
}

}  // namespace
}  // namespace veltor
