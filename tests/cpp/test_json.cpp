/*
 * Exercises the JSON parser and writer from the outside, one behaviour per test. Values are parsed
 * from literal text through the `parsed` helper, written back with `json_to_string`, and often
 * re-parsed, so each check covers both directions. The writer is expected to emit compact text
 * with object keys sorted by bytes and to keep 64-bit integers and doubles bit-exact. The parser
 * must refuse anything outside strict JSON, letting the last duplicate key win. The writer must
 * turn values JSON cannot spell into something printable rather than failing.
 */
#include "core/json.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace veltor {
namespace {

// A parse failure is reported as a test failure with the text and its message, and a default Json
// is returned so the calling test can go on.
Json parsed(std::string_view text) {
    auto r = json_parse(text);
    EXPECT_TRUE(r.has_value()) << text << ": " << (r ? "" : r.error().message());
    return r ? *r : Json();
}

TEST(Json, WritesCompactWithKeysInByteOrderAtEveryDepth) {
    const Json v = parsed(R"( { "b" : 1 , "a" : { "d" : [ 2 , { "z": null, "y": true } ], "c" : "x" } } )");
    EXPECT_EQ(json_to_string(v), R"({"a":{"c":"x","d":[2,{"y":true,"z":null}]},"b":1})");

    // Byte order, not alphabetical or locale order.
    const Json w = parsed("{\"\u00E9\":0,\"a\":0,\"_\":0,\"B\":0,\"\":0}");
    // Raw bytes decide the order: the empty key first, then 'B' (0x42), '_' (0x5F), 'a' (0x61),
    // and é last because its UTF-8 lead byte is 0xC3.
    EXPECT_EQ(json_to_string(w), "{\"\":0,\"B\":0,\"_\":0,\"a\":0,\"\u00E9\":0}");
}

TEST(Json, ScalarsAndStringsRoundTrip) {
    const char* docs[] = {
        "null", "true", "false", "0", "-1", "\"\"", "[]", "{}",
        "\"caf\u00E9 \U0001F600\"",                 // written as raw UTF-8, not escaped
        R"("quote\" back\\ nl\n tab\t ctl\u0001")",
        "9223372036854775807", "-9223372036854775808", "18446744073709551615",
        "1.0", "-0.0", "0.1", "1e-300", "5e-324", "1.7976931348623157e+308",
    };
    // Parse, write, parse again: the value must survive, and writing it a second time must give
    // the same text, so the output is stable after one pass.
    for (const char* doc : docs) {
        const Json v = parsed(doc);
        const std::string text = json_to_string(v);
        const Json again = parsed(text);
        EXPECT_EQ(again, v) << doc;
        // Checking type() as well as equality makes a value that comes back as another kind, say
        // 1.0 returned as an integer, fail even if the two compare equal.
        EXPECT_EQ(again.type(), v.type()) << doc;
        EXPECT_EQ(json_to_string(again), text) << doc;
    }
    EXPECT_EQ(json_to_string(parsed("\"\\u00e9\"")), "\"\u00E9\"");
}

TEST(Json, SixtyFourBitNumbersSurviveExactly) {
    const std::int64_t ints[] = {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(),
                                 9007199254740993LL /* 2^53 + 1, not a double */};
    // 2^53 + 1 has no exact double, so any trip through a double would change it.
    for (std::int64_t i : ints) EXPECT_EQ(parsed(json_to_string(Json(i))).get<std::int64_t>(), i);
    const std::uint64_t big = std::numeric_limits<std::uint64_t>::max();
    EXPECT_EQ(parsed(json_to_string(Json(big))).get<std::uint64_t>(), big);

    // A spread of bit patterns covering subnormals, tiny and huge magnitudes.
    std::uint64_t state = 0x9E3779B97F4A7C15ULL;
    int checked = 0;
    for (int i = 0; i < 20000; ++i) {
        // A fixed seed makes the 20000 patterns the same on every run; each 64-bit state is
        // reinterpreted as a double, so sign, exponent and mantissa all vary.
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        const double d = std::bit_cast<double>(state);
        // NaN and infinities are skipped because the writer prints them as null, which cannot
        // round-trip.
        if (!std::isfinite(d)) continue;
        const Json back = parsed(json_to_string(Json(d)));
        ASSERT_TRUE(back.is_number_float()) << json_to_string(Json(d));
        // Bits are compared rather than values so that -0.0 against 0.0, or a last-bit difference,
        // is caught.
        ASSERT_EQ(std::bit_cast<std::uint64_t>(back.get<double>()), std::bit_cast<std::uint64_t>(d))
            << json_to_string(Json(d));
        ++checked;
    }
    // Guards against a run where most patterns were skipped and the loop proved little.
    EXPECT_GT(checked, 10000);
}

TEST(Json, LastDuplicateKeyWins) {
    // The later "a" replaces the earlier value, yet the key still sorts before "b".
    EXPECT_EQ(json_to_string(parsed(R"({"a":1,"b":2,"a":3})")), R"({"a":3,"b":2})");
    // A repeated object key replaces the whole earlier object; the two are not merged.
    EXPECT_EQ(json_to_string(parsed(R"({"o":{"x":1},"o":{"y":2}})")), R"({"o":{"y":2}})");
}

TEST(Json, ParseIsStrict) {
    const char* refused[] = {
        "", "   ", "{} x", "1 2", "{}{}", "[1,]", "{\"a\":1,}", "{'a':1}", "01", "+1", ".5",
        "NaN", "Infinity", "-Infinity", "[NaN]", "{\"a\":Infinity}", "nan", "undefined",
        "/* c */ 1", "1 // c", "\xEF\xBB\xBF{}", "\"\xFF\"", "\"a\nb\"", "[", "{\"a\"}",
    };
    for (const char* text : refused) {
        auto r = json_parse(text);
        EXPECT_FALSE(r.has_value()) << "accepted: " << text;
        if (!r) {
            EXPECT_FALSE(r.error().message().empty()) << text;
        }
    }
    // Trailing content after a complete value is reported with "parse error" in the message.
    EXPECT_NE(json_parse("{} x").error().message().find("parse error"), std::string::npos);
    // Space, tab, CR and LF around the value are all accepted.
    EXPECT_EQ(parsed(" \t\r\n{\"a\":[1]} \n"), Json({{"a", {1}}}));
}

TEST(Json, WriterNeverThrowsOnValuesJsonCannotSpell) {
    // Such values can only be built in code, never parsed; the writer must not abort.
    EXPECT_EQ(json_to_string(Json(std::numeric_limits<double>::quiet_NaN())), "null");
    EXPECT_EQ(json_to_string(Json(std::numeric_limits<double>::infinity())), "null");
    // The invalid byte 0xFF is written as U+FFFD, and the bytes around it are kept.
    EXPECT_EQ(json_to_string(Json(std::string("a\xFFz"))), "\"a\uFFFDz\"");
}

}  // namespace
}  // namespace veltor
