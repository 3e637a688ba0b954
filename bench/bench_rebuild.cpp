// Counter rebuild over a bulk-loaded database of realistic claims (10,000
// entities, 40 predicates, 200 sources). Goal: at least 200,000 claims per
// second ("claims_per_second" counter).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "generated_claims.h"
#include "store/lmdb/lmdb_backend.h"
#include "store/lmdb/txn.h"

namespace {

using veltor::lmdb::LmdbBackend;

// Fills a fresh database in bulk-load mode with 10,000 entities and the requested number of
// claims, generated without the causal share. The destructor closes and deletes it.
struct BulkDatabase {
    std::filesystem::path dir;
    std::unique_ptr<LmdbBackend> db;

    explicit BulkDatabase(std::size_t claims) {
        dir = std::filesystem::temp_directory_path() / ("veltor_bench_rebuild_" + std::to_string(::getpid()));
        std::filesystem::remove_all(dir);
        db = std::move(*LmdbBackend::open(dir.string()));
        db->set_bulk_load_mode(true);
        // Odd ids become "gene" and even ids "protein", so the entities split evenly.
        for (int i = 0; i < 10000; ++i)
            db->upsert_entity("HGNC:" + std::to_string(i), i % 2 ? "gene" : "protein", "", std::nullopt, 0).value();
        db->insert_claims_batch(bench::generate_claims(claims, 7, false)).value();
    }
    ~BulkDatabase() {
        (void)db->close();
        db.reset();
        std::filesystem::remove_all(dir);
    }
};

void BM_RebuildCounters(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    // The database is built once, before the loop, and each iteration reworks the same data.
    BulkDatabase bulk(n);
    for (auto _ : state) {
        auto s = bulk.db->rebuild_counters();
        // A failed rebuild marks the run with the error's display text.
        if (!s) state.SkipWithError(s.error().display().c_str());
    }
    state.counters["claims_per_second"] =
        benchmark::Counter(static_cast<double>(n) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
// Wall-clock time is used, so work the store does on other threads also counts.
BENCHMARK(BM_RebuildCounters)->Arg(250'000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BackfillClaimSummaries(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    BulkDatabase bulk(n);
    for (auto _ : state) {
        state.PauseTiming();
        {
            // Emptying the summaries table is excluded from the timing. With a del flag of 0,
            // mdb_drop clears the table but keeps it open, so every backfill starts from an empty
            // table.
            auto txn = veltor::lmdb::Txn::begin(bulk.db->guard(), true, "begin_write");
            mdb_drop(txn->get(), bulk.db->dbs.claim_summaries, 0);
            (void)txn->commit();
        }
        state.ResumeTiming();
        // Each pass refills every summary from the stored claims, so the rate counts all n claims.
        benchmark::DoNotOptimize(bulk.db->backfill_claim_summaries());
    }
    state.counters["claims_per_second"] =
        benchmark::Counter(static_cast<double>(n) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BackfillClaimSummaries)->Arg(250'000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
