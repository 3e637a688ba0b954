/*
 * Tests normalize_entity_id, to_lower_full, tokenize and count_tokens against expected outputs.
 * The normalization cases cover compatibility decomposition, removal of listed format characters,
 * full lower-casing with final sigma, spelling out ten Greek letters, and collapsing and trimming
 * whitespace. Ill-formed UTF-8 is replaced with U+FFFD. Each function's ASCII shortcut is checked
 * against its Unicode path by adding a character that forces the general path but leaves the
 * result comparable.
 */
#include "core/normalization.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace veltor {
namespace {

// One expected conversion; `why` is streamed into the failure message to name the rule being
// checked.
struct Case {
    const char* input;
    const char* expected;
    const char* why;
};

TEST(NormalizeEntityId, CanonicalForms) {
    // The cases pin down the order of steps. Decomposition comes before the Greek table, since the
    // micro sign ends as "mu". Format removal comes before lower-casing, since a removed soft
    // hyphen leaves sigma non-final. Lower-casing comes before the Greek table, since capital
    // alpha is spelled out.
    const Case cases[] = {
        {"  TNF   Alpha ", "tnf alpha", "whitespace collapse and lower-case"},
        {"TNF-\u03B1", "tnf-alpha", "greek alpha spelled out"},
        {"TNF-\u0391", "tnf-alpha", "capital alpha is lower-cased before replacement"},
        {"IL\u20111\u03B2", "il\u20101beta", "non-breaking hyphen becomes U+2010, not '-'"},
        {"\u00B5", "mu", "micro sign decomposes to mu"},
        {"caf\u00E9", "cafe\u0301", "accent stays as a combining mark"},
        {"p53\u200Bgene", "p53gene", "zero width space leaves no gap"},
        {"\uFB01", "fi", "ligature decomposes"},
        {"\uFF21", "a", "full-width letter"},
        {"\u03A8", "\u03C8", "greek letter outside the table stays greek"},
        {"word\t\nother", "word other", "tab and line break collapse to one space"},
        {" \t\r\n ", "", "whitespace only"},
        {"", "", "empty"},
        // Steps interact: every later step sees the whole previous result.
        {"\u03A3\u039F\u03A3", "\u03C3\u03BF\u03C2", "final sigma"},
        {"\u039F\u03A3\u00AD\u039F", "\u03BF\u03C3\u03BF", "format char removed before lower-casing: sigma not final"},
        {"\u039F\u03A3 X", "\u03BF\u03C2 x", "sigma before whitespace is final"},
        {"\u0130", "i\u0307", "one character lower-cases to two"},
        {"\u1E9E", "\u00DF", "capital sharp s"},
        {"A\u3000B", "a b", "ideographic space"},
        {"a\u0085b\u2028\u2029c", "a b c", "non-ASCII White_Space code points"},
        {"\u00A0lead", "lead", "no-break space at the start"},
        {"x\u2064\u2066\uFEFF\uFFF9y", "xy", "listed format chars"},
        {"x\U000E0001\U000E0041\U000E007Fy", "xy", "language tag and tag characters"},
        {"x\U0001D173\U00013430\U000110BDy", "xy", "astral format chars"},
        {"x\u034Fy", "x\u034Fy", "a default-ignorable mark that is not in the list stays"},
        {"\u03B1\u03B2\u03B3\u03B4\u03B5\u03BA\u03BB\u03BC\u03C4\u03C9",
         "alphabetagammadeltaepsilonkappalambdamutauomega", "all ten greek letters"},
        {"\u03B7\u03B8", "\u03B7\u03B8", "eta and theta stay"},
        {"\u2168", "ix", "roman numeral nine decomposes and lower-cases"},
    };
    // EXPECT rather than ASSERT, so every failing case is reported in one run.
    for (const Case& c : cases) {
        EXPECT_EQ(normalize_entity_id(c.input), c.expected) << c.why;
    }
}

TEST(NormalizeEntityId, IsIdempotentOnItsOutput) {
    // These inputs are ones where a step changes length or form: İ expands, sigma becomes final,
    // an accent decomposes. A second pass would reveal any step that still rewrites its own
    // output.
    for (const char* id : {"  TNF   Alpha ", "IL\u20111\u03B2", "caf\u00E9", "\u03A3\u039F\u03A3 x", "\u0130"}) {
        const std::string once = normalize_entity_id(id);
        EXPECT_EQ(normalize_entity_id(once), once) << id;
    }
}

TEST(NormalizeEntityId, IllFormedUtf8IsReplacedNotPassedThrough) {
    // 0xFF can never occur in UTF-8, so one U+FFFD takes its place and the letters on either side
    // are still lower-cased.
    EXPECT_EQ(normalize_entity_id("Ab\xFF" "Cd"), "ab\uFFFDcd");
    // A three-byte lead cut off at the end of input gives a single U+FFFD, not one per byte.
    EXPECT_EQ(normalize_entity_id("x\xE2\x82"), "x\uFFFD");
    // A NUL byte passes through, and the letter after it is still lower-cased.
    EXPECT_EQ(normalize_entity_id(std::string("a\0B", 3)), std::string("a\0b", 3));
}

// A leading no-break space forces the Unicode path and is removed again by
// the whitespace collapse, so it shows whether the ASCII shortcut agrees with
// the general algorithm on every ASCII byte.
TEST(NormalizeEntityId, AsciiShortcutMatchesUnicodePath) {
    for (int b = 0; b < 0x80; ++b) {
        const char c = static_cast<char>(b);
        // For b = 'A' (65) s is "QArAASA". For a space it is "Q r  S ", with a doubled inner run
        // to collapse and a trailing space to trim.
        const std::string s = std::string("Q") + c + "r" + c + c + "S" + c;
        EXPECT_EQ(normalize_entity_id(s), normalize_entity_id("\u00A0" + s)) << "byte " << b;
    }
    // Strings where the shortcut's whitespace and case handling must agree with the general path:
    // mixed runs, bytes 0x1C to 0x1F, a colon-separated identifier, vertical tab and form feed.
    for (const char* s : {"  Mixed\tCASE  ids\r\n", "\x1C\x1D\x1E\x1Fx", "HGNC:1100", "\v\f"}) {
        EXPECT_EQ(normalize_entity_id(s), normalize_entity_id(std::string("\u00A0") + s)) << s;
    }
}

// Lower-casing alone applies no decomposition: full-width A becomes full-width a, and precomposed
// É stays one code point.
TEST(ToLowerFull, FullMappingWithFinalSigma) {
    const Case cases[] = {
        {"Active", "active", "ascii"},
        {"RETRACTED", "retracted", "ascii"},
        {"\u03A3\u039F\u03A3", "\u03C3\u03BF\u03C2", "final sigma"},
        {"\u0130X", "i\u0307x", "expands"},
        {"\u00C9T\u00C9", "\u00E9t\u00E9", "precomposed letters stay precomposed"},
        {"\uFF21", "\uFF41", "no compatibility mapping"},
        {"", "", "empty"},
    };
    for (const Case& c : cases) EXPECT_EQ(to_lower_full(c.input), c.expected) << c.why;
}

TEST(ToLowerFull, AsciiShortcutMatchesUnicodePath) {
    std::string all;
    for (int b = 0; b < 0x80; ++b) all.push_back(static_cast<char>(b));
    // A leading É forces the Unicode path. Its lower-case é is prepended to the shortcut result,
    // so both sides compare the same 128 bytes.
    EXPECT_EQ("\u00E9" + to_lower_full(all), to_lower_full("\u00C9" + all));
}

using Tokens = std::vector<std::string>;

// Tokens are lower-cased runs of letters and digits. Runs shorter than two bytes are dropped, so a
// two-byte Greek letter is kept while ASCII "a" or "b" is not.
TEST(Tokenize, SplitsAtNonAlphanumericsAndKeepsPiecesOfTwoBytes) {
    struct TokCase {
        const char* input;
        Tokens expected;
    };
    const TokCase cases[] = {
        {"BRCA1 gene", {"brca1", "gene"}},
        {"hgnc:1100", {"hgnc", "1100"}},
        {"a b-cd e", {"cd"}},
        {"ab_cd", {"ab", "cd"}},
        {"ab AB aB", {"ab", "ab", "ab"}},
        {"TNF-\u03B1", {"tnf", "\u03B1"}},                 // a two-byte letter is a token
        {"caf\u00E9", {"caf\u00E9"}},
        {"cafe\u0301 x", {"cafe"}},                         // combining mark splits
        {"\u03A3\u039F\u03A3", {"\u03C3\u03BF\u03C2"}},     // lower-cased with final sigma
        {"x\u00B2 \u216B", {"x\u00B2", "\u217B"}},          // No and Nl digits are kept
        {"\u0661\u0662", {"\u0661\u0662"}},                 // Arabic-Indic digits (Nd)
        {"gene\U0001F600name", {"gene", "name"}},
        {"\u57FA\u56E0", {"\u57FA\u56E0"}},
        {"\u00A0\u00A0", {}},
        {"", {}},
        {"a", {}},
    };
    for (const TokCase& c : cases) {
        EXPECT_EQ(tokenize(c.input), c.expected) << c.input;
        // count_tokens must equal the size of tokenize's result in every case.
        EXPECT_EQ(count_tokens(c.input), c.expected.size()) << c.input;
    }
}

TEST(Tokenize, IllFormedUtf8ActsAsASeparator) {
    // 0xFF and the trailing lone 0xC3 both split like non-alphanumerics, leaving "ab" and "cd"
    // with no replacement character in any token.
    EXPECT_EQ(tokenize("ab\xFF" "cd\xC3"), (Tokens{"ab", "cd"}));
}

TEST(Tokenize, AsciiShortcutMatchesUnicodePath) {
    // U+00A0 is a separator, so prefixing it must not change the tokens.
    for (int b = 0; b < 0x80; ++b) {
        const char c = static_cast<char>(b);
        // For b = '-' s is "Ab-Cd--e-Fg", giving ab, cd and fg, with the lone "e" too short. For a
        // letter the pieces join into one token.
        const std::string s = std::string("Ab") + c + "Cd" + c + c + "e" + c + "Fg";
        EXPECT_EQ(tokenize(s), tokenize("\u00A0" + s)) << "byte " << b;
    }
}

}  // namespace
}  // namespace veltor
