#include "store/lmdb/meta_state.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "core/log.h"
#include "store/lmdb/format.h"
#include "store/lmdb/keys.h"
#include "store/lmdb/read_path.h"
#include "store/lmdb/write_path.h"

namespace veltor::lmdb {
namespace {

// Stable across builds and platforms, unlike std::hash: it is stored.
std::uint64_t fnv1a(std::string_view bytes) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (unsigned char c : bytes) {
        h ^= c;
        h *= 0x100000001b3ull;
    }
    return h;
}

std::string encode_mark(std::uint64_t mark, std::uint64_t blob_hash) { return le64(mark) + le64(blob_hash); }

// What `meta_blobs` holds of the alias groups; the blob is valid for `txn`.
struct StoredAliases {
    std::optional<std::string_view> blob;
    std::uint64_t hash = 0;
    std::optional<std::uint64_t> mark;  // only when it belongs to this very blob
};

Result<StoredAliases> read_stored_aliases(const Txn& txn, const Tables& dbs) {
    StoredAliases out;
    std::string_view v;
    int rc = txn.get(dbs.meta_blobs, kAliasesKey, v);
    if (rc != MDB_SUCCESS && rc != MDB_NOTFOUND) return fail(lmdb_err("get meta", rc));
    if (rc == MDB_NOTFOUND) return out;
    out.blob = v;
    out.hash = fnv1a(v);
    rc = txn.get(dbs.meta_blobs, kAliasesSeqKey, v);
    if (rc != MDB_SUCCESS && rc != MDB_NOTFOUND) return fail(lmdb_err("get meta", rc));
    if (rc == MDB_SUCCESS && v.size() >= 16 && get_le64(v.data() + 8) == out.hash) out.mark = get_le64(v.data());
    return out;
}

// The decoded blob; a damaged one is reported and reads as absent.
std::optional<UnionFind> decode_stored_aliases(std::string_view blob) {
    auto decoded = decode_aliases(blob);
    if (decoded) return std::move(*decoded);
    log::warn("Failed to deserialize " + std::string(kAliasesKey) + ": " + decoded.error().message());
    return std::nullopt;
}

// Sequence numbers in [from, end) listed under `predicate` in predicate_idx,
// ascending (the index keeps them sorted big-endian).
void seqs_under(const Txn& txn, const Tables& dbs, std::string_view predicate, std::uint64_t from, std::uint64_t end,
                std::vector<std::uint64_t>& out) {
    auto cur = Cursor::open(txn, dbs.predicate_idx, "cursor");
    if (!cur) return;
    const std::string start = be64(from);
    std::string_view k = predicate, v = start;
    for (int rc = cur->get(MDB_GET_BOTH_RANGE, k, v); rc == MDB_SUCCESS; rc = cur->get(MDB_NEXT_DUP, k, v)) {
        if (v.size() != 8) continue;
        const std::uint64_t seq = get_be64(v.data());
        if (seq >= end) break;
        if (seq >= from) out.push_back(seq);
    }
}

// The alias claims from `from` on, in sequence order; not_same_as ones only
// when `splits` (clear_aliases leaves them out).
std::vector<std::uint64_t> alias_claim_seqs(const Txn& txn, const Tables& dbs, std::uint64_t from, std::uint64_t end,
                                            bool splits) {
    std::vector<std::uint64_t> joins, cuts, out;
    seqs_under(txn, dbs, "same_as", from, end, joins);
    if (!splits) return joins;
    seqs_under(txn, dbs, "not_same_as", from, end, cuts);
    out.reserve(joins.size() + cuts.size());
    std::merge(joins.begin(), joins.end(), cuts.begin(), cuts.end(), std::back_inserter(out));
    return out;
}

// A purged claim is gone from `claims` while its index entries stay: it is
// simply not replayed.
void replay(const LmdbBackend& b, const Txn& txn, const std::vector<std::uint64_t>& seqs, UnionFind& groups) {
    for (std::uint64_t seq : seqs)
        if (auto c = load_claim_by_seq(b, txn, seq)) apply_alias_claim(groups, *c);
}

// Where the replay starts on top of a stored blob: its own mark; for a blob
// without one (written by a build that does not keep it) the point this
// store last synced at, from which on its own alias claims are not in the
// blob for certain.
std::uint64_t replay_start(const StoredAliases& stored, const AliasSync& sync) {
    if (!stored.blob) return 0;
    if (stored.mark) return *stored.mark;
    return sync.mark;
}

Result<MetadataStore> read_stored_metadata(const Txn& txn, const Tables& dbs) {
    std::string_view v;
    int rc = txn.get(dbs.meta_blobs, kMetadataKey, v);
    if (rc == MDB_NOTFOUND) return MetadataStore{};
    if (rc != MDB_SUCCESS) return fail(lmdb_err("get meta", rc));
    auto decoded = decode_metadata(v);
    if (decoded) return std::move(*decoded);
    // A damaged blob must not lock the user out of the database.
    log::warn("Failed to deserialize " + std::string(kMetadataKey) + ": " + decoded.error().message());
    return MetadataStore{};
}

// Entries of `now` that are new or different since `synced`, put into `into`.
template <class Map>
void apply_changed(Map& into, const Map& now, const Map& synced) {
    for (const auto& [key, value] : now) {
        auto it = synced.find(key);
        if (it == synced.end() || !(it->second == value)) into.insert_or_assign(key, value);
    }
}

}  // namespace

std::uint64_t claims_end(const Txn& txn, const Tables& dbs) {
    std::uint64_t end = last_claim_end(txn, dbs);
    std::string_view stored;
    if (txn.get(dbs.meta_blobs, kNextSeqKey, stored) == MDB_SUCCESS && stored.size() >= 8)
        end = std::max(end, get_le64(stored.data()));
    return end;
}

Status load_meta_state(LmdbBackend& b, const Txn& txn) {
    BackendState& state = state_of(b);
    const std::uint64_t end = claims_end(txn, b.dbs);
    auto stored = read_stored_aliases(txn, b.dbs);
    if (!stored) return fail(stored.error());
    UnionFind groups;
    // A blob that predates the mark is taken to cover every stored claim, as
    // the build that wrote it assumed; one that does not decode covers none.
    std::uint64_t from = stored->blob ? stored->mark.value_or(end) : 0;
    if (stored->blob) {
        if (auto decoded = decode_stored_aliases(*stored->blob))
            groups = std::move(*decoded);
        else
            from = 0;
    }
    std::vector<std::uint64_t> seqs = alias_claim_seqs(txn, b.dbs, from, end, true);
    replay(b, txn, seqs, groups);
    if (txn.undecodable() != 0) warn_undecodable("alias replay", txn.undecodable());

    auto metadata = read_stored_metadata(txn, b.dbs);
    if (!metadata) return fail(metadata.error());

    state.aliases_ = std::move(groups);
    state.alias_sync = AliasSync{from, stored->hash, stored->blob.has_value()};
    state.aliases_dirty = !seqs.empty();
    state.alias_seqs_applied = std::move(seqs);
    state.alias_extras.clear();
    state.metadata_ = std::move(*metadata);
    state.metadata_synced = state.metadata_;
    state.metadata_dirty = false;
    return {};
}

Status flush_meta_state(LmdbBackend& b, AliasRebuild how) {
    BackendState& state = state_of(b);
    const bool aliases = how == AliasRebuild::FromSameAs || state.aliases_dirty;
    const bool registries = state.metadata_dirty;
    if (!aliases && !registries) return {};
    MDB_env* e = b.guard_short();
    // Nothing of a read-only store's own can be pending; its environment may
    // not even take a write transaction.
    if (state.read_only) return {};

    auto txn = Txn::try_begin(e, true);
    if (!txn) return fail(b.env_error("begin_write", txn.error()));
    const std::uint64_t end = claims_end(*txn, b.dbs);

    std::optional<UnionFind> rebuilt;  // empty: the in-memory table is exact
    std::string blob;
    if (aliases) {
        auto stored = read_stored_aliases(*txn, b.dbs);
        if (!stored) return fail(stored.error());
        if (how == AliasRebuild::FromSameAs) {
            rebuilt.emplace();
            replay(b, *txn, alias_claim_seqs(*txn, b.dbs, 0, end, false), *rebuilt);
        } else {
            std::uint64_t from = replay_start(*stored, state.alias_sync);
            std::vector<std::uint64_t> seqs = alias_claim_seqs(*txn, b.dbs, from, end, true);
            // The stored state is the one this table was built on and every
            // alias claim since is one this store applied, in this order:
            // the table already is what the replay would give.
            const bool exact = stored->blob.has_value() == state.alias_sync.blob_present &&
                               stored->hash == state.alias_sync.blob_hash && from == state.alias_sync.mark &&
                               seqs == state.alias_seqs_applied;
            if (!exact) {
                rebuilt.emplace();
                std::optional<UnionFind> base = stored->blob ? decode_stored_aliases(*stored->blob) : std::nullopt;
                if (base) {
                    *rebuilt = std::move(*base);
                } else if (from != 0) {
                    seqs = alias_claim_seqs(*txn, b.dbs, 0, end, true);
                }
                replay(b, *txn, seqs, *rebuilt);
                for (const AliasOp& op : state.alias_extras) apply_alias_op(*rebuilt, op);
            }
        }
        blob = encode_aliases(rebuilt ? *rebuilt : state.aliases_);
        if (int rc = txn->put(b.dbs.meta_blobs, kAliasesKey, blob); rc != MDB_SUCCESS)
            return fail(b.env_error("put", rc));
        if (int rc = txn->put(b.dbs.meta_blobs, kAliasesSeqKey, encode_mark(end, fnv1a(blob))); rc != MDB_SUCCESS)
            return fail(b.env_error("put aliases_seq", rc));
    }

    MetadataStore merged;
    if (registries) {
        auto stored = read_stored_metadata(*txn, b.dbs);
        if (!stored) return fail(stored.error());
        merged = std::move(*stored);
        apply_changed(merged.vocabularies, state.metadata_.vocabularies, state.metadata_synced.vocabularies);
        apply_changed(merged.predicate_constraints_text, state.metadata_.predicate_constraints_text,
                      state.metadata_synced.predicate_constraints_text);
        apply_changed(merged.payload_schemas_text, state.metadata_.payload_schemas_text,
                      state.metadata_synced.payload_schemas_text);
        if (int rc = txn->put(b.dbs.meta_blobs, kMetadataKey, encode_metadata(merged)); rc != MDB_SUCCESS)
            return fail(b.env_error("put", rc));
    }

    // Never lowered: another store may have given out higher numbers.
    const std::uint64_t next = std::max(state.next_seq, end);
    if (int rc = txn->put(b.dbs.meta_blobs, kNextSeqKey, le64(next)); rc != MDB_SUCCESS)
        return fail(b.env_error("put next_seq", rc));
    if (int rc = txn->commit_rc(); rc != MDB_SUCCESS) return fail(b.env_error("commit", rc));
    if (txn->undecodable() != 0) warn_undecodable("alias replay", txn->undecodable());

    // Committed: only now does memory count as written.
    state.next_seq = next;
    if (aliases) {
        if (rebuilt) state.aliases_ = std::move(*rebuilt);
        state.alias_sync = AliasSync{end, fnv1a(blob), true};
        state.alias_seqs_applied.clear();
        state.alias_extras.clear();
        state.aliases_dirty = false;
    }
    if (registries) {
        state.metadata_ = merged;
        state.metadata_synced = std::move(merged);
        state.metadata_dirty = false;
    }
    return {};
}

}  // namespace veltor::lmdb
