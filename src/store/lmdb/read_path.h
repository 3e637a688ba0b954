// Internal read primitives of the persistent backend, shared by the claim
// lookups, the graph traversals, the analytics queries and maintenance.
//
// None of these report errors themselves: a missing, unreadable or
// undecodable entry is simply left out (or yields nullopt / an empty
// container). What went wrong is kept in the transaction instead: a failure
// of the transaction or the environment (Txn::failure) and the number of
// entries that did not decode (Txn::undecodable), which read_op turns into
// the operation's error or one warning. They run inside the caller's read or
// write transaction and never guard the environment; the public operation
// that opened the transaction has already done that. All are safe to call
// from several threads at once, each with its own txn. LMDB gives a thread
// one read transaction at a time: do not call a public read operation of the
// backend while holding a read txn on the same thread (its own transaction
// would fail to begin and it would raise).
#pragma once

#include <lmdb.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/types.h"
#include "store/backend.h"
#include "store/lmdb/format.h"
#include "store/lmdb/lmdb_backend.h"
#include "store/lmdb/txn.h"

namespace veltor::lmdb {

// Well-formed UTF-8 (no overlongs, surrogates or code points past U+10FFFF).
bool valid_utf8(std::string_view s);

// The read transaction of one public read operation ("begin_read").
Result<Txn> begin_read(const LmdbBackend& b);

// The value read, or the failure the transaction met ("read"); a read that
// skipped entries that did not decode logs one warning naming `op`.
template <class T>
Result<T> finish_read(const LmdbBackend& b, const Txn& txn, std::string_view op, T value);
void warn_undecodable(std::string_view op, std::uint64_t skipped);
// How the read in `txn` ended: the failure it met ("read"), or success after
// one warning for the entries that did not decode.
inline Status settle_read(const LmdbBackend& b, const Txn& txn, std::string_view op) {
    if (txn.failure() != 0) return fail(b.env_error("read", txn.failure()));
    if (txn.undecodable() != 0) warn_undecodable(op, txn.undecodable());
    return {};
}

// One public read operation: body(txn) in its own read transaction, then
// finish_read.
template <class Body>
auto read_op(const LmdbBackend& b, std::string_view op, Body&& body)
    -> Result<std::remove_cvref_t<decltype(body(std::declval<const Txn&>()))>> {
    auto txn = begin_read(b);
    if (!txn) return fail(std::move(txn.error()));
    auto value = body(std::as_const(*txn));
    return finish_read(b, *txn, op, std::move(value));
}

// read_op for an answer that body(txn, answer) fills in place, starting
// from a value-initialised T: the answer is never moved, which matters for
// a Claim (a few dozen strings; its moves showed in get_claim's profile).
template <class T, class Body>
Result<T> read_op_into(const LmdbBackend& b, std::string_view op, Body&& body) {
    // Every path returns `out`, so that it is constructed in the caller.
    Result<T> out(std::in_place);
    auto txn = begin_read(b);
    if (!txn) {
        out = fail(std::move(txn.error()));
        return out;
    }
    body(std::as_const(*txn), *out);
    if (auto settled = settle_read(b, *txn, op); !settled) out = fail(std::move(settled.error()));
    return out;
}

template <class T>
Result<T> finish_read(const LmdbBackend& b, const Txn& txn, std::string_view op, T value) {
    if (auto settled = settle_read(b, txn, op); !settled) return fail(std::move(settled.error()));
    return value;
}

// One past the sequence number of the last stored claim (UINT64_MAX when
// that is the largest), 0 without claims. Keys of another length than 8
// bytes, which no write makes, are stepped over: among 8-byte keys byte
// order is number order, so the last of them is the last claim.
std::uint64_t last_claim_end(const Txn& txn, const Tables& dbs);

// The seq stored under a claim id in `claim_id_idx`.
std::optional<std::uint64_t> seq_of_claim_id(const LmdbBackend& b, const Txn& txn, std::string_view claim_id);

// `claims`[seq], decoded; a value that does not decode is counted in `txn`.
std::optional<Claim> load_claim_by_seq(const LmdbBackend& b, const Txn& txn, std::uint64_t seq);
// The same into `out`, every field overwritten; false when it is missing or
// does not decode (then `out` must not be used).
bool load_claim_into(const LmdbBackend& b, const Txn& txn, std::uint64_t seq, Claim& out);

// Decodes a stored `claims` value as a new last element of `out`, kept only
// when it decodes and `keep(claim)` (which may adjust it) says so. A list
// decodes each claim straight into its slot: a Claim is a few hundred bytes
// of strings, so moving it in afterwards costs about as much as the decode.
// A value that does not decode is counted in `txn`.
template <class Keep>
bool append_claim(const Txn& txn, std::string_view stored, ClaimList& out, Keep&& keep) {
    Claim& c = out.emplace_back();
    if (!decompress_claim_into(stored, c)) {
        txn.note_undecodable();
        out.pop_back();
        return false;
    }
    if (keep(c)) return true;
    out.pop_back();
    return false;
}

// Claims read by seq through one cursor on `claims`: LMDB checks the
// cursor's current leaf before descending, which pays off when nearby seqs
// are read in turn.
class ClaimReader {
public:
    ClaimReader(const LmdbBackend& b, const Txn& txn);

    // append_claim of `claims`[seq]; false also when it is missing.
    template <class Keep>
    bool append(std::uint64_t seq, ClaimList& out, Keep&& keep) {
        std::string_view stored;
        return find(seq, stored) && append_claim(txn_, stored, out, keep);
    }

    // `claims`[seq] decoded into `out`, every field overwritten; false when
    // it is missing or does not decode (then `out` must not be used).
    bool read_into(std::uint64_t seq, Claim& out) {
        std::string_view stored;
        if (!find(seq, stored)) return false;
        if (decompress_claim_into(stored, out)) return true;
        txn_.note_undecodable();
        return false;
    }

private:
    bool find(std::uint64_t seq, std::string_view& stored);

    const LmdbBackend& b_;
    const Txn& txn_;
    std::optional<Cursor> cur_;
};

using ClaimFilter = ReadFilter<std::unordered_set<std::string>>;

// List presentation: a claim of the tombstoned set reads as tombstoned; no
// other stored override is applied (only get_claim applies those).
inline void present_status(const ClaimFilter& shown, Claim& c) {
    if (shown.retracted(c.claim_id)) c.status = ClaimStatus::Tombstoned;
}

// The read filter, then present_status on a passing claim.
inline bool filter_and_present(const ClaimFilter& shown, Claim& c) {
    if (!shown.passes(c)) return false;
    present_status(shown, c);
    return true;
}

// Appends the 8-byte seq values stored under `key` in a duplicate-sorted
// index, in index order. Values that are not 8 bytes long are skipped.
void collect_seqs(const Txn& txn, MDB_dbi dbi, std::string_view key, std::vector<std::uint64_t>& out);

// Number of values under `key` in a duplicate-sorted table (0 when absent).
std::uint64_t count_values(const Txn& txn, MDB_dbi dbi, std::string_view key);

// The seqs of every claim touching one of `entities` through
// `entity_claims_idx`, each once, in first-met order.
std::vector<std::uint64_t> entity_seqs(const LmdbBackend& b, const Txn& txn, const StringSet& entities);

// The neighbour ids stored under `entity` in `adjacency_idx`, as stored.
StringSet neighbors_in(const LmdbBackend& b, const Txn& txn, std::string_view entity);

// `claim_summaries`[seq]; falls back to the summary of the stored claim.
std::optional<ClaimSummary> load_summary_by_seq(const LmdbBackend& b, const Txn& txn, std::uint64_t seq);

// A plain 8-byte big-endian count; nullopt when absent or shorter than 8 bytes.
std::optional<std::uint64_t> read_count(const Txn& txn, MDB_dbi table, std::string_view key);

// The whole counter table: entries with a UTF-8 key and at least 8 value bytes.
CountMap read_counts(const Txn& txn, MDB_dbi table);

// Public-style string-index lookup (`content_id_idx`, `source_idx`,
// `predicate_idx`): own read transaction, read filter and presentation.
Result<ClaimList> claims_by_str_index(const LmdbBackend& b, MDB_dbi table, std::string_view key,
                                      std::string_view op, const ReadOptions& read);

}  // namespace veltor::lmdb
