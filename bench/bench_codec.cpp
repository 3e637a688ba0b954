// Claim record encoding and the compressed container: the per-claim cost on
// the write path (encode + compress) and on every read (decompress + decode).
#include <benchmark/benchmark.h>

#include <string>

#include "core/codec.h"
#include "store/lmdb/format.h"

namespace {

using veltor::Claim;

// A claim shaped like the demo data: short ids, a few provenance fields, no payload.
Claim typical_claim(int i) {
    // For i = 7 this gives claim "claim:7", content "content:3", subject "HGNC:1007" with one
    // cross-reference pair, and object "GO:8157" (8150 + 7 % 97); the object carries no
    // cross-references.
    Claim c;
    c.claim_id = "claim:" + std::to_string(i);
    c.content_id = "content:" + std::to_string(i / 2);
    c.subject = {"HGNC:" + std::to_string(1000 + i), "gene", "GENE" + std::to_string(i), {{"ensembl", "ENSG00000012048"}}};
    c.predicate = {"annotated_with", "annotation"};
    c.object = {"GO:" + std::to_string(8150 + i % 97), "go_term", "biological process", {}};
    c.confidence = 0.9;
    c.provenance.source_type = "database";
    c.provenance.source_id = "goa_human";
    c.provenance.method = "IEA";
    c.provenance.chain = {"goa", "uniprot"};
    c.provenance.project = "demo";
    c.timestamp = 1700000000 + i;
    c.namespace_ = "default";
    return c;
}

Claim with_payload(int i) {
    Claim c = typical_claim(i);
    // The payload is parsed here, and callers build the claim before their timing loop, so the
    // parse is never part of a measured iteration.
    c.payload = veltor::Payload{"evidence/v1", veltor::Json::parse(R"({"codes":["IEA","TAS"],"score":0.93,"ref":"PMID:1"})")};
    return c;
}

void BM_Encode(benchmark::State& state) {
    // The benchmark argument picks the variant: 0 is the plain claim and 1 adds the payload,
    // labelled "payload" in the report.
    const Claim c = state.range(0) ? with_payload(7) : typical_claim(7);
    std::string out;
    for (auto _ : state) {
        // Cleared each pass so that out holds exactly one encoding, and its size after the loop is
        // the byte count of a single claim.
        out.clear();
        veltor::codec::encode_claim(c, out);
        benchmark::DoNotOptimize(out.data());
    }
    // Throughput is iterations times encoded size, so the figure is per encoded byte rather than
    // per call.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(out.size()));
}
BENCHMARK(BM_Encode)->Arg(0)->Arg(1)->ArgName("payload");

void BM_Decode(benchmark::State& state) {
    // Encoded once before the loop, so only decode_claim is timed.
    const std::string enc = veltor::codec::encode_claim(state.range(0) ? with_payload(7) : typical_claim(7));
    for (auto _ : state) benchmark::DoNotOptimize(veltor::codec::decode_claim(enc));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(enc.size()));
}
BENCHMARK(BM_Decode)->Arg(0)->Arg(1)->ArgName("payload");

void BM_CompressClaim(benchmark::State& state) {
    const Claim c = typical_claim(7);
    for (auto _ : state) benchmark::DoNotOptimize(veltor::lmdb::compress_claim(c));
}
BENCHMARK(BM_CompressClaim);

void BM_DecompressClaim(benchmark::State& state) {
    // The stored form is built once by dereferencing the compress_claim result; each iteration
    // times only decompression of that same string.
    const std::string stored = *veltor::lmdb::compress_claim(typical_claim(7));
    for (auto _ : state) benchmark::DoNotOptimize(veltor::lmdb::decompress_claim(stored));
}
BENCHMARK(BM_DecompressClaim);

void BM_SummaryRoundTrip(benchmark::State& state) {
    // The summary is derived once; each iteration times encode_summary and decode_summary
    // together.
    const auto summary = veltor::lmdb::summary_of(typical_claim(7));
    for (auto _ : state) benchmark::DoNotOptimize(veltor::lmdb::decode_summary(veltor::lmdb::encode_summary(summary)));
}
BENCHMARK(BM_SummaryRoundTrip);

}  // namespace

BENCHMARK_MAIN();
