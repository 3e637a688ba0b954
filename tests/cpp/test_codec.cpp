/*
 * Checks the binary claim codec. The Writer and Reader primitives are compared byte for byte,
 * along with UTF-8 checks on reading and the refusal of tags, lengths and counts the input cannot
 * back. Whole claims are then checked: round trips, reuse of a decoded claim, the exact layout of
 * a minimal claim, payload JSON, the status bound, truncation, hostile embedding counts and the
 * older layouts. Expected bytes come from le64, le32, T, F64 and bytes, so the Writer is never
 * used to describe its own output.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "codec_fixtures.h"
#include "core/codec.h"
#include "core/json.h"
#include "store/lmdb/keys.h"

namespace veltor {
namespace {

using codec::Reader;
using codec::Writer;
using lmdb::le32;
using lmdb::le64;
using testing::full_claim;
using testing::minimal_claim;

// Each value becomes one char; anything above 255 is cut to its low byte by the cast.
std::string bytes(std::initializer_list<unsigned> v) {
    std::string s;
    for (unsigned b : v) s.push_back(static_cast<char>(b));
    return s;
}
// Hand-built pieces of the layout, independent of the Writer under test.
std::string T(std::string_view s) { return le64(s.size()) + std::string(s); }
// A double is stored as its 64-bit pattern from f64_bits, written little-endian like other 64-bit
// fields.
std::string F64(double d) { return le64(lmdb::f64_bits(d)); }

// Text is an 8-byte little-endian length followed by the raw bytes. An option is one tag byte: 0
// for absent, or 1 followed by the value. That keeps an empty string (tag 1 and a zero length)
// distinct from absent. u32 0x01020304 coming out as 4, 3, 2, 1 shows the byte order.
TEST(CodecPrimitives, ExactBytes) {
    std::string out;
    Writer w(out);
    w.text("ab");
    EXPECT_EQ(out, bytes({2, 0, 0, 0, 0, 0, 0, 0, 0x61, 0x62}));

    out.clear();
    w.opt_text(std::nullopt);
    EXPECT_EQ(out, bytes({0}));

    out.clear();
    w.opt_text(std::string());
    EXPECT_EQ(out, bytes({1, 0, 0, 0, 0, 0, 0, 0, 0}));

    out.clear();
    w.u32(0x01020304);
    w.i64(-2);
    w.f64(1.0);
    EXPECT_EQ(out, bytes({4, 3, 2, 1, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F}));

    out.clear();
    w.text_list({"x", ""});
    w.string_map({{"k", "v"}});
    // Lists and maps are an 8-byte count followed by their elements, a map entry being key text
    // then value text.
    EXPECT_EQ(out, le64(2) + T("x") + T("") + le64(1) + T("k") + T("v"));
}

// Reads back in the order written, with each kind at an extreme. -0.0 needs signbit because it
// compares equal to 0.0. Once everything is consumed, remaining is 0 and a further read fails
// instead of running past the end.
TEST(CodecPrimitives, ReaderRoundTripsEveryKind) {
    std::string out;
    Writer w(out);
    w.u8(7);
    w.u32(0xFFFFFFFF);
    w.u64(std::numeric_limits<std::uint64_t>::max());
    w.i64(std::numeric_limits<std::int64_t>::min());
    w.f64(-0.0);
    w.opt_text("é");
    w.opt_text(std::nullopt);
    w.text_list({"a", "bb"});
    w.string_map({{"k1", "v1"}, {"k2", ""}});

    Reader r(out);
    EXPECT_EQ(*r.u8(), 7);
    EXPECT_EQ(*r.u32(), 0xFFFFFFFFu);
    EXPECT_EQ(*r.u64(), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(*r.i64(), std::numeric_limits<std::int64_t>::min());
    double z = *r.f64();
    EXPECT_EQ(z, 0.0);
    EXPECT_TRUE(std::signbit(z));
    EXPECT_EQ(*r.opt_text(), std::optional<std::string>("é"));
    EXPECT_EQ(*r.opt_text(), std::nullopt);
    EXPECT_EQ(*r.text_list(), (std::vector<std::string>{"a", "bb"}));
    EXPECT_EQ(*r.string_map(), (StringMap{{"k1", "v1"}, {"k2", ""}}));
    EXPECT_EQ(r.remaining(), 0u);
    EXPECT_FALSE(r.u8().has_value());
}

// The bytes pass through the Writer as given; the Reader decides validity, and its error message
// must mention utf-8.
TEST(CodecPrimitives, TextUtf8Validation) {
    struct Case {
        std::string text;
        bool valid;
    };
    const Case cases[] = {
        {"", true},
        {"plain ascii longer than eight bytes", true},
        {"\xC3\xA9", true},                        // é
        {"\xE2\x82\xAC", true},                    // €
        {"\xF0\x9D\x84\x9E", true},                // U+1D11E
        {"\xF4\x8F\xBF\xBF", true},                // U+10FFFF
        {"abcdefgh\xE2\x82\xAC", true},            // multibyte after the ASCII fast path
        {"\x80", false},                           // lone continuation byte
        {"\xC0\x80", false},                       // overlong NUL
        {"\xE0\x80\x80", false},                   // overlong three-byte form
        {"\xED\xA0\x80", false},                   // surrogate half
        {"\xF4\x90\x80\x80", false},               // above U+10FFFF
        {"\xF5\x80\x80\x80", false},               // invalid lead byte
        {"abcdefghij\xE2\x82", false},             // truncated at the end
        {"\xE2\x28\xA1", false},                   // bad continuation
    };
    for (const auto& c : cases) {
        std::string out;
        Writer(out).text(c.text);
        Reader r(out);
        auto got = r.text();
        EXPECT_EQ(got.has_value(), c.valid) << ::testing::PrintToString(c.text);
        if (c.valid) EXPECT_EQ(*got, c.text);
        else EXPECT_NE(got.error().message().find("utf-8"), std::string::npos);
    }
}

// Each Reader here is given less input than its header promises, and each read must return an
// error rather than a value.
TEST(CodecPrimitives, RejectsBadTagsAndHostileLengths) {
    // Option tag outside 0/1.
    {
        const std::string in = bytes({2});
        auto t = Reader(in).opt_text();
        ASSERT_FALSE(t.has_value());
        EXPECT_NE(t.error().message().find("option tag"), std::string::npos);
    }
    // A text length far past the input must be refused, not allocated.
    {
        std::string in = le64(std::uint64_t{1} << 62) + "abc";
        EXPECT_FALSE(Reader(in).text().has_value());
        // A length of 4 with only three bytes left fails just like the huge one.
        EXPECT_FALSE(Reader(le64(4) + "abc").text().has_value());
    }
    // Counts that could not fit the remaining input, for lists and maps.
    {
        std::string in = le64(std::numeric_limits<std::uint64_t>::max()) + T("a");
        EXPECT_FALSE(Reader(in).text_list().has_value());
        EXPECT_FALSE(Reader(in).string_map().has_value());
        const std::string short_list = le64(3) + T("a") + T("b");  // plausible count, one element short
        EXPECT_FALSE(Reader(short_list).text_list().has_value());
    }
    // Short fixed-width reads.
    EXPECT_FALSE(Reader(bytes({1, 2, 3})).u32().has_value());
    // Seven bytes cannot supply a u64, just as three cannot supply a u32.
    EXPECT_FALSE(Reader(bytes({1, 2, 3, 4, 5, 6, 7})).u64().has_value());
}

// Both a fully populated claim and a minimal one must decode equal to what was encoded.
TEST(ClaimCodec, RoundTripsFullAndMinimalClaims) {
    for (const Claim& c : {full_claim(), minimal_claim()}) {
        auto back = codec::decode_claim(codec::encode_claim(c));
        ASSERT_TRUE(back.has_value()) << back.error().message();
        EXPECT_EQ(*back, c);
    }
    // Absent and present-but-empty optionals stay distinct.
    auto back = codec::decode_claim(codec::encode_claim(full_claim()));
    // full_claim has an empty method but no organization, and negative timestamp and expires_at
    // values, so these also check signed 64-bit decoding.
    EXPECT_EQ(back->provenance.method, std::optional<std::string>(""));
    EXPECT_EQ(back->provenance.organization, std::nullopt);
    EXPECT_EQ(back->timestamp, -1);
    EXPECT_EQ(back->expires_at, -1);
}

// Decoding into a claim that held another one must leave nothing of the old.
TEST(ClaimCodec, DecodeIntoOverwritesEveryField) {
    // One claim object is reused for full, minimal, full. Any field that decode_claim_into failed
    // to reset after the full claim would make the minimal comparison fail.
    Claim reused;
    for (const Claim& c : {full_claim(), minimal_claim(), full_claim()}) {
        ASSERT_TRUE(codec::decode_claim_into(codec::encode_claim(c), reused));
        EXPECT_EQ(reused, c);
    }
}

TEST(ClaimCodec, MinimalClaimExactLayout) {
    const std::string none = bytes({0});
    const std::string entity_a = T("a") + T("t") + T("") + le64(0);
    const std::string entity_b = T("b") + T("t") + T("") + le64(0);
    // Fields follow a fixed order with no names or field tags; only option tag bytes and lengths
    // mark structure, so any change in order or width shows up here.
    const std::string expected = T("c2") + T("k") + entity_a + T("p") + T("pt") + entity_b + F64(1.0) +  //
                                 T("st") + T("sid") + none + le64(0) + none + none + none + none + none +
                                 le64(0) +                          // provenance
                                 none + none + le64(0) + le32(0) +  // embedding, payload, timestamp, status
                                 T("") + le64(0);                   // namespace, expires_at
    EXPECT_EQ(codec::encode_claim(minimal_claim()), expected);
}

// The payload data is stored as JSON text with sorted keys and no spaces: {"b": 1, "a": [...]} is
// encoded as {"a":[true,null],"b":1}, found as a length-prefixed text.
TEST(ClaimCodec, PayloadIsCompactSortedJsonText) {
    Claim c = minimal_claim();
    c.payload = Payload{"s", Json::parse(R"({"b": 1, "a": [true, null]})")};
    const std::string enc = codec::encode_claim(c);
    EXPECT_NE(enc.find(T(R"({"a":[true,null],"b":1})")), std::string::npos);

    // Scalars and nested values come back as themselves.
    for (const char* doc : {"3", "-7.25", "\"text\"", "null", "[]", "{}", R"({"x":{"y":{"z":[1,{"w":2}]}}})",
                            "18446744073709551615", "-9223372036854775808"}) {
        // Includes the largest unsigned 64-bit and smallest signed 64-bit integers; comparing
        // type() catches a number that comes back as a different JSON number kind.
        c.payload->data = Json::parse(doc);
        auto back = codec::decode_claim(codec::encode_claim(c));
        ASSERT_TRUE(back.has_value()) << doc;
        EXPECT_EQ(back->payload->data, c.payload->data) << doc;
        EXPECT_EQ(back->payload->data.type(), c.payload->data.type()) << doc;
    }
}

TEST(ClaimCodec, UnparsablePayloadFailsWithParserMessage) {
    Claim c = minimal_claim();
    c.payload = Payload{"s", Json("abc")};
    std::string enc = codec::encode_claim(c);
    const auto at = enc.find("\"abc\"");
    ASSERT_NE(at, std::string::npos);
    // "abc" with quotes and "{abc}" are both five bytes, so every length prefix stays valid and
    // only the JSON parse fails.
    enc.replace(at, 5, "{abc}");  // same length, no longer JSON

    auto back = codec::decode_claim(enc);
    ASSERT_FALSE(back.has_value());
    EXPECT_EQ(back.error().message(), json_parse("{abc}").error().message());
}

TEST(ClaimCodec, StatusIndexMustBeBelowSeven) {
    Claim c = minimal_claim();  // empty namespace: only its length and expires_at follow the status
    for (std::uint32_t idx : {0u, 6u, 7u, 9u, 0xFFFFFFFFu}) {
        std::string enc = codec::encode_claim(c);
        // The minimal claim ends with an 8-byte zero namespace length and the 8-byte expires_at,
        // so the 4-byte status index sits just before the last 16 bytes.
        enc.replace(enc.size() - 16 - 4, 4, le32(idx));
        auto back = codec::decode_claim(enc);
        if (idx < 7) {
            ASSERT_TRUE(back.has_value());
            EXPECT_EQ(static_cast<std::uint32_t>(back->status), idx);
        } else {
            ASSERT_FALSE(back.has_value()) << idx;
            // Indices 7 and above, up to the u32 maximum, fail with this fixed message.
            EXPECT_EQ(back.error().message(), "variant index 0 <= i < 7");
        }
    }
}

TEST(ClaimCodec, EveryTruncationFailsAndTrailingBytesAreIgnored) {
    const std::string enc = codec::encode_claim(full_claim());
    // Every prefix shorter than the full encoding, down to the empty one, must fail.
    for (std::size_t n = 0; n < enc.size(); ++n)
        EXPECT_FALSE(codec::decode_claim(std::string_view(enc).substr(0, n)).has_value()) << n;
    // Decoding stops after the last field, so extra bytes after it are ignored.
    auto back = codec::decode_claim(enc + "trailing");
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, full_claim());
}

TEST(ClaimCodec, HostileEmbeddingCountIsRefused) {
    Claim c = minimal_claim();
    c.embedding = std::vector<double>{1.0};
    std::string enc = codec::encode_claim(c);
    const std::string one = bytes({1}) + le64(1) + F64(1.0);
    const auto at = enc.find(one);
    ASSERT_NE(at, std::string::npos);
    // Locates the option tag, count 1 and one double, then raises the count to 2^61, which the
    // remaining input cannot hold, so decoding must fail.
    enc.replace(at + 1, 8, le64(std::uint64_t{1} << 61));
    EXPECT_FALSE(codec::decode_claim(enc).has_value());
}

TEST(ClaimCodec, OlderLayoutsDecodeWithDefaults) {
    for (bool with_tail : {true, false}) {
        for (const Claim& c : {full_claim(), minimal_claim()}) {
            const std::string enc = testing::legacy_claim_bytes(c, with_tail);
            // Bytes with the provenance tail go to decode_legacy_prov_claim and bytes without it
            // to decode_legacy_claim; each result must equal as_legacy of the claim for that
            // layout.
            auto back = with_tail ? codec::decode_legacy_prov_claim(enc) : codec::decode_legacy_claim(enc);
            ASSERT_TRUE(back.has_value()) << back.error().message();
            EXPECT_EQ(*back, testing::as_legacy(c, with_tail));
        }
    }
    // The oldest layout ends at the status; what follows takes the defaults.
    auto old = codec::decode_legacy_claim(testing::legacy_claim_bytes(full_claim(), false));
    // Fields absent from the oldest layout take defaults: an empty namespace and an expires_at of
    // 0.
    EXPECT_EQ(old->namespace_, "");
    EXPECT_EQ(old->expires_at, 0);
    EXPECT_EQ(old->status, ClaimStatus::Disputed);
}

}  // namespace
}  // namespace veltor
