// What the database can hold as keys, and the check that a claim or an
// entity fits, made before anything of it is written. A claim that does not
// fit is refused with an error naming the field, its length and the limit,
// never dropped as if it were stored already. The facade applies the check
// to both backends, so that whatever the in-memory store takes can also be
// stored in a database.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "core/error.h"
#include "core/types.h"
#include "store/backend.h"
#include "store/lmdb/schema.h"

namespace veltor::lmdb {

// A key of any table holds 1 to kMaxKeySize bytes.
inline constexpr std::size_t kMaxKeyBytes = kMaxKeySize;
// An entity id and an entity type hold 1 to kIndexedIdMax bytes: both
// become keys with room left for what the indexes append.
inline constexpr std::size_t kMaxEntityIdBytes = kIndexedIdMax;

// Nothing when every key of the claim's entries (ClaimPlan, its counters
// included whether or not bulk-load mode skips them for now) holds 1 to
// kMaxKeyBytes bytes; otherwise a ValidationError (FailureKind
// InvalidArgument) that names the field, its length in bytes and the limit.
std::optional<VeltorError> claim_key_problem(const Claim& claim);
// The same for a bulk loader's row, as the claim it becomes.
std::optional<VeltorError> claim_key_problem(const BulkClaimRow& row);
// The first claim of the list that does not fit, with its index.
std::optional<VeltorError> claims_key_problem(std::span<const Claim> claims);
std::optional<VeltorError> claims_key_problem(std::span<const BulkClaimRow> rows);
// The check itself, without the shortcut for claims whose fields are all
// short enough to fit in any key (for tests that hold the two together).
std::optional<VeltorError> claim_key_problem_by_plan(const Claim& claim);

// Nothing when the id and the type hold 1 to kMaxEntityIdBytes bytes.
std::optional<VeltorError> entity_key_problem(std::string_view id, std::string_view entity_type);
std::optional<VeltorError> entities_key_problem(std::span<const EntityInput> entities);

}  // namespace veltor::lmdb
