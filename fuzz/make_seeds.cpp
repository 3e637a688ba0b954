// Writes the seed corpus: a handful of valid records per target, in every
// layout and container the decoders read, so that fuzzing starts from
// well-formed input instead of having to discover the format.
//   make_seeds <corpus dir>   (one subdirectory per target)
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <zstd.h>

#include "../tests/cpp/codec_fixtures.h"
#include "core/codec.h"
#include "store/lmdb/format.h"
#include "store/metadata.h"
#include "store/union_find.h"

using namespace veltor;
namespace fs = std::filesystem;

namespace {

// Corpus root from the command line; write_seeds reads it, so main sets it before the first write.
fs::path g_root;

// Writes each seed to seed_<index> under root/target, creating the directory first; a rerun
// overwrites same-numbered files but leaves any higher-numbered ones from an earlier run.
void write_seeds(const std::string& target, const std::vector<std::string>& seeds) {
    const fs::path dir = g_root / target;
    fs::create_directories(dir);
    for (std::size_t i = 0; i < seeds.size(); ++i) {
        std::ofstream f(dir / ("seed_" + std::to_string(i)), std::ios::binary | std::ios::trunc);
        f.write(seeds[i].data(), static_cast<std::streamsize>(seeds[i].size()));
    }
}

// A frame without the content-size field, which readers must accept too.
std::string streamed_frame(const std::string& plain) {
    ZSTD_CCtx* c = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel, 3);
    ZSTD_CCtx_setParameter(c, ZSTD_c_contentSizeFlag, 0);
    // compressBound is the worst-case frame size, so the single ZSTD_e_end call has room to finish
    // the frame; out is then cut to the bytes written.
    std::string out(ZSTD_compressBound(plain.size()), '\0');
    ZSTD_outBuffer ob{out.data(), out.size(), 0};
    ZSTD_inBuffer ib{plain.data(), plain.size(), 0};
    ZSTD_compressStream2(c, &ob, &ib, ZSTD_e_end);
    ZSTD_freeCCtx(c);
    out.resize(ob.pos);
    return out;
}

// The fixtures' full and minimal claims, plus a copy of the minimal one with multi-byte UTF-8 ids,
// a numeric payload, a namespace and an embedding that is present but empty, encoded as tag 1 with
// count 0.
std::vector<Claim> sample_claims() {
    Claim unicode = testing::minimal_claim();
    unicode.claim_id = "c-\xCE\xB1\xCE\xB2";  // αβ
    unicode.subject.id = "TNF-\xCE\xB1";
    unicode.payload = Payload{"s", Json(3.5)};
    unicode.embedding = std::vector<double>{};
    unicode.namespace_ = "ns";
    return {testing::full_claim(), testing::minimal_claim(), unicode};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_seeds <corpus dir>\n");
        return 2;
    }
    g_root = argv[1];
    const std::vector<Claim> claims = sample_claims();

    // records holds bare encodings in the current layout and both older ones; stored holds five
    // stored forms of each claim, with and without a leading prefix byte.
    std::vector<std::string> records, stored;
    for (const Claim& c : claims) {
        const std::string current = codec::encode_claim(c);
        records.push_back(current);
        records.push_back(testing::legacy_claim_bytes(c, true));
        records.push_back(testing::legacy_claim_bytes(c, false));
        stored.push_back(*lmdb::compress_claim(c));
        // Built as std::string(1, '\0') because a "\0" literal would convert to an empty C string
        // and lose the zero byte.
        stored.push_back(std::string(1, '\0') + current);
        stored.push_back("\x01" + streamed_frame(current));
        stored.push_back(testing::legacy_claim_bytes(c, false));  // unprefixed, oldest layout
        stored.push_back(std::string(1, '\0') + testing::legacy_claim_bytes(c, true));
    }
    write_seeds("claim_record", records);
    write_seeds("decompress_claim", stored);

    std::vector<std::string> summaries, entities;
    for (const Claim& c : claims) summaries.push_back(lmdb::encode_summary(lmdb::summary_of(c)));
    // One entity with an external id, one with empty texts and a negative number, one with
    // multi-byte UTF-8 texts.
    entities.push_back(lmdb::encode_entity({"HGNC:1100", "gene", "BRCA1", {{"ensembl", "ENSG1"}}, 1700000000}));
    entities.push_back(lmdb::encode_entity({"x", "", "", {}, -1}));
    entities.push_back(lmdb::encode_entity({"\xCE\xB2-catenin", "protein", "\xCE\xB2 catenin", {}, 0}));
    write_seeds("summary", summaries);
    write_seeds("entity", entities);

    // uf ends with groups a, b, c and x, y; split is a copy with split applied to b, so the alias
    // seeds cover an empty, a grouped and a split structure.
    UnionFind uf;
    uf.unite("a", "b");
    uf.unite("b", "c");
    uf.unite("x", "y");
    UnionFind split = uf;
    split.split("b");
    write_seeds("aliases", {lmdb::encode_aliases(UnionFind{}), lmdb::encode_aliases(uf), lmdb::encode_aliases(split)});

    MetadataStore meta;
    meta.register_vocabulary("bio", Vocabulary{{"gene", "gene"}, {"causal"}, {"paper", "db"}});
    meta.register_vocabulary("", Vocabulary{});
    meta.register_predicate("inhibits", Json::parse(R"({"b":1,"a":[true,null]})"));
    meta.register_payload_schema("s1", Json(42));
    // Put into payload_schemas_text directly instead of through register_payload_schema, so the
    // metadata seed carries a schema text that is not valid JSON.
    meta.payload_schemas_text.emplace("broken", "{not json");
    write_seeds("metadata", {lmdb::encode_metadata(MetadataStore{}), lmdb::encode_metadata(meta)});

    write_seeds("json", {R"({"b":[1,2,{"z":null,"y":true}],"a":{"n":-1.5,"s":"x\u00e9"}})", "3.5", "-0", "\"\\ud83d\\ude00\"",
                         "[1e308,-9223372036854775808,18446744073709551615,0.1]", " null ", "{\"a\":1,\"a\":2}"});
    // Texts with runs of spaces, a tab and a newline, and multi-byte UTF-8 sequences.
    write_seeds("normalize", {"  TNF   Alpha ", "TNF-\xCE\xB1", "IL\xE2\x80\x91" "1\xCE\xB2", "\xC2\xB5",
                              "caf\xC3\xA9", "p53\xE2\x80\x8Bgene", "\xEF\xAC\x81", "\xEF\xBC\xA1", "\xCE\xA8",
                              "a\tb\nc", "\xCE\xA3\xCE\x91\xCE\xA3", "\xC4\xB0stanbul"});
    write_seeds("tokenize", {"BRCA1 DNA-repair gene", "\xCE\xB2-catenin \xE6\x97\xA5\xE6\x9C\xAC", "a b c 12",
                             "ODYSSEUS \xCE\x9F\xCE\x94\xCE\xA5\xCE\xA3\xCE\xA3\xCE\x95\xCE\xA5\xCE\xA3", "x\xE2\x85\xA0y"});
    return 0;
}
