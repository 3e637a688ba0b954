/*
 * Checks brandes_betweenness in four ways: against hand-worked scores on tiny graphs, against a
 * slow reference on random graphs, on how it picks nodes when their number is capped, and on how
 * many sources it samples. The reference and the function under test share one scaling: the raw
 * sum is multiplied by 1/n and by 2/((n-1)(n-2)), then clamped to [0, 1]. The disjoint_paths
 * graphs make each sampled source leave an equal, countable trace, so inferred_source_count can
 * recover the number of sources from the scores alone. Every call passes a fixed seed, so each run
 * draws the same sample.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "store/graph.h"

namespace veltor {
namespace {

using Scores = std::unordered_map<std::string, double>;

// Each listed pair becomes two arcs, one in each direction.
AdjacencyMap undirected(const std::vector<std::pair<std::string, std::string>>& edges) {
    AdjacencyMap g;
    for (const auto& [a, b] : edges) {
        g[a].insert(b);
        g[b].insert(a);
    }
    return g;
}

// Textbook Brandes with predecessor lists, every node a source, and the
// store's averaged scaling.
Scores reference_betweenness(const AdjacencyMap& g) {
    // Only keys are nodes. The contains check below skips neighbours that are not keys, so they
    // get no distance and no score.
    std::vector<std::string> ids;
    for (const auto& [id, _] : g) ids.push_back(id);
    std::map<std::string, double> score;
    for (const auto& id : ids) score[id] = 0.0;
    for (const auto& s : ids) {
        std::map<std::string, double> sigma, delta;
        std::map<std::string, int> dist;
        std::map<std::string, std::vector<std::string>> preds;
        for (const auto& id : ids) {
            sigma[id] = 0;
            delta[id] = 0;
            dist[id] = -1;
        }
        sigma[s] = 1;
        dist[s] = 0;
        std::deque<std::string> queue{s};
        std::vector<std::string> stack;
        while (!queue.empty()) {
            std::string v = queue.front();
            queue.pop_front();
            stack.push_back(v);
            for (const auto& w : g.at(v)) {
                // Self loops and neighbours that are not keys are skipped, so neither adds a path.
                if (!g.contains(w) || w == v) continue;
                if (dist[w] < 0) {
                    dist[w] = dist[v] + 1;
                    queue.push_back(w);
                }
                // Runs even when w was found just now. Every v one step closer to the source adds
                // its path count to w's and becomes one of w's predecessors.
                if (dist[w] == dist[v] + 1) {
                    sigma[w] += sigma[v];
                    preds[w].push_back(v);
                }
            }
        }
        while (!stack.empty()) {
            std::string w = stack.back();
            stack.pop_back();
            // Nodes leave the stack farthest first, so w's dependency is complete before it is
            // passed back to its predecessors.
            for (const auto& v : preds[w]) delta[v] += sigma[v] / sigma[w] * (1 + delta[w]);
            if (w != s) score[w] += delta[w];
        }
    }
    // Worked example for the path a-b-c. Sources a and c each give b 1, so b's raw score is 2.
    // With n = 3 and m = 2, the scaled score is 2·(1/3)·2/2 = 2/3. In the star, c's raw score is
    // 12, so 12·(1/5)·2/12 = 0.4.
    const double n = static_cast<double>(ids.size());
    double m = (n - 1) * (n - 2);
    // With n of 1 or 2, m is 0. Setting it to 1 avoids dividing by zero; no node can score anyway.
    if (m == 0) m = 1;
    Scores out;
    for (const auto& [id, v] : score) out[id] = std::clamp(v * (1.0 / n) * 2.0 / m, 0.0, 1.0);
    return out;
}

// Sizes are compared first, so extra or missing ids fail. The tolerance is absolute.
void expect_scores_near(const Scores& actual, const Scores& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (const auto& [id, v] : expected) {
        ASSERT_TRUE(actual.contains(id)) << id;
        EXPECT_NEAR(actual.at(id), v, 1e-12) << id;
    }
}

TEST(Betweenness, ExactSmallGraphs) {
    struct Case {
        const char* name;
        AdjacencyMap graph;
        Scores expected;
    };
    const std::vector<Case> cases = {
        {"empty", {}, {}},
        {"single node", {{"a", {}}}, {{"a", 0.0}}},
        {"path", undirected({{"a", "b"}, {"b", "c"}}), {{"a", 0.0}, {"b", 2.0 / 3.0}, {"c", 0.0}}},
        {"star",
         undirected({{"c", "l1"}, {"c", "l2"}, {"c", "l3"}, {"c", "l4"}}),
         {{"c", 0.4}, {"l1", 0.0}, {"l2", 0.0}, {"l3", 0.0}, {"l4", 0.0}}},
        // "x" only appears as a neighbour: it is no node and gets no score.
        {"neighbour that is not a key", {{"a", {"b", "x"}}, {"b", {"a", "x"}}}, {{"a", 0.0}, {"b", 0.0}}},
        // Directed a -> b -> c: only the pair (a, c) passes through b.
        {"directed path", {{"a", {"b"}}, {"b", {"c"}}, {"c", {}}}, {{"a", 0.0}, {"b", 1.0 / 3.0}, {"c", 0.0}}},
        // Self loops neither count as paths nor break the walk.
        {"self loop", {{"a", {"a", "b"}}, {"b", {"a", "c"}}, {"c", {"b"}}},
         {{"a", 0.0}, {"b", 2.0 / 3.0}, {"c", 0.0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Sample size 200 and node cap 10000 both exceed every graph here, so each result is
        // exact.
        expect_scores_near(brandes_betweenness(c.graph, 200, 42, true, 10000), c.expected);
    }
}

TEST(Betweenness, NodeRestrictionKeepsBestConnected) {
    // A cap of 2 keeps b and one of its ends. That leaves one edge, so no pair has a middle node
    // and both scores are 0.
    auto path = brandes_betweenness(undirected({{"a", "b"}, {"b", "c"}}), 200, 42, true, 2);
    ASSERT_EQ(path.size(), 2u);
    EXPECT_TRUE(path.contains("b"));
    EXPECT_TRUE(path.contains("a") != path.contains("c"));
    for (const auto& [id, v] : path) EXPECT_EQ(v, 0.0) << id;

    // The two hubs are kept but share no edge, so neither stays in the graph.
    auto hubs = brandes_betweenness(
        undirected({{"h1", "x1"}, {"h1", "x2"}, {"h1", "x3"}, {"h2", "y1"}, {"h2", "y2"}, {"h2", "y3"}}), 0, 1, true,
        2);
    EXPECT_TRUE(hubs.empty());

    // Restricting to all nodes or more changes nothing.
    AdjacencyMap star = undirected({{"c", "l1"}, {"c", "l2"}, {"c", "l3"}, {"c", "l4"}});
    // A cap equal to the node count, 5, must give the same scores as no cap, 0.
    expect_scores_near(brandes_betweenness(star, 0, 1, true, 5), brandes_betweenness(star, 0, 1, true, 0));
}

// m disjoint paths a_i - b_i - c_i plus `extra` out-edges from stray nodes, so
// the degree sum is 4m + extra. A middle node scores 2/(k*M) per sampled end
// of its path, so the smallest non-zero score reveals the number of sources k.
AdjacencyMap disjoint_paths(int m, int extra) {
    // Every stray z node points at z0, including z0 itself. That self loop is skipped, so the z
    // nodes add to the degree sum but never lie between a pair.
    AdjacencyMap g;
    for (int i = 0; i < m; ++i) {
        std::string a = "a" + std::to_string(i), b = "b" + std::to_string(i), c = "c" + std::to_string(i);
        g[a] = {b};
        g[b] = {a, c};
        g[c] = {b};
    }
    for (int i = 0; i < extra; ++i) g["z" + std::to_string(i)] = {"z0"};
    return g;
}

// The smallest positive score is taken as one unit, and every score must be a whole number of
// units. Then k = 2/(m·unit), where m = (n-1)(n-2) and n is the number of scored nodes.
std::uint64_t inferred_source_count(const Scores& scores) {
    const double n = static_cast<double>(scores.size());
    const double m = (n - 1) * (n - 2);
    double unit = INFINITY;
    for (const auto& [_, v] : scores)
        if (v > 0) unit = std::min(unit, v);
    for (const auto& [id, v] : scores) {
        double multiple = v / unit;
        EXPECT_NEAR(multiple, std::round(multiple), 1e-6) << id;
    }
    return static_cast<std::uint64_t>(std::llround(2.0 / (m * unit)));
}

TEST(Betweenness, NumberOfSourcesFollowsSampleSizeAndAdaptiveBound) {
    struct Case {
        int extra;  // degree sum is 20000 + extra
        std::uint64_t sample_size;
        bool adaptive;
        std::uint64_t expected_k;
    };
    // Traced for extra 2: the degree sum is 20002, half of it is 10001, and 1500000/10001 is 149
    // in integer division, plus 50 gives 199. For extra 2002: 1500000/11001 = 136, plus 50 gives
    // 186. In each case the expected k is the smaller of this and the sample size.
    const std::vector<Case> cases = {
        {1, 200, true, 200},   // degree sum 20001: not yet adaptive
        {2, 200, true, 199},   // 20002: 1500000 / 10001 + 50
        {2, 200, false, 200},  // adaptive off
        {2, 120, true, 120},   // the sample size is the smaller bound
        {2002, 200, true, 186},  // 22002: 1500000 / 11001 + 50
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "extra " << c.extra << " sample " << c.sample_size);
        auto scores = brandes_betweenness(disjoint_paths(5000, c.extra), c.sample_size, 7, c.adaptive, 0);
        EXPECT_EQ(inferred_source_count(scores), c.expected_k);
    }
}

// With sample size 0, every node is a source, so each b_i gets raw 2, from the pairs (a, c) and
// (c, a). With n = 15002 the scaled score is about 1e-12, which is why the tolerance is 1e-20.
TEST(Betweenness, SampleSizeZeroUsesEveryNodeWhateverAdaptiveSays) {
    AdjacencyMap g = disjoint_paths(5000, 2);
    auto scores = brandes_betweenness(g, 0, 7, true, 0);
    const double n = static_cast<double>(g.size());
    const double middle = 2.0 * (1.0 / n) * 2.0 / ((n - 1) * (n - 2));
    for (const auto& [id, v] : scores) EXPECT_NEAR(v, id[0] == 'b' ? middle : 0.0, 1e-20) << id;
}

TEST(Betweenness, SeedMakesSamplingReproducible) {
    AdjacencyMap g = disjoint_paths(500, 0);
    auto first = brandes_betweenness(g, 50, 99, true, 0);
    EXPECT_EQ(first, brandes_betweenness(g, 50, 99, true, 0));
    // With 500 paths and 50 sources, another seed is expected to draw a different sample, and so
    // give different scores.
    EXPECT_NE(first, brandes_betweenness(g, 50, 100, true, 0));
}

// n runs from 2 to 41 and density from 0.02 to 0.2675. Odd trials are directed. The inner loop can
// add self loops (i == j), and about one node in ten points at "outside", which is not a key.
TEST(Betweenness, MatchesReferenceOnRandomGraphs) {
    std::mt19937 rng(12345);
    for (int trial = 0; trial < 60; ++trial) {
        const int n = 2 + static_cast<int>(rng() % 40);
        const double density = 0.02 + (rng() % 100) / 400.0;
        const bool directed = trial % 2 == 1;
        AdjacencyMap g;
        for (int i = 0; i < n; ++i) g["n" + std::to_string(i)];
        std::bernoulli_distribution edge(density);
        for (int i = 0; i < n; ++i) {
            for (int j = 0; j < n; ++j) {
                if (!edge(rng)) continue;
                g["n" + std::to_string(i)].insert("n" + std::to_string(j));
                if (!directed) g["n" + std::to_string(j)].insert("n" + std::to_string(i));
            }
            if (rng() % 10 == 0) g["n" + std::to_string(i)].insert("outside");
        }
        SCOPED_TRACE(testing::Message() << "trial " << trial << " n " << n << " directed " << directed);
        Scores expected = reference_betweenness(g);
        // Sample size 0 and sample size n must both match the reference exactly.
        expect_scores_near(brandes_betweenness(g, 0, 42, true, 0), expected);
        // A sample at least as large as the graph is no sample.
        expect_scores_near(brandes_betweenness(g, static_cast<std::uint64_t>(n), 3, true, 0), expected);
    }
}

}  // namespace
}  // namespace veltor
