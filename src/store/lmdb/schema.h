// The on-disk format of a database in one place: its 24 named tables, the
// keys and encodings of `meta_blobs`, the counter tables and their value
// encodings, and the size limits that decide which keys are stored, cut or
// left out. "DO NOT CHANGE" marks what is embedded in the data of every
// database written so far: another value would make those databases read
// differently or be rewritten inconsistently. The byte-level helpers that
// build keys and values (big- and little-endian numbers, composite keys,
// counter values) are in keys.h.
#pragma once

#include <lmdb.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>

#include "core/error.h"

namespace veltor::lmdb {

// ---------------------------------------------------------------- tables

// One handle per table, in creation order.
struct Tables {
    MDB_dbi claims = 0;             // be64 seq -> compressed claim record
    MDB_dbi claim_id_idx = 0;       // claim id -> be64 seq
    MDB_dbi entities = 0;           // entity id -> entity record
    MDB_dbi meta_blobs = 0;         // the meta keys below
    MDB_dbi status_overrides = 0;   // claim id -> one status byte
    MDB_dbi pred_type_counts = 0;   // counter tables: see kCounterTables
    MDB_dbi src_type_counts = 0;
    MDB_dbi entity_type_counts = 0;
    MDB_dbi pred_id_counts = 0;
    MDB_dbi claim_summaries = 0;    // be64 seq -> uncompressed summary record
    MDB_dbi entity_pred_counts = 0;
    MDB_dbi entity_src_counts = 0;
    MDB_dbi pred_pair_counts = 0;
    MDB_dbi content_id_idx = 0;     // the rest hold sorted duplicates
    MDB_dbi entity_claims_idx = 0;
    MDB_dbi adjacency_idx = 0;      // entity id -> neighbour ids
    MDB_dbi timestamp_idx = 0;      // be64 two's-complement timestamp -> seqs
    MDB_dbi source_idx = 0;
    MDB_dbi predicate_idx = 0;
    MDB_dbi namespace_idx = 0;
    MDB_dbi project_idx = 0;
    MDB_dbi entity_type_idx = 0;    // entity type -> entity ids
    MDB_dbi text_idx = 0;           // search token -> entity ids
    MDB_dbi causal_adj = 0;         // subject, kSep, predicate -> object ids
    bool operator==(const Tables&) const = default;
};

struct TableDef {
    const char* name;
    MDB_dbi Tables::*handle;
    bool dup;
};

// DO NOT CHANGE the names or the duplicate flags. Every store creates the
// tables in this order (the plain ones first); tools that open a database by
// name (the consistency check, the merge) walk the same list.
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

// Opens every table of kTables in a write transaction of its own, creating
// what is missing ("begin_write", "create db claims", "create db", "create
// dup db", "commit").
Result<Tables> create_tables(MDB_env* env);
// The tables of an environment opened without write access, which cannot
// create any: a table the database lacks (it was written by an older build)
// gets the absent handle (kAbsentTable, txn.h) and reads as empty.
Result<Tables> open_existing_tables(MDB_env* env);

// ---------------------------------------------------------------- key sizes

// LMDB's limit, in its default build, on a key and on a value of a
// duplicate-sorted table. A longer or empty key cannot be stored: reads of
// one find nothing without asking LMDB, writes of one fail the claim.
inline constexpr std::size_t kMaxKeySize = 511;
inline bool storable_key(std::string_view key) { return !key.empty() && key.size() <= kMaxKeySize; }

// DO NOT CHANGE. Identifiers are kept at or below this many bytes where
// they become keys or duplicate values, leaving room for what the key
// appends: entity ids and types (longer ones are not stored), search tokens
// (cut), objects in `entity_claims_idx`, `adjacency_idx` and `causal_adj`
// (longer ones not indexed), `causal_adj` keys, and the object part of
// `entity_pred_counts` keys (cut).
inline constexpr std::size_t kIndexedIdMax = 490;
// DO NOT CHANGE. The object id is cut to this many bytes in the
// `entity_src_counts` key of the object's side.
inline constexpr std::size_t kObjectSourceCut = 470;
// DO NOT CHANGE. A whole `pred_pair_counts` key is cut to this many bytes.
inline constexpr std::size_t kPredPairCut = 500;
// Cuts fall on a UTF-8 character boundary (cut_utf8 in keys.h).

// DO NOT CHANGE. Separates the parts of composite keys: "a\x1Fb".
inline constexpr char kSep = '\x1F';

// ---------------------------------------------------------------- meta_blobs

// DO NOT CHANGE any key or encoding below.
// The schema version, 4 bytes little-endian. A database without it is of
// kUnversionedSchema; a writable open raises it to kSchemaVersion.
inline constexpr std::string_view kSchemaKey = "schema_version";
inline constexpr std::uint32_t kSchemaVersion = 4;
inline constexpr std::uint32_t kUnversionedSchema = 2;
// One past the highest sequence number ever given out, 8 bytes
// little-endian. Never lowered; a purge raises it past the claims it deletes.
inline constexpr std::string_view kNextSeqKey = "next_seq";
// The alias groups (the union-find tables, format.h encode_aliases).
inline constexpr std::string_view kAliasesKey = "aliases";
// The registries: vocabularies, predicate constraints, payload schemas
// (format.h encode_metadata).
inline constexpr std::string_view kMetadataKey = "metadata";
// Part of the stored format since the alias groups follow the claims: 16
// bytes, little-endian: the mark (every alias claim with a lower sequence
// number is reflected in the "aliases" blob), then the FNV-1a hash of the
// blob it belongs to. Builds that do not know the key ignore it; a blob they
// rewrite no longer matches its hash, which tells this build that the mark
// does not belong to it.
inline constexpr std::string_view kAliasesSeqKey = "aliases_seq";

// Sequence numbers handed out stay below this: the largest 64-bit number is
// kept back so that one past the newest claim always fits in "next_seq".
inline constexpr std::uint64_t kSeqLimit = UINT64_MAX;

// ---------------------------------------------------------------- counters

// DO NOT CHANGE. The value encodings of the counter tables (keys.h writes
// and reads them).
enum class CounterKind : std::uint8_t {
    Count,       // 8 bytes: the count, big-endian
    Confidence,  // 16 bytes: the count, then the IEEE double sum of the
                 // confidences counted, both little-endian
};
inline constexpr std::size_t counter_width(CounterKind kind) { return kind == CounterKind::Count ? 8 : 16; }

struct CounterTableDef {
    const char* name;
    MDB_dbi Tables::*handle;
    CounterKind kind;
};

// The counter tables, in the order the rebuild writes them. Keys (made by
// ClaimPlan for a claim; entity records for entity_type_counts):
//   pred_type_counts    predicate type
//   pred_id_counts      predicate id
//   src_type_counts     source type
//   entity_type_counts  entity type (one per entity record)
//   entity_pred_counts  entity, kSep, predicate id (subject and, when it
//                       differs, object cut to kIndexedIdMax)
//   entity_src_counts   entity, kSep, source id (object cut to kObjectSourceCut)
//   pred_pair_counts    predicate, kSep, subject, kSep, object, cut to kPredPairCut
inline constexpr CounterTableDef kCounterTables[] = {
    {"pred_type_counts", &Tables::pred_type_counts, CounterKind::Count},
    {"pred_id_counts", &Tables::pred_id_counts, CounterKind::Count},
    {"src_type_counts", &Tables::src_type_counts, CounterKind::Count},
    {"entity_type_counts", &Tables::entity_type_counts, CounterKind::Count},
    {"entity_pred_counts", &Tables::entity_pred_counts, CounterKind::Count},
    {"entity_src_counts", &Tables::entity_src_counts, CounterKind::Confidence},
    {"pred_pair_counts", &Tables::pred_pair_counts, CounterKind::Confidence},
};

// ---------------------------------------------------------------- causal_adj

// DO NOT CHANGE. The predicates whose claims enter `causal_adj`, in the
// order its rebuild walks them.
inline constexpr std::array<std::string_view, 13> kCausalAdjPredicates = {
    "activates", "inhibits",  "upregulates", "downregulates", "regulates", "promotes", "suppresses",
    "increases", "decreases", "causes",      "prevents",      "enables",   "blocks",
};

}  // namespace veltor::lmdb
