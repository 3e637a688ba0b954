// Read latency of the persistent backend on one shared database: 20,000
// claims over 2,000 entities (about 20 claims per entity, half as subject),
// 2,000 entity records for the search. Each figure is one call; the targets
// are single-digit microseconds for get_claim and well under 20 us for
// claims_for of an entity with about ten claims.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "store/lmdb/lmdb_backend.h"

namespace {

using veltor::Claim;
using veltor::StringSet;
using veltor::lmdb::LmdbBackend;

// Subjects cycle through the entities as i % kEntities, so each entity is subject of exactly 10 of
// the 20,000 claims. Objects are drawn at random, about 10 per entity.
constexpr int kEntities = 2000;
constexpr int kClaims = 20000;

std::string entity(std::uint64_t i) { return "hgnc:" + std::to_string(i); }

struct SharedDatabase {
    std::filesystem::path dir;
    std::unique_ptr<LmdbBackend> db;

    SharedDatabase() {
        // The process id in the directory name keeps parallel runs apart. remove_all clears
        // anything left by an earlier run with the same id.
        dir = std::filesystem::temp_directory_path() / ("veltor_bench_reads_" + std::to_string(::getpid()));
        std::filesystem::remove_all(dir);
        db = std::move(*LmdbBackend::open(dir.string()));
        // A fixed seed makes objects, predicates, confidences and names identical on every run.
        std::mt19937_64 rng(7);
        const char* preds[] = {"activates", "inhibits", "binds", "causes", "regulates"};
        std::vector<Claim> claims;
        claims.reserve(kClaims);
        for (int i = 0; i < kClaims; ++i) {
            Claim c;
            c.claim_id = "claim:" + std::to_string(i);
            c.content_id = "content:" + std::to_string(i / 2);
            // Claim 2005 has subject hgnc:5, as do claims 5, 1005, 3005 and so on.
            c.subject = {entity(i % kEntities), "gene", "", {}};
            c.object = {entity(rng() % kEntities), "gene", "", {}};
            c.predicate = {preds[rng() % 5], "molecular_interaction"};
            // Confidence ranges from 0.000 to 0.999 in steps of 0.001.
            c.confidence = static_cast<double>(rng() % 1000) / 1000.0;
            c.provenance.source_type = "literature";
            c.provenance.source_id = "PMID:" + std::to_string(rng() % 500);
            c.provenance.method = "text_mining";
            // Timestamps are consecutive, one second per claim, so any 100-second window inside
            // the data holds exactly 100 claims.
            c.timestamp = 1'700'000'000 + i;
            claims.push_back(std::move(c));
        }
        db->insert_claims_batch(std::move(claims)).value();
        std::vector<veltor::EntityInput> ents;
        const char* words[] = {"kinase", "receptor", "factor", "protein", "tumor", "channel", "binding", "subunit"};
        for (int i = 0; i < kEntities; ++i) {
            // Each name is two random words plus i % 97. Entities 42, 139, 236 and so on therefore
            // all end in "42", which gives the search query below a spread of partial matches.
            ents.push_back({entity(i), "gene",
                            std::string(words[rng() % 8]) + " " + words[rng() % 8] + " " + std::to_string(i % 97),
                            std::nullopt});
        }
        (void)db->upsert_entities_batch(ents, 1);
    }
    // Runs at program exit, because the database lives in a function-local static. It closes the
    // backend before destroying it and deleting the directory.
    ~SharedDatabase() {
        (void)db->close();
        db.reset();
        std::filesystem::remove_all(dir);
    }
};

LmdbBackend& db() {
    // Building the 20,000 claims happens on the first call, before that benchmark's timing loop
    // starts.
    static SharedDatabase shared;
    return *shared.db;
}

void BM_GetClaim(benchmark::State& state) {
    auto& b = db();
    int i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(b.get_claim("claim:" + std::to_string(i)).value());
        // 7919 shares no factor with 20,000, so the ids visit every claim once before repeating,
        // in scattered order.
        i = (i + 7919) % kClaims;
    }
}
BENCHMARK(BM_GetClaim);

void BM_ClaimsForTenClaimEntity(benchmark::State& state) {
    auto& b = db();
    // Claims of entity i: 10 as subject plus about 10 as object; the limit
    // keeps the figure to the ten-claim case.
    int i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(b.claims_for(entity(i), std::nullopt, std::nullopt, 0.0, 10).value());
        // 31 shares no factor with 2,000, so every entity is visited before any repeats.
        i = (i + 31) % kEntities;
    }
}
BENCHMARK(BM_ClaimsForTenClaimEntity);

void BM_ClaimsForAll(benchmark::State& state) {
    auto& b = db();
    int i = 0;
    std::size_t n = 0;
    for (auto _ : state) {
        // This is the same lookup with a limit of 0 instead of 10. The counter below shows how
        // many rows that returns.
        auto r = b.claims_for(entity(i), std::nullopt, std::nullopt, 0.0, 0).value();
        n += r.size();
        i = (i + 31) % kEntities;
    }
    // kAvgIterations divides the summed row count by the iteration count, giving rows per call.
    state.counters["claims_per_call"] = benchmark::Counter(static_cast<double>(n), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ClaimsForAll);

void BM_Neighbors(benchmark::State& state) {
    auto& b = db();
    int i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(b.neighbors(entity(i)).value());
        i = (i + 31) % kEntities;
    }
}
BENCHMARK(BM_Neighbors);

void BM_OutgoingCausalEdges(benchmark::State& state) {
    auto& b = db();
    // The set excludes "binds", so roughly four of every five claims from an entity count as
    // causal edges.
    const StringSet preds = {"activates", "inhibits", "causes", "regulates"};
    int i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(b.outgoing_causal_edges(entity(i), preds).value());
        i = (i + 31) % kEntities;
    }
}
BENCHMARK(BM_OutgoingCausalEdges);

void BM_TransitiveClosureDepth3(benchmark::State& state) {
    auto& b = db();
    const StringSet preds = {"activates", "inhibits", "causes"};
    int i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(b.transitive_closure(entity(i), preds, 3).value());
        i = (i + 31) % kEntities;
    }
}
BENCHMARK(BM_TransitiveClosureDepth3)->Unit(benchmark::kMicrosecond);

void BM_BfsClaimsDepth2(benchmark::State& state) {
    auto& b = db();
    int i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(b.bfs_claims(entity(i), 2).value());
        i = (i + 31) % kEntities;
    }
}
BENCHMARK(BM_BfsClaimsDepth2)->Unit(benchmark::kMicrosecond);

void BM_ClaimsInRange100(benchmark::State& state) {
    auto& b = db();
    int i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(b.claims_in_range(1'700'000'000 + i, 1'700'000'000 + i + 99).value());
        // The start stays at most 19,899 seconds past the base, so the window always ends inside
        // the 20,000 timestamps and returns a full 100 claims.
        i = (i + 997) % (kClaims - 100);
    }
}
BENCHMARK(BM_ClaimsInRange100)->Unit(benchmark::kMicrosecond);

void BM_SearchEntities(benchmark::State& state) {
    auto& b = db();
    // The query is fixed, so each iteration repeats the same search.
    for (auto _ : state) benchmark::DoNotOptimize(b.search_entities("tumor kinase 42", 10).value());
}
BENCHMARK(BM_SearchEntities)->Unit(benchmark::kMicrosecond);

void BM_PathExistsDepth3(benchmark::State& state) {
    auto& b = db();
    int i = 0;
    for (auto _ : state) {
        // The target sits half the entity range away: entity 0 is paired with 1000, entity 31 with
        // 1031.
        benchmark::DoNotOptimize(b.path_exists(entity(i), entity((i + 1000) % kEntities), 3).value());
        i = (i + 31) % kEntities;
    }
}
BENCHMARK(BM_PathExistsDepth3)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
