/*
 * Exercises the in-memory entity store through its public calls only. Upsert and rename decide
 * what is stored and indexed; search tokenises the query the same way names and ids were tokenised
 * and ranks the matches; list and count read the stored records back. Each test builds its own
 * store, so no state carries across tests. Ranking checks compare ids in order, while checks where
 * order is not the point sort both sides first.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "store/memory/entity_store.h"

namespace veltor::memory {
namespace {

using Ids = std::vector<std::string>;

// Turns the record pointers that search and list return into their ids, keeping their order so a
// ranking can be compared directly.
Ids ids(const std::vector<const EntityData*>& records) {
    Ids out;
    for (const EntityData* e : records) out.push_back(e->id);
    return out;
}

TEST(EntityStore, UpsertOfAnExistingIdOnlyMergesExternalIds) {
    EntityStore store;
    // Only the first upsert of an id sets type, name and creation time. The later three upserts
    // carry other values for each, and the checks below show that none of them stuck.
    store.upsert("e1", "gene", "First", StringMap{{"hgnc", "1"}}, 100);
    store.upsert("e1", "protein", "Second", std::nullopt, 200);
    store.upsert("e1", "protein", "Second", StringMap{}, 300);
    // After a nullopt and an empty map, this map with a new value for "hgnc" is what the record
    // ends up holding, so a later value for a key wins over the earlier one.
    store.upsert("e1", "protein", "Second", StringMap{{"hgnc", "2"}, {"uniprot", "P1"}}, 400);

    const EntityData* e = store.get("e1");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->entity_type, "gene");
    EXPECT_EQ(e->display_name, "First");
    EXPECT_EQ(e->created_at, 100);
    EXPECT_EQ(e->external_ids, (StringMap{{"hgnc", "2"}, {"uniprot", "P1"}}));
    EXPECT_EQ(store.count(), 1U);
    EXPECT_EQ(store.count_of_type("gene"), 1U);
    EXPECT_EQ(store.count_of_type("protein"), 0U);
    // "Second" was only ever given on repeat upserts, so it never reached the search index.
    EXPECT_TRUE(store.search("second", 10).empty()) << "a repeated upsert indexes nothing";

    // The number passed here comes back unchanged as the summary's last field, as the expected
    // value with 7 shows.
    auto summary = store.get_summary("e1", 7);
    ASSERT_TRUE(summary.has_value());
    EXPECT_EQ(*summary, (EntitySummary{"e1", "First", "gene", e->external_ids, 7}));
    EXPECT_FALSE(store.get_summary("nope", 0).has_value());
}

TEST(EntityStore, SearchFindsTokensOfNameAndId) {
    EntityStore store;
    store.upsert("Q42", "protein", "Tumor necrosis factor", std::nullopt, 0);
    store.upsert("Q7", "protein", "Interleukin 6", std::nullopt, 0);

    struct Case {
        const char* query;
        Ids expected;
    };
    // Matching is by whole tokens and ignores case. "TNF" is no token of either entity, "q42"
    // reaches the id "Q42", and the hyphen in "tumor-NECROSIS" splits it into two tokens. An empty
    // query finds nothing.
    const Case cases[] = {
        {"TNF", {}},
        {"Factor", {"Q42"}},
        {"q42", {"Q42"}},
        {"tumor-NECROSIS", {"Q42"}},
        {"interleukin", {"Q7"}},
        {"", {}},
        {"a b c 6", {}},  // one-byte pieces are never tokens
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(ids(store.search(c.query, 10)), c.expected);
    }
    // A limit of zero returns nothing even though "factor" matches Q42.
    EXPECT_TRUE(store.search("factor", 0).empty());
}

TEST(EntityStore, EntityWithOnlyOneBytePiecesIsNeverFound) {
    EntityStore store;
    store.upsert("x", "thing", "A B", std::nullopt, 0);
    store.upsert("ab", "thing", "", std::nullopt, 0);  // empty name: tokens come from the id
    // Every piece of "A B", of the id "x" and of this query is one byte long, so entity x has no
    // token at all.
    EXPECT_TRUE(store.search("a b x", 10).empty());
    EXPECT_EQ(ids(store.search("ab", 10)), (Ids{"ab"}));
    EXPECT_EQ(store.get("ab")->display_name, "") << "an empty name stays empty";
}

TEST(EntityStore, RenamedEntityIsFoundByOldAndNewName) {
    EntityStore store;
    store.upsert("e1", "gene", "alpha beta", std::nullopt, 0);
    EXPECT_TRUE(store.update_display_name("e1", "gamma"));
    EXPECT_EQ(store.get("e1")->display_name, "gamma");
    // The rename adds "gamma" to the index without taking "alpha" out, so both names keep finding
    // the entity.
    EXPECT_EQ(ids(store.search("alpha", 5)), (Ids{"e1"}));
    EXPECT_EQ(ids(store.search("gamma", 5)), (Ids{"e1"}));
    EXPECT_FALSE(store.update_display_name("missing", "x"));
    EXPECT_EQ(store.count(), 1U);
}

TEST(EntityStore, RankingPrefersMoreMatchesShorterNamesAndRarerTokens) {
    EntityStore store;
    store.upsert("e-both", "t", "kinase receptor", std::nullopt, 0);
    store.upsert("e-first", "t", "kinase inhibitor", std::nullopt, 0);
    // e-both matches both query tokens and e-first matches only "kinase", so e-both ranks first.
    EXPECT_EQ(ids(store.search("kinase receptor", 10)), (Ids{"e-both", "e-first"}));

    EntityStore lengths;
    lengths.upsert("long", "t", "protein kinase with many extra words", std::nullopt, 0);
    lengths.upsert("short", "t", "protein", std::nullopt, 0);
    // Both entities match one token. The one-word name ranks above the six-word one, and a limit
    // of 1 keeps just the top of that ranking.
    EXPECT_EQ(ids(lengths.search("protein", 10)), (Ids{"short", "long"}));
    EXPECT_EQ(ids(lengths.search("protein", 1)), (Ids{"short"}));

    // "common" appears in four entities, "rare" in one; each candidate
    // matches one of the two, with equally long token lists.
    EntityStore rarity;
    rarity.upsert("r1", "t", "rare zz", std::nullopt, 0);
    for (const char* id : {"c1", "c2", "c3", "c4"}) rarity.upsert(id, "t", "common zz", std::nullopt, 0);
    Ids ranked = ids(rarity.search("common rare", 10));
    ASSERT_EQ(ranked.size(), 5U);
    // Only the rarity of the matched token separates r1 from c1 to c4, and it puts r1 on top.
    EXPECT_EQ(ranked.front(), "r1");
}

TEST(EntityStore, RepeatedQueryWordKeepsTheSetOfMatches) {
    EntityStore store;
    store.upsert("e1", "t", "growth factor", std::nullopt, 0);
    store.upsert("e2", "t", "growth hormone", std::nullopt, 0);
    store.upsert("e3", "t", "factor", std::nullopt, 0);
    Ids once = ids(store.search("factor", 10));
    Ids twice = ids(store.search("factor factor", 10));
    // Order is sorted away here because only the set of matches is being compared; e3's shorter
    // name can rank it differently from e1.
    std::sort(once.begin(), once.end());
    std::sort(twice.begin(), twice.end());
    EXPECT_EQ(once, (Ids{"e1", "e3"}));
    EXPECT_EQ(twice, once);
}

TEST(EntityStore, RepeatedQueryTokenAddsToOneTermFrequency) {
    // Four entities with two tokens each. "xx" is in two of them, "yy" in
    // one, so yy weighs about 1.74 times as much as xx. For "xx xx yy" the
    // doubled xx counts as one term of frequency 2, which saturates below
    // the rarer yy; scoring the two repetitions separately would double xx
    // and put P first.
    EntityStore store;
    store.upsert("p1", "t", "xx", std::nullopt, 0);
    store.upsert("f1", "t", "xx", std::nullopt, 0);
    store.upsert("q1", "t", "yy", std::nullopt, 0);
    store.upsert("z1", "t", "zz", std::nullopt, 0);
    // A limit of 1 keeps only the best match, which must be q1 for the reason given above.
    EXPECT_EQ(ids(store.search("xx xx yy", 1)), (Ids{"q1"}));
    // Without the repetition, yy's rarity alone already puts q1 first.
    EXPECT_EQ(ids(store.search("xx yy", 3)).front(), "q1");
}

TEST(EntityStore, ListByTypeFollowsCreationOrder) {
    EntityStore store;
    store.upsert("g2", "gene", "", std::nullopt, 0);
    store.upsert("p1", "protein", "", std::nullopt, 0);
    store.upsert("g1", "gene", "", std::nullopt, 0);
    // Within a type, entities come back in the order they were first upserted, not by id: g2
    // before g1.
    EXPECT_EQ(ids(store.list(std::string("gene"))), (Ids{"g2", "g1"}));
    EXPECT_TRUE(store.list(std::string("never-used")).empty());
    // With no type, every entity is listed. The order across types is not what is checked, so the
    // ids are sorted.
    Ids all = ids(store.list(std::nullopt));
    std::sort(all.begin(), all.end());
    EXPECT_EQ(all, (Ids{"g1", "g2", "p1"}));
}

}  // namespace
}  // namespace veltor::memory
