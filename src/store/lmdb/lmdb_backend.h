// The persistent backend: one LMDB environment with 24 named tables
// (schema.h) and the small in-memory state kept between calls, private to it
// (backend_state.h). Its operations are implemented per concern in the
// sibling .cpp files (environment, writes, entities, lookups, traversal,
// analytics, maintenance).
#pragma once

#include <lmdb.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "store/backend.h"
#include "store/lmdb/backend_state.h"
#include "store/lmdb/schema.h"

namespace veltor::lmdb {

// Text for an operation that reaches the environment after its handle has become null. The long
// form points at double-close and use-after-close, and the short form below leaves that hint out.
inline constexpr const char* kGuardMessage =
    "LMDB environment already closed \xE2\x80\x94 check for double-close or use-after-close bugs";
inline constexpr const char* kGuardMessageShort = "LMDB environment already closed";

// The state is inherited privately. Inside these methods its fields (aliases_, metadata_,
// tombstoned, next_seq, read_only and the flags) are plain members, while other code reaches them
// only through state_of below.
class LmdbBackend final : public StorageBackend, private BackendState {
public:
    // A failed open comes back as the error in the Result, with no object. The constructor only
    // fills dbs, so these factories are what give an instance its environment.
    static Result<std::unique_ptr<LmdbBackend>> open(const std::string& path);
    // The writing methods in maintenance.cpp (purge_source, clear_aliases, merge_from) check the
    // read_only state before touching any table and fail with a read-only error when it is set.
    static Result<std::unique_ptr<LmdbBackend>> open_read_only(const std::string& path);
    ~LmdbBackend() override;

    // Lifecycle (environment.cpp).
    Status close() override;
    // A checkpoint does nothing beyond flush_in_memory_state: it writes out the state kept between
    // calls and leaves compaction to compact().
    Status checkpoint() override { return flush_in_memory_state(); }
    // merge_from calls this after the entities, claims and status overrides are in, so the state
    // changed by a merge is written before the source environment is released.
    Status flush_in_memory_state();
    Result<bool> compact() override;
    Result<std::uint32_t> schema_version() const override;
    Result<std::uint32_t> reader_check() const override;
    std::pair<std::uint32_t, std::uint32_t> reader_info() const override;
    Result<StoreStats> stats() const override;

    // Claim writes (writes.cpp).
    Result<bool> insert_claim(Claim claim) override;
    Result<std::uint64_t> insert_claims_batch(std::vector<Claim> claims) override;
    Result<bool> update_claim_status(const std::string& claim_id, ClaimStatus status) override;
    // Takes claim id and status pairs. merge_from feeds it the source's overrides for claims this
    // store already holds, and logs the returned count as the overrides transferred.
    Result<std::uint64_t> update_claim_status_batch(const std::vector<StatusUpdate>& updates) override;

    // Claim reads (lookups.cpp).
    Result<std::optional<Claim>> get_claim(const std::string& claim_id) const override;
    Result<bool> claim_exists(const std::string& claim_id) const override;
    Result<std::uint64_t> count_claims() const override;
    // A limit of 0 returns every claim that passes the read filter.
    Result<ClaimList> all_claims(std::uint64_t offset, std::uint64_t limit,
                                 const ReadOptions& read = {}) const override;
    // The entity id is resolved through its alias group. predicate_type and source_type must match
    // exactly when set, and min_confidence is a lower bound that a NaN confidence never meets.
    Result<ClaimList> claims_for(const std::string& entity_id, const std::optional<std::string>& predicate_type,
                                 const std::optional<std::string>& source_type, double min_confidence,
                                 std::uint64_t limit, const ReadOptions& read = {}) const override;
    // Always lists every matching claim with no limit. With include_inverse it then adds the
    // inverse claims for the entity's alias root.
    Result<ClaimList> claims_for_with_inverse(const std::string& entity_id,
                                              const std::optional<std::string>& predicate_type,
                                              const std::optional<std::string>& source_type, double min_confidence,
                                              bool include_inverse, const ReadOptions& read = {}) const override;
    // This method and the two below differ only in the index table they pass to
    // claims_by_str_index (content, source or predicate). Each returns the claims filed under the
    // exact value.
    Result<ClaimList> claims_by_content_id(const std::string& content_id, const ReadOptions& read = {}) const override;
    Result<ClaimList> claims_by_source_id(const std::string& source_id, const ReadOptions& read = {}) const override;
    Result<ClaimList> claims_by_predicate_id(const std::string& predicate_id,
                                             const ReadOptions& read = {}) const override;
    // Both bounds are inclusive. When the lower key sorts above the upper one, the result is an
    // empty list.
    Result<ClaimList> claims_in_range(std::int64_t min_ts, std::int64_t max_ts,
                                      const ReadOptions& read = {}) const override;
    // Highest sequence number first; an n of 0 returns an empty list without opening a
    // transaction.
    Result<ClaimList> most_recent_claims(std::uint64_t n, const ReadOptions& read = {}) const override;
    // The number of entries filed under content_id in the content index, capped at UINT32_MAX.
    Result<std::uint32_t> corroboration_count(const std::string& content_id) const override;
    // The stored provenance chain of one claim. It is an empty list when the id is unknown or its
    // record does not load.
    Result<StringList> get_claim_provenance_chain(const std::string& claim_id) const override;
    // Claim scan in sequence-number order (claim_scan.cpp).
    Result<ClaimBatch> claims_batch(std::uint64_t start, std::uint64_t stop, std::uint64_t limit,
                                    const ReadOptions& read = {}) const override;
    Result<ScanStretch> visit_claims(std::uint64_t start, std::uint64_t stop, std::uint64_t limit,
                                     const ReadOptions& read, const ClaimVisitor& visit) const override;
    Result<std::uint64_t> end_position() const override;

    // Entities (entities.cpp).
    Status upsert_entity(const std::string& id, const std::string& entity_type, const std::string& display_name,
                         const std::optional<StringMap>& external_ids, std::int64_t timestamp) override;
    Status upsert_entities_batch(const std::vector<EntityInput>& entities, std::int64_t timestamp) override;
    Result<std::unordered_map<std::string, EntityTypeName>> get_entities_batch(const StringList& ids) const override;
    Result<bool> update_display_name(const std::string& id, const std::string& new_display) override;
    Result<std::optional<EntitySummary>> get_entity(const std::string& id) const override;
    Result<std::vector<EntitySummary>> list_entities(const std::optional<std::string>& entity_type,
                                                     std::uint64_t min_claims, std::uint64_t offset,
                                                     std::uint64_t limit) const override;
    Result<std::uint64_t> count_entities(const std::optional<std::string>& entity_type,
                                         std::uint64_t min_claims) const override;
    Result<std::vector<EntitySummary>> search_entities(const std::string& query, std::uint64_t top_k) const override;

    // Aliases.
    UnionFind& aliases() override { return aliases_; }
    // Both overloads hand out the live alias structure. Changes made through the mutable one alter
    // the groups that claims_for reads directly.
    const UnionFind& aliases() const override { return aliases_; }
    // Rebuilds the groups from the stored same_as claims. purge_source calls it whenever a purged
    // claim was a same_as.
    Status clear_aliases() override;  // maintenance.cpp

    // Graph (traversal.cpp).
    Result<StringList> neighbors(const std::string& entity_id, const ReadOptions& read = {}) const override;
    Result<std::vector<ClaimWithDepth>> bfs_claims(const std::string& entity_id,
                                                   std::uint32_t max_depth,
                                                   const ReadOptions& read = {}) const override;
    Result<bool> path_exists(const std::string& a, const std::string& b, std::uint32_t max_depth) const override;
    // evidence_path.cpp
    Result<std::optional<EvidencePath>> shortest_path(const std::string& from, const std::string& to,
                                                      std::uint32_t max_depth, bool directed,
                                                      const ReadOptions& read = {}) const override;
    Result<AdjacencyMap> get_adjacency_list() const override;
    Result<CompactAdjacency> compact_adjacency(std::uint64_t max_nodes) const override;
    Result<std::vector<CausalEdge>> outgoing_causal_edges(const std::string& entity_id,
                                                          const StringSet& causal_predicates,
                                                          const ReadOptions& read = {}) const override;
    Result<std::vector<ClosureEntry>> transitive_closure(const std::string& entity_id,
                                                         const StringSet& causal_predicates,
                                                         std::uint32_t max_depth,
                                                         const ReadOptions& read = {}) const override;
    Result<std::uint64_t> rebuild_causal_adj() override;

    // Analytics (analytics.cpp).
    Result<CountMap> predicate_counts(const ReadOptions& read = {}) const override;
    Result<CountMap> source_id_counts() const override;
    Result<std::vector<Contradiction>> find_contradictions(const std::string& pred_a,
                                                           const std::string& pred_b,
                                                           const ReadOptions& read = {}) const override;
    Result<std::vector<EntityGap>> gap_analysis(const std::string& entity_type, const StringList& expected_predicates,
                                                std::uint64_t limit, const ReadOptions& read = {}) const override;
    Result<std::vector<PredicateCount>> entity_predicate_counts(const std::string& entity_id,
                                                                const ReadOptions& read = {}) const override;
    Result<std::vector<SourceCount>> entity_source_counts(const std::string& entity_id,
                                                          const ReadOptions& read = {}) const override;
    Result<StringList> find_single_source_entities(std::uint64_t min_claims,
                                                   const ReadOptions& read = {}) const override;

    // Maintenance (rebuild.cpp, maintenance.cpp).
    Status rebuild_counters() override;
    Result<std::uint64_t> backfill_pred_id_counts() override;
    Result<std::uint64_t> backfill_claim_summaries() override;
    Result<std::uint64_t> backfill_analytics_counters() override;
    // Deletes the source's claims, their own id index entries and their summaries in slices of
    // 10,000 per transaction, and stores the sequence high-water mark in each slice. The source,
    // entity and predicate index entries stay. Returns the number deleted.
    Result<std::uint64_t> purge_source(const std::string& source_id) override;
    // Refuses a path that contains a NUL or lacks data.mdb. Into an empty store it combines the
    // tables as sorted runs; otherwise it upserts entities, appends claims in batches of 100,000
    // and then carries over status overrides. Returns the claims written.
    Result<std::uint64_t> merge_from(const std::string& source_path) override;

    // Registries.
    MetadataStore& metadata() override { return metadata_; }
    const MetadataStore& metadata() const override { return metadata_; }
    // Only raises metadata_dirty; nothing is written here.
    void mark_metadata_changed() override { metadata_dirty = true; }

    // Write settings.
    void set_bulk_load_mode(bool on) override { bulk_load_mode = on; }

    // The read filter of `read` over the claims retracted through this store.
    ReadFilter<std::unordered_set<std::string>> filter(const ReadOptions& read) const { return {read, tombstoned}; }

    // Environment guard: the raw handle, or an InternalFault when closed.
    MDB_env* guard() const;
    // The check that purge_source, clear_aliases and merge_from use. It carries the shorter
    // message.
    MDB_env* guard_short() const;
    // Tests only whether the environment handle is null.
    bool is_closed() const override { return env == nullptr; }

    // "label: path: what happened" for a failure of the environment or of a
    // whole transaction (see failure.h). Notes an environment that LMDB has
    // declared unusable, so that no later open joins it.
    VeltorError env_error(std::string_view label, int rc) const;

    // The state between calls, for the files that implement the backend
    // (backend_state.h).
    friend BackendState& state_of(LmdbBackend& b) { return b; }
    // Both forms return the object itself seen as its private base, a conversion that only members
    // and friends may make.
    friend const BackendState& state_of(const LmdbBackend& b) { return b; }

    // The table handles: fixed when the store opens, read by every file here
    // and by the tests that look at the stored tables directly.
    const Tables dbs;

    // open() and open_read_only() make the usable ones.
    explicit LmdbBackend(const Tables& tables) : dbs(tables) {}
};

}  // namespace veltor::lmdb
