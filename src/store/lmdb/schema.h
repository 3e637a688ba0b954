// The 24 named tables of a database: name, handle slot and whether the table
// holds sorted duplicates. Every store creates them in this order; tools that
// open a database by name (the consistency check) walk the same list.
#pragma once

#include <lmdb.h>

#include <iterator>

#include "store/lmdb/lmdb_backend.h"

namespace veltor::lmdb {

struct TableDef {
    const char* name;
    MDB_dbi Tables::*handle;
    bool dup;
};

// Creation order is part of the format's history; keep it.
inline constexpr TableDef kTables[] = {
    {"claims", &Tables::claims, false},
    {"claim_id_idx", &Tables::claim_id_idx, false},
    {"entities", &Tables::entities, false},
    {"meta_blobs", &Tables::meta_blobs, false},
    {"status_overrides", &Tables::status_overrides, false},
    {"pred_type_counts", &Tables::pred_type_counts, false},
    {"src_type_counts", &Tables::src_type_counts, false},
    {"entity_type_counts", &Tables::entity_type_counts, false},
    {"pred_id_counts", &Tables::pred_id_counts, false},
    {"claim_summaries", &Tables::claim_summaries, false},
    {"entity_pred_counts", &Tables::entity_pred_counts, false},
    {"entity_src_counts", &Tables::entity_src_counts, false},
    {"pred_pair_counts", &Tables::pred_pair_counts, false},
    {"content_id_idx", &Tables::content_id_idx, true},
    {"entity_claims_idx", &Tables::entity_claims_idx, true},
    {"adjacency_idx", &Tables::adjacency_idx, true},
    {"timestamp_idx", &Tables::timestamp_idx, true},
    {"source_idx", &Tables::source_idx, true},
    {"predicate_idx", &Tables::predicate_idx, true},
    {"namespace_idx", &Tables::namespace_idx, true},
    {"project_idx", &Tables::project_idx, true},
    {"entity_type_idx", &Tables::entity_type_idx, true},
    {"text_idx", &Tables::text_idx, true},
    {"causal_adj", &Tables::causal_adj, true},
};
static_assert(std::size(kTables) == 24);

}  // namespace veltor::lmdb
