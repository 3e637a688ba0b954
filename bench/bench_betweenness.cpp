// Betweenness centrality on a generated 10,000-node graph with the default
// sampling (200 sources, adaptive, at most 10000 nodes). Goal: under 0.2 s.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "store/graph.h"

namespace {

using veltor::AdjacencyMap;

// Preferential attachment: each new node links to `links` earlier nodes picked
// in proportion to their degree, giving the skewed degrees of a real entity graph.
AdjacencyMap generate_graph(int nodes, int links, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::vector<std::string> ids;
    ids.reserve(nodes);
    for (int i = 0; i < nodes; ++i) ids.push_back("entity:" + std::to_string(i));
    AdjacencyMap g;
    g.reserve(nodes);
    std::vector<int> endpoints;  // every edge end once: picking from it is degree-weighted
    for (int i = 0; i < nodes; ++i) {
        g[ids[i]];
        for (int l = 0; l < links && i > 0; ++l) {
            int j = endpoints.empty() ? 0 : endpoints[rng() % endpoints.size()];
            if (j == i) continue;
            if (!g[ids[i]].insert(ids[j]).second) continue;
            g[ids[j]].insert(ids[i]);
            endpoints.push_back(i);
            endpoints.push_back(j);
        }
        if (endpoints.empty() && i > 0) {
            g[ids[i]].insert(ids[0]);
            g[ids[0]].insert(ids[i]);
            endpoints = {0, i};
        }
    }
    return g;
}

void run(benchmark::State& state, std::uint64_t sample_size, bool adaptive) {
    const AdjacencyMap g = generate_graph(10000, static_cast<int>(state.range(0)), 7);
    std::uint64_t degree_sum = 0;
    for (const auto& [_, nbs] : g) degree_sum += nbs.size();
    for (auto _ : state) {
        auto scores = veltor::brandes_betweenness(g, sample_size, 42, adaptive, 10000);
        benchmark::DoNotOptimize(scores);
    }
    state.counters["nodes"] = static_cast<double>(g.size());
    state.counters["degree_sum"] = static_cast<double>(degree_sum);
}

void BM_BetweennessDefaults(benchmark::State& state) { run(state, 200, true); }
void BM_BetweennessFixed200Sources(benchmark::State& state) { run(state, 200, false); }

}  // namespace

// Argument: links per new node (average degree about twice that).
BENCHMARK(BM_BetweennessDefaults)->Arg(2)->Arg(5)->Arg(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BetweennessFixed200Sources)->Arg(2)->Arg(5)->Arg(10)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
