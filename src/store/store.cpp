// The facade's own operations: backend selection, the read-only policy and
// the operations composed from several backend calls.
#include "store/store.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "core/normalization.h"
#include "store/lmdb/key_limits.h"
#include "store/lmdb/lmdb_backend.h"
#include "store/memory/memory_backend.h"

namespace veltor {

namespace fs = std::filesystem;

namespace {

// The error_code overload turns a missing or inaccessible path into false instead of an exception,
// so open goes on to the backend; a symbolic link to a file counts as a file.
bool is_regular_file_following_links(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

}  // namespace

// ---------------------------------------------------------------- construction

QuarnStore::QuarnStore(BackendKind kind, std::unique_ptr<StorageBackend> backend, bool read_only)
    : kind_(kind), backend_(std::move(backend)), read_only_(read_only) {}

Result<QuarnStore> QuarnStore::open(const std::string& path) {
    // A directory, with or without data.mdb, and a new path both go to the
    // backend, which creates what is missing. A regular file is a database of
    // the old single-file format: refuse it rather than build beside it.
    if (is_regular_file_following_links(fs::path(path))) {
        // The error carries an InvalidArgument kind, ENOTDIR and the path, so callers can tell it
        // apart from the backend's own open errors.
        return fail(VeltorError::provenance("Legacy database format detected at " + path +
                                            ". Only LMDB databases are supported. Please re-create the database. It "
                                            "is a file, not a database directory (a database is a directory "
                                            "holding data.mdb and lock.mdb).")
                        .with_failure(FailureKind::InvalidArgument, ENOTDIR)
                        .with_path(path));
    }
    // Reached for a directory, a missing path or anything else that is not a regular file; the
    // backend's error is returned unchanged.
    auto backend = lmdb::LmdbBackend::open(path);
    if (!backend) return fail(std::move(backend.error()));
    // Stores opened this way are always writable.
    return QuarnStore(BackendKind::Lmdb, std::move(*backend), false);
}

QuarnStore QuarnStore::in_memory() {
    // An empty in-memory backend: writable, with nothing to open and so no failure case.
    return QuarnStore(BackendKind::Memory, memory::MemoryBackend::new_empty(), false);
}

// There is no legacy-file check here; the read-only backend alone decides whether the path opens,
// and the store is marked read-only.
Result<QuarnStore> QuarnStore::open_read_only(const std::string& path) {
    auto backend = lmdb::LmdbBackend::open_read_only(path);
    if (!backend) return fail(std::move(backend.error()));
    return QuarnStore(BackendKind::Lmdb, std::move(*backend), true);
}

// ---------------------------------------------------------------- claim writes

// Claims and entities whose keys a database cannot hold are refused by both
// backends before anything is written: the in-memory store takes only what
// could be stored in a database too.
Result<bool> QuarnStore::insert_claim(Claim claim) {
    // A read-only store answers false, with no error, instead of failing, and the key check runs
    // only for a writable store.
    if (read_only_) return false;
    if (auto problem = lmdb::claim_key_problem(claim)) return fail(std::move(*problem));
    return backend_->insert_claim(std::move(claim));
}

Result<std::uint64_t> QuarnStore::insert_claims_batch(std::vector<Claim> claims) {
    // A read-only store answers a count of 0 with no error.
    if (read_only_) return std::uint64_t{0};
    if (auto problem = lmdb::claims_key_problem(claims)) return fail(std::move(*problem));
    return backend_->insert_claims_batch(std::move(claims));
}

Result<bool> QuarnStore::update_claim_status(const std::string& claim_id, std::string_view status_text) {
    if (read_only_) return fail(VeltorError::read_only());
    // The status text is parsed before the backend is touched, so an unknown status fails without
    // any change.
    auto status = parse_status_update(status_text);
    if (!status) return fail(std::move(status.error()));
    return backend_->update_claim_status(claim_id, *status);
}

// The batch is handed over as it is; unlike the single form, it has no status text to parse.
Result<std::uint64_t> QuarnStore::update_claim_status_batch(const std::vector<StatusUpdate>& updates) {
    if (read_only_) return fail(VeltorError::read_only());
    return backend_->update_claim_status_batch(updates);
}

Result<bool> QuarnStore::retract_claim(const std::string& claim_id) {
    if (read_only_) return fail(VeltorError::read_only());
    // Retracting is a status update to Tombstoned, the same status retract_source skips and sets.
    return backend_->update_claim_status(claim_id, ClaimStatus::Tombstoned);
}

Result<StringList> QuarnStore::retract_source(const std::string& source_id) {
    if (read_only_) return fail(VeltorError::read_only());
    // Already retracted claims must be seen to be skipped. The caller's
    // switch is left off afterwards, whatever it was before.
    ReadOptions with_retracted = read_;
    // The copy keeps the caller's namespaces, so only claims of the source in those namespaces are
    // retracted.
    with_retracted.include_retracted = true;
    read_.include_retracted = false;
    auto claims = backend_->claims_by_source_id(source_id, with_retracted);
    if (!claims) return fail(std::move(claims.error()));

    StringList ids;
    for (const Claim& claim : *claims) {
        bool retracted = claim.status == ClaimStatus::Tombstoned;
        // A list may show a claim as retracted that was set back since (the
        // database's lists apply no other override); a single lookup gives
        // its current status. Skipping it would leave a claim of the source
        // standing.
        if (retracted) {
            const auto current = backend_->get_claim(claim.claim_id);
            if (!current) return fail(current.error());
            // A claim the lookup no longer finds is treated as retracted and is left out of the
            // update.
            retracted = !*current || (*current)->status == ClaimStatus::Tombstoned;
        }
        if (!retracted) ids.push_back(claim.claim_id);
    }
    // When nothing is left to retract, the empty list is returned without a batch update.
    if (ids.empty()) return ids;

    std::vector<StatusUpdate> updates;
    updates.reserve(ids.size());
    for (const auto& id : ids) updates.emplace_back(id, ClaimStatus::Tombstoned);
    // All retractions go in one batch. Its count is not checked, and the ids returned are the ones
    // that were sent.
    auto updated = backend_->update_claim_status_batch(updates);
    if (!updated) return fail(std::move(updated.error()));
    return ids;
}

Result<std::uint64_t> QuarnStore::purge_source(const std::string& source_id) {
    if (read_only_) return fail(VeltorError::read_only());
    return backend_->purge_source(source_id);
}

// ---------------------------------------------------------------- entities

Status QuarnStore::upsert_entity(const std::string& id, const std::string& entity_type,
                                 const std::string& display_name, const std::optional<StringMap>& external_ids,
                                 std::int64_t timestamp) {
    // A read-only store returns before the key check and writes nothing; the batch form below
    // fails with a read-only error instead.
    if (read_only_) return {};
    if (auto problem = lmdb::entity_key_problem(id, entity_type)) return fail(std::move(*problem));
    return backend_->upsert_entity(id, entity_type, display_name, external_ids, timestamp);
}

Status QuarnStore::upsert_entities_batch(const std::vector<EntityInput>& entities, std::int64_t timestamp) {
    if (read_only_) return fail(VeltorError::read_only());
    if (auto problem = lmdb::entities_key_problem(entities)) return fail(std::move(*problem));
    return backend_->upsert_entities_batch(entities, timestamp);
}

Result<bool> QuarnStore::update_display_name(const std::string& id, const std::string& new_display) {
    // A read-only store answers false without an error.
    if (read_only_) return false;
    return backend_->update_display_name(id, new_display);
}

// ---------------------------------------------------------------- aliases

std::string QuarnStore::resolve(const std::string& entity_id) {
    // Ids are normalised before the alias lookup, so differently written forms of one id resolve
    // alike; the readonly variants make the const calls on the alias structure.
    return backend_->aliases().find(normalize_entity_id(entity_id));
}

std::string QuarnStore::resolve_readonly(const std::string& entity_id) const {
    return backend_->aliases().find_readonly(normalize_entity_id(entity_id));
}

StringSet QuarnStore::get_alias_group(const std::string& entity_id) {
    return backend_->aliases().get_group(normalize_entity_id(entity_id));
}

StringSet QuarnStore::get_alias_group_readonly(const std::string& entity_id) const {
    return backend_->aliases().get_group_readonly(normalize_entity_id(entity_id));
}

Status QuarnStore::clear_aliases() {
    if (read_only_) return fail(VeltorError::read_only());
    return backend_->clear_aliases();
}

// ---------------------------------------------------------------- graph

Result<std::vector<Prediction>> QuarnStore::predict_causal(const std::string& entity_id,
                                                           const StringSet& causal_predicates,
                                                           const CompositionTable& composition,
                                                           const OppositesTable& opposites,
                                                           std::uint64_t max_intermediaries, std::uint64_t min_paths,
                                                           std::uint64_t hub_max_claims) const {
    // Captured by reference into both callbacks, which run only during the call below.
    const StorageBackend& backend = *backend_;
    // The algorithm asks for edges and counts one entity at a time; the first
    // failed read ends the answers (every later one reads as nothing) and is
    // the result.
    std::optional<VeltorError> failed;
    // The first callback gives an entity's outgoing causal edges under the store's read options;
    // the second gives its claim count from the entity summary.
    CausalSource source{
        [&](const std::string& id) -> std::vector<CausalEdge> {
            if (failed) return {};
            auto edges = backend.outgoing_causal_edges(id, causal_predicates, read_);
            // The first error is kept, and every later call returns empty without reading, so the
            // algorithm finishes on partial data that is then discarded.
            if (!edges) failed = std::move(edges.error());
            return edges ? std::move(*edges) : std::vector<CausalEdge>{};
        },
        [&](const std::string& id) -> std::optional<std::uint64_t> {
            if (failed) return std::nullopt;
            auto summary = backend.get_entity(id);
            if (!summary) failed = std::move(summary.error());
            // An unknown entity or a failed read gives no count, which predict_causal does not
            // treat as a hub.
            if (!summary || !*summary) return std::nullopt;
            return (*summary)->claim_count;
        },
    };
    auto found = veltor::predict_causal(source, entity_id, composition, opposites, max_intermediaries, min_paths,
                                        hub_max_claims);
    // Any failure replaces the computed predictions.
    if (failed) return fail(std::move(*failed));
    return found;
}

Result<std::unordered_map<std::string, double>> QuarnStore::compute_betweenness_centrality(
    std::uint64_t sample_size, std::uint64_t seed, bool adaptive, std::uint64_t max_nodes) const {
    // max_nodes goes both to building the adjacency and to the centrality run; a failed build ends
    // the call with its error.
    auto adjacency = backend_->compact_adjacency(max_nodes);
    if (!adjacency) return fail(std::move(adjacency.error()));
    return brandes_betweenness(*adjacency, sample_size, seed, adaptive, max_nodes);
}

Result<std::uint64_t> QuarnStore::rebuild_causal_adj() {
    if (read_only_) return fail(VeltorError::read_only());
    return backend_->rebuild_causal_adj();
}

// ---------------------------------------------------------------- maintenance

Result<std::uint64_t> QuarnStore::merge_from(const std::string& source_path) {
    // Here a read-only store fails with a ReadOnly failure kind, and the in-memory backend is
    // refused before source_path is read at all.
    if (read_only_)
        return fail(VeltorError::provenance("cannot merge into a read-only store").with_failure(FailureKind::ReadOnly));
    if (kind_ == BackendKind::Memory) {
        return fail(VeltorError::provenance("merge_from is only supported on LMDB backends")
                        .with_failure(FailureKind::InvalidArgument));
    }
    return backend_->merge_from(source_path);
}

// ---------------------------------------------------------------- registries

void QuarnStore::register_vocabulary(const std::string& ns, Vocabulary vocab) {
    // A read-only store drops the registration silently.
    if (read_only_) return;
    backend_->metadata().register_vocabulary(ns, std::move(vocab));
    // The registry is edited in place through metadata(), and then the backend is told it changed;
    // each of the three registrations keeps this order.
    backend_->mark_metadata_changed();
}

void QuarnStore::register_predicate(const std::string& predicate_id, const Json& constraints) {
    if (read_only_) return;
    backend_->metadata().register_predicate(predicate_id, constraints);
    backend_->mark_metadata_changed();
}

void QuarnStore::register_payload_schema(const std::string& schema_id, const Json& schema) {
    if (read_only_) return;
    backend_->metadata().register_payload_schema(schema_id, schema);
    backend_->mark_metadata_changed();
}

}  // namespace veltor
