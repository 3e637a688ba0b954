// In-memory backend: bulk insert, entity lookups and concurrent readers.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "store/memory/memory_backend.h"

namespace {

using veltor::Claim;
using veltor::memory::MemoryBackend;

const char* const kPredicates[] = {"inhibits", "activates", "binds", "causes", "regulates",
                                   "associated_with", "part_of", "upregulates"};

Claim make_claim(std::uint64_t n, std::string subject, std::string object) {
    Claim c;
    c.claim_id = "claim:" + std::to_string(n);
    c.content_id = "content:" + std::to_string(n / 3);  // some corroboration
    c.subject = {std::move(subject), "gene", "", {}};
    c.object = {std::move(object), "protein", "", {}};
    c.predicate = {kPredicates[n % 8], "relation"};
    c.confidence = 0.5 + static_cast<double>(n % 50) / 100.0;
    c.provenance.source_type = "literature";
    c.provenance.source_id = "pmid:" + std::to_string(n % 5000);
    c.timestamp = static_cast<std::int64_t>(1'700'000'000 + n);
    c.namespace_ = "default";
    return c;
}

// Subjects and objects drawn from 100,000 entities by a fixed mixing step,
// so every entity has about twenty claims.
std::vector<Claim> generated_claims(std::uint64_t count) {
    std::vector<Claim> claims;
    claims.reserve(count);
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t s = (i * 2654435761ULL) % 100'000;
        const std::uint64_t o = (i * 40503ULL + 7) % 100'000;
        claims.push_back(make_claim(i, "gene:" + std::to_string(s), "gene:" + std::to_string(o)));
    }
    return claims;
}

// Times `insert` alone on a fresh backend: generating the claims and tearing
// the backend down stay outside the measurement.
template <class Insert>
void time_inserts(benchmark::State& state, Insert insert) {
    const auto count = static_cast<std::uint64_t>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<Claim> claims = generated_claims(count);
        auto db = MemoryBackend::new_empty();
        state.ResumeTiming();
        insert(*db, claims);
        state.PauseTiming();
        db.reset();
        claims = {};
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_InsertClaims(benchmark::State& state) {
    time_inserts(state, [](MemoryBackend& db, std::vector<Claim>& claims) {
        benchmark::DoNotOptimize(db.insert_claims_batch(std::move(claims)).value());
    });
}
BENCHMARK(BM_InsertClaims)->Arg(1'000'000)->Iterations(1)->Unit(benchmark::kMillisecond);

// The same claims one call at a time, as single writes arrive: these are
// moved into the log's own storage rather than taken over as a batch.
void BM_InsertClaimsOneByOne(benchmark::State& state) {
    time_inserts(state, [](MemoryBackend& db, std::vector<Claim>& claims) {
        for (Claim& c : claims) benchmark::DoNotOptimize(db.insert_claim(std::move(c)).value());
    });
}
BENCHMARK(BM_InsertClaimsOneByOne)->Arg(200'000)->Iterations(1)->Unit(benchmark::kMillisecond);

// 2,000 entities with 10 claims each and 20 hubs with 1,000 claims each;
// every object is a leaf of its own.
const MemoryBackend& lookup_store() {
    static const std::unique_ptr<MemoryBackend> db = [] {
        auto b = MemoryBackend::new_empty();
        std::uint64_t n = 0;
        for (int e = 0; e < 2000; ++e) {
            for (int k = 0; k < 10; ++k, ++n) b->insert_claim(make_claim(n, "small:" + std::to_string(e), "leaf:" + std::to_string(n))).value();
        }
        for (int h = 0; h < 20; ++h) {
            for (int k = 0; k < 1000; ++k, ++n) b->insert_claim(make_claim(n, "hub:" + std::to_string(h), "leaf:" + std::to_string(n))).value();
        }
        return b;
    }();
    return *db;
}

void BM_ClaimsFor(benchmark::State& state) {
    const MemoryBackend& db = lookup_store();
    const bool hubs = state.range(0) == 1000;
    std::vector<std::string> ids;
    for (int i = 0; i < (hubs ? 20 : 2000); ++i) ids.push_back((hubs ? "hub:" : "small:") + std::to_string(i));
    std::size_t i = 0;
    for (auto _ : state) {
        auto claims = db.claims_for(ids[i++ % ids.size()], std::nullopt, std::nullopt, 0.0, 0).value();
        if (claims.size() != static_cast<std::size_t>(state.range(0))) state.SkipWithError("wrong claim count");
        benchmark::DoNotOptimize(claims);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ClaimsFor)->ArgName("claims")->Arg(10)->Arg(1000)->Unit(benchmark::kMicrosecond);

// Readers share one store; reads take no lock, so throughput should grow
// with the thread count up to the number of cores.
void BM_ConcurrentReaders(benchmark::State& state) {
    const MemoryBackend& db = lookup_store();
    std::size_t i = static_cast<std::size_t>(state.thread_index()) * 7919;
    for (auto _ : state) {
        const std::string id = "small:" + std::to_string(i++ % 2000);
        benchmark::DoNotOptimize(db.claims_for(id, std::nullopt, std::nullopt, 0.0, 0).value());
        benchmark::DoNotOptimize(db.neighbors(id).value());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ConcurrentReaders)->Threads(1)->Threads(2)->Threads(4)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
