/*
 * Tests the predicate vocabulary. It checks how compose_predicates combines two predicates and
 * that its result outlives the arguments. It also checks the sizes of the weak, causal,
 * composition, alias and inverse tables and how those tables relate to each other.
 */
#include "core/vocabulary.h"

#include <gtest/gtest.h>

#include <string>

namespace veltor::vocabulary {
namespace {

TEST(Vocabulary, ComposePredicates) {
    struct Case {
        const char* first;
        const char* second;
        const char* composed;
    };
    // The cases pin the precedence. A weak second predicate beats the table, and the table beats
    // the repeat rule. A repeated causal predicate outside the table composes to itself. Anything
    // else, including unknown or differently cased names, gives associated_with.
    const Case cases[] = {
        {"activates", "activates", "activates"},
        {"activates", "inhibits", "inhibits"},
        {"inhibits", "upregulates", "downregulates"},
        {"prevents", "activates", "inhibits"},
        {"inhibits", "inhibits", "activates"},            // table beats the repeat rule
        {"downregulates", "downregulates", "upregulates"},
        {"prevents", "prevents", "causes"},
        {"regulates", "regulates", "regulates"},          // causal repeat not in the table
        {"suppresses", "suppresses", "suppresses"},
        {"regulates", "activates", "associated_with"},
        {"causes", "activates", "activates"},
        {"activates", "causes", "associated_with"},       // not symmetric
        {"causes", "same_as", "associated_with"},         // weak second wins over the table
        {"associated_with", "causes", "associated_with"},
        {"same_as", "same_as", "associated_with"},
        {"Causes", "causes", "associated_with"},          // exact bytes only
        {"treats", "treats", "associated_with"},          // unknown repeat
        {"", "", "associated_with"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(compose_predicates(c.first, c.second), c.composed) << c.first << " then " << c.second;
    }
}

TEST(Vocabulary, ComposedPredicateOutlivesTheArguments) {
    std::string_view result;
    {
        std::string first = "stabilizes";
        std::string second = "stabilizes";
        // The view is read after both argument strings are destroyed and after the first was
        // overwritten, so it must point at storage of its own.
        result = compose_predicates(first, second);
        EXPECT_NE(result.data(), first.data());
        EXPECT_NE(result.data(), second.data());
        first.assign(first.size(), 'x');
    }
    EXPECT_EQ(result, "stabilizes");
}

TEST(Vocabulary, EveryTableEntryIsAPredicateOfTheTables) {
    // The table sizes are pinned, so adding or removing an entry changes these counts.
    EXPECT_EQ(weak_predicates().size(), 11u);
    EXPECT_EQ(causal_predicates().size(), 21u);
    EXPECT_EQ(predicate_composition().size(), 24u);
    EXPECT_EQ(alias_predicates(), (PredicateSet{"same_as", "not_same_as"}));
    // The composition table only ever speaks about causal predicates.
    for (const auto& [pair, composed] : predicate_composition()) {
        EXPECT_TRUE(causal_predicates().contains(pair.first)) << pair.first;
        EXPECT_TRUE(causal_predicates().contains(pair.second)) << pair.second;
        EXPECT_TRUE(causal_predicates().contains(composed)) << composed;
    }
    // No weak predicate may also be causal.
    for (const auto& p : weak_predicates()) EXPECT_FALSE(causal_predicates().contains(p)) << p;
}

TEST(Vocabulary, InversesArePairedBothWays) {
    const auto& inverse = inverse_predicates();
    // Every entry has a partner that maps back to it and none maps to itself, so the 38 entries
    // form 19 pairs.
    EXPECT_EQ(inverse.size(), 38u);
    EXPECT_EQ(inverse.at("caused_by"), "causes");
    EXPECT_EQ(inverse.at("causes"), "caused_by");
    EXPECT_EQ(inverse.at("destabilized_by"), "destabilizes");
    EXPECT_EQ(inverse.at("treats"), "treated_by");
    // same_as, one of the two alias predicates, has no inverse entry.
    EXPECT_FALSE(inverse.contains("same_as"));
    for (const auto& [p, inv] : inverse) {
        ASSERT_TRUE(inverse.contains(inv)) << inv;
        EXPECT_EQ(inverse.at(inv), p);
        EXPECT_NE(inv, p);
    }
}

}  // namespace
}  // namespace veltor::vocabulary
