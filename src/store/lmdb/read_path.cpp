// Read primitives shared by every read operation of the persistent backend.
#include "store/lmdb/read_path.h"

#include <unordered_set>

#include "core/codec.h"
#include "core/log.h"
#include "store/lmdb/backend_state.h"
#include "store/lmdb/env_registry.h"
#include "store/lmdb/keys.h"

namespace veltor::lmdb {

bool valid_utf8(std::string_view s) { return codec::valid_utf8(s); }

// Takes the environment from b.guard() and the reader table from the backend's shared environment
// state; a transaction that cannot begin becomes an env_error tagged "begin_read".
Result<Txn> begin_read(const LmdbBackend& b) {
    MDB_env* env = b.guard();
    auto txn = Txn::try_begin_read(env, state_of(b).env->readers());
    if (!txn) return fail(b.env_error("begin_read", txn.error()));
    return std::move(*txn);
}

// Builds one log line whose wording follows the count: 1 gives "entry", any other count "entries".
void warn_undecodable(std::string_view op, std::uint64_t skipped) {
    std::string msg(op);
    msg.append(": skipped ").append(std::to_string(skipped)).append(
        skipped == 1 ? " stored entry that could not be decoded" : " stored entries that could not be decoded");
    log::warn(msg);
}

// Steps backward from the last key. The first 8-byte key decides the result: a last seq of 41
// gives 42. If the cursor cannot open, or no key is 8 bytes long, the result is 0.
std::uint64_t last_claim_end(const Txn& txn, const Tables& dbs) {
    auto cur = Cursor::open(txn, dbs.claims, "claims last");
    if (!cur) return 0;
    std::string_view k, v;
    for (int rc = cur->get(MDB_LAST, k, v); rc == MDB_SUCCESS; rc = cur->get(MDB_PREV, k, v)) {
        if (k.size() != 8) continue;
        const std::uint64_t last = get_be64(k.data());
        // UINT64_MAX is returned as is, because adding 1 would wrap to 0 and read as "no claims".
        return last == UINT64_MAX ? last : last + 1;
    }
    return 0;
}

std::optional<std::uint64_t> seq_of_claim_id(const LmdbBackend& b, const Txn& txn, std::string_view claim_id) {
    if (!storable_key(claim_id)) return std::nullopt;
    std::string_view v;
    // A value shorter than 8 bytes yields nullopt; only its first 8 bytes are read as the seq.
    if (txn.get(b.dbs.claim_id_idx, claim_id, v) != MDB_SUCCESS || v.size() < 8) return std::nullopt;
    return get_be64(v.data());
}

std::optional<Claim> load_claim_by_seq(const LmdbBackend& b, const Txn& txn, std::uint64_t seq) {
    // Decoded straight into the optional: a Claim is a few dozen strings, and
    // moving one out of a Result showed in get_claim's profile.
    std::optional<Claim> claim(std::in_place);
    // On a missing or undecodable claim the optional is emptied, so callers never see a
    // half-filled Claim.
    if (!load_claim_into(b, txn, seq, *claim)) claim.reset();
    return claim;
}

bool load_claim_into(const LmdbBackend& b, const Txn& txn, std::uint64_t seq, Claim& out) {
    char key[8];
    // The key is the seq in big-endian, so byte order in `claims` matches number order.
    put_be64(key, seq);
    std::string_view v;
    // A missing key is not counted as undecodable; only a stored value that fails to decode is.
    if (txn.get(b.dbs.claims, std::string_view(key, 8), v) != MDB_SUCCESS) return false;
    if (decompress_claim_into(v, out)) return true;
    txn.note_undecodable();
    return false;
}

ClaimReader::ClaimReader(const LmdbBackend& b, const Txn& txn) : b_(b), txn_(txn) {
    // If the cursor does not open, `cur_` stays empty and find() falls back to a plain txn.get per
    // seq.
    if (auto c = Cursor::open(txn, b.dbs.claims, "cursor")) cur_.emplace(std::move(*c));
}

bool ClaimReader::find(std::uint64_t seq, std::string_view& stored) {
    char key[8];
    put_be64(key, seq);
    std::string_view k(key, 8);
    // MDB_SET_KEY leaves the cursor on the found leaf, which is what makes the next nearby lookup
    // cheap.
    return (cur_ ? cur_->get(MDB_SET_KEY, k, stored) : txn_.get(b_.dbs.claims, k, stored)) == MDB_SUCCESS;
}

namespace {

// collect_seqs through a cursor already open on the index.
void collect_seqs_at(Cursor& cur, std::string_view key, std::vector<std::uint64_t>& out) {
    // A key that cannot be stored cannot be in the index, so `out` is left untouched.
    if (!storable_key(key)) return;
    std::string_view k = key, v;
    if (cur.get(MDB_SET_KEY, k, v) != MDB_SUCCESS) return;
    size_t n = 0;
    // The reservation is only a size hint; if counting fails, appending still works.
    if (cur.count(n) == MDB_SUCCESS) out.reserve(out.size() + n);
    // A do-while, because MDB_SET_KEY has already placed the cursor on the first duplicate.
    do {
        if (v.size() == 8) out.push_back(get_be64(v.data()));
    } while (cur.get(MDB_NEXT_DUP, k, v) == MDB_SUCCESS);
}

}  // namespace

void collect_seqs(const Txn& txn, MDB_dbi dbi, std::string_view key, std::vector<std::uint64_t>& out) {
    // Checked before the cursor is opened, so a key that cannot be stored costs no cursor
    // allocation.
    if (!storable_key(key)) return;
    auto cur = Cursor::open(txn, dbi, "cursor");
    if (cur) collect_seqs_at(*cur, key, out);
}

std::uint64_t count_values(const Txn& txn, MDB_dbi dbi, std::string_view key) {
    if (!storable_key(key)) return 0;
    auto cur = Cursor::open(txn, dbi, "cursor");
    if (!cur) return 0;
    std::string_view k = key, v;
    // Any failure, whether the key is absent or the count cannot be read, reports 0.
    if (cur->get(MDB_SET, k, v) != MDB_SUCCESS) return 0;
    size_t n = 0;
    if (cur->count(n) != MDB_SUCCESS) return 0;
    return n;
}

std::vector<std::uint64_t> entity_seqs(const LmdbBackend& b, const Txn& txn, const StringSet& entities) {
    std::vector<std::uint64_t> seqs;
    // One cursor for the whole group: each opening is an allocation of a
    // cursor and its duplicate cursor, and an alias group has a dozen members.
    auto cur = Cursor::open(txn, b.dbs.entity_claims_idx, "cursor");
    if (!cur) return seqs;
    for (const auto& e : entities) collect_seqs_at(*cur, e, seqs);
    // A single entity cannot repeat a seq, since a duplicate-sorted key holds each value once. So
    // deduplication runs only for two or more.
    if (entities.size() > 1) {
        // A claim between two members of the set is listed under both.
        std::unordered_set<std::uint64_t> seen;
        seen.reserve(seqs.size());
        std::size_t w = 0;
        for (std::uint64_t s : seqs) {
            // Compacts in place and keeps first-met order: [3,5,3,7] becomes [3,5,7] with w = 3.
            if (seen.insert(s).second) seqs[w++] = s;
        }
        seqs.resize(w);
    }
    return seqs;
}

StringSet neighbors_in(const LmdbBackend& b, const Txn& txn, std::string_view entity) {
    StringSet out;
    if (!storable_key(entity)) return out;
    auto cur = Cursor::open(txn, b.dbs.adjacency_idx, "cursor");
    if (!cur) return out;
    std::string_view k = entity, v;
    if (cur->get(MDB_SET_KEY, k, v) != MDB_SUCCESS) return out;
    do {
        // A neighbour id that is not valid UTF-8 is dropped without being counted as undecodable.
        if (valid_utf8(v)) out.emplace(v);
    } while (cur->get(MDB_NEXT_DUP, k, v) == MDB_SUCCESS);
    return out;
}

std::optional<ClaimSummary> load_summary_by_seq(const LmdbBackend& b, const Txn& txn, std::uint64_t seq) {
    char key[8];
    put_be64(key, seq);
    std::string_view v;
    if (txn.get(b.dbs.claim_summaries, std::string_view(key, 8), v) == MDB_SUCCESS) {
        // A summary that fails to decode falls through to the full claim; if that also fails,
        // load_claim_by_seq counts it.
        if (auto s = decode_summary(v)) return std::move(*s);
    }
    if (auto c = load_claim_by_seq(b, txn, seq)) return summary_of(*c);
    return std::nullopt;
}

std::optional<std::uint64_t> read_count(const Txn& txn, MDB_dbi table, std::string_view key) {
    if (!storable_key(key)) return std::nullopt;
    std::string_view v;
    if (txn.get(table, key, v) != MDB_SUCCESS) return std::nullopt;
    // read_counter decides what a valid count value looks like; anything it rejects yields
    // nullopt.
    auto counter = read_counter(CounterKind::Count, v);
    if (!counter) return std::nullopt;
    return counter->count;
}

CountMap read_counts(const Txn& txn, MDB_dbi table) {
    CountMap out;
    auto cur = Cursor::open(txn, table, "cursor");
    if (!cur) return out;
    std::string_view k, v;
    for (int rc = cur->get(MDB_FIRST, k, v); rc == MDB_SUCCESS; rc = cur->get(MDB_NEXT, k, v)) {
        auto counter = read_counter(CounterKind::Count, v);
        // Entries with an unreadable counter or a non-UTF-8 key are skipped and not counted in the
        // transaction.
        if (!counter || !valid_utf8(k)) continue;
        out.emplace(std::string(k), counter->count);
    }
    return out;
}

Result<ClaimList> claims_by_str_index(const LmdbBackend& b, MDB_dbi table, std::string_view key,
                                      std::string_view op, const ReadOptions& read) {
    // The filter is built once, before the transaction begins, and is shared by every claim read.
    const ClaimFilter shown = b.filter(read);
    return read_op(b, op, [&](const Txn& txn) {
        std::vector<std::uint64_t> seqs;
        collect_seqs(txn, table, key, seqs);
        ClaimList out;
        // The seq count is an upper bound, since missing, undecodable or filtered-out claims are
        // not appended.
        out.reserve(seqs.size());
        ClaimReader reader(b, txn);
        // One ClaimReader serves all seqs, which come in index order, so its cursor can reuse the
        // current leaf.
        for (std::uint64_t s : seqs) reader.append(s, out, [&](Claim& c) { return filter_and_present(shown, c); });
        return out;
    });
}

}  // namespace veltor::lmdb
