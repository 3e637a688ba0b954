// Claim write throughput of the persistent backend on realistic claims
// (10,000 entities, 40 predicates, 200 sources). The "claims_per_second"
// counter is the figure to watch: the batch insert with counters should
// clearly beat the child-transaction-per-claim strategy (Careful) it falls
// back to, and bulk-load mode should beat both.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "generated_claims.h"
#include "store/lmdb/lmdb_backend.h"
#include "store/lmdb/write_path.h"

namespace {

using veltor::Claim;
using veltor::lmdb::LmdbBackend;

// An empty backend in a temporary directory named by process id. The destructor closes it and
// deletes the directory, so each instance starts from nothing.
struct FreshDatabase {
    std::filesystem::path dir;
    std::unique_ptr<LmdbBackend> db;
    FreshDatabase() {
        dir = std::filesystem::temp_directory_path() / ("veltor_bench_writes_" + std::to_string(::getpid()));
        std::filesystem::remove_all(dir);
        db = std::move(*LmdbBackend::open(dir.string()));
    }
    ~FreshDatabase() {
        (void)db->close();
        db.reset();
        std::filesystem::remove_all(dir);
    }
};

// These are the four write strategies compared under identical input.
enum class Route { Batch, BulkLoad, Careful, Single };

void run(benchmark::State& state, Route route) {
    const auto n = static_cast<std::size_t>(state.range(0));
    // Generated once with the causal share enabled. Every iteration inserts a copy of the same
    // claims.
    const std::vector<Claim> claims = bench::generate_claims(n, 7, true);
    for (auto _ : state) {
        // Creating the database and copying the claims are excluded from the timing.
        state.PauseTiming();
        auto fresh = std::make_unique<FreshDatabase>();
        // The copy is needed because each route moves from or consumes its claims, and the
        // original must stay intact for the next iteration.
        std::vector<Claim> copy = claims;
        state.ResumeTiming();
        std::uint64_t stored = 0;
        switch (route) {
            case Route::Batch:
                stored = fresh->db->insert_claims_batch(std::move(copy)).value();
                break;
            case Route::BulkLoad:
                // Bulk-load mode is switched on for the fresh database before the batch is
                // written.
                fresh->db->set_bulk_load_mode(true);
                stored = fresh->db->insert_claims_batch(std::move(copy)).value();
                break;
            case Route::Careful:
                // The no-op error callback ignores per-claim errors. The written list's size
                // stands for the stored count.
                stored = veltor::lmdb::write_claim_chunk(*fresh->db, copy, [](const veltor::VeltorError&) {},
                                                         veltor::lmdb::ChunkMode::Careful)
                             ->written.size();
                break;
            case Route::Single:
                // Each insert_claim reports how many claims it added, and these are summed to
                // compare against n.
                for (auto& c : copy) stored += fresh->db->insert_claim(std::move(c)).value();
                break;
        }
        // A short count marks the result as failed rather than reporting a rate for partial work.
        if (stored != n) state.SkipWithError("not every claim was stored");
        state.PauseTiming();
        // Closing and deleting the database happens outside the timing.
        fresh.reset();
        state.ResumeTiming();
    }
    // kIsRate divides claims times iterations by the measured time, giving claims per second.
    state.counters["claims_per_second"] =
        benchmark::Counter(static_cast<double>(n * state.iterations()), benchmark::Counter::kIsRate);
}

void BM_InsertBatch(benchmark::State& s) { run(s, Route::Batch); }
void BM_InsertBatchBulkLoad(benchmark::State& s) { run(s, Route::BulkLoad); }
void BM_InsertChunkCareful(benchmark::State& s) { run(s, Route::Careful); }
void BM_InsertSingle(benchmark::State& s) { run(s, Route::Single); }

BENCHMARK(BM_InsertBatch)->Arg(100'000)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InsertBatchBulkLoad)->Arg(100'000)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InsertChunkCareful)->Arg(100'000)->Iterations(3)->Unit(benchmark::kMillisecond);
// Single runs 10,000 claims, a tenth of the others. Its rate is comparable, but its totals are
// not.
BENCHMARK(BM_InsertSingle)->Arg(10'000)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
