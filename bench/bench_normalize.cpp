// Cost of the per-lookup id normalisation and of the search tokenizer.
#include <benchmark/benchmark.h>

#include <string>

#include "core/normalization.h"

namespace {

void BM_NormalizeAsciiId(benchmark::State& state) {
    const std::string id = "HGNC:BRCA1  Gene";  // 16 bytes, mixed case, a double blank
    // Only the normalisation call is timed; the result is kept from being optimised away.
    for (auto _ : state) benchmark::DoNotOptimize(veltor::normalize_entity_id(id));
    // Throughput counts input bytes, so the ASCII and Unicode cases compare per byte.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * id.size()));
}
BENCHMARK(BM_NormalizeAsciiId);

void BM_NormalizeUnicodeId(benchmark::State& state) {
    const std::string id = "IL\u20111\u03B2 TNF-\u0391 caf\u00E9";
    for (auto _ : state) benchmark::DoNotOptimize(veltor::normalize_entity_id(id));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * id.size()));
}
BENCHMARK(BM_NormalizeUnicodeId);

void BM_TokenizeDisplayName(benchmark::State& state) {
    // Mixed case, digits and parentheses test how the tokenizer splits on punctuation.
    const std::string name = "Breast cancer type 1 susceptibility protein (BRCA1)";
    for (auto _ : state) benchmark::DoNotOptimize(veltor::tokenize(name));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * name.size()));
}
BENCHMARK(BM_TokenizeDisplayName);

void BM_TokenizeUnicodeName(benchmark::State& state) {
    // The non-ASCII characters and the hyphenated term give the tokenizer multibyte input to
    // split.
    const std::string name = "Tumor necrosis factor \u03B1 (TNF-\u03B1), cytokine";
    for (auto _ : state) benchmark::DoNotOptimize(veltor::tokenize(name));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * name.size()));
}
BENCHMARK(BM_TokenizeUnicodeName);

}  // namespace

BENCHMARK_MAIN();
