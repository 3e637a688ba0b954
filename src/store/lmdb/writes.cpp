// Claim inserts, status updates and the write primitives they share.
#include <cstdio>
#include <string>

#include "store/lmdb/claim_plan.h"
#include "store/lmdb/keys.h"
#include "store/lmdb/meta_state.h"
#include "store/lmdb/read_path.h"
#include "store/lmdb/write_path.h"

namespace veltor::lmdb {
namespace {

constexpr std::size_t kBatchChunk = 100'000;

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
    return {};
}

// One plan per thread: the single insert and the merge reuse its buffers.
ClaimPlan& thread_plan() {
    thread_local ClaimPlan plan;
    return plan;
}

bool is_alias_claim(const Claim& c) { return c.predicate.id == "same_as" || c.predicate.id == "not_same_as"; }

void print_line(const std::string& line) {
    std::fputs(line.c_str(), stderr);
    std::fputc('\n', stderr);
}

}  // namespace

int put_claim_op(Txn& txn, const ClaimOp& op) {
    if (!op.append) return txn.put(op.dbi, op.key, op.value);
    int rc = txn.put(op.dbi, op.key, op.value, MDB_APPEND);
    // MDB_APPEND only refuses; an out-of-order key takes the ordinary path,
    // which must not replace a record already stored under this sequence
    // number: that would mean the numbers given out are not fresh, and the
    // write stops there instead of overwriting a claim.
    if (rc != MDB_KEYEXIST) return rc;
    rc = txn.put(op.dbi, op.key, op.value, MDB_NOOVERWRITE);
    if (rc == MDB_KEYEXIST) txn.fail_with(rc);
    return rc;
}

Status write_claim_to_txn(const Tables& dbs, Txn& txn, std::uint64_t seq, const Claim& claim, bool with_counters) {
    ClaimPlan& plan = thread_plan();
    if (auto s = plan.build(dbs, seq, claim, with_counters); !s) return s;
    for (const ClaimOp& op : plan.ops())
        if (auto s = run_op(txn, op, plan.confidence()); !s) return s;
    return {};
}

Status write_claim_to_txn(const LmdbBackend& b, Txn& txn, std::uint64_t seq, const Claim& claim) {
    return write_claim_to_txn(b.dbs, txn, seq, claim, !b.bulk_load_mode);
}

Status increment_counter(Txn& txn, MDB_dbi table, std::string_view key) {
    return increment_counter_by(txn, table, key, 1);
}

Status increment_counter_by(Txn& txn, MDB_dbi table, std::string_view key, std::uint64_t by) {
    std::string_view old;
    std::uint64_t count = 0;
    int rc = txn.get(table, key, old);
    if (rc == MDB_SUCCESS) {
        auto value = read_counter(CounterKind::Count, old);
        if (!value) return fail(VeltorError::labelled("get counter", "counter value shorter than 8 bytes"));
        count = value->count;
    } else if (rc != MDB_NOTFOUND) {
        return fail(lmdb_err("get counter", rc));
    }
    char buf[16];
    const std::size_t width = put_counter(buf, CounterKind::Count, {count + by, 0.0});
    if (rc = txn.put(table, key, {buf, width}); rc != MDB_SUCCESS) return fail(lmdb_err("put counter", rc));
    return {};
}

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
    if (int rc = txn.put(dbs.claim_summaries, be64(seq), encoded); rc != MDB_SUCCESS)
        return fail(lmdb_err("put claim_summaries", rc));
    return {};
}

Result<std::uint64_t> reserve_seq(const LmdbBackend& b, const Txn& txn) {
    const std::uint64_t seq = std::max(b.next_seq, claims_end(txn, b.dbs));
    if (txn.failure() != 0) return fail(b.env_error("claims last", txn.failure()));
    if (seq >= kSeqLimit) return fail(seqs_exhausted(b));
    return seq;
}

VeltorError seqs_exhausted(const LmdbBackend& b) {
    return VeltorError::labelled("next_seq", b.path + ": no sequence number left for another claim (the stored "
                                 "next_seq or the last claim key has reached the largest 64-bit number)");
}

void apply_alias_claim(UnionFind& groups, const Claim& c) {
    if (c.predicate.id == "same_as")
        groups.unite(c.subject.id, c.object.id);
    else if (c.predicate.id == "not_same_as")
        groups.split(c.subject.id);
}

void apply_alias_op(UnionFind& groups, const AliasOp& op) {
    if (op.join)
        groups.unite(op.a, op.b);
    else
        groups.split(op.a);
}

void note_alias_claim(LmdbBackend& b, const Claim& c, std::uint64_t seq) {
    if (!is_alias_claim(c)) return;
    apply_alias_claim(b.aliases_, c);
    b.alias_seqs_applied.push_back(seq);
    b.aliases_dirty = true;
}

void note_alias_extra(LmdbBackend& b, const Claim& c) {
    if (!is_alias_claim(c)) return;
    apply_alias_claim(b.aliases_, c);
    b.alias_extras.push_back(AliasOp{c.predicate.id == "same_as", c.subject.id, c.object.id});
    b.aliases_dirty = true;
}

Result<bool> LmdbBackend::insert_claim(Claim claim) {
    MDB_env* e = guard();
    auto txn = Txn::try_begin(e, true);
    if (!txn) return fail(env_error("begin_write", txn.error()));
    std::string_view existing;
    if (txn->get(dbs.claim_id_idx, claim.claim_id, existing) == MDB_SUCCESS) return false;
    auto seq = reserve_seq(*this, *txn);
    if (!seq) return fail(seq.error());
    if (auto s = write_claim_to_txn(*this, *txn, *seq, claim); !s) {
        // A claim LMDB cannot hold (a key too long or empty) is the
        // caller's to fix and reads as "not stored", as a duplicate does; a
        // failing environment must not pass for either.
        if (txn->failure() != 0) return fail(env_error("write claim", txn->failure()));
        return false;
    }
    if (int rc = txn->commit_rc(); rc != MDB_SUCCESS) return fail(env_error("commit", rc));
    next_seq = *seq + 1;
    note_alias_claim(*this, claim, *seq);
    return true;
}

Result<std::uint64_t> LmdbBackend::insert_claims_batch(std::vector<Claim> claims) {
    // First occurrence of a claim id wins; order is kept.
    {
        std::vector<bool> keep(claims.size());
        std::unordered_set<std::string_view> seen;
        seen.reserve(claims.size());
        std::size_t kept = 0;
        for (std::size_t i = 0; i < claims.size(); ++i)
            if (seen.insert(claims[i].claim_id).second) keep[i] = true, ++kept;
        if (kept != claims.size()) {
            std::vector<Claim> unique;
            unique.reserve(kept);
            for (std::size_t i = 0; i < claims.size(); ++i)
                if (keep[i]) unique.push_back(std::move(claims[i]));
            claims = std::move(unique);
        }
    }

    std::uint64_t stored = 0;
    for (std::size_t start = 0; start < claims.size(); start += kBatchChunk) {
        std::span<const Claim> chunk(claims.data() + start, std::min(kBatchChunk, claims.size() - start));
        guard();
        auto result = write_claim_chunk(*this, chunk, [](const VeltorError& e) {
            print_line("[veltor-store] write_claim failed: " + e.display());
        });
        if (!result) {
            // The chunk is not stored; those before it stay. Callers that
            // watch standard error keep their line, now saying what failed.
            const ChunkFailure& f = result.error();
            const char* what = f.stage == ChunkFailure::Stage::Begin ? "write_txn" : "commit";
            // The line names the stage itself, in place of the error's own label.
            print_line(std::string("[veltor-store] ") + what + " failed: " + std::string(f.error.cause()));
            return fail(f.error.amended("; " + std::to_string(stored) + (stored == 1 ? " claim was" : " claims were") +
                                        " committed before the failing chunk"));
        }
        for (std::size_t n = 0; n < result->written.size(); ++n)
            note_alias_claim(*this, chunk[result->written[n]], result->first_seq + n);
        stored += result->written.size();
    }
    return stored;
}

Result<bool> LmdbBackend::update_claim_status(const std::string& claim_id, ClaimStatus status) {
    MDB_env* e = guard();
    auto stored = read_op(*this, "update_claim_status", [&](const Txn& rtxn) {
        std::string_view seq;
        return rtxn.get(dbs.claim_id_idx, claim_id, seq) == MDB_SUCCESS;
    });
    if (!stored) return fail(stored.error());
    if (!*stored) return false;
    auto txn = Txn::begin(e, true, "begin_write");
    if (!txn) return fail(txn.error());
    const char byte = static_cast<char>(status);
    if (int rc = txn->put(dbs.status_overrides, claim_id, {&byte, 1}); rc != MDB_SUCCESS)
        return fail(lmdb_err("put status", rc));
    if (auto c = txn->commit("commit"); !c) return fail(c.error());
    if (status == ClaimStatus::Tombstoned)
        tombstoned.insert(claim_id);
    else
        tombstoned.erase(claim_id);
    return true;
}

Result<std::uint64_t> LmdbBackend::update_claim_status_batch(const std::vector<StatusUpdate>& updates) {
    if (updates.empty()) return 0;
    MDB_env* e = guard();
    auto txn = Txn::begin(e, true, "begin_write");
    if (!txn) return fail(txn.error());
    std::uint64_t stored = 0;
    for (const auto& [claim_id, status] : updates) {
        std::string_view seq;
        if (txn->get(dbs.claim_id_idx, claim_id, seq) != MDB_SUCCESS) continue;
        const char byte = static_cast<char>(status);
        if (txn->put(dbs.status_overrides, claim_id, {&byte, 1}) == MDB_SUCCESS) ++stored;
    }
    // Skipped lookups and puts are those of ids that cannot be stored; one
    // that failed for the storage itself fails the batch.
    if (txn->failure() != 0) return fail(env_error("commit", txn->failure()));
    if (auto c = txn->commit("commit"); !c) return fail(c.error());
    for (const auto& [claim_id, status] : updates) {
        if (status == ClaimStatus::Tombstoned)
            tombstoned.insert(claim_id);
        else
            tombstoned.erase(claim_id);
    }
    return stored;
}

}  // namespace veltor::lmdb
