// The store facade: owns one backend, applies the read-only policy, parses
// status texts and implements the operations built from backend operations.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "store/backend.h"
#include "store/graph.h"

namespace veltor {

enum class BackendKind { Memory, Lmdb };

// Move-only facade over one StorageBackend held in backend_. Most reads are inline forwards: those
// whose backend call takes read settings receive read_, while some do not (get_claim,
// claim_exists, path_exists, source_id_counts and others). A moved-from store holds a null
// backend_, so every forwarding member needs a store that still owns its backend.
class QuarnStore {
public:
    static Result<QuarnStore> open(const std::string& path);  // opens or creates a read-write database
    // Unlike open and open_read_only, this returns the store itself rather than a Result, so it
    // has no way to report a failure.
    static QuarnStore in_memory();
    static Result<QuarnStore> open_read_only(const std::string& path);
    // Wraps an already opened backend; lets tests drive the facade policies
    // over a backend of their own.
    static QuarnStore from_backend(BackendKind kind, std::unique_ptr<StorageBackend> backend, bool read_only) {
        // The read_only flag is stored exactly as given. A test can therefore pair any backend
        // with either setting and watch how the facade behaves.
        return QuarnStore(kind, std::move(backend), read_only);
    }

    // Only move operations are declared, and backend_ is a unique_ptr, so a QuarnStore cannot be
    // copied. Moving it transfers ownership of the backend.
    QuarnStore(QuarnStore&&) noexcept = default;
    QuarnStore& operator=(QuarnStore&&) noexcept = default;

    BackendKind kind() const { return kind_; }
    // Set once at construction; nothing declared here changes it afterwards.
    bool is_read_only() const { return read_only_; }

    // Lifecycle.
    Status close() { return backend_->close(); }
    // These lifecycle calls, including checkpoint and compact, go straight to the backend without
    // consulting read_only_.
    bool is_closed() const { return backend_->is_closed(); }
    Status checkpoint() { return backend_->checkpoint(); }
    Result<bool> compact() { return backend_->compact(); }
    Result<std::uint32_t> schema_version() const { return backend_->schema_version(); }
    Result<std::uint32_t> reader_check() const { return backend_->reader_check(); }
    // Returns a plain pair rather than a Result, so this call cannot report a storage failure.
    std::pair<std::uint32_t, std::uint32_t> reader_info() const { return backend_->reader_info(); }
    Result<StoreStats> stats() const { return backend_->stats(); }

    // Claim writes.
    Result<bool> insert_claim(Claim claim);
    // Claims are taken by value, so a caller can move a large vector in instead of copying it.
    Result<std::uint64_t> insert_claims_batch(std::vector<Claim> claims);
    // The status arrives as text, not as a ClaimStatus, and the view needs to stay valid only for
    // the duration of the call.
    Result<bool> update_claim_status(const std::string& claim_id, std::string_view status_text);
    Result<std::uint64_t> update_claim_status_batch(const std::vector<StatusUpdate>& updates);
    Result<bool> retract_claim(const std::string& claim_id);
    Result<StringList> retract_source(const std::string& source_id);
    Result<std::uint64_t> purge_source(const std::string& source_id);

    // Claim reads: forwarded with the read settings. A failure of the
    // storage is an error, never an empty answer. The lists of the in-memory
    // store lend its claims (see ClaimList).
    Result<std::optional<Claim>> get_claim(const std::string& id) const { return backend_->get_claim(id); }
    // Like get_claim above, claim_exists and count_claims pass no read_. The namespace filter and
    // the include_retracted setting therefore do not narrow them.
    Result<bool> claim_exists(const std::string& id) const { return backend_->claim_exists(id); }
    Result<std::uint64_t> count_claims() const { return backend_->count_claims(); }
    Result<ClaimList> all_claims(std::uint64_t offset, std::uint64_t limit) const {
        return backend_->all_claims(offset, limit, read_);
    }
    // Both optional filters and min_confidence are handed to the backend unchanged, together with
    // the current read_.
    Result<ClaimList> claims_for(const std::string& entity_id, const std::optional<std::string>& predicate_type,
                                 const std::optional<std::string>& source_type, double min_confidence,
                                 std::uint64_t limit) const {
        return backend_->claims_for(entity_id, predicate_type, source_type, min_confidence, limit, read_);
    }
    Result<ClaimList> claims_for_with_inverse(const std::string& entity_id,
                                              const std::optional<std::string>& predicate_type,
                                              const std::optional<std::string>& source_type, double min_confidence,
                                              bool include_inverse) const {
        return backend_->claims_for_with_inverse(entity_id, predicate_type, source_type, min_confidence,
                                                 include_inverse, read_);
    }
    Result<ClaimList> claims_by_content_id(const std::string& id) const {
        return backend_->claims_by_content_id(id, read_);
    }
    Result<ClaimList> claims_by_source_id(const std::string& id) const {
        return backend_->claims_by_source_id(id, read_);
    }
    Result<ClaimList> claims_by_predicate_id(const std::string& id) const {
        return backend_->claims_by_predicate_id(id, read_);
    }
    Result<ClaimList> claims_in_range(std::int64_t lo, std::int64_t hi) const {
        return backend_->claims_in_range(lo, hi, read_);
    }
    Result<ClaimList> most_recent_claims(std::uint64_t n) const { return backend_->most_recent_claims(n, read_); }
    // The scan over every claim in storage order, one batch per call; see
    // StorageBackend::claims_batch.
    Result<ClaimBatch> claims_batch(std::uint64_t start, std::uint64_t stop, std::uint64_t limit) const {
        return backend_->claims_batch(start, stop, limit, read_);
    }
    // The same claims handed over one at a time; see StorageBackend::visit_claims.
    Result<ScanStretch> visit_claims(std::uint64_t start, std::uint64_t stop, std::uint64_t limit,
                                     const ClaimVisitor& visit) const {
        // The visitor is held by const reference, so it must stay valid for the whole call.
        return backend_->visit_claims(start, stop, limit, read_, visit);
    }
    // Takes no read settings, unlike the two scans above that pass read_.
    Result<std::uint64_t> end_position() const { return backend_->end_position(); }
    // Corroboration counts and provenance chains are looked up without read_, so the read settings
    // do not apply to them.
    Result<std::uint32_t> corroboration_count(const std::string& id) const {
        return backend_->corroboration_count(id);
    }
    Result<StringList> get_claim_provenance_chain(const std::string& id) const {
        return backend_->get_claim_provenance_chain(id);
    }

    // Entities.
    Status upsert_entity(const std::string& id, const std::string& entity_type, const std::string& display_name,
                         const std::optional<StringMap>& external_ids, std::int64_t timestamp);
    // A single timestamp is passed for the whole batch.
    Status upsert_entities_batch(const std::vector<EntityInput>& entities, std::int64_t timestamp);
    Result<std::unordered_map<std::string, EntityTypeName>> get_entities_batch(const StringList& ids) const {
        return backend_->get_entities_batch(ids);
    }
    Result<bool> update_display_name(const std::string& id, const std::string& new_display);
    // The bulk loader (bulk_insert.cpp): registers `entities`, then stores
    // one claim per row, whose entities take their type and display name from
    // `entities`, else from stored records, else "entity" and the id.
    Result<std::uint64_t> insert_bulk(const std::vector<EntityInput>& entities, std::vector<BulkClaimRow> rows,
                                      std::int64_t timestamp);
    Result<std::optional<EntitySummary>> get_entity(const std::string& id) const { return backend_->get_entity(id); }
    Result<std::vector<EntitySummary>> list_entities(const std::optional<std::string>& entity_type,
                                                     std::uint64_t min_claims, std::uint64_t offset,
                                                     std::uint64_t limit) const {
        return backend_->list_entities(entity_type, min_claims, offset, limit);
    }
    // Takes the same entity_type and min_claims filters as list_entities but has no offset or
    // limit.
    Result<std::uint64_t> count_entities(const std::optional<std::string>& entity_type,
                                         std::uint64_t min_claims) const {
        return backend_->count_entities(entity_type, min_claims);
    }
    Result<std::vector<EntitySummary>> search_entities(const std::string& query, std::uint64_t top_k) const {
        return backend_->search_entities(query, top_k);
    }

    // Aliases: normalise, then the backend's alias table.
    std::string resolve(const std::string& entity_id);
    // The const counterpart of resolve. In the UnionFind beside this class, find rewrites every
    // parent link it passes so that each points at the root, whereas find_readonly only walks the
    // links and leaves the table untouched.
    std::string resolve_readonly(const std::string& entity_id) const;
    StringSet get_alias_group(const std::string& entity_id);
    // In UnionFind, a group is the member set stored under the root, returned as a copy. An id
    // with no stored group yields a set holding just that id.
    StringSet get_alias_group_readonly(const std::string& entity_id) const;
    Status clear_aliases();
    // The alias table as it stands, for listing every group at once.
    const UnionFind& alias_table() const { return backend_->aliases(); }

    // Graph.
    Result<StringList> neighbors(const std::string& id) const { return backend_->neighbors(id, read_); }
    Result<std::vector<ClaimWithDepth>> bfs_claims(const std::string& id, std::uint32_t max_depth) const {
        return backend_->bfs_claims(id, max_depth, read_);
    }
    // Unlike bfs_claims and shortest_path, path_exists passes no read_, so the namespace filter
    // and the retracted setting do not limit which claims it may cross.
    Result<bool> path_exists(const std::string& a, const std::string& b, std::uint32_t max_depth) const {
        return backend_->path_exists(a, b, max_depth);
    }
    Result<std::optional<EvidencePath>> shortest_path(const std::string& from, const std::string& to,
                                                      std::uint32_t max_depth, bool directed) const {
        return backend_->shortest_path(from, to, max_depth, directed, read_);
    }
    // The whole adjacency list is fetched without read settings.
    Result<AdjacencyMap> get_adjacency_list() const { return backend_->get_adjacency_list(); }
    Result<std::vector<CausalEdge>> outgoing_causal_edges(const std::string& id, const StringSet& preds) const {
        return backend_->outgoing_causal_edges(id, preds, read_);
    }
    Result<std::vector<ClosureEntry>> transitive_closure(const std::string& id, const StringSet& preds,
                                                         std::uint32_t max_depth) const {
        return backend_->transitive_closure(id, preds, max_depth, read_);
    }
    Result<std::vector<Prediction>> predict_causal(const std::string& entity_id, const StringSet& causal_predicates,
                                                   const CompositionTable& composition,
                                                   const OppositesTable& opposites, std::uint64_t max_intermediaries,
                                                   std::uint64_t min_paths, std::uint64_t hub_max_claims) const;
    Result<std::unordered_map<std::string, double>> compute_betweenness_centrality(std::uint64_t sample_size,
                                                                                   std::uint64_t seed, bool adaptive,
                                                                                   std::uint64_t max_nodes) const;
    // Non-const, unlike the graph queries above.
    Result<std::uint64_t> rebuild_causal_adj();

    // Analytics.
    Result<CountMap> predicate_counts() const { return backend_->predicate_counts(read_); }
    // Unlike predicate_counts just above, this count is taken without read_.
    Result<CountMap> source_id_counts() const { return backend_->source_id_counts(); }
    Result<std::vector<Contradiction>> find_contradictions(const std::string& a, const std::string& b) const {
        return backend_->find_contradictions(a, b, read_);
    }
    Result<std::vector<EntityGap>> gap_analysis(const std::string& entity_type, const StringList& expected,
                                                std::uint64_t limit) const {
        return backend_->gap_analysis(entity_type, expected, limit, read_);
    }
    Result<std::vector<PredicateCount>> entity_predicate_counts(const std::string& id) const {
        return backend_->entity_predicate_counts(id, read_);
    }
    Result<std::vector<SourceCount>> entity_source_counts(const std::string& id) const {
        return backend_->entity_source_counts(id, read_);
    }
    Result<StringList> find_single_source_entities(std::uint64_t min_claims) const {
        return backend_->find_single_source_entities(min_claims, read_);
    }

    // Maintenance.
    Status rebuild_counters() { return backend_->rebuild_counters(); }
    Result<std::uint64_t> backfill_pred_id_counts() { return backend_->backfill_pred_id_counts(); }
    Result<std::uint64_t> backfill_claim_summaries() { return backend_->backfill_claim_summaries(); }
    Result<std::uint64_t> backfill_analytics_counters() { return backend_->backfill_analytics_counters(); }
    // Non-const; merges from the store at source_path into this one.
    Result<std::uint64_t> merge_from(const std::string& source_path);

    // Registries.
    void register_vocabulary(const std::string& ns, Vocabulary vocab);
    // The registration calls return void, so neither refusal nor failure can reach the caller
    // through a result.
    void register_predicate(const std::string& predicate_id, const Json& constraints);
    void register_payload_schema(const std::string& schema_id, const Json& schema);
    // The reference points into the backend's metadata, so it must not be kept beyond the life of
    // this store or its backend.
    const std::unordered_map<std::string, Vocabulary>& registered_vocabularies() const {
        return backend_->metadata().vocabularies;
    }
    // Both getters return a JsonMap by value, a snapshot the caller owns.
    JsonMap get_predicate_constraints() const { return backend_->metadata().predicate_constraints(); }
    JsonMap get_payload_schemas() const { return backend_->metadata().payload_schemas(); }

    // Read settings, passed with every read: never refused, also not on a
    // read-only store.
    void set_namespace_filter(StringList ns) { read_.namespaces = std::move(ns); }
    // Returns a copy of the filter, not a reference to read_.
    StringList namespace_filter() const { return read_.namespaces; }
    void set_include_retracted(bool on) { read_.include_retracted = on; }
    // Unlike the two setters above, this goes to the backend rather than into read_, so it is not
    // part of the settings passed with reads.
    void set_bulk_load_mode(bool on) { backend_->set_bulk_load_mode(on); }

private:
    // Private so that a store is only created through open, open_read_only, in_memory or
    // from_backend.
    QuarnStore(BackendKind kind, std::unique_ptr<StorageBackend> backend, bool read_only);

    // Has no default initializer, so the constructor is the only place that sets it.
    BackendKind kind_;
    std::unique_ptr<StorageBackend> backend_;
    // Defaults to false.
    bool read_only_ = false;
    // Holds the namespace filter and include_retracted flag. It starts from ReadOptions' defaults
    // and changes only through the setters above.
    ReadOptions read_;
};

}  // namespace veltor
