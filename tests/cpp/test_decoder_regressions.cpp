// Inputs that once crashed a decoder or broke one of its properties: each
// case is the smallest form of what fuzzing or a sanitizer run turned up.
#include <gtest/gtest.h>

#include <string>

#include "codec_fixtures.h"
#include "core/codec.h"
#include "core/json.h"
#include "store/lmdb/format.h"

namespace veltor {
namespace {

std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Writing, comparing or copying a parsed document recursed once per level, so
// a payload nested a few ten thousand deep parsed fine and then overflowed the
// stack wherever the claim was used. Such documents are now refused up front.
TEST(DecoderRegressions, DeeplyNestedJsonIsRefusedNotParsed) {
    struct Case {
        std::string text;
        bool parses;
    };
    const Case cases[] = {
        {nested_arrays(1000), true},
        {std::string(999, '[') + "{\"k\":1}" + std::string(999, ']'), true},
        {nested_arrays(1001), false},
        {std::string(1001, '{'), false},
        {nested_arrays(300000), false},
        // Brackets inside strings are text, not nesting.
        {"[\"" + std::string(5000, '[') + "\\\"" + std::string(5000, '{') + "\"]", true},
    };
    for (const auto& c : cases) {
        auto r = json_parse(c.text);
        EXPECT_EQ(r.has_value(), c.parses) << c.text.substr(0, 40);
        if (r) {
            EXPECT_EQ(json_parse(json_to_string(*r)).value(), *r);
        }
    }
    EXPECT_NE(json_parse(nested_arrays(1001)).error().message().find("nesting deeper than 1000"), std::string::npos);
}

TEST(DecoderRegressions, ClaimWithDeeplyNestedPayloadIsSkippedNotFatal) {
    Claim c = testing::minimal_claim();
    c.payload = Payload{"s", Json::array()};
    std::string record = codec::encode_claim(c);
    // Swap the payload text "[]" for one nested far too deep.
    const std::string shallow = std::string("\x02\0\0\0\0\0\0\0[]", 10);
    const auto at = record.find(shallow);
    ASSERT_NE(at, std::string::npos);
    const std::string deep = nested_arrays(200000);
    std::string replacement;
    codec::Writer(replacement).text(deep);
    record.replace(at, shallow.size(), replacement);

    auto decoded = lmdb::decompress_claim(std::string(1, '\0') + record);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_TRUE(decoded.error().message().starts_with("deserialize claim (legacy fallback): "));

    Claim reused = testing::full_claim();
    EXPECT_FALSE(lmdb::decompress_claim_into(std::string(1, '\0') + record, reused).has_value());
}

}  // namespace
}  // namespace veltor
