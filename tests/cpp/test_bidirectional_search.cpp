// The two-ended search against a breadth-first walk from one end, on random
// graphs with hubs (so that the two frontiers differ in size and the search
// switches sides) and with nodes of long ids (kept outside the visited set's
// inline slots).
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "store/bidirectional_search.h"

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

Graph random_graph(std::mt19937& rng, int nodes, int edges, int hubs) {
    std::vector<std::string> names;
    for (int i = 0; i < nodes; ++i) {
        names.push_back(i % 5 == 0 ? "a-rather-long-node-name-" + std::to_string(i) : "n" + std::to_string(i));
    }
    std::uniform_int_distribution<int> any(0, nodes - 1), hub(0, hubs - 1);
    Graph g;
    for (int e = 0; e < edges; ++e) {
        // Half of the edges end at one of a few hubs.
        const std::string& x = names[any(rng)];
        const std::string& y = names[e % 2 ? hub(rng) : any(rng)];
        if (x == y) continue;
        g[x].insert(y);
        g[y].insert(x);
    }
    return g;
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
                const bool got = within_hops(a, b, depth, [&](std::string_view node, auto&& visit) {
                    auto it = g.find(std::string(node));
                    if (it == g.end()) return;
                    for (const auto& n : it->second) {
                        if (!visit(n)) return;
                    }
                });
                ASSERT_EQ(got, want) << a << " - " << b << " depth " << depth << " distance " << d;
                (want ? found : missed) += 1;
            }
        }
    }
    // Both answers must have been exercised for the agreement to mean anything.
    EXPECT_GT(found, 0);
    EXPECT_GT(missed, 0);
}

}  // namespace
}  // namespace veltor
