// Claim write primitives shared by the insert operations, the merge and the
// counter rebuild. Every function works inside a caller's write transaction
// and reports storage failures as "label: cause" ProvenanceErrors.
#pragma once

#include <lmdb.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/types.h"
#include "store/lmdb/lmdb_backend.h"
#include "store/lmdb/txn.h"

namespace veltor::lmdb {

// Writes one claim under `seq`: the record, every index entry and, when
// `with_counters` is set, the analytics counters and the claim summary.
// A failure returns at once and leaves what was already put in `txn`; wrap
// the call in a child transaction when the claim must vanish on failure.
Status write_claim_to_txn(const Tables& dbs, Txn& txn, std::uint64_t seq, const Claim& claim, bool with_counters);
// The backend's own settings decide about the counters (bulk-load mode).
Status write_claim_to_txn(const LmdbBackend& backend, Txn& txn, std::uint64_t seq, const Claim& claim);

struct ClaimOp;
// One put of a claim write (claim_plan.h). Keys marked append are sequence
// numbers: appended when they are the largest, else put without replacing
// anything, a stored record under the number failing the transaction.
int put_claim_op(Txn& txn, const ClaimOp& op);

// Big-endian count +1 ("get counter", "put counter").
Status increment_counter(Txn& txn, MDB_dbi table, std::string_view key);
// Same, adding `by` at once; for rebuilds that tally in memory first.
Status increment_counter_by(Txn& txn, MDB_dbi table, std::string_view key, std::uint64_t by);
// Little-endian count +1 and sum + conf ("get conf counter", "put conf counter").
Status increment_conf_counter(Txn& txn, MDB_dbi table, std::string_view key, double conf);

// Summary of `claim` under `seq` ("serialize summary", "put claim_summaries").
Status write_summary(const Tables& dbs, Txn& txn, std::uint64_t seq, const Claim& claim);

// The sequence number a claim written in `txn` must take: the larger of the
// backend's next_seq and claims_end (meta_state.h). Another store or process
// may have written claims since this backend last looked. Refused, never
// wrapped, once no number below kSeqLimit is left.
Result<std::uint64_t> reserve_seq(const LmdbBackend& backend, const Txn& txn);
// The refusal of a write that would need a number at or past kSeqLimit.
VeltorError seqs_exhausted(const LmdbBackend& backend);

// same_as joins, not_same_as splits, anything else does nothing.
void apply_alias_claim(UnionFind& groups, const Claim& claim);
void apply_alias_op(UnionFind& groups, const AliasOp& op);
// An alias claim committed under `seq`: applied to the in-memory table at
// once and remembered for the next flush.
void note_alias_claim(LmdbBackend& backend, const Claim& claim, std::uint64_t seq);
// An alias claim applied although this store does not hold it under a new
// sequence number (a merged claim whose id it already had).
void note_alias_extra(LmdbBackend& backend, const Claim& claim);

// One write transaction over a chunk of claims. Claims whose id is already
// stored (also by an earlier claim of this chunk) are skipped; the rest get
// consecutive sequence numbers. A claim that LMDB cannot hold (a key or
// value out of size, an undecodable counter) is reported to
// `on_claim_failure`, leaves no entry behind and passes its sequence number
// on. A failure of the storage itself (I/O, disk or map full, no sequence
// number left) fails the whole chunk: nothing of it is committed. After a
// successful commit next_seq has advanced; aliases are the caller's
// business.
struct ChunkWritten {
    std::vector<std::size_t> written;  // indexes into the chunk, in order
    std::uint64_t first_seq = 0;       // written[i] is stored under first_seq + i
};
struct ChunkFailure {
    enum class Stage { Begin, Commit } stage;  // Commit: anything after the transaction began
    VeltorError error;                         // "label: path: what happened"
};
using ClaimFailureSink = std::function<void(const VeltorError&)>;
// Fast validates each claim before writing it and sums counter increments
// per key in memory; should a write fail anyway (map full, I/O) the chunk is
// redone Careful: one child transaction per claim, counters written through.
// Both store the same bytes.
enum class ChunkMode { Fast, Careful };
std::expected<ChunkWritten, ChunkFailure> write_claim_chunk(LmdbBackend& backend, std::span<const Claim> chunk,
                                                            const ClaimFailureSink& on_claim_failure,
                                                            ChunkMode mode = ChunkMode::Fast);

}  // namespace veltor::lmdb
