/*
 * Tests predict_causal through a FakeGraph whose CausalSource answers edge lookups and claim
 * counts from maps and records each expanded entity. The seed is always "S". Predictions come from
 * two-leg paths S→M→T whose legs compose through the table, or equal legs to themselves. They are
 * counted per target and relation, weighed against opposite relations, marked as gaps when S
 * states no relation to T, and filtered by min_paths. Further tests cover the intermediary budget,
 * hub skipping by claim count, and the choice among several first legs to one M.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "store/graph.h"

namespace veltor {
namespace {

// Causal edges and claim counts held in maps; records which entities were expanded.
struct FakeGraph {
    // Outgoing edges by source entity, each built by add() from target, predicate and confidence.
    std::map<std::string, std::vector<CausalEdge>> edges;
    std::map<std::string, std::uint64_t> claim_counts;  // entities with a record
    // Every id the edge callback was asked for, in order; tests compare it to see which entities
    // were expanded.
    std::vector<std::string> lookups;

    void add(const std::string& from, const std::string& to, const std::string& pred, double conf = 0.5) {
        edges[from].push_back({to, pred, conf});
    }

    // The edge callback returns the recorded edges or an empty list. The count callback returns
    // nullopt for an id missing from claim_counts, which the hub test relies on.
    CausalSource source() {
        return {
            [this](const std::string& id) {
                lookups.push_back(id);
                auto it = edges.find(id);
                return it == edges.end() ? std::vector<CausalEdge>{} : it->second;
            },
            [this](const std::string& id) -> std::optional<std::uint64_t> {
                auto it = claim_counts.find(id);
                if (it == claim_counts.end()) return std::nullopt;
                return it->second;
            },
        };
    }

    // Defaults: no composition entries, no opposites, up to ten intermediaries, one path required,
    // and a hub threshold of 100 claims.
    std::vector<Prediction> predict(const CompositionTable& composition = {}, const OppositesTable& opposites = {},
                                    std::uint64_t max_intermediaries = 10, std::uint64_t min_paths = 1,
                                    std::uint64_t hub_max_claims = 100) {
        return predict_causal(source(), "S", composition, opposites, max_intermediaries, min_paths, hub_max_claims);
    }
};

// Builds a prediction marked as a gap. The helper sets the last field to the support count.
Prediction gap(const std::string& target, const std::string& pred, std::uint64_t sup, std::uint64_t opp = 0) {
    return {target, pred, sup, opp, true, sup};
}

// Each relation is listed as the other's opposite, so the table holds both directions.
const OppositesTable kOpposites = {{"activates", "inhibits"}, {"inhibits", "activates"}};

TEST(PredictCausal, NothingToExpand) {
    FakeGraph none;
    // With no edges from S nothing is predicted.
    EXPECT_TRUE(none.predict().empty());

    FakeGraph chain;
    chain.add("S", "M", "causes");
    chain.add("M", "T", "causes");
    // A zero budget expands no intermediary, so only S itself is looked up.
    EXPECT_TRUE(chain.predict({}, {}, /*max_intermediaries=*/0).empty());
    EXPECT_EQ(chain.lookups, std::vector<std::string>{"S"});
}

TEST(PredictCausal, LegComposition) {
    struct Case {
        const char* name;
        std::string first, second;
        CompositionTable composition;
        std::vector<Prediction> expected;
    };
    // With no table entry, equal legs compose to their own relation and unequal ones to nothing.
    // An entry takes precedence even for equal legs, and composing to associated_with yields no
    // prediction.
    const std::vector<Case> cases = {
        {"table entry", "causes", "causes", {{{"causes", "causes"}, "causes"}}, {gap("T", "causes", 1)}},
        {"equal legs compose to themselves", "causes", "causes", {}, {gap("T", "causes", 1)}},
        {"unequal legs without entry", "causes", "inhibits", {}, {}},
        {"entry overrides equal legs", "causes", "causes", {{{"causes", "causes"}, "activates"}},
         {gap("T", "activates", 1)}},
        {"associated_with predicts nothing", "causes", "activates", {{{"causes", "activates"}, "associated_with"}}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeGraph g;
        g.add("S", "M", c.first);
        g.add("M", "T", c.second);
        EXPECT_EQ(g.predict(c.composition), c.expected);
    }
}

TEST(PredictCausal, SecondLegsBackToSeedOrIntermediaryAreIgnored) {
    FakeGraph g;
    g.add("S", "S", "causes");  // a self edge is no first leg
    g.add("S", "M", "causes");
    g.add("M", "S", "causes");
    g.add("M", "M", "causes");
    g.add("M", "T", "causes");
    g.add("M", "T", "causes");  // a second edge through the same M is not a second path
    // Edges back to S or to M itself are not second legs, and two identical M→T edges count as one
    // path, so support is 1.
    EXPECT_EQ(g.predict(), std::vector<Prediction>{gap("T", "causes", 1)});
}

TEST(PredictCausal, StatedRelationsAreNotPredicted) {
    FakeGraph g;
    g.add("S", "M1", "causes", 0.9);
    g.add("S", "M2", "inhibits", 0.8);
    g.add("S", "T", "causes", 0.1);
    // Through M1 the result would be causes, which S→T already states, so it is dropped. Through
    // M2 it is inhibits, which is reported with the gap flag false.
    g.add("M1", "T", "causes");
    g.add("M2", "T", "inhibits");
    // "causes" for T is already stated; "inhibits" is new but T is no gap.
    EXPECT_EQ(g.predict(), (std::vector<Prediction>{{"T", "inhibits", 1, 0, false, 1}}));
}

TEST(PredictCausal, OpposingPredictionsAreWeighed) {
    const CompositionTable composition = {{{"activates", "inhibits"}, "inhibits"}};
    // Builds activating + inhibiting intermediaries, each with an activates first leg. The second
    // leg composes to activates (equal legs) or, through the table entry, to inhibits.
    auto build = [](int activating, int inhibiting) {
        FakeGraph g;
        for (int i = 0; i < activating + inhibiting; ++i) {
            std::string m = "M" + std::to_string(i);
            g.add("S", m, "activates");
            g.add(m, "T", i < activating ? "activates" : "inhibits");
        }
        return g;
    };
    // Two activating paths against one inhibiting: activates is reported with support 2 and
    // opposition 1, and the losing relation is not reported.
    EXPECT_EQ(build(2, 1).predict(composition, kOpposites), std::vector<Prediction>{gap("T", "activates", 2, 1)});
    // A tie of 1 against 1 reports neither.
    EXPECT_TRUE(build(1, 1).predict(composition, kOpposites).empty());
    EXPECT_EQ(build(1, 2).predict(composition, kOpposites), std::vector<Prediction>{gap("T", "inhibits", 2, 1)});
    // Without opposites both stand and nothing opposes either.
    EXPECT_EQ(build(1, 2).predict(composition, {}),
              (std::vector<Prediction>{gap("T", "inhibits", 2), gap("T", "activates", 1)}));
}

// With a budget of one, H (confidence 0.9) is skipped when its count exceeds hub_max, and M then
// takes the budget. At exactly hub_max, H is no hub and is expanded first, using up the budget.
TEST(PredictCausal, HubsAreSkippedWithoutUsingUpTheBudget) {
    auto build = [](std::uint64_t hub_claims) {
        FakeGraph g;
        g.add("S", "H", "causes", 0.9);
        g.add("S", "M", "causes", 0.8);
        g.add("H", "T1", "causes");
        g.add("M", "T2", "causes");
        g.claim_counts["H"] = hub_claims;
        return g;
    };
    const std::uint64_t hub_max = 5;
    EXPECT_EQ(build(hub_max + 1).predict({}, {}, 1, 1, hub_max), std::vector<Prediction>{gap("T2", "causes", 1)});
    EXPECT_EQ(build(hub_max).predict({}, {}, 1, 1, hub_max), std::vector<Prediction>{gap("T1", "causes", 1)});
    // Without an entity record an intermediary is never a hub.
    FakeGraph unknown = build(0);
    unknown.claim_counts.clear();
    // Even with a threshold of 0, an entity without a count is expanded.
    EXPECT_EQ(unknown.predict({}, {}, 1, 1, 0), std::vector<Prediction>{gap("T1", "causes", 1)});
}

// S both activates and inhibits M, and these are opposites, so M is dropped. Without opposites,
// the activates leg yields the prediction.
TEST(PredictCausal, IntermediaryBothDrivenAndOpposedIsDropped) {
    FakeGraph g;
    g.add("S", "M", "activates", 0.9);
    g.add("S", "M", "inhibits", 0.4);
    g.add("M", "T", "activates");
    EXPECT_TRUE(g.predict({}, kOpposites).empty());
    EXPECT_EQ(g.predict({}, {}), std::vector<Prediction>{gap("T", "activates", 1)});
}

TEST(PredictCausal, RegulatesIsTheWeakestFirstLeg) {
    // Whichever order the edges arrive in, "activates" beats a more confident "regulates".
    for (bool regulates_first : {true, false}) {
        SCOPED_TRACE(regulates_first);
        FakeGraph g;
        if (regulates_first) g.add("S", "M", "regulates", 0.9);
        g.add("S", "M", "activates", 0.5);
        if (!regulates_first) g.add("S", "M", "regulates", 0.9);
        g.add("M", "T", "activates");
        EXPECT_EQ(g.predict(), std::vector<Prediction>{gap("T", "activates", 1)});
    }
    // Between two strong legs the more confident wins; a tie keeps the first seen.
    struct Case {
        std::vector<CausalEdge> first_legs;
        std::string expected_target;
    };
    // Each M→T_p edge composes only with an equal first leg, so the target in the result shows
    // which first leg was chosen. Inhibits at 0.7 beats activates at 0.5 in either order, a 0.5
    // tie keeps the first listed, and two regulates legs give regulates.
    const std::vector<Case> cases = {
        {{{"M", "activates", 0.5}, {"M", "inhibits", 0.7}}, "T_inhibits"},
        {{{"M", "inhibits", 0.7}, {"M", "activates", 0.5}}, "T_inhibits"},
        {{{"M", "activates", 0.5}, {"M", "inhibits", 0.5}}, "T_activates"},
        {{{"M", "regulates", 0.3}, {"M", "regulates", 0.6}}, "T_regulates"},
    };
    for (const auto& c : cases) {
        FakeGraph g;
        g.edges["S"] = c.first_legs;
        for (const char* p : {"activates", "inhibits", "regulates"}) g.add("M", std::string("T_") + p, p);
        // substr(2) strips the "T_" prefix to get the predicate.
        EXPECT_EQ(g.predict(), std::vector<Prediction>{gap(c.expected_target, c.expected_target.substr(2), 1)});
    }
}

// With a budget of two, legs are expanded by falling confidence: High (0.9), then Mid (0.5). Low
// (0.2) is never looked up.
TEST(PredictCausal, MostConfidentLegsAreExpandedFirst) {
    FakeGraph g;
    g.add("S", "Low", "causes", 0.2);
    g.add("S", "High", "causes", 0.9);
    g.add("S", "Mid", "causes", 0.5);
    for (const char* m : {"Low", "High", "Mid"}) g.add(m, std::string("T_") + m, "causes");
    auto result = g.predict({}, {}, 2);
    EXPECT_EQ(result.size(), 2u);
    EXPECT_EQ(g.lookups, (std::vector<std::string>{"S", "High", "Mid"}));
}

TEST(PredictCausal, MinPathsAndResultOrder) {
    FakeGraph g;
    g.add("S", "M1", "causes", 0.9);
    g.add("S", "M2", "causes", 0.8);
    g.add("S", "M3", "activates", 0.7);
    g.add("S", "Known", "inhibits", 0.6);
    g.add("M1", "Two", "causes");
    g.add("M2", "Two", "causes");
    g.add("M1", "One", "causes");
    g.add("M3", "Known", "activates");  // not a gap: S states another relation to Known
    g.add("M1", "Known", "causes");
    g.add("M2", "Known", "causes");
    g.add("M3", "Opposed", "activates");
    g.add("M1", "Opposed", "inhibits");
    g.add("M2", "Opposed", "inhibits");
    const CompositionTable composition = {{{"causes", "inhibits"}, "inhibits"}};

    // Gaps come before stated targets, and higher support comes first within each group. Opposed
    // has two inhibits paths (causes with inhibits, through the table) against one activates path.
    // Known is stated by S as inhibits, so the other relations predicted for it come back with the
    // gap flag false.
    EXPECT_EQ(g.predict(composition, kOpposites),
              (std::vector<Prediction>{gap("Two", "causes", 2), gap("Opposed", "inhibits", 2, 1),
                                       gap("One", "causes", 1), {"Known", "causes", 2, 0, false, 2},
                                       {"Known", "activates", 1, 0, false, 1}}));
    // With min_paths 2, only predictions with support of at least 2 remain, so One and Known
    // activates drop out.
    EXPECT_EQ(g.predict(composition, kOpposites, 10, 2),
              (std::vector<Prediction>{gap("Two", "causes", 2), gap("Opposed", "inhibits", 2, 1),
                                       {"Known", "causes", 2, 0, false, 2}}));
}

}  // namespace
}  // namespace veltor
