// The operation list both backends implement. Reading operations are const
// and must be safe to run concurrently from several threads; modifying
// operations run with exclusive access (the binding guarantees it).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/types.h"
#include "store/claim_list.h"
#include "store/metadata.h"
#include "store/read_options.h"
#include "store/union_find.h"

namespace veltor {

using StringList = std::vector<std::string>;
using CountMap = std::unordered_map<std::string, std::uint64_t>;
using AdjacencyMap = std::unordered_map<std::string, StringSet>;

// An adjacency map numbered once: node ids in the map's iteration order, per
// node the size of its neighbour set, and the numbers of those neighbours
// that are nodes themselves, in the set's iteration order (targets of node i
// are targets[offsets[i] .. offsets[i + 1])).
struct CompactAdjacency {
    std::vector<std::string> ids;
    std::vector<std::uint32_t> set_size;
    std::vector<std::uint32_t> offsets;
    std::vector<std::uint32_t> targets;
};

// The compact form of `adjacency`, numbered in its iteration order.
CompactAdjacency compact_adjacency_of(const AdjacencyMap& adjacency);

// The compact form of the map that inserting keys[i] in turn, each followed
// by its distinct neighbours values[begin[i] .. begin[i + 1]) in turn, would
// build (with `reserved`: the map and each set sized up front, as a copy
// does), without building it. `begin` has keys.size() + 1 entries. With
// `max_nodes` not 0 and below the number of keys, targets are listed only for
// the nodes betweenness keeps under that restriction (the `max_nodes` largest
// neighbour sets, ties in map order) and only when they are such nodes too.
CompactAdjacency compact_adjacency_from_lists(std::span<const std::string_view> keys,
                                              std::span<const std::uint32_t> begin,
                                              std::span<const std::string_view> values, bool reserved,
                                              std::uint64_t max_nodes = 0);

struct StoreStats {
    std::uint64_t total_claims = 0;
    std::uint64_t entity_count = 0;
    CountMap entity_types;
    CountMap predicate_types;
    CountMap source_types;
};

// One stretch of a scan over every claim in storage order (claims_batch).
// Positions are claim sequence numbers (LMDB) or claim-log positions
// (in memory).
struct ClaimBatch {
    ClaimList claims;                      // read filter and status presentation of all_claims
    std::vector<std::uint64_t> positions;  // the position of each claim
    std::uint64_t next = 0;                // one past the last position examined; the start when none was
};

// Called with each claim of a scan and its position. The claim lives only
// for the call: the next one may reuse it.
using ClaimVisitor = std::function<void(const Claim&, std::uint64_t)>;

// Where a visited stretch of a scan ended (visit_claims).
struct ScanStretch {
    std::uint64_t visited = 0;  // claims handed to the visitor
    std::uint64_t last = 0;     // the position of the last of them
    std::uint64_t next = 0;     // as ClaimBatch::next
};

struct ClaimWithDepth {
    Claim claim;
    std::uint32_t depth = 0;
};

// One shortest path with its evidence: the canonical ids from the first
// entity to the last, and for each hop i the claims that link path[i] to
// path[i + 1].
struct EvidencePath {
    StringList path;
    std::vector<ClaimList> hops;
};

struct CausalEdge {
    std::string target;
    std::string predicate;
    double confidence = 0.0;
    bool operator==(const CausalEdge&) const = default;
};

struct ClosureEntry {
    std::string target;
    std::string predicate;
    std::uint32_t depth = 0;
    double confidence = 0.0;
    bool operator==(const ClosureEntry&) const = default;
};

struct Contradiction {
    std::string subject;
    std::string object;
    std::uint64_t count_a = 0;
    std::uint64_t count_b = 0;
    double avg_conf_a = 0.0;
    double avg_conf_b = 0.0;
    bool operator==(const Contradiction&) const = default;
};

struct EntityGap {
    std::string entity_id;
    StringList missing;
    bool operator==(const EntityGap&) const = default;
};

struct PredicateCount {
    std::string predicate;
    std::uint64_t count = 0;
    bool operator==(const PredicateCount&) const = default;
};

struct SourceCount {
    std::string source_id;
    std::uint64_t count = 0;
    double avg_confidence = 0.0;
    bool operator==(const SourceCount&) const = default;
};

struct EntityInput {
    std::string id;
    std::string entity_type;
    std::string display_name;
    std::optional<StringMap> external_ids;  // absent: none were given
};

struct EntityTypeName {
    std::string entity_type;
    std::string display_name;
    bool operator==(const EntityTypeName&) const = default;
};

using StatusUpdate = std::pair<std::string, ClaimStatus>;

// One claim of the bulk loader (QuarnStore::insert_bulk): the fields a row
// carries. Its entities' types and display names are looked up.
struct BulkClaimRow {
    std::string subject;
    std::string object;
    std::string claim_id;
    std::string content_id;
    std::string predicate_id;
    std::string predicate_type;
    double confidence = 0.0;
    std::string source_type;
    std::string source_id;
    std::int64_t timestamp = 0;
};

// The entities a bulk load names, by id, with their type and display name.
using EntityTable = std::unordered_map<std::string, EntityTypeName>;

// Fills `c` with the texts of `row` (taken over) and its numbers, but for
// the entities' types and display names.
void fill_from_bulk_row(Claim& c, BulkClaimRow&& row);
// A bulk claim's entity: the type and display name given, or "entity" and
// the id for an entity nobody describes.
inline void set_bulk_entity(EntityRef& ref, const std::string* type, const std::string* name) {
    if (type != nullptr) {
        ref.entity_type = *type;
        ref.display_name = *name;
    } else {
        ref.entity_type = "entity";
        ref.display_name = ref.id;
    }
}


class StorageBackend {
public:
    virtual ~StorageBackend() = default;

    // Lifecycle.
    virtual Status close() = 0;
    // Whether close has released the storage; the in-memory store never does.
    virtual bool is_closed() const { return false; }
    virtual Status checkpoint() = 0;
    virtual Result<bool> compact() = 0;
    virtual Result<std::uint32_t> schema_version() const = 0;
    virtual Result<std::uint32_t> reader_check() const = 0;
    virtual std::pair<std::uint32_t, std::uint32_t> reader_info() const = 0;
    virtual Result<StoreStats> stats() const = 0;

    // Claim writes.
    // False: a claim with this id is stored already.
    virtual Result<bool> insert_claim(Claim claim) = 0;
    // The number stored; duplicates are left out. A storage failure keeps the
    // chunks committed before it and says how many claims they held.
    virtual Result<std::uint64_t> insert_claims_batch(std::vector<Claim> claims) = 0;
    // The bulk loader's claims, one per row, whose entities take their type
    // and display name from `given`, else from the store's records, else
    // "entity" and the id; the count stored, as insert_claims_batch.
    virtual Result<std::uint64_t> insert_bulk_rows(std::vector<BulkClaimRow> rows, const EntityTable& given);
    virtual Result<bool> update_claim_status(const std::string& claim_id, ClaimStatus status) = 0;
    virtual Result<std::uint64_t> update_claim_status_batch(const std::vector<StatusUpdate>& updates) = 0;
    virtual Result<std::uint64_t> purge_source(const std::string& source_id) = 0;

    // Claim reads. An entry that cannot be decoded is left out; a failure of
    // the storage itself (the transaction cannot begin, an I/O error, a fatal
    // environment error) is an error, never an empty answer. Reads taking
    // ReadOptions show what those let through (see ReadFilter); the default
    // hides retracted claims and shows every namespace. Overrides repeat the
    // default, so that a caller holding the concrete backend sees the same.
    virtual Result<std::optional<Claim>> get_claim(const std::string& claim_id) const = 0;
    virtual Result<bool> claim_exists(const std::string& claim_id) const = 0;
    virtual Result<std::uint64_t> count_claims() const = 0;
    virtual Result<ClaimList> all_claims(std::uint64_t offset, std::uint64_t limit,
                                         const ReadOptions& read = {}) const = 0;
    virtual Result<ClaimList> claims_for(const std::string& entity_id,
                                         const std::optional<std::string>& predicate_type,
                                         const std::optional<std::string>& source_type,
                                         double min_confidence, std::uint64_t limit,
                                         const ReadOptions& read = {}) const = 0;
    virtual Result<ClaimList> claims_for_with_inverse(const std::string& entity_id,
                                                      const std::optional<std::string>& predicate_type,
                                                      const std::optional<std::string>& source_type,
                                                      double min_confidence, bool include_inverse,
                                                      const ReadOptions& read = {}) const = 0;
    virtual Result<ClaimList> claims_by_content_id(const std::string& content_id,
                                                   const ReadOptions& read = {}) const = 0;
    virtual Result<ClaimList> claims_by_source_id(const std::string& source_id, const ReadOptions& read = {}) const = 0;
    virtual Result<ClaimList> claims_by_predicate_id(const std::string& predicate_id,
                                                     const ReadOptions& read = {}) const = 0;
    virtual Result<ClaimList> claims_in_range(std::int64_t min_ts, std::int64_t max_ts,
                                              const ReadOptions& read = {}) const = 0;
    virtual Result<ClaimList> most_recent_claims(std::uint64_t n, const ReadOptions& read = {}) const = 0;
    virtual Result<std::uint32_t> corroboration_count(const std::string& content_id) const = 0;
    virtual Result<StringList> get_claim_provenance_chain(const std::string& claim_id) const = 0;
    // Up to `limit` claims (0: no limit) of the positions [start, stop), in
    // storage order, from one snapshot. A scan resumed from `next` costs the
    // same per claim wherever it stands, and meets claims appended since its
    // earlier batches when it reaches their positions.
    virtual Result<ClaimBatch> claims_batch(std::uint64_t start, std::uint64_t stop, std::uint64_t limit,
                                           const ReadOptions& read = {}) const = 0;
    // The claims claims_batch would return, handed to `visit` one at a time
    // instead of gathered: a backend that decodes its claims can reuse one
    // claim for the whole stretch. By default, from claims_batch.
    virtual Result<ScanStretch> visit_claims(std::uint64_t start, std::uint64_t stop, std::uint64_t limit,
                                             const ReadOptions& read, const ClaimVisitor& visit) const {
        auto batch = claims_batch(start, stop, limit, read);
        if (!batch) return std::unexpected(std::move(batch.error()));
        ScanStretch out{batch->claims.size(), batch->positions.empty() ? 0 : batch->positions.back(), batch->next};
        for (std::size_t i = 0; i < batch->claims.size(); ++i) visit(batch->claims[i], batch->positions[i]);
        return out;
    }
    // One past the last stored position; 0 without claims.
    virtual Result<std::uint64_t> end_position() const = 0;

    // Entities.
    virtual Status upsert_entity(const std::string& id, const std::string& entity_type,
                                 const std::string& display_name,
                                 const std::optional<StringMap>& external_ids, std::int64_t timestamp) = 0;
    virtual Status upsert_entities_batch(const std::vector<EntityInput>& entities, std::int64_t timestamp) = 0;
    virtual Result<std::unordered_map<std::string, EntityTypeName>> get_entities_batch(
        const StringList& ids) const = 0;
    // False: no such entity.
    virtual Result<bool> update_display_name(const std::string& id, const std::string& new_display) = 0;
    virtual Result<std::optional<EntitySummary>> get_entity(const std::string& id) const = 0;
    virtual Result<std::vector<EntitySummary>> list_entities(const std::optional<std::string>& entity_type,
                                                             std::uint64_t min_claims, std::uint64_t offset,
                                                             std::uint64_t limit) const = 0;
    virtual Result<std::uint64_t> count_entities(const std::optional<std::string>& entity_type,
                                                 std::uint64_t min_claims) const = 0;
    virtual Result<std::vector<EntitySummary>> search_entities(const std::string& query,
                                                               std::uint64_t top_k) const = 0;

    // Alias table (ids arrive already normalised by the facade).
    virtual UnionFind& aliases() = 0;
    virtual const UnionFind& aliases() const = 0;
    virtual Status clear_aliases() = 0;

    // Graph.
    virtual Result<StringList> neighbors(const std::string& entity_id, const ReadOptions& read = {}) const = 0;
    virtual Result<std::vector<ClaimWithDepth>> bfs_claims(const std::string& entity_id,
                                                           std::uint32_t max_depth,
                                                           const ReadOptions& read = {}) const = 0;
    virtual Result<bool> path_exists(const std::string& a, const std::string& b, std::uint32_t max_depth) const = 0;
    // A shortest path of at most `max_depth` hops from the alias group of
    // `from` to that of `to` (both normalised and resolved) over the claims
    // `read` shows, subject to object only when `directed`; nothing when
    // there is none. A hop's claims are every shown claim between the two
    // groups in the hop's direction (either way round when not directed).
    virtual Result<std::optional<EvidencePath>> shortest_path(const std::string& from, const std::string& to,
                                                              std::uint32_t max_depth, bool directed,
                                                              const ReadOptions& read = {}) const = 0;
    virtual Result<AdjacencyMap> get_adjacency_list() const = 0;
    // get_adjacency_list already numbered: with `max_nodes` 0 equal to
    // compact_adjacency_of of it, otherwise trimmed to what betweenness with
    // that `max_nodes` reads (see compact_adjacency_from_lists). Backends
    // override this to skip building the map.
    virtual Result<CompactAdjacency> compact_adjacency(std::uint64_t max_nodes) const {
        (void)max_nodes;
        auto adjacency = get_adjacency_list();
        if (!adjacency) return fail(std::move(adjacency.error()));
        return compact_adjacency_of(*adjacency);
    }
    virtual Result<std::vector<CausalEdge>> outgoing_causal_edges(const std::string& entity_id,
                                                                  const StringSet& causal_predicates,
                                                                  const ReadOptions& read = {}) const = 0;
    virtual Result<std::vector<ClosureEntry>> transitive_closure(const std::string& entity_id,
                                                                 const StringSet& causal_predicates,
                                                                 std::uint32_t max_depth,
                                                                 const ReadOptions& read = {}) const = 0;
    virtual Result<std::uint64_t> rebuild_causal_adj() = 0;

    // Analytics.
    virtual Result<CountMap> predicate_counts(const ReadOptions& read = {}) const = 0;
    virtual Result<CountMap> source_id_counts() const = 0;
    virtual Result<std::vector<Contradiction>> find_contradictions(const std::string& pred_a,
                                                                   const std::string& pred_b,
                                                                   const ReadOptions& read = {}) const = 0;
    virtual Result<std::vector<EntityGap>> gap_analysis(const std::string& entity_type,
                                                        const StringList& expected_predicates,
                                                        std::uint64_t limit, const ReadOptions& read = {}) const = 0;
    virtual Result<std::vector<PredicateCount>> entity_predicate_counts(
        const std::string& entity_id, const ReadOptions& read = {}) const = 0;
    virtual Result<std::vector<SourceCount>> entity_source_counts(const std::string& entity_id,
                                                                  const ReadOptions& read = {}) const = 0;
    virtual Result<StringList> find_single_source_entities(std::uint64_t min_claims,
                                                           const ReadOptions& read = {}) const = 0;

    // Maintenance.
    virtual Status rebuild_counters() = 0;
    virtual Result<std::uint64_t> backfill_pred_id_counts() = 0;
    virtual Result<std::uint64_t> backfill_claim_summaries() = 0;
    virtual Result<std::uint64_t> backfill_analytics_counters() = 0;
    // Only the LMDB backend merges; the facade refuses the rest.
    virtual Result<std::uint64_t> merge_from(const std::string& source_path) = 0;

    // Registries.
    virtual MetadataStore& metadata() = 0;
    virtual const MetadataStore& metadata() const = 0;
    // LMDB marks its blob dirty so the next flush writes it.
    virtual void mark_metadata_changed() = 0;

    // Write settings. (What a read shows travels with each read: the
    // ReadOptions parameters above.)
    virtual void set_bulk_load_mode(bool on) = 0;
};

}  // namespace veltor
