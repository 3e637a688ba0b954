// Claim inserts and status updates; the write primitives they share are in
// write_path.cpp.
#include <cstdio>
#include <span>
#include <string>
#include <unordered_set>

#include "store/lmdb/key_limits.h"
#include "store/lmdb/read_path.h"
#include "store/lmdb/write_path.h"

namespace veltor::lmdb {
namespace {

constexpr std::size_t kBatchChunk = 100'000;

void print_line(const std::string& line) {
    std::fputs(line.c_str(), stderr);
    std::fputc('\n', stderr);
}

}  // namespace

Result<bool> LmdbBackend::insert_claim(Claim claim) {
    MDB_env* e = guard();
    auto txn = Txn::try_begin(e, true);
    if (!txn) return fail(env_error("begin_write", txn.error()));
    std::string_view existing;
    if (txn->get(dbs.claim_id_idx, claim.claim_id, existing) == MDB_SUCCESS) return false;
    auto seq = reserve_seq(*this, *txn);
    if (!seq) return fail(seq.error());
    if (auto s = write_claim_to_txn(*this, *txn, *seq, claim); !s) {
        // A failing environment, a claim LMDB cannot hold (a key too long or
        // empty, named as the facade's check names it) and a stored counter
        // that does not read are all errors: none may pass for "already
        // stored", as a duplicate is reported.
        if (txn->failure() != 0) return fail(env_error("write claim", txn->failure()));
        if (auto problem = claim_key_problem(claim)) return fail(std::move(*problem));
        return fail(s.error());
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
