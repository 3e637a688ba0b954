// What the JSON Lines writer does with text Python never hands the store:
// ill-formed UTF-8 (a damaged record, or one another program wrote). The
// Python suite compares every other value with orjson's output.
#include "core/claim_json.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/json.h"

namespace veltor {
namespace {

constexpr std::string_view kFffd = "\xEF\xBF\xBD";

std::string quoted(std::string_view text) {
    std::string out;
    append_json_string(out, text);
    return out;
}

// The text with each '?' standing for one U+FFFD, quoted.
std::string expected(std::string_view pattern) {
    std::string out = "\"";
    for (char c : pattern) {
        if (c == '?') {
            out += kFffd;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// One U+FFFD per maximal subpart of an ill-formed sequence, as Python's
// "replace" decoding gives (and the Unicode standard recommends).
TEST(ClaimJson, IllFormedUtf8BecomesOneReplacementPerMaximalSubpart) {
    struct Case {
        std::string_view bytes, pattern;
    } cases[] = {
        {"a\xF1\x80\x80\xE1\x80\xC2" "b\x80" "c\x80\xBF" "d", "a???b?c??d"},
        {"\xED\xA0\x80", "???"},        // an encoded surrogate
        {"\xC0\xAF", "??"},             // overlong
        {"\xE0\x80\xAF", "???"},        // overlong, three bytes
        {"\xF4\x90\x80\x80", "????"},   // beyond U+10FFFF
        {"\xF5\xFF\xFE", "???"},        // never valid
        {"x\xE2\x82", "x?"},            // cut short at the end
        {"\xF0\x9F\x98" "x", "?x"},     // cut short before ASCII
        {"\xE2\x82\xE2\x82\xAC", "?\xE2\x82\xAC"},
    };
    for (const Case& c : cases) EXPECT_EQ(quoted(c.bytes), expected(c.pattern)) << c.pattern;
}

TEST(ClaimJson, WellFormedTextIsWrittenRaw) {
    for (std::string_view text : {"\xC3\xA9", "\xE2\x80\xA8\xE2\x80\xA9", "\xF0\x9D\x84\x9E", "\xF4\x8F\xBF\xBF",
                                  "\xEF\xBF\xBD", "\x7F"})
        EXPECT_EQ(quoted(text), "\"" + std::string(text) + "\"");
}

// Whatever the stored text, the line is one JSON document and one line.
TEST(ClaimJson, ALineWithIllFormedTextStillParses) {
    Claim c;
    c.claim_id = "c\xFF";
    c.subject.id = "\xED\xA0\x80\n";
    c.subject.external_ids = {{"k\xC0", "v\xE2\x82"}};
    c.provenance.chain = {"\x80", "\"\\"};
    c.provenance.labels = {{"\xF5", ""}};
    c.payload = Payload{"s\xFE", Json{{"a", "b"}}};
    std::string line;
    ASSERT_TRUE(append_claim_json_line(line, c).has_value());
    ASSERT_FALSE(line.empty());
    EXPECT_EQ(line.find('\n'), line.size() - 1);
    auto parsed = json_parse(line);
    ASSERT_TRUE(parsed.has_value()) << line;
    EXPECT_EQ((*parsed)["claim_id"], "c\xEF\xBF\xBD");
    EXPECT_EQ((*parsed)["subject"]["id"], "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\n");
    EXPECT_EQ((*parsed)["payload"]["data_json"], R"({"a":"b"})");
}

}  // namespace
}  // namespace veltor
