// Claim inserts, status updates and the write primitives they share.
#include <cstdio>
#include <string>

#include "store/lmdb/claim_plan.h"
#include "store/lmdb/keys.h"
#include "store/lmdb/read_path.h"
#include "store/lmdb/write_path.h"

namespace veltor::lmdb {
namespace {

constexpr std::size_t kBatchChunk = 100'000;

int put_maybe_append(Txn& txn, const ClaimOp& op) {
    if (op.append) {
        int rc = txn.put(op.dbi, op.key, op.value, MDB_APPEND);
        // MDB_APPEND only refuses; an out-of-order key takes the ordinary path.
        if (rc != MDB_KEYEXIST) return rc;
    }
    return txn.put(op.dbi, op.key, op.value);
}

Status run_op(Txn& txn, const ClaimOp& op, double confidence) {
    switch (op.kind) {
        case ClaimOp::Kind::Put:
            if (int rc = put_maybe_append(txn, op); rc != MDB_SUCCESS) return fail(lmdb_err(op.label, rc));
            return {};
        case ClaimOp::Kind::PutOptional:
            put_maybe_append(txn, op);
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

void print_line(const std::string& line) {
    std::fputs(line.c_str(), stderr);
    std::fputc('\n', stderr);
}

}  // namespace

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
        if (old.size() < 8) return fail(VeltorError::labelled("get counter", "counter value shorter than 8 bytes"));
        count = get_be64(old.data());
    } else if (rc != MDB_NOTFOUND) {
        return fail(lmdb_err("get counter", rc));
    }
    char buf[8];
    put_be64(buf, count + by);
    if (rc = txn.put(table, key, {buf, 8}); rc != MDB_SUCCESS) return fail(lmdb_err("put counter", rc));
    return {};
}

Status increment_conf_counter(Txn& txn, MDB_dbi table, std::string_view key, double conf) {
    std::string_view old;
    int rc = txn.get(table, key, old);
    if (rc != MDB_SUCCESS && rc != MDB_NOTFOUND) return fail(lmdb_err("get conf counter", rc));
    ConfidenceCounter c{1, conf};
    if (rc == MDB_SUCCESS && old.size() >= 16) {
        c = decode_counter(old.data());
        c.count += 1;
        c.sum += conf;
    }
    if (rc = txn.put(table, key, encode_counter(c)); rc != MDB_SUCCESS) return fail(lmdb_err("put conf counter", rc));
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
    auto cur = Cursor::open(txn, b.dbs.claims, "claims last");
    if (!cur) return fail(cur.error());
    std::string_view k, v;
    int rc = cur->get(MDB_LAST, k, v);
    if (rc == MDB_NOTFOUND) return b.next_seq;
    if (rc != MDB_SUCCESS) return fail(lmdb_err("claims last", rc));
    if (k.size() != 8) return b.next_seq;
    return std::max(b.next_seq, get_be64(k.data()) + 1);
}

void apply_alias_predicate(LmdbBackend& b, const Claim& c) {
    if (c.predicate.id == "same_as") {
        b.aliases_.unite(c.subject.id, c.object.id);
        b.aliases_dirty = true;
    } else if (c.predicate.id == "not_same_as") {
        b.aliases_.split(c.subject.id);
        b.aliases_dirty = true;
    }
}

bool LmdbBackend::insert_claim(Claim claim) {
    MDB_env* e = guard();
    auto txn = Txn::begin(e, true, "begin_write");
    if (!txn) return false;
    std::string_view existing;
    if (txn->get(dbs.claim_id_idx, claim.claim_id, existing) == MDB_SUCCESS) return false;
    auto seq = reserve_seq(*this, *txn);
    if (!seq) return false;
    if (!write_claim_to_txn(*this, *txn, *seq, claim)) return false;
    if (!txn->commit()) return false;
    next_seq = *seq + 1;
    apply_alias_predicate(*this, claim);
    return true;
}

std::uint64_t LmdbBackend::insert_claims_batch(std::vector<Claim> claims) {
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
            const char* what = result.error().stage == ChunkFailure::Stage::Begin ? "write_txn" : "commit";
            print_line(std::string("[veltor-store] ") + what + " failed: " + result.error().cause +
                       " (map_full? check map_size)");
            break;
        }
        for (std::size_t i : result->written) apply_alias_predicate(*this, chunk[i]);
        stored += result->written.size();
    }
    return stored;
}

Result<bool> LmdbBackend::update_claim_status(const std::string& claim_id, ClaimStatus status) {
    MDB_env* e = guard();
    {
        Txn rtxn = Txn::read_or_null(e);
        std::string_view seq;
        if (!rtxn || rtxn.get(dbs.claim_id_idx, claim_id, seq) != MDB_SUCCESS) return false;
    }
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
