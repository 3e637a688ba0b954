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

// Big-endian count +1 ("get counter", "put counter").
Status increment_counter(Txn& txn, MDB_dbi table, std::string_view key);
// Same, adding `by` at once; for rebuilds that tally in memory first.
Status increment_counter_by(Txn& txn, MDB_dbi table, std::string_view key, std::uint64_t by);
// Little-endian count +1 and sum + conf ("get conf counter", "put conf counter").
Status increment_conf_counter(Txn& txn, MDB_dbi table, std::string_view key, double conf);

// Summary of `claim` under `seq` ("serialize summary", "put claim_summaries").
Status write_summary(const Tables& dbs, Txn& txn, std::uint64_t seq, const Claim& claim);

// The sequence number a claim written in `txn` must take: the larger of the
// backend's next_seq and the last stored claim key + 1. Another store or
// process may have written claims since this backend last looked.
Result<std::uint64_t> reserve_seq(const LmdbBackend& backend, const Txn& txn);

// same_as joins, not_same_as splits; marks the alias table dirty.
void apply_alias_predicate(LmdbBackend& backend, const Claim& claim);

// One write transaction over a chunk of claims. Claims whose id is already
// stored (also by an earlier claim of this chunk) are skipped; the rest get
// consecutive sequence numbers. A claim whose write fails is reported to
// `on_claim_failure`, leaves no entry behind and passes its sequence number
// on. After a successful commit next_seq has advanced; aliases are the
// caller's business.
struct ChunkWritten {
    std::vector<std::size_t> written;  // indexes into the chunk, in order
};
struct ChunkFailure {
    enum class Stage { Begin, Commit } stage;
    std::string cause;  // the LMDB error text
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
