// Graph operations of the persistent backend on a real database (the Gene
// Ontology with human gene annotation): breadth-first claim walks, bounded
// path checks, causal closures and betweenness, each figure a whole batch of
// calls as the comparison script asks them. The database path comes from
// VELTOR_GRAPH_STORE (default /tmp/democache/store) and is opened read-only;
// without it every benchmark is skipped.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "store/lmdb/lmdb_backend.h"
#include "store/lmdb/read_path.h"
#include "store/store.h"

namespace {

using veltor::QuarnStore;
using veltor::StringSet;

// The same three predicates select the seeds below and filter the closures. As a result, every
// seed has at least one edge that transitive_closure can follow.
const StringSet kCausal = {"regulates", "upregulates", "downregulates"};

// Built once and shared read-only by every benchmark in this binary. An empty store pointer means
// the database could not be opened.
struct Workload {
    std::unique_ptr<QuarnStore> store;
    std::vector<std::string> genes;                           // well-connected genes
    std::vector<std::pair<std::string, std::string>> pairs;  // gene pairs for path checks
    std::vector<std::string> seeds;                           // entities with causal out-edges
};

Workload& workload() {
    // A function-local static is initialised on its first call. That first call comes from
    // ready(), before any timing loop, so opening the database and choosing the workload are never
    // measured.
    static Workload w = [] {
        Workload out;
        const char* env = std::getenv("VELTOR_GRAPH_STORE");
        auto store = QuarnStore::open_read_only(env ? env : "/tmp/democache/store");
        // On failure the Workload is returned with a null store and empty lists, and ready() then
        // skips every benchmark.
        if (!store) return out;
        out.store = std::make_unique<QuarnStore>(std::move(*store));
        const veltor::AdjacencyMap adjacency = out.store->get_adjacency_list().value();
        // Every 97th gene with at least one neighbour, in key order, so that
        // two runs on the same database ask the same questions.
        std::vector<std::string> genes;
        for (const auto& [id, nbs] : adjacency) {
            if (id.starts_with("ncbigene:") && !nbs.empty()) genes.push_back(id);
        }
        std::sort(genes.begin(), genes.end());
        // The stride is 97 and the cap is 200 genes. For example, 1,000 qualifying genes give
        // indices 0, 97, …, 970, which is 11 genes.
        for (std::size_t i = 0; i < genes.size() && out.genes.size() < 200; i += 97) out.genes.push_back(genes[i]);
        for (std::size_t i = 0; i < 200 && !out.genes.empty(); ++i) {
            // Always 200 pairs when any gene was picked, with indices (7i) and (13i + 5) modulo
            // the gene count. With 11 genes, i = 1 gives genes[7] and genes[18 % 11 = 7], so a
            // pair can name one gene twice.
            out.pairs.emplace_back(out.genes[(i * 7) % out.genes.size()], out.genes[(i * 13 + 5) % out.genes.size()]);
        }
        std::vector<std::string> ids;
        for (const auto& [id, _] : adjacency) ids.push_back(id);
        std::sort(ids.begin(), ids.end());
        // Ids are scanned in sorted order, with one outgoing_causal_edges lookup per id, until 500
        // seeds are found or the ids run out.
        for (const auto& id : ids) {
            if (out.seeds.size() == 500) break;
            if (!out.store->outgoing_causal_edges(id, kCausal).value().empty()) out.seeds.push_back(id);
        }
        return out;
    }();
    return w;
}

bool ready(benchmark::State& state) {
    if (workload().store) return true;
    state.SkipWithError("no database at VELTOR_GRAPH_STORE");
    return false;
}

void BM_BfsClaimsDepth2x50(benchmark::State& state) {
    if (!ready(state)) return;
    const Workload& w = workload();
    std::size_t rows = 0;
    for (auto _ : state) {
        // Reset on each pass, so the counter shows the rows of one batch rather than a sum over
        // iterations.
        rows = 0;
        // Fifty genes per batch, or fewer if the workload picked fewer.
        for (std::size_t i = 0; i < 50 && i < w.genes.size(); ++i) rows += w.store->bfs_claims(w.genes[i], 2).value().size();
    }
    state.counters["rows"] = static_cast<double>(rows);
}

void BM_PathExistsDepth3x200(benchmark::State& state) {
    if (!ready(state)) return;
    const Workload& w = workload();
    std::size_t found = 0;
    for (auto _ : state) {
        found = 0;
        // path_exists yields a bool, so each pair adds 0 or 1 to found.
        for (const auto& [a, b] : w.pairs) found += w.store->path_exists(a, b, 3).value();
    }
    state.counters["found"] = static_cast<double>(found);
}

void BM_TransitiveClosureDepth4x500(benchmark::State& state) {
    if (!ready(state)) return;
    const Workload& w = workload();
    std::size_t entries = 0;
    for (auto _ : state) {
        entries = 0;
        for (const auto& s : w.seeds) entries += w.store->transitive_closure(s, kCausal, 4).value().size();
    }
    state.counters["entries"] = static_cast<double>(entries);
    // Reports how many seeds were actually found, since the database may have fewer than 500.
    state.counters["seeds"] = static_cast<double>(w.seeds.size());
}

void BM_BetweennessDefaults(benchmark::State& state) {
    if (!ready(state)) return;
    const Workload& w = workload();
    std::size_t nodes = 0;
    // The arguments (200 sources, seed 42, adaptive, at most 10000 nodes) match the synthetic
    // benchmark's defaults. The result size is the number of scored nodes.
    for (auto _ : state) nodes = w.store->compute_betweenness_centrality(200, 42, true, 10000).value().size();
    state.counters["nodes"] = static_cast<double>(nodes);
}

void BM_BetweennessFixed200Sources(benchmark::State& state) {
    if (!ready(state)) return;
    const Workload& w = workload();
    std::size_t nodes = 0;
    for (auto _ : state) nodes = w.store->compute_betweenness_centrality(200, 42, false, 10000).value().size();
    state.counters["nodes"] = static_cast<double>(nodes);
}

void BM_AdjacencyList(benchmark::State& state) {
    if (!ready(state)) return;
    const Workload& w = workload();
    for (auto _ : state) benchmark::DoNotOptimize(w.store->get_adjacency_list().value());
}

}  // namespace

// Iteration counts are fixed because each iteration is a whole batch of calls.
BENCHMARK(BM_BfsClaimsDepth2x50)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PathExistsDepth3x200)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_TransitiveClosureDepth4x500)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BetweennessDefaults)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BetweennessFixed200Sources)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_AdjacencyList)->Unit(benchmark::kMillisecond)->Iterations(2);

BENCHMARK_MAIN();
