/*
 * Maps claim statuses to their stored names and parses status text in three ways. Strict parsing
 * takes only exact names. Update parsing lower-cases the text and also accepts synonyms. Batch
 * parsing uses the same table but only the rows marked for batch use.
 */
#include "core/types.h"

#include <array>

#include "core/normalization.h"

namespace veltor {

namespace {
// Position i holds the name of status value i, so status_name indexes by the enum and
// parse_status_strict casts the index back. The order must match ClaimStatus 0 to 6.
constexpr std::array<std::string_view, kClaimStatusCount> kNames = {
    "active", "archived", "tombstoned", "provenance_degraded", "verified", "verification_failed", "disputed",
};

struct Synonym {
    std::string_view text;
    ClaimStatus status;
    bool batch;  // also accepted by the batch status update
};
// Several texts may map to one status, for example "retracted" to Tombstoned and "failed" to
// VerificationFailed. Rows marked false (verified, verification_failed, failed, disputed) are
// refused by the batch parser.
constexpr std::array<Synonym, 10> kUpdateTable = {{
    {"active", ClaimStatus::Active, true},
    {"archived", ClaimStatus::Archived, true},
    {"tombstoned", ClaimStatus::Tombstoned, true},
    {"retracted", ClaimStatus::Tombstoned, true},
    {"provenance_degraded", ClaimStatus::ProvenanceDegraded, true},
    {"degraded", ClaimStatus::ProvenanceDegraded, true},
    {"verified", ClaimStatus::Verified, false},
    {"verification_failed", ClaimStatus::VerificationFailed, false},
    {"failed", ClaimStatus::VerificationFailed, false},
    {"disputed", ClaimStatus::Disputed, false},
}};
}  // namespace

std::string_view status_name(ClaimStatus s) { return kNames[static_cast<std::size_t>(s)]; }

Result<ClaimStatus> parse_status_strict(std::string_view text) {
    for (std::size_t i = 0; i < kNames.size(); ++i)
        if (kNames[i] == text) return static_cast<ClaimStatus>(i);
    return fail(VeltorError::validation("unknown ClaimStatus: " + std::string(text)));
}

Result<ClaimStatus> parse_status_update(std::string_view text) {
    // With full lower-casing, "Retracted" or "DEGRADED" match their rows. The error message still
    // quotes the caller's original text.
    std::string lower = to_lower_full(text);
    for (const auto& row : kUpdateTable)
        if (row.text == lower) return row.status;
    return fail(VeltorError::validation("Unknown claim status: " + std::string(text)));
}

Result<ClaimStatus> parse_status_batch(std::string_view text) {
    std::string lower = to_lower_full(text);
    for (const auto& row : kUpdateTable)
        if (row.batch && row.text == lower) return row.status;
    // This message shows the lower-cased text, unlike parse_status_update, which quotes the input
    // as given.
    return fail(VeltorError::validation("Unknown claim status: " + lower));
}

}  // namespace veltor
