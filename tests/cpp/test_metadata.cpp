/*
 * Tests MetadataStore in three ways. Vocabularies are replaced whole for each namespace and stored
 * exactly as passed. Predicate constraints and payload schemas are kept as canonical JSON text and
 * parsed back on request. Stored text that does not parse is left out of the parsed maps rather
 * than making the read fail. The last test writes the text maps directly to reach that case.
 */
#include "store/metadata.h"

#include <gtest/gtest.h>

namespace veltor {
namespace {

TEST(MetadataStore, VocabularyIsReplacedWholeAndKeptAsGiven) {
    MetadataStore m;
    m.register_vocabulary("ns", Vocabulary{{"gene"}, {"causes"}, {"paper"}});
    const Vocabulary second{{"protein", "gene", "protein"}, {}, {"b", "a"}};
    // Registering the same namespace again replaces the earlier vocabulary. Duplicates and order
    // inside the lists are kept, as `second` shows with "protein" twice and "b" before "a".
    m.register_vocabulary("ns", second);
    // The empty name is an ordinary key.
    m.register_vocabulary("", Vocabulary{});
    ASSERT_EQ(m.vocabularies.size(), 2u);
    EXPECT_EQ(m.vocabularies.at("ns"), second);
    EXPECT_EQ(m.vocabularies.at(""), Vocabulary{});
}

TEST(MetadataStore, DocumentsAreStoredCanonicalAndComeBackParsed) {
    MetadataStore m;
    EXPECT_TRUE(m.predicate_constraints().empty());
    EXPECT_TRUE(m.payload_schemas().empty());

    const Json constraint = Json::parse(R"({"b":1,"a":{"y":[1.5,"x"],"x":null}})");
    m.register_predicate("causes", Json::parse(R"({"old":true})"));
    m.register_predicate("causes", constraint);
    m.register_payload_schema("score", Json(42));
    m.register_payload_schema("", Json::array({"s", nullptr}));

    // The stored text has object keys sorted at every level: "a" moves before "b", and "x" before
    // "y" inside the nested object. The later registration replaced {"old":true}.
    EXPECT_EQ(m.predicate_constraints_text.at("causes"), R"({"a":{"x":null,"y":[1.5,"x"]},"b":1})");
    EXPECT_EQ(m.predicate_constraints(), (JsonMap{{"causes", constraint}}));
    const JsonMap schemas = m.payload_schemas();
    ASSERT_EQ(schemas.size(), 2u);
    EXPECT_TRUE(schemas.at("score").is_number_integer());
    EXPECT_EQ(schemas.at("score"), Json(42));
    EXPECT_EQ(schemas.at(""), Json::array({"s", nullptr}));
}

TEST(MetadataStore, UnparsableStoredTextIsLeftOutOfTheResult) {
    // As a damaged or foreign "metadata" blob could hold it.
    MetadataStore m;
    // Only "[1]" is valid JSON here: trailing text, NaN and the empty string each fail to parse.
    m.predicate_constraints_text = {{"good", "[1]"}, {"trailing", "{} x"}, {"nan", "NaN"}, {"empty", ""}};
    // Surrounding whitespace is accepted by the parser; a truncated object is not.
    m.payload_schemas_text = {{"spaced", " \n{\"a\":1} "}, {"broken", "{\"a\":"}};
    EXPECT_EQ(m.predicate_constraints(), (JsonMap{{"good", Json::array({1})}}));
    EXPECT_EQ(m.payload_schemas(), (JsonMap{{"spaced", Json{{"a", 1}}}}));
}

}  // namespace
}  // namespace veltor
