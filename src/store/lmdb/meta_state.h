// The state a store keeps in memory between calls and writes to
// `meta_blobs`: the next sequence number, the alias groups and the
// registries.
//
// The alias groups are a function of the committed claims: the stored blob
// covers the alias claims below a mark (meta key "aliases_seq"), and every
// open, checkpoint and close brings it up to date by replaying the same_as
// and not_same_as claims from the mark on, in sequence order, read through
// predicate_idx. So a process killed after its inserts loses no group, and
// every process sharing a database converges on the same groups whatever
// order they flush in. Between flushes a store applies its own alias claims
// to its in-memory table as it commits them, so it answers at once.
//
// The registries are merged at flush: inside the write transaction the
// stored blob is read, the keys this store changed since it last synced are
// applied to it, and the result is written back, so that two processes
// registering different keys keep both.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/error.h"
#include "store/lmdb/lmdb_backend.h"
#include "store/lmdb/schema.h"
#include "store/lmdb/txn.h"

namespace veltor::lmdb {

// One past the newest sequence number ever given out, as far as `txn` can
// tell: past the last stored claim, and never below the stored "next_seq"
// (a purge may have deleted the newest claims, whose index entries stay).
// UINT64_MAX when that cannot be represented.
std::uint64_t claims_end(const Txn& txn, const Tables& dbs);

// At open, inside the open's read transaction: the registries as stored,
// and the alias groups of the stored blob with the alias claims after its
// mark replayed. Sets the backend's sync state so that the next flush can
// tell what changed; a replay that applied anything leaves the groups
// pending, so the next flush stores them.
Status load_meta_state(LmdbBackend& b, const Txn& txn);

enum class AliasRebuild {
    Update,      // the stored groups plus the alias claims after the mark
    FromSameAs,  // a fresh table joined by every stored same_as claim (clear_aliases)
};

// The flush (checkpoint, the first step of close): whatever is pending of
// the alias groups and the registries, and "next_seq", in one write
// transaction. Nothing in memory is marked written before that transaction
// has committed, so a failed flush leaves everything pending.
Status flush_meta_state(LmdbBackend& b, AliasRebuild how = AliasRebuild::Update);

}  // namespace veltor::lmdb
