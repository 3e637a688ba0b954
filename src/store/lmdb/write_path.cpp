// The claim write primitives declared in write_path.h: one claim's puts,
// the counters, sequence numbers and the in-memory alias groups.
#include "store/lmdb/write_path.h"

#include <algorithm>
#include <string>

#include "store/lmdb/claim_plan.h"
#include "store/lmdb/format.h"
#include "store/lmdb/keys.h"
#include "store/lmdb/meta_state.h"

namespace veltor::lmdb {
namespace {

// Runs one planned op against `txn`. A failing Put becomes an error labelled with the op's own
// label. Count and Conf pass their counter's Status straight through, and only Conf uses
// `confidence`. PutOptional's return code is not checked.
Status run_op(Txn& txn, const ClaimOp& op, double confidence) {
    switch (op.kind) {
        case ClaimOp::Kind::Put:
            if (int rc = put_claim_op(txn, op); rc != MDB_SUCCESS) return fail(lmdb_err(op.label, rc));
            return {};
        case ClaimOp::Kind::PutOptional:
            put_claim_op(txn, op);
            return {};
        case ClaimOp::Kind::Count:
            return increment_counter(txn, op.dbi, op.key);
        case ClaimOp::Kind::Conf:
            return increment_conf_counter(txn, op.dbi, op.key, confidence);
    }
    // Reached only for a kind value outside the four listed, which writes nothing.
    return {};
}

// One plan per thread: the single insert and the merge reuse its buffers.
ClaimPlan& thread_plan() {
    // Each thread has its own plan, so writers on different threads never share buffers. On one
    // thread, a later build replaces the ops of the earlier one.
    thread_local ClaimPlan plan;
    return plan;
}

}  // namespace

// An op that is not marked append is a plain put, which may replace a stored value. For append
// ops, LMDB's MDB_APPEND returns MDB_KEYEXIST when the key is not past the table's last key.
// Example: if the last key is seq 10 and the op writes seq 7, the append is refused and the
// MDB_NOOVERWRITE put stores 7 if it is free.
int put_claim_op(Txn& txn, const ClaimOp& op) {
    if (!op.append) return txn.put(op.dbi, op.key, op.value);
    int rc = txn.put(op.dbi, op.key, op.value, MDB_APPEND);
    // MDB_APPEND only refuses; an out-of-order key takes the ordinary path,
    // which must not replace a record already stored under this sequence
    // number: that would mean the numbers given out are not fresh, and the
    // write stops there instead of overwriting a claim.
    if (rc != MDB_KEYEXIST) return rc;
    rc = txn.put(op.dbi, op.key, op.value, MDB_NOOVERWRITE);
    // Marking the transaction failed lets callers that check txn.failure() treat a taken number as
    // a storage failure, not as a bad claim.
    if (rc == MDB_KEYEXIST) txn.fail_with(rc);
    return rc;
}

// Ops run in plan order and stop at the first failure. Nothing is undone.
Status write_claim_to_txn(const Tables& dbs, Txn& txn, std::uint64_t seq, const Claim& claim, bool with_counters) {
    ClaimPlan& plan = thread_plan();
    if (auto s = plan.build(dbs, seq, claim, with_counters); !s) return s;
    for (const ClaimOp& op : plan.ops())
        if (auto s = run_op(txn, op, plan.confidence()); !s) return s;
    return {};
}

Status write_claim_to_txn(const LmdbBackend& b, Txn& txn, std::uint64_t seq, const Claim& claim) {
    // In bulk-load mode the counters and the summary are left out of the plan.
    return write_claim_to_txn(b.dbs, txn, seq, claim, !state_of(b).bulk_load_mode);
}

Status increment_counter(Txn& txn, MDB_dbi table, std::string_view key) {
    return increment_counter_by(txn, table, key, 1);
}

// A missing key counts from 0, so the first call stores `by` itself. Example: a stored count of 5
// with `by` 3 is rewritten as 8, with the sum part 0.0.
Status increment_counter_by(Txn& txn, MDB_dbi table, std::string_view key, std::uint64_t by) {
    std::string_view old;
    std::uint64_t count = 0;
    int rc = txn.get(table, key, old);
    if (rc == MDB_SUCCESS) {
        auto value = read_counter(CounterKind::Count, old);
        // An unreadable stored value stops the increment and writes nothing.
        if (!value)
            return fail(VeltorError::labelled("get counter", "counter value shorter than 8 bytes")
                            .with_failure(FailureKind::Corruption));
        count = value->count;
    } else if (rc != MDB_NOTFOUND) {
        return fail(lmdb_err("get counter", rc));
    }
    char buf[16];
    const std::size_t width = put_counter(buf, CounterKind::Count, {count + by, 0.0});
    if (rc = txn.put(table, key, {buf, width}); rc != MDB_SUCCESS) return fail(lmdb_err("put counter", rc));
    return {};
}

// The first call for a key stores {1, conf}. Example: a stored {2, 1.5} with conf 0.7 becomes {3,
// 2.2}.
Status increment_conf_counter(Txn& txn, MDB_dbi table, std::string_view key, double conf) {
    std::string_view old;
    int rc = txn.get(table, key, old);
    if (rc != MDB_SUCCESS && rc != MDB_NOTFOUND) return fail(lmdb_err("get conf counter", rc));
    // A value too short to read starts the counter afresh.
    ConfidenceCounter c{1, conf};
    if (auto value = rc == MDB_SUCCESS ? read_counter(CounterKind::Confidence, old) : std::nullopt) {
        c = *value;
        c.count += 1;
        c.sum += conf;
    }
    char buf[16];
    const std::size_t width = put_counter(buf, CounterKind::Confidence, c);
    if (rc = txn.put(table, key, {buf, width}); rc != MDB_SUCCESS) return fail(lmdb_err("put conf counter", rc));
    return {};
}

Status write_summary(const Tables& dbs, Txn& txn, std::uint64_t seq, const Claim& claim) {
    std::string encoded;
    append_summary_of(claim, encoded);
    // The key is the big-endian sequence number, so summaries sort in claim order. A stored
    // summary under the same number is replaced.
    if (int rc = txn.put(dbs.claim_summaries, be64(seq), encoded); rc != MDB_SUCCESS)
        return fail(lmdb_err("put claim_summaries", rc));
    return {};
}

Result<std::uint64_t> reserve_seq(const LmdbBackend& b, const Txn& txn) {
    // Example: next_seq 100 with claims ending at 120 gives 120. The number is not consumed here;
    // the caller sets next_seq after its commit.
    const std::uint64_t seq = std::max(state_of(b).next_seq, claims_end(txn, b.dbs));
    // claims_end reports a read error only through the transaction's failure code, so that code is
    // checked before the result is trusted.
    if (txn.failure() != 0) return fail(b.env_error("claims last", txn.failure()));
    if (seq >= kSeqLimit) return fail(seqs_exhausted(b));
    return seq;
}

VeltorError seqs_exhausted(const LmdbBackend& b) {
    return VeltorError::labelled("next_seq", state_of(b).path + ": no sequence number left for another claim (the stored "
                                 "next_seq or the last claim key has reached the largest 64-bit number)");
}

// A split acts on `a` alone; `b` is not used.
void apply_alias_op(UnionFind& groups, const AliasOp& op) {
    if (op.join)
        groups.unite(op.a, op.b);
    else
        groups.split(op.a);
}

// Non-alias claims are ignored. The in-memory groups change at once, while the sequence number and
// the dirty flag wait for the next flush to write them.
void note_alias_claim(LmdbBackend& b, const Claim& c, std::uint64_t seq) {
    if (!is_alias_claim(c)) return;
    BackendState& s = state_of(b);
    apply_alias_claim(s.aliases_, c);
    s.alias_seqs_applied.push_back(seq);
    s.aliases_dirty = true;
}

void note_alias_extra(LmdbBackend& b, const Claim& c) {
    if (!is_alias_claim(c)) return;
    BackendState& s = state_of(b);
    apply_alias_claim(s.aliases_, c);
    // Only a kSameAs predicate records a join. Any other alias predicate is recorded as a split of
    // the subject.
    s.alias_extras.push_back(AliasOp{c.predicate.id == kSameAs, c.subject.id, c.object.id});
    s.aliases_dirty = true;
}

}  // namespace veltor::lmdb
