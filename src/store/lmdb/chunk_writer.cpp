// One write transaction over a chunk of claims. A claim that cannot be
// stored must leave nothing behind while the others of its chunk commit.
// LMDB child transactions give that for free but cost a dirty-list merge
// per claim, so the fast path checks everything that depends on the claim's
// data (key and value sizes) before its first put and keeps counters in
// memory until the end of the chunk. What gets past that check is either a
// failure of the environment itself (map full, I/O), which fails the chunk,
// or a claim the check did not foresee (a stored count too short to read,
// found when the counters are written), which sends the chunk back to the
// child-transaction path.
#include <algorithm>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "store/lmdb/claim_plan.h"
#include "store/lmdb/counter_cache.h"
#include "store/lmdb/env_registry.h"
#include "store/lmdb/key_ids.h"
#include "store/lmdb/keys.h"
#include "store/lmdb/record_pipeline.h"
#include "store/lmdb/sorted_puts.h"
#include "store/lmdb/write_path.h"

namespace veltor::lmdb {
namespace {

// Beyond this many cached counters the cache is written out and restarted,
// which bounds memory for chunks with many distinct entities.
constexpr std::size_t kMaxCachedCounters = 200'000;
// Held-back index entries are written out beyond this many bytes.
constexpr std::size_t kMaxHeldIndexBytes = std::size_t{64} << 20;

Status check_put(const ClaimOp& op, std::size_t max_key) {
    if (op.key.empty() || op.key.size() > max_key || (op.dup && op.value.size() > max_key))
        return fail(lmdb_err(op.label, MDB_BAD_VALSIZE));
    return {};
}

bool id_stored(const Txn& txn, const LmdbBackend& b, const std::string& claim_id) {
    std::string_view seq;
    return txn.get(b.dbs.claim_id_idx, claim_id, seq) == MDB_SUCCESS;
}

// Which claims of the chunk have an id stored before the chunk began. Looked
// up in id order through one cursor, consecutive lookups mostly land on the
// leaf the cursor already holds instead of each descending from the root to
// a random page; a table that starts empty (a fresh load) holds none. A
// lookup that fails for the storage itself is noted in `txn`.
std::vector<bool> ids_stored_before(const Txn& txn, MDB_dbi ids, std::span<const Claim> chunk) {
    std::vector<bool> stored(chunk.size());
    MDB_stat st;
    if (txn.stat(ids, st) != MDB_SUCCESS || st.ms_entries == 0) return stored;
    auto cur = Cursor::open(txn, ids, "cursor");
    if (!cur) return stored;
    std::vector<std::uint32_t> order(chunk.size());
    for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(),
              [&](std::uint32_t a, std::uint32_t b) { return chunk[a].claim_id < chunk[b].claim_id; });
    for (std::uint32_t i : order) {
        // An id LMDB cannot hold as a key (empty, too long) is not stored.
        std::string_view key = chunk[i].claim_id, seq;
        stored[i] = cur->get(MDB_SET_RANGE, key, seq) == MDB_SUCCESS && key == chunk[i].claim_id;
    }
    return stored;
}

enum class FastOutcome { Committable, Redo, Failed };

// A put that failed: the chunk fails when the storage did, else it is redone
// claim by claim.
FastOutcome after_failed_put(const Txn& txn, int rc) {
    return is_env_failure(rc) || txn.failure() != 0 ? FastOutcome::Failed : FastOutcome::Redo;
}

FastOutcome write_fast(const LmdbBackend& b, Txn& txn, std::span<const Claim> chunk, std::uint64_t& seq,
                       std::vector<std::size_t>& written, std::vector<VeltorError>& failures,
                       std::optional<VeltorError>& failed) {
    const std::size_t max_key = static_cast<std::size_t>(mdb_env_get_maxkeysize(b.guard()));
    const bool with_counters = !state_of(b).bulk_load_mode;
    CounterCache cache;
    SortedPuts held;
    ClaimPlan plan;
    std::vector<CounterCache::Slot> staged;
    RecordPipeline records(chunk);
    const std::vector<bool> stored_before = ids_stored_before(txn, b.dbs.claim_id_idx, chunk);
    if (txn.failure() != 0) return FastOutcome::Failed;
    // Ids given a number by this chunk; their entries wait in `held`.
    KeyIds taken;

    for (std::size_t i = 0; i < chunk.size(); ++i) {
        const Claim& c = chunk[i];
        // A claim already stored is skipped without a word, whatever else is
        // wrong with it.
        const std::size_t id_hash = KeyIds::hash(c.claim_id);
        if (stored_before[i] || taken.find(c.claim_id, id_hash) != KeyIds::kNone) continue;
        if (auto s = plan.build(b.dbs, seq, c, with_counters, records.take(i)); !s) {
            failures.push_back(s.error());
            continue;
        }
        staged.clear();
        std::optional<VeltorError> invalid;
        for (const ClaimOp& op : plan.ops()) {
            if (op.kind == ClaimOp::Kind::Put) {
                if (auto s = check_put(op, max_key); !s) invalid = s.error();
            } else if (op.kind != ClaimOp::Kind::PutOptional) {
                auto counter = cache.load(txn, op, max_key);
                if (counter)
                    staged.push_back(*counter);
                else
                    invalid = counter.error();
            }
            if (invalid) break;
        }
        // A lookup that failed for the storage itself is no verdict on the claim.
        if (txn.failure() != 0) return FastOutcome::Failed;
        if (invalid) {
            failures.push_back(std::move(*invalid));
            continue;
        }
        // Checked once the claim is known to need a number: a chunk of
        // duplicates alone stores nothing and needs none.
        if (seq >= kSeqLimit) {
            failed = seqs_exhausted(b);
            return FastOutcome::Failed;
        }
        taken.add(c.claim_id, id_hash);
        for (const ClaimOp& op : plan.ops()) {
            const bool optional = op.kind == ClaimOp::Kind::PutOptional;
            if (op.kind != ClaimOp::Kind::Put && !optional) continue;
            // The id index is keyed at random, like the duplicate-sorted
            // indexes, and gains from the same ordered writing.
            if (op.dup || op.dbi == b.dbs.claim_id_idx) {
                held.add(op.dbi, op.key, op.value, optional);
            } else if (int rc = put_claim_op(txn, op); rc != MDB_SUCCESS && !optional) {
                return after_failed_put(txn, rc);
            }
        }
        for (CounterCache::Slot slot : staged) CounterCache::bump(slot, plan.confidence());
        written.push_back(i);
        ++seq;
        if (cache.size() > kMaxCachedCounters)
            if (int rc = cache.flush(txn); rc != MDB_SUCCESS) return after_failed_put(txn, rc);
        if (held.bytes() > kMaxHeldIndexBytes)
            if (int rc = txn.note(held.flush(txn.get())); rc != MDB_SUCCESS) return after_failed_put(txn, rc);
    }
    if (int rc = txn.note(held.flush(txn.get())); rc != MDB_SUCCESS) return after_failed_put(txn, rc);
    if (int rc = cache.flush(txn); rc != MDB_SUCCESS) return after_failed_put(txn, rc);
    return txn.failure() != 0 ? FastOutcome::Failed : FastOutcome::Committable;
}

// Returns the failure of the storage that ends the chunk, if any.
std::optional<VeltorError> write_careful(const LmdbBackend& b, Txn& txn, std::span<const Claim> chunk,
                                         std::uint64_t& seq, std::vector<std::size_t>& written,
                                         const ClaimFailureSink& on_failure) {
    for (std::size_t i = 0; i < chunk.size(); ++i) {
        const Claim& c = chunk[i];
        if (id_stored(txn, b, c.claim_id)) continue;
        if (txn.failure() != 0) return b.env_error("write claim", txn.failure());
        if (seq >= kSeqLimit) return seqs_exhausted(b);
        auto child = Txn::try_begin(b.guard(), true, txn.get());
        if (!child) return b.env_error("begin_write", child.error());
        if (auto s = write_claim_to_txn(b, *child, seq, c); !s) {
            if (child->failure() != 0) return b.env_error("write claim", child->failure());
            child->abort();
            on_failure(s.error());
            continue;
        }
        if (int rc = child->commit_rc(); rc != MDB_SUCCESS) return b.env_error("commit", rc);
        written.push_back(i);
        ++seq;
    }
    return std::nullopt;
}

}  // namespace

std::expected<ChunkWritten, ChunkFailure> write_claim_chunk(LmdbBackend& b, std::span<const Claim> chunk,
                                                            const ClaimFailureSink& on_failure, ChunkMode mode) {
    MDB_env* env = b.guard();
    using Stage = ChunkFailure::Stage;
    for (;;) {
        auto txn_or = Txn::try_begin(env, true);
        if (!txn_or) return std::unexpected(ChunkFailure{Stage::Begin, b.env_error("begin_write", txn_or.error())});
        Txn txn = std::move(*txn_or);
        auto first = reserve_seq(b, txn);
        if (!first) return std::unexpected(ChunkFailure{Stage::Begin, std::move(first.error())});
        std::uint64_t seq = *first;
        ChunkWritten out;
        out.first_seq = seq;

        if (mode == ChunkMode::Fast) {
            std::vector<VeltorError> failures;
            std::optional<VeltorError> failed;
            const FastOutcome outcome = write_fast(b, txn, chunk, seq, out.written, failures, failed);
            if (outcome == FastOutcome::Failed) {
                if (!failed) failed = b.env_error("write claim", txn.failure());
                return std::unexpected(ChunkFailure{Stage::Commit, std::move(*failed)});
            }
            if (outcome == FastOutcome::Redo) {
                txn.abort();
                mode = ChunkMode::Careful;
                continue;
            }
            for (const VeltorError& e : failures) on_failure(e);
        } else if (auto failed = write_careful(b, txn, chunk, seq, out.written, on_failure)) {
            return std::unexpected(ChunkFailure{Stage::Commit, std::move(*failed)});
        }

        if (int rc = txn.commit_rc(); rc != MDB_SUCCESS)
            return std::unexpected(ChunkFailure{Stage::Commit, b.env_error("commit", rc)});
        state_of(b).next_seq = seq;
        return out;
    }
}

}  // namespace veltor::lmdb
