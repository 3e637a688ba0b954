// The two-ended searches against a breadth-first walk from one end, on random
// graphs with hubs (so that the two frontiers differ in size and the search
// switches sides) and with nodes of long ids (kept outside the visited set's
// inline slots): the reachability test, and the shortest path over directed
// and undirected edges.
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "store/bidirectional_search.h"
#include "store/shortest_path.h"

namespace veltor {
namespace {

using Graph = std::map<std::string, std::set<std::string>>;

int plain_distance(const Graph& g, const std::string& a, const std::string& b) {
    std::map<std::string, int> dist{{a, 0}};
    std::deque<std::string> queue{a};
    while (!queue.empty()) {
        const std::string node = queue.front();
        queue.pop_front();
        if (node == b) return dist[node];
        auto it = g.find(node);
        if (it == g.end()) continue;
        for (const auto& n : it->second) {
            if (dist.emplace(n, dist[node] + 1).second) queue.push_back(n);
        }
    }
    return -1;
}

// Edges x -> y; with `both_ways` also y -> x.
Graph random_graph(std::mt19937& rng, int nodes, int edges, int hubs, bool both_ways = true) {
    std::vector<std::string> names;
    for (int i = 0; i < nodes; ++i) {
        names.push_back(i % 5 == 0 ? "a-rather-long-node-name-" + std::to_string(i) : "n" + std::to_string(i));
    }
    std::uniform_int_distribution<int> any(0, nodes - 1), hub(0, hubs - 1);
    Graph g;
    for (int e = 0; e < edges; ++e) {
        // Half of the edges end at one of a few hubs, a quarter start there.
        const bool to_hub = e % 2 == 1, from_hub = e % 4 == 2;
        const std::string& x = names[from_hub ? hub(rng) : any(rng)];
        const std::string& y = names[to_hub ? hub(rng) : any(rng)];
        if (x == y) continue;
        g[x].insert(y);
        if (both_ways) g[y].insert(x);
    }
    return g;
}

Graph reversed(const Graph& g) {
    Graph r;
    for (const auto& [x, ys] : g) {
        for (const auto& y : ys) r[y].insert(x);
    }
    return r;
}

// Calls visit(n) for each n of g[node] until one returns false.
template <class Visit>
void each_of(const Graph& g, std::string_view node, Visit&& visit) {
    auto it = g.find(std::string(node));
    if (it == g.end()) return;
    for (const auto& n : it->second) {
        if (!visit(n)) return;
    }
}

TEST(BidirectionalSearch, AgreesWithAWalkFromOneEnd) {
    std::mt19937 rng(20261214);
    int found = 0, missed = 0;
    for (int round = 0; round < 40; ++round) {
        const int nodes = 20 + round * 5;
        const Graph g = random_graph(rng, nodes, nodes + round % 7 * nodes / 4, 1 + round % 4);
        std::vector<std::string> ids;
        for (const auto& [k, _] : g) ids.push_back(k);
        ids.push_back("absent");
        std::uniform_int_distribution<std::size_t> pick(0, ids.size() - 1);
        for (int q = 0; q < 60; ++q) {
            const std::string& a = ids[pick(rng)];
            const std::string& b = ids[pick(rng)];
            if (a == b) continue;
            const int d = plain_distance(g, a, b);
            for (std::uint32_t depth = 0; depth <= 6; ++depth) {
                const bool want = d >= 0 && static_cast<std::uint32_t>(d) <= depth;
                const bool got = within_hops(a, b, depth,
                                             [&](std::string_view node, auto&& visit) { each_of(g, node, visit); });
                ASSERT_EQ(got, want) << a << " - " << b << " depth " << depth << " distance " << d;
                (want ? found : missed) += 1;
            }
        }
    }
    // Both answers must have been exercised for the agreement to mean anything.
    EXPECT_GT(found, 0);
    EXPECT_GT(missed, 0);
}

// The path found has the length of a shortest one, starts and ends where it
// should and steps along edges in their direction (with `directed` off, in
// either direction); none is found exactly when none is short enough.
TEST(ShortestPath, IsAShortestWalkAlongTheEdges) {
    std::mt19937 rng(20260301);
    int found = 0, missed = 0;
    for (int round = 0; round < 30; ++round) {
        const int nodes = 20 + round * 4;
        const Graph out = random_graph(rng, nodes, nodes + round % 5 * nodes / 3, 1 + round % 3, false);
        const Graph in = reversed(out);
        Graph either = out;
        for (const auto& [y, xs] : in) either[y].insert(xs.begin(), xs.end());
        std::vector<std::string> ids;
        for (const auto& [k, _] : either) ids.push_back(k);
        ids.push_back("absent");
        std::uniform_int_distribution<std::size_t> pick(0, ids.size() - 1);
        for (int q = 0; q < 40; ++q) {
            const std::string& a = ids[pick(rng)];
            const std::string& b = ids[pick(rng)];
            for (bool directed : {true, false}) {
                const Graph& walked = directed ? out : either;
                const int d = plain_distance(walked, a, b);
                for (std::uint32_t depth = 0; depth <= 5; ++depth) {
                    auto path = shortest_path_between(a, b, depth, directed,
                                                      [&](const std::string& node, Toward toward, auto&& visit) {
                        EXPECT_EQ(toward == Toward::Either, !directed);
                        each_of(toward == Toward::In ? in : toward == Toward::Out ? out : either, node, visit);
                    });
                    const bool want = d >= 0 && static_cast<std::uint32_t>(d) <= depth;
                    ASSERT_EQ(path.has_value(), want) << a << " -> " << b << " depth " << depth << " distance " << d;
                    (want ? found : missed) += 1;
                    if (!path) continue;
                    ASSERT_EQ(static_cast<int>(path->size()) - 1, d);
                    EXPECT_EQ(path->front(), a);
                    EXPECT_EQ(path->back(), b);
                    for (std::size_t i = 0; i + 1 < path->size(); ++i) {
                        auto it = walked.find((*path)[i]);
                        ASSERT_TRUE(it != walked.end() && it->second.contains((*path)[i + 1]))
                            << (*path)[i] << " -> " << (*path)[i + 1];
                    }
                }
            }
        }
    }
    EXPECT_GT(found, 0);
    EXPECT_GT(missed, 0);
}

}  // namespace
}  // namespace veltor
