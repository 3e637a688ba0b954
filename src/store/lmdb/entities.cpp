// Entity records of the persistent backend with their type index, token
// index and per-type counter: upserts, display-name changes, fetch, list and
// count. The ranked search is in entity_search.cpp.
#include <map>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/log.h"
#include "core/normalization.h"
#include "store/lmdb/entity_index.h"
#include "store/lmdb/key_limits.h"
#include "store/lmdb/keys.h"
#include "store/lmdb/read_path.h"
#include "store/lmdb/sorted_puts.h"
#include "store/lmdb/write_path.h"

namespace veltor::lmdb {

namespace {

// A failure of the type counter, wrapped once more under its own label; it
// means what the failure inside it means.
VeltorError wrapped_counter_error(const VeltorError& inner) {
    // The wrapper takes the failure kind, errno and path of `inner` unchanged, so a caller that
    // classifies errors treats it exactly as the inner failure.
    return VeltorError::labelled("increment entity_type_counts", inner.display())
        .with_failure(inner.failure(), inner.sys_errno())
        .with_path(inner.path());
}

// A record that does not decode is counted in `txn`.
std::optional<EntityData> decode_counted(const Txn& txn, std::string_view stored) {
    // Callers see an undecodable record as absent; the note on `txn` is the only trace that it was
    // there.
    auto rec = decode_entity(stored);
    if (!rec) {
        txn.note_undecodable();
        return std::nullopt;
    }
    return std::move(*rec);
}

std::optional<EntityData> read_entity(const Txn& txn, MDB_dbi entities, std::string_view id) {
    // An id that cannot be an LMDB key cannot be stored, so it reads as absent rather than as a
    // failure.
    if (!storable_key(id)) return std::nullopt;
    std::string_view v;
    // Every result other than success, including not-found, gives no record.
    if (txn.get(entities, id, v) != MDB_SUCCESS) return std::nullopt;
    return decode_counted(txn, v);
}

void merge_external_ids(EntityData& rec, const StringMap& ext) {
    // Incoming values replace those under the same name; names not in `ext` keep their stored
    // values.
    for (const auto& [k, v] : ext) rec.external_ids.insert_or_assign(k, v);
}

}  // namespace

// Tokens are deduplicated by their cut form, so two tokens that share the first kIndexedIdMax
// bytes produce one entry, and a token in both display and id is listed once, at its display
// position.
std::vector<std::string> index_tokens(std::string_view display, std::string_view id) {
    std::vector<std::string> out;
    std::unordered_set<std::string> seen;
    auto add = [&](std::string_view text) {
        for (auto& t : tokenize(text)) {
            std::string cut(cut_utf8(t, kIndexedIdMax));
            if (seen.insert(cut).second) out.push_back(std::move(cut));
        }
    };
    add(display);
    add(id);
    return out;
}

Status index_new_entity(const LmdbBackend& b, Txn& txn, const EntityData& rec, bool stop_on_error) {
    // Without stop_on_error each index or counter failure is dropped and the remaining steps still
    // run.
    auto step = [&](int rc, std::string_view label) -> Status {
        if (rc != MDB_SUCCESS && stop_on_error) return fail(lmdb_err(label, rc));
        return {};
    };
    // Without the record nothing else may be written, or the type count
    // would include an entity that does not exist.
    if (int rc = txn.put(b.dbs.entities, rec.id, encode_entity(rec)); rc != MDB_SUCCESS)
        return fail(lmdb_err("put entity", rc));
    if (auto st = step(txn.put(b.dbs.entity_type_idx, rec.entity_type, rec.id), "put entity_type_idx"); !st)
        return st;
    for (const auto& tok : index_tokens(rec.display_name, rec.id)) {
        if (auto st = step(txn.put(b.dbs.text_idx, tok, rec.id), "put text_idx"); !st) return st;
    }
    // In bulk load mode the type counter is not touched at all, so entity_type_counts does not
    // include these entities.
    if (!state_of(b).bulk_load_mode) {
        auto st = increment_counter(txn, b.dbs.entity_type_counts, rec.entity_type);
        if (!st && stop_on_error) return fail(wrapped_counter_error(st.error()));
    }
    return {};
}

EntitySummary summary_of_entity(const LmdbBackend& b, const Txn& txn, EntityData rec) {
    const std::uint64_t claim_count = count_values(txn, b.dbs.entity_claims_idx, rec.id);
    return std::move(rec).to_summary(claim_count);
}

Status LmdbBackend::upsert_entity(const std::string& id, const std::string& entity_type,
                                  const std::string& display_name, const std::optional<StringMap>& external_ids,
                                  std::int64_t timestamp) {
    // Keys are checked before the transaction begins, so a refused id or type costs no write
    // transaction.
    MDB_env* e = guard();
    // An id or type LMDB cannot index is the caller's to fix, and is refused
    // before anything is written, never passed over as if it were stored.
    if (auto problem = entity_key_problem(id, entity_type)) return fail(std::move(*problem));
    auto txn = Txn::try_begin(e, true);
    if (!txn) return fail(env_error("begin_write", txn.error()));
    // A stored record that does not decode reads as absent here, so it falls to the new-entity
    // branch and is written and counted afresh.
    if (auto existing = read_entity(*txn, dbs.entities, id)) {
        // An existing entity keeps its type, name and creation time; only
        // external ids are merged in.
        if (external_ids) {
            merge_external_ids(*existing, *external_ids);
            (void)txn->put(dbs.entities, id, encode_entity(*existing));
        }
    } else {
        // An empty display name falls back to the id, so a new entity always has a name to
        // tokenize.
        EntityData rec{id, entity_type, display_name.empty() ? id : display_name,
                       external_ids.value_or(StringMap{}), timestamp};
        // A record LMDB refuses (an empty id) is abandoned with its transaction.
        if (!index_new_entity(*this, *txn, rec, false) && txn->failure() == 0) return {};
    }
    // The commit is reached after a merge, after a new entity and also after a failed index step
    // that left a transaction failure set.
    if (int rc = txn->commit_rc(); rc != MDB_SUCCESS) return fail(env_error("commit", rc));
    return {};
}

Status LmdbBackend::upsert_entities_batch(const std::vector<EntityInput>& entities, std::int64_t timestamp) {
    MDB_env* e = guard();
    // An empty batch returns before the key check and before any transaction is opened.
    if (entities.empty()) return {};
    // The whole batch is checked first, so one bad key refuses the batch before any entity is
    // written.
    if (auto problem = entities_key_problem(entities)) return fail(std::move(*problem));
    auto txn = Txn::begin(e, true, "upsert_entities_batch begin_write");
    if (!txn) return fail(txn.error());
    SortedPuts held;
    // The per-type sums mean one counter update per type rather than per entity; std::map applies
    // them in type key order.
    std::map<std::string, std::uint64_t, std::less<>> new_per_type;
    for (const auto& in : entities) {
        if (auto existing = read_entity(*txn, dbs.entities, in.id)) {
            // A repeated id later in the batch lands here too, because the earlier copy was
            // already put in this transaction; its type and name are ignored and only its external
            // ids are merged.
            if (!in.external_ids || in.external_ids->empty()) continue;
            merge_external_ids(*existing, *in.external_ids);
            if (int rc = txn->put(dbs.entities, in.id, encode_entity(*existing)); rc != MDB_SUCCESS)
                return fail(lmdb_err("put entity", rc));
            continue;
        }
        EntityData rec{in.id, in.entity_type, in.display_name.empty() ? in.id : in.display_name,
                       in.external_ids.value_or(StringMap{}), timestamp};
        // The record goes in at once (a later duplicate in the batch must
        // find it); its index entries and type count wait for the end of the
        // batch, where they are written in key order.
        if (int rc = txn->put(dbs.entities, rec.id, encode_entity(rec)); rc != MDB_SUCCESS)
            return fail(lmdb_err("put entity", rc));
        held.add(dbs.entity_type_idx, rec.entity_type, rec.id, false);
        for (const auto& tok : index_tokens(rec.display_name, rec.id)) held.add(dbs.text_idx, tok, rec.id, false);
        // This reads the backend's own bulk_load_mode member, the same flag index_new_entity reads
        // through state_of.
        if (!bulk_load_mode) ++new_per_type[rec.entity_type];
    }
    // flush sets `failed` to the table whose put failed, which chooses the error label; any table
    // other than the type index is reported as text_idx.
    MDB_dbi failed = 0;
    if (int rc = held.flush(txn->get(), &failed); rc != MDB_SUCCESS)
        return fail(lmdb_err(failed == dbs.entity_type_idx ? "put entity_type_idx" : "put text_idx", rc));
    for (const auto& [type, n] : new_per_type) {
        if (auto st = increment_counter_by(*txn, dbs.entity_type_counts, type, n); !st)
            return fail(wrapped_counter_error(st.error()));
    }
    return txn->commit("upsert_entities_batch commit");
}

Result<bool> LmdbBackend::update_display_name(const std::string& id, const std::string& new_display) {
    MDB_env* e = guard();
    auto txn = Txn::try_begin(e, true);
    if (!txn) return fail(env_error("begin_write", txn.error()));
    auto rec = read_entity(*txn, dbs.entities, id);
    if (!rec) {
        // The transaction's failure code separates an environment read error, which is returned as
        // an error, from a missing or undecodable record, which gives false.
        if (txn->failure() != 0) return fail(env_error("read", txn->failure()));
        return false;
    }
    rec->display_name = new_display;
    if (int rc = txn->put(dbs.entities, id, encode_entity(*rec)); rc != MDB_SUCCESS) {
        // Only environment failures become errors; any other refused put is logged and reported as
        // false, and nothing is committed.
        if (is_env_failure(rc)) return fail(env_error("put entity", rc));
        log::warn("update_display_name put failed for " + id + ": " + mdb_strerror(rc));
        return false;
    }
    // The old name's tokens stay, so the entity is still found by it.
    std::unordered_set<std::string> seen;
    // Only the new name is tokenized, with the same cut and deduplication as index_tokens; the
    // id's tokens are already indexed from creation.
    for (auto& t : tokenize(new_display)) {
        std::string cut(cut_utf8(t, kIndexedIdMax));
        // A refused token put is ignored, so the rename commits even when the new name is only
        // partly indexed.
        if (seen.insert(cut).second) (void)txn->put(dbs.text_idx, cut, id);
    }
    if (int rc = txn->commit_rc(); rc != MDB_SUCCESS) return fail(env_error("commit", rc));
    return true;
}

Result<std::optional<EntitySummary>> LmdbBackend::get_entity(const std::string& id) const {
    return read_op(*this, "get_entity", [&](const Txn& txn) -> std::optional<EntitySummary> {
        auto rec = read_entity(txn, dbs.entities, id);
        if (!rec) return std::nullopt;
        // The claim count is read in the same transaction as the record, so the two agree.
        return summary_of_entity(*this, txn, std::move(*rec));
    });
}

Result<std::unordered_map<std::string, EntityTypeName>> LmdbBackend::get_entities_batch(const StringList& ids) const {
    return read_op(*this, "get_entities_batch", [&](const Txn& txn) {
        std::unordered_map<std::string, EntityTypeName> out;
        for (const auto& id : ids) {
            auto rec = read_entity(txn, dbs.entities, id);
            if (!rec) continue;
            // Results are keyed by the stored id, so ids that are missing or undecodable are
            // simply absent and a repeated id gives one entry.
            out.insert_or_assign(std::move(rec->id),
                                 EntityTypeName{std::move(rec->entity_type), std::move(rec->display_name)});
        }
        return out;
    });
}

Result<std::vector<EntitySummary>> LmdbBackend::list_entities(const std::optional<std::string>& entity_type,
                                                              std::uint64_t min_claims, std::uint64_t offset,
                                                              std::uint64_t limit) const {
    return read_op(*this, "list_entities", [&](const Txn& txn) {
        std::vector<EntitySummary> out;
        std::uint64_t skipped = 0;
        // Returns false once the page is full.
        auto consider = [&](EntityData rec) {
            const std::uint64_t n = count_values(txn, dbs.entity_claims_idx, rec.id);
            if (n < min_claims) return true;
            if (skipped < offset) {
                ++skipped;
                return true;
            }
            EntitySummary s{std::move(rec.id), std::move(rec.display_name), std::move(rec.entity_type),
                            std::move(rec.external_ids), n};
            out.push_back(std::move(s));
            // A limit of 0 never fills the page, so every qualifying entity is returned.
            return limit == 0 || out.size() < limit;
        };

        if (entity_type) {
            auto cur = Cursor::open(txn, dbs.entity_type_idx, "cursor");
            // A type that cannot be a key matches nothing, so an empty page is returned instead of
            // an error.
            if (!cur || !storable_key(*entity_type)) return out;
            std::string_view k = *entity_type, v;
            // MDB_SET_KEY positions on the type, and MDB_NEXT_DUP walks its ids in id byte order,
            // ending at the last duplicate.
            for (int rc = cur->get(MDB_SET_KEY, k, v); rc == MDB_SUCCESS; rc = cur->get(MDB_NEXT_DUP, k, v)) {
                // An id in the type index with no readable record is passed over and uses no place
                // of the offset.
                auto rec = read_entity(txn, dbs.entities, v);
                if (rec && !consider(std::move(*rec))) break;
            }
            return out;
        }
        auto cur = Cursor::open(txn, dbs.entities, "cursor");
        if (!cur) return out;
        std::string_view k, v;
        // Without a type, every record is walked in id order, and each undecodable one is noted on
        // the transaction.
        for (int rc = cur->get(MDB_FIRST, k, v); rc == MDB_SUCCESS; rc = cur->get(MDB_NEXT, k, v)) {
            auto rec = decode_counted(txn, v);
            if (rec && !consider(std::move(*rec))) break;
        }
        return out;
    });
}

Result<std::uint64_t> LmdbBackend::count_entities(const std::optional<std::string>& entity_type,
                                                  std::uint64_t min_claims) const {
    return read_op(*this, "count_entities", [&](const Txn& txn) -> std::uint64_t {
        if (entity_type) {
            // With no claim floor the answer is the number of index entries under the type, with
            // no cursor walk.
            if (min_claims == 0) return count_values(txn, dbs.entity_type_idx, *entity_type);
            if (!storable_key(*entity_type)) return 0;
            auto cur = Cursor::open(txn, dbs.entity_type_idx, "cursor");
            if (!cur) return 0;
            std::uint64_t n = 0;
            std::string_view k = *entity_type, v;
            for (int rc = cur->get(MDB_SET_KEY, k, v); rc == MDB_SUCCESS; rc = cur->get(MDB_NEXT_DUP, k, v)) {
                if (count_values(txn, dbs.entity_claims_idx, v) >= min_claims) ++n;
            }
            return n;
        }
        if (min_claims == 0) {
            MDB_stat st;
            // The entry count of the entities table is taken without a scan; if the stat fails,
            // the count is 0.
            return txn.stat(dbs.entities, st) == MDB_SUCCESS ? st.ms_entries : 0;
        }
        auto cur = Cursor::open(txn, dbs.entities, "cursor");
        if (!cur) return 0;
        std::uint64_t n = 0;
        std::string_view k, v;
        for (int rc = cur->get(MDB_FIRST, k, v); rc == MDB_SUCCESS; rc = cur->get(MDB_NEXT, k, v)) {
            // Here the key is the entity id itself, so records are counted without being decoded.
            if (count_values(txn, dbs.entity_claims_idx, k) >= min_claims) ++n;
        }
        return n;
    });
}

}  // namespace veltor::lmdb
