// A store that lives entirely in process memory. Reading operations only read
// shared state (aliases through the read-only lookups, time queries on a
// sorted copy), so any number of them may run at once without a lock; every
// change happens under the caller's exclusive access.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "store/backend.h"
#include "store/memory/claim_log.h"
#include "store/memory/entity_store.h"

namespace veltor::memory {

class MemoryBackend final : public StorageBackend {
public:
    static std::unique_ptr<MemoryBackend> new_empty();

    // Lifecycle: nothing to persist, and the store stays usable after close.
    Status close() override { return {}; }
    Status checkpoint() override { return {}; }
    Result<bool> compact() override { return false; }
    Result<std::uint32_t> schema_version() const override { return 3U; }
    Result<std::uint32_t> reader_check() const override { return 0U; }
    std::pair<std::uint32_t, std::uint32_t> reader_info() const override { return {0, 0}; }
    Result<StoreStats> stats() const override;

    // Claim writes.
    Result<bool> insert_claim(Claim claim) override;
    Result<std::uint64_t> insert_claims_batch(std::vector<Claim> claims) override;
    Result<std::uint64_t> insert_bulk_rows(std::vector<BulkClaimRow> rows, const EntityTable& given) override;
    Result<bool> update_claim_status(const std::string& claim_id, ClaimStatus status) override;
    Result<std::uint64_t> update_claim_status_batch(const std::vector<StatusUpdate>& updates) override;
    Result<std::uint64_t> purge_source(const std::string&) override { return 0U; }

    // Claim reads: lists lend references into the log (see ClaimList).
    Result<std::optional<Claim>> get_claim(const std::string& claim_id) const override;
    Result<bool> claim_exists(const std::string& claim_id) const override { return log_.get(claim_id) != nullptr; }
    Result<std::uint64_t> count_claims() const override { return std::uint64_t{log_.size()}; }
    Result<ClaimList> all_claims(std::uint64_t offset, std::uint64_t limit,
                                 const ReadOptions& read = {}) const override;
    Result<ClaimList> claims_for(const std::string& entity_id, const std::optional<std::string>& predicate_type,
                                 const std::optional<std::string>& source_type, double min_confidence,
                                 std::uint64_t limit, const ReadOptions& read = {}) const override;
    Result<ClaimList> claims_for_with_inverse(const std::string& entity_id,
                                              const std::optional<std::string>& predicate_type,
                                              const std::optional<std::string>& source_type, double min_confidence,
                                              bool include_inverse, const ReadOptions& read = {}) const override;
    Result<ClaimList> claims_by_content_id(const std::string& content_id, const ReadOptions& read = {}) const override;
    Result<ClaimList> claims_by_source_id(const std::string& source_id, const ReadOptions& read = {}) const override;
    Result<ClaimList> claims_by_predicate_id(const std::string& predicate_id,
                                             const ReadOptions& read = {}) const override;
    Result<ClaimList> claims_in_range(std::int64_t min_ts, std::int64_t max_ts,
                                      const ReadOptions& read = {}) const override;
    Result<ClaimList> most_recent_claims(std::uint64_t n, const ReadOptions& read = {}) const override;
    Result<std::uint32_t> corroboration_count(const std::string& content_id) const override;
    Result<StringList> get_claim_provenance_chain(const std::string& claim_id) const override;
    // Claim scan in log order (claim_scan.cpp).
    Result<ClaimBatch> claims_batch(std::uint64_t start, std::uint64_t stop, std::uint64_t limit,
                                    const ReadOptions& read = {}) const override;
    Result<std::uint64_t> end_position() const override { return log_.size(); }

    // Entities.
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

    // Alias table.
    UnionFind& aliases() override { return aliases_; }
    const UnionFind& aliases() const override { return aliases_; }
    Status clear_aliases() override { return {}; }

    // Graph.
    Result<StringList> neighbors(const std::string& entity_id, const ReadOptions& read = {}) const override;
    Result<std::vector<ClaimWithDepth>> bfs_claims(const std::string& entity_id,
                                                   std::uint32_t max_depth,
                                                   const ReadOptions& read = {}) const override;
    Result<bool> path_exists(const std::string& a, const std::string& b, std::uint32_t max_depth) const override;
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
    Result<std::uint64_t> rebuild_causal_adj() override { return 0U; }

    // Analytics.
    Result<CountMap> predicate_counts(const ReadOptions& read = {}) const override;
    Result<CountMap> source_id_counts() const override { return CountMap{}; }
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

    // Maintenance: there are no counters or summaries to rebuild.
    Status rebuild_counters() override { return {}; }
    Result<std::uint64_t> backfill_pred_id_counts() override { return 0U; }
    Result<std::uint64_t> backfill_claim_summaries() override { return 0U; }
    Result<std::uint64_t> backfill_analytics_counters() override { return 0U; }
    Result<std::uint64_t> merge_from(const std::string&) override {
        return fail(VeltorError::provenance("merge_from is only supported on LMDB backends")
                        .with_failure(FailureKind::InvalidArgument));
    }

    // Registries.
    MetadataStore& metadata() override { return metadata_; }
    const MetadataStore& metadata() const override { return metadata_; }
    void mark_metadata_changed() override {}

    // Write settings.
    void set_bulk_load_mode(bool) override {}

private:
    MemoryBackend() = default;

    // The read filter of `read` over this store's retracted claims.
    ReadFilter<ViewSet> filter(const ReadOptions& read) const { return {read, tombstoned_}; }
    // The claims of `candidates` that `read` lets through, lent.
    ClaimList visible(const ClaimRefs& candidates, const ReadOptions& read) const;
    // find_readonly of the normalised id.
    std::string canonical(const std::string& entity_id) const;
    StringSet group_of(const std::string& canonical_id) const;

    ClaimLog log_;
    EntityStore entities_;
    MetadataStore metadata_;
    UnionFind aliases_;
    // Keys below are views into the claims of the log, which never moves
    // or drops a claim; every id recorded here names a logged claim.
    // The claims retracted through the store: the read filter hides these
    // (a claim inserted with a tombstoned status stays visible).
    ViewSet tombstoned_;
    // A content id's corroboration count is the number of its claims in the
    // log less the claims taken off by a single retraction; only the latter
    // is stored, so an insert touches no counter at all.
    ViewMap<std::uint32_t> corroboration_drops_;
    // The claims taken off: only their return to another status raises the
    // count again, and each is taken off at most once.
    ViewSet uncounted_;
};

}  // namespace veltor::memory
