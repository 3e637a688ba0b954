// Claim record and its parts, claim statuses, entity summaries.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.h"

namespace veltor {

// std::map-backed, so object members come out in ascending byte order of their keys.
using Json = nlohmann::json;
// Unordered by contract; a sorted map keeps encodings and tests deterministic.
using StringMap = std::map<std::string, std::string>;

enum class ClaimStatus : std::uint32_t {
    Active = 0,
    Archived = 1,
    Tombstoned = 2,
    ProvenanceDegraded = 3,
    Verified = 4,
    VerificationFailed = 5,
    Disputed = 6,
};
inline constexpr std::uint32_t kClaimStatusCount = 7;

std::string_view status_name(ClaimStatus s);
// Exact names only; "unknown ClaimStatus: {}".
Result<ClaimStatus> parse_status_strict(std::string_view text);
// Lower-cased, with the synonyms; ValidationError "Unknown claim status: {}" (caller's text).
Result<ClaimStatus> parse_status_update(std::string_view text);
// Lower-cased, restricted set; error message shows the lower-cased text.
Result<ClaimStatus> parse_status_batch(std::string_view text);

struct EntityRef {
    std::string id;
    std::string entity_type;
    std::string display_name;
    StringMap external_ids;
    bool operator==(const EntityRef&) const = default;
};

struct PredicateRef {
    std::string id;
    std::string predicate_type;
    bool operator==(const PredicateRef&) const = default;
};

struct Provenance {
    std::string source_type;
    std::string source_id;
    std::optional<std::string> method;
    std::vector<std::string> chain;
    std::optional<std::string> model_version;
    std::optional<std::string> organization;
    std::optional<std::string> project;
    std::optional<std::string> agent_id;
    std::optional<std::string> source_version;
    StringMap labels;
    bool operator==(const Provenance&) const = default;
};

struct Payload {
    std::string schema_ref;
    Json data;
    bool operator==(const Payload&) const = default;
};

struct Claim {
    std::string claim_id;
    std::string content_id;
    EntityRef subject;
    PredicateRef predicate;
    EntityRef object;
    double confidence = 0.0;
    Provenance provenance;
    std::optional<std::vector<double>> embedding;
    std::optional<Payload> payload;
    std::int64_t timestamp = 0;
    ClaimStatus status = ClaimStatus::Active;
    std::string namespace_;  // "namespace" is a keyword
    std::int64_t expires_at = 0;
    bool operator==(const Claim&) const = default;
};

struct EntitySummary {
    std::string id;
    std::string name;
    std::string entity_type;
    StringMap external_ids;
    std::uint64_t claim_count = 0;
    bool operator==(const EntitySummary&) const = default;
};

}  // namespace veltor
