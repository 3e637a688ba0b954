/*
 * Checks the byte formats of the LMDB store: fixed-width numbers and sortable keys, the stored
 * claim container, and the blob codecs for summaries, entities, aliases and metadata. A stored
 * claim is either an unprefixed legacy record, a 0x00 byte followed by plain codec bytes, or a
 * 0x01 byte followed by one zstd frame, and every one of these must decode. Hand-built zstd
 * frames, with or without a declared content size, reach both decoding paths. Failures are checked
 * by error kind and by message prefix, since the rest of the message comes from zstd or the
 * deserializer.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <zstd.h>

#include "codec_fixtures.h"
#include "core/codec.h"
#include "store/lmdb/format.h"
#include "store/lmdb/keys.h"

namespace veltor::lmdb {
namespace {

using veltor::testing::as_legacy;
using veltor::testing::full_claim;
using veltor::testing::legacy_claim_bytes;
using veltor::testing::minimal_claim;

// Each value is narrowed to char, so callers pass bytes in 0 to 255.
std::string bytes(std::initializer_list<unsigned> v) {
    std::string s;
    for (unsigned b : v) s.push_back(static_cast<char>(b));
    return s;
}

// Compresses at level 3 into a single frame; with_content_size decides whether the header declares
// the decompressed size. The buffer is sized by ZSTD_compressBound and then trimmed to the bytes
// written.
std::string zstd_frame(std::string_view plain, bool with_content_size) {
    ZSTD_CCtx* cctx = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, 3);
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_contentSizeFlag, with_content_size ? 1 : 0);
    std::string out(ZSTD_compressBound(plain.size()), '\0');
    const std::size_t n = ZSTD_compress2(cctx, out.data(), out.size(), plain.data(), plain.size());
    ZSTD_freeCCtx(cctx);
    EXPECT_FALSE(ZSTD_isError(n));
    out.resize(n);
    return out;
}

// Only the prefix is compared because the text after it comes from zstd or the decoder.
bool starts_with(const VeltorError& e, std::string_view prefix) { return e.message().starts_with(prefix); }

// ---- fixed-width helpers and keys ----

TEST(KeyEncoding, FixedWidthNumbers) {
    EXPECT_EQ(be64(1), bytes({0, 0, 0, 0, 0, 0, 0, 1}));
    EXPECT_EQ(be64(3), bytes({0, 0, 0, 0, 0, 0, 0, 3}));  // a count after three increments
    // le64 writes the least significant byte first, so 0x...08 leads with 8.
    EXPECT_EQ(le64(0x0102030405060708), bytes({8, 7, 6, 5, 4, 3, 2, 1}));
    EXPECT_EQ(le32(4), bytes({4, 0, 0, 0}));
    // Round trips cover zero, one byte, a value past 32 bits, and all bits set.
    for (std::uint64_t v : {std::uint64_t{0}, std::uint64_t{255}, std::uint64_t{1} << 40, ~std::uint64_t{0}}) {
        EXPECT_EQ(get_be64(be64(v).data()), v);
        EXPECT_EQ(get_le64(le64(v).data()), v);
    }
    EXPECT_EQ(get_le32(le32(0xDEADBEEF).data()), 0xDEADBEEFu);
    // Big-endian seqs sort numerically as bytes.
    EXPECT_LT(be64(255), be64(256));
}

TEST(KeyEncoding, TimestampKeyIsTwosComplementBigEndian) {
    EXPECT_EQ(timestamp_key(1), bytes({0, 0, 0, 0, 0, 0, 0, 1}));
    // Negative times use plain two's complement, so -1 is all 0xFF bytes.
    EXPECT_EQ(timestamp_key(-1), bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    // No sign flip: negative times sort after every non-negative one.
    EXPECT_LT(timestamp_key(0), timestamp_key(1));
    // INT64_MAX starts with 0x7F and INT64_MIN with 0x80, so bytewise the largest time sorts
    // before the smallest.
    EXPECT_LT(timestamp_key(INT64_MAX), timestamp_key(INT64_MIN));
    EXPECT_LT(timestamp_key(-2), timestamp_key(-1));
}

TEST(KeyEncoding, CutUtf8KeepsWholeCharacters) {
    struct Case {
        std::string_view in;
        std::size_t n;
        std::string_view out;
    };
    const Case cases[] = {
        {"", 0, ""},
        {"abc", 5, "abc"},
        {"abc", 3, "abc"},
        {"abc", 2, "ab"},
        {"ab", 0, ""},
        {"a\xC3\xA9", 2, "a"},                       // é would be split
        {"a\xC3\xA9", 3, "a\xC3\xA9"},
        {"\xE2\x82\xAC" "x", 1, ""},                 // € would be split at its first byte
        {"\xE2\x82\xAC" "x", 2, ""},
        {"\xE2\x82\xAC" "x", 3, "\xE2\x82\xAC"},
        {"xy\xF0\x9D\x84\x9E", 5, "xy"},           // four-byte character
        {"xy\xF0\x9D\x84\x9E" "z", 6, "xy\xF0\x9D\x84\x9E"},
    };
    // cut_utf8 keeps at most n bytes and drops a trailing partial character; "a\xC3\xA9" cut at 2
    // keeps only "a", and an n past the end returns the whole input.
    for (const auto& c : cases) EXPECT_EQ(cut_utf8(c.in, c.n), c.out) << c.in << " / " << c.n;
}

TEST(KeyEncoding, CompositeKeysAndConfidenceCounter) {
    // Parts are joined with the 0x1F unit separator, which names and ids are not expected to
    // contain.
    EXPECT_EQ(join_key("e", "p"), "e\x1Fp");
    EXPECT_EQ(join_key("p", "s", "o"), "p\x1Fs\x1Fo");

    // A counter takes 16 bytes: le64 count, then the le64 bits of the double sum; 0.75 is
    // 0x3FE8000000000000, so only the last two bytes, E8 3F, are nonzero.
    const ConfidenceCounter c{2, 0.5 + 0.25};
    EXPECT_EQ(encode_counter(c), bytes({2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xE8, 0x3F}));
    const std::string enc = encode_counter(c);
    const ConfidenceCounter back = decode_counter(enc.data());
    EXPECT_EQ(back.count, 2u);
    EXPECT_EQ(back.sum, 0.75);
}

// ---- stored claim container ----

TEST(ClaimContainer, CompressedRoundTrip) {
    for (const Claim& c : {full_claim(), minimal_claim()}) {
        auto stored = compress_claim(c);
        ASSERT_TRUE(stored.has_value()) << stored.error().message();
        ASSERT_GT(stored->size(), 1u);
        // Format byte 0x01 marks a zstd container.
        EXPECT_EQ(static_cast<unsigned char>((*stored)[0]), 0x01);
        // Exactly one standard frame follows the format byte.
        EXPECT_EQ(ZSTD_findFrameCompressedSize(stored->data() + 1, stored->size() - 1), stored->size() - 1);
        auto back = decompress_claim(*stored);
        ASSERT_TRUE(back.has_value()) << back.error().message();
        EXPECT_EQ(*back, c);
    }
}

// Each layout's bytes go into all four container forms; legacy layouts decode to as_legacy of the
// claim rather than to the claim itself.
TEST(ClaimContainer, EveryContainerOfEveryLayoutDecodes) {
    struct Layout {
        const char* name;
        std::string (*encode)(const Claim&);
        Claim (*expect)(const Claim&);
    };
    const Layout layouts[] = {
        {"current", [](const Claim& c) { return codec::encode_claim(c); }, [](const Claim& c) { return c; }},
        {"legacy provenance", [](const Claim& c) { return legacy_claim_bytes(c, true); },
         [](const Claim& c) { return as_legacy(c, true); }},
        {"legacy", [](const Claim& c) { return legacy_claim_bytes(c, false); },
         [](const Claim& c) { return as_legacy(c, false); }},
    };
    for (const auto& layout : layouts) {
        for (const Claim& c : {full_claim(), minimal_claim()}) {
            const std::string plain = layout.encode(c);
            const std::string containers[] = {
                plain,                                   // written before the format byte existed
                std::string(1, '\0') + plain,            // uncompressed
                std::string(1, '\x01') + zstd_frame(plain, true),
                std::string(1, '\x01') + zstd_frame(plain, false),  // no declared size
            };
            for (std::size_t i = 0; i < std::size(containers); ++i) {
                auto back = decompress_claim(containers[i]);
                ASSERT_TRUE(back.has_value()) << layout.name << " container " << i << ": " << back.error().message();
                EXPECT_EQ(*back, layout.expect(c)) << layout.name << " container " << i;
            }
        }
    }
}

TEST(ClaimContainer, UnprefixedRecordWithOneByteClaimIdIsNotRecognised) {
    Claim c = minimal_claim();
    c.claim_id = "x";  // length byte 0x01 reads as the zstd format byte
    // Without a prefix, a record whose first byte is 0x01 is read as a zstd container and fails,
    // so it cannot be reached through the legacy path.
    auto back = decompress_claim(codec::encode_claim(c));
    ASSERT_FALSE(back.has_value());
    EXPECT_TRUE(starts_with(back.error(), "zstd decompress: ")) << back.error().message();
}

TEST(ClaimContainer, FailuresCarryTheirLabels) {
    // good is a sized frame and unsized has no declared size; cutting 4 bytes off each must fail
    // in zstd and not in the deserializer.
    const std::string good = *compress_claim(full_claim());
    const std::string unsized = std::string(1, '\x01') + zstd_frame(codec::encode_claim(full_claim()), false);
    struct Case {
        const char* name;
        std::string value;
        std::string_view prefix;
    };
    // A lone 0x00 and garbage inside a valid frame both get past decompression and fail in the
    // legacy-fallback deserializer, so their prefix differs from the zstd cases.
    const Case cases[] = {
        {"empty", "", "decompress: empty claim data"},
        {"format byte only, uncompressed", bytes({0}), "deserialize claim (legacy fallback): "},
        {"format byte only, zstd", bytes({1}), "zstd decompress: "},
        {"not a zstd frame", "\x01not a zstd frame at all", "zstd decompress: "},
        {"truncated sized frame", good.substr(0, good.size() - 4), "zstd decompress: "},
        {"truncated unsized frame", unsized.substr(0, unsized.size() - 4), "zstd decompress: "},
        {"frame of garbage", std::string(1, '\x01') + zstd_frame("\x07garbage that is no claim", true),
         "deserialize claim (legacy fallback): "},
        {"uncompressed garbage", std::string(1, '\0') + "\x05\x00\x00\x00", "deserialize claim (legacy fallback): "},
    };
    for (const auto& c : cases) {
        auto r = decompress_claim(c.value);
        ASSERT_FALSE(r.has_value()) << c.name;
        // Every container failure is reported as ProvenanceError, whichever stage rejects it.
        EXPECT_EQ(r.error().kind(), ErrorKind::ProvenanceError) << c.name;
        EXPECT_TRUE(starts_with(r.error(), c.prefix)) << c.name << ": " << r.error().message();
    }
    // display puts the kind name and ": " before the message.
    EXPECT_EQ(decompress_claim("").error().display(), "ProvenanceError: decompress: empty claim data");
}

TEST(ClaimContainer, FramesPromisingHugeOutputAreRefused) {
    // Hand-made single-segment frame declaring 1 TiB of content, then one raw byte.
    std::string header = bytes({0x28, 0xB5, 0x2F, 0xFD, 0xE0}) + le64(std::uint64_t{1} << 40) + bytes({0x09, 0, 0, 'x'});
    auto r = decompress_claim(std::string(1, '\x01') + header);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(starts_with(r.error(), "zstd decompress: ")) << r.error().message();

    // A frame without a declared size that expands past the cap stops at the cap.
    ZSTD_CCtx* cctx = ZSTD_createCCtx();
    // The content-size flag is off, so the frame header gives no size and the decoder must stream.
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_contentSizeFlag, 0);
    // 65 chunks of 1 MiB of zeros make 65 MiB of output, past the cap, while the frame stays
    // small.
    const std::string zeros(1 << 20, '\0');
    // The output buffer is twice the bound for one chunk; the assertion below checks that each
    // chunk was fully taken in.
    std::string frame(ZSTD_compressBound(zeros.size()) * 2, '\0');
    ZSTD_outBuffer out{frame.data(), frame.size(), 0};
    for (int i = 0; i < 65; ++i) {
        ZSTD_inBuffer in{zeros.data(), zeros.size(), 0};
        // Only the last chunk asks to end the frame; earlier ones continue it.
        ZSTD_compressStream2(cctx, &out, &in, i == 64 ? ZSTD_e_end : ZSTD_e_continue);
        ASSERT_EQ(in.pos, in.size);
    }
    ZSTD_inBuffer none{nullptr, 0, 0};
    // ZSTD_e_end is repeated until it returns 0, meaning everything has been flushed.
    while (ZSTD_compressStream2(cctx, &out, &none, ZSTD_e_end) != 0) {}
    ZSTD_freeCCtx(cctx);
    frame.resize(out.pos);
    // Proves the frame declares no size, so the refusal below comes from the streaming cap and not
    // from a header check.
    ASSERT_EQ(ZSTD_getFrameContentSize(frame.data(), frame.size()), ZSTD_CONTENTSIZE_UNKNOWN);

    r = decompress_claim(std::string(1, '\x01') + frame);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(starts_with(r.error(), "zstd decompress: ")) << r.error().message();

    // The per-thread context is still usable afterwards.
    auto ok = decompress_claim(*compress_claim(minimal_claim()));
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(*ok, minimal_claim());
}

// ---- blobs ----

TEST(StoredBlobs, SummaryTakesItsFieldsFromTheClaim) {
    const Claim c = full_claim();
    const ClaimSummary s = summary_of(c);
    EXPECT_EQ(s, (ClaimSummary{"claim-001", "ns-1", "HGNC:1100", "gene", "CHEBI:15377", "compound", "inhibits",
                               "pmid:123", 0.8125}));
    const std::string enc = encode_summary(s);
    // The summary starts with le64 length 9 and "claim-001" (17 bytes) and ends with the 8 bytes
    // of the confidence value.
    EXPECT_EQ(enc.substr(0, 17), le64(9) + "claim-001");
    EXPECT_EQ(enc.substr(enc.size() - 8), le64(f64_bits(0.8125)));
    EXPECT_EQ(*decode_summary(enc), s);
}

TEST(StoredBlobs, EntityAndRegistriesRoundTrip) {
    const EntityData e{"HGNC:1100", "gene", "BRCA1", {{"ensembl", "E1"}, {"x", ""}}, -42};
    EXPECT_EQ(*decode_entity(encode_entity(e)), e);
    // Strings are le64 length plus bytes: id "a", type "t", empty name (length 0), zero attribute
    // pairs, then le64 of 7.
    EXPECT_EQ(encode_entity(EntityData{"a", "t", "", {}, 7}),
              le64(1) + "a" + le64(1) + "t" + le64(0) + le64(0) + le64(7));

    UnionFind uf;
    // Parent, rank and group maps round-trip as given; an empty UnionFind must round-trip too.
    uf.parent = {{"a", "b"}, {"c", "b"}, {"d", "c"}};
    uf.rank = {{"b", 2}, {"c", 1}};
    uf.groups = {{"b", {"a", "b", "c", "d"}}, {"x", {"x"}}};
    EXPECT_EQ(*decode_aliases(encode_aliases(uf)), uf);
    EXPECT_EQ(*decode_aliases(encode_aliases(UnionFind{})), UnionFind{});

    MetadataStore m;
    // A repeated entity type and an empty namespace key must both survive encoding.
    m.vocabularies["ns"] = Vocabulary{{"gene", "gene", "compound"}, {}, {"paper"}};
    m.vocabularies[""] = Vocabulary{};
    m.predicate_constraints_text = {{"inhibits", R"({"a":1,"b":2})"}};
    m.payload_schemas_text = {{"s1", "3"}, {"", "null"}};
    auto back = decode_metadata(encode_metadata(m));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, m);
    EXPECT_EQ(back->vocabularies["ns"].entity_types, (std::vector<std::string>{"gene", "gene", "compound"}));
}

TEST(StoredBlobs, CorruptBlobsAreErrors) {
    UnionFind uf;
    uf.parent = {{"a", "b"}};
    uf.rank = {{"b", 1}};
    uf.groups = {{"b", {"a", "b"}}};
    MetadataStore m;
    m.vocabularies["ns"] = Vocabulary{{"gene"}, {"p"}, {"s"}};
    m.predicate_constraints_text = {{"p", "{}"}};
    m.payload_schemas_text = {{"s", "1"}};

    const std::string summary = encode_summary(summary_of(full_claim()));
    const std::string entity = encode_entity(EntityData{"id", "t", "n", {{"k", "v"}}, 1});
    const std::string aliases = encode_aliases(uf);
    const std::string metadata = encode_metadata(m);
    // Every strict prefix of a valid blob, including the empty one, must be rejected.
    for (std::size_t n = 0; n < summary.size(); ++n) EXPECT_FALSE(decode_summary(summary.substr(0, n))) << n;
    for (std::size_t n = 0; n < entity.size(); ++n) EXPECT_FALSE(decode_entity(entity.substr(0, n))) << n;
    for (std::size_t n = 0; n < aliases.size(); ++n) EXPECT_FALSE(decode_aliases(aliases.substr(0, n))) << n;
    for (std::size_t n = 0; n < metadata.size(); ++n) EXPECT_FALSE(decode_metadata(metadata.substr(0, n))) << n;

    // Counts promising far more entries than there are bytes.
    const std::string huge = le64(std::uint64_t{1} << 60);
    EXPECT_FALSE(decode_aliases(huge + le64(0) + le64(0)));
    EXPECT_FALSE(decode_aliases(le64(0) + huge + le64(0)));
    // Zero parents, zero ranks, one group keyed "r", then a member count of 2^60.
    EXPECT_FALSE(decode_aliases(le64(0) + le64(0) + le64(1) + le64(1) + "r" + huge));
    EXPECT_FALSE(decode_metadata(huge + le64(0) + le64(0)));
    // One vocabulary named "ns" whose first count claims 2^60 entries.
    EXPECT_FALSE(decode_metadata(le64(1) + le64(2) + "ns" + huge + le64(0) + le64(0) + le64(0) + le64(0)));
}

}  // namespace
}  // namespace veltor::lmdb
