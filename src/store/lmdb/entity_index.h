// Helpers shared by the entity operations and the entity search.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/types.h"
#include "store/lmdb/format.h"
#include "store/lmdb/lmdb_backend.h"
#include "store/lmdb/txn.h"

namespace veltor::lmdb {

// Distinct search tokens of a new entity, display text first, each cut to
// the key limit of `text_idx`, in first-seen order.
std::vector<std::string> index_tokens(std::string_view display, std::string_view id);

// Writes a new record with its type, token and counter entries. With
// stop_on_error the first failure is returned ("put entity",
// "put entity_type_idx", "put text_idx", "increment entity_type_counts");
// without it only a failure to store the record itself is returned.
Status index_new_entity(const LmdbBackend& b, Txn& txn, const EntityData& rec, bool stop_on_error);

// The record with its claim count from `entity_claims_idx`.
EntitySummary summary_of_entity(const LmdbBackend& b, const Txn& txn, EntityData rec);

}  // namespace veltor::lmdb
