/*
 * Tests the three claim status parsers. The strict one accepts exactly the names status_name
 * gives. The single-update one ignores case and accepts synonyms. The batch one also ignores case
 * but accepts fewer statuses. Refusals are checked for their kind and for which form of the text
 * they quote.
 */
#include "core/types.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace veltor {
namespace {

using S = ClaimStatus;

TEST(ClaimStatusParse, StrictAcceptsExactlyTheSevenNames) {
    // Walks every enum value from 0 to kClaimStatusCount-1 and requires the strict parse of its
    // name to return that same value.
    for (std::uint32_t i = 0; i < kClaimStatusCount; ++i) {
        const auto s = static_cast<ClaimStatus>(i);
        auto r = parse_status_strict(status_name(s));
        ASSERT_TRUE(r.has_value()) << status_name(s);
        EXPECT_EQ(*r, s);
    }
    EXPECT_EQ(status_name(S::ProvenanceDegraded), "provenance_degraded");
    EXPECT_EQ(status_name(S::VerificationFailed), "verification_failed");

    // Case variants, synonyms the other parsers accept, the empty string and padded text are all
    // refused. The message appends the text unchanged, so "" gives "unknown ClaimStatus: ".
    for (const char* text : {"Active", "ACTIVE", "retracted", "degraded", "failed", "", " active", "active "}) {
        auto r = parse_status_strict(text);
        ASSERT_FALSE(r.has_value()) << text;
        EXPECT_EQ(r.error().message(), std::string("unknown ClaimStatus: ") + text);
    }
}

// Expected result of the single and of the batch update parse for one text;
// nullopt means refused.
struct UpdateCase {
    const char* text;
    std::optional<S> single;
    std::optional<S> batch;
};

TEST(ClaimStatusParse, UpdateParsesLowerCaseAndKnowSynonyms) {
    // Both parsers map retracted to Tombstoned and degraded to ProvenanceDegraded. Only the single
    // update accepts verified, verification_failed, failed and disputed. Both refuse prefixes and
    // padding.
    const UpdateCase cases[] = {
        {"active", S::Active, S::Active},
        {"Active", S::Active, S::Active},
        {"ARCHIVED", S::Archived, S::Archived},
        {"tombstoned", S::Tombstoned, S::Tombstoned},
        {"Retracted", S::Tombstoned, S::Tombstoned},
        {"provenance_degraded", S::ProvenanceDegraded, S::ProvenanceDegraded},
        {"DEGRADED", S::ProvenanceDegraded, S::ProvenanceDegraded},
        {"verified", S::Verified, std::nullopt},
        {"Verification_Failed", S::VerificationFailed, std::nullopt},
        {"failed", S::VerificationFailed, std::nullopt},
        {"disputed", S::Disputed, std::nullopt},
        {"", std::nullopt, std::nullopt},
        {"activ", std::nullopt, std::nullopt},
        {" active", std::nullopt, std::nullopt},
        {"ARCH\u0130VED", std::nullopt, std::nullopt},  // lower-cases to i + U+0307, not plain i
    };
    for (const UpdateCase& c : cases) {
        // Turning each Result into an optional lets one EXPECT_EQ compare a refusal with nullopt.
        auto as_optional = [](const Result<ClaimStatus>& r) { return r ? std::optional<S>(*r) : std::nullopt; };
        EXPECT_EQ(as_optional(parse_status_update(c.text)), c.single) << c.text;
        EXPECT_EQ(as_optional(parse_status_batch(c.text)), c.batch) << c.text;
    }
}

TEST(ClaimStatusParse, RefusalsNameTheTextAsSpecifiedPerParse) {
    // The single update shows the caller's text, the batch the lower-cased one.
    auto single = parse_status_update("Bogus");
    ASSERT_FALSE(single.has_value());
    EXPECT_EQ(single.error().kind(), ErrorKind::ValidationError);
    EXPECT_EQ(single.error().display(), "ValidationError: Unknown claim status: Bogus");

    auto batch = parse_status_batch("VERIFIED");
    ASSERT_FALSE(batch.has_value());
    EXPECT_EQ(batch.error().message(), "Unknown claim status: verified");

    // The first capital sigma lowers to σ but the last lowers to final ς. So the batch parse
    // lowers with the word-final sigma rule before quoting the text.
    auto greek = parse_status_batch("\u03A3\u039F\u03A3");
    ASSERT_FALSE(greek.has_value());
    EXPECT_EQ(greek.error().message(), "Unknown claim status: \u03C3\u03BF\u03C2");
}

}  // namespace
}  // namespace veltor
