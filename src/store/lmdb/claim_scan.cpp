// The scan over every claim in sequence-number order, one batch per read
// transaction: each batch seeks to its first sequence number, so a long scan
// holds one batch in memory and pays the same per claim at any depth.
#include <cstdint>

#include "store/lmdb/keys.h"
#include "store/lmdb/read_path.h"

namespace veltor::lmdb {

Result<ClaimBatch> LmdbBackend::claims_batch(std::uint64_t start, std::uint64_t stop, std::uint64_t limit) const {
    MDB_env* e = guard();
    ClaimBatch out;
    out.next = start;
    if (start >= stop) return out;
    auto txn = Txn::begin(e, false, "begin_read");
    if (!txn) return fail(txn.error());
    auto cur = Cursor::open(*txn, dbs.claims, "range claims");
    if (!cur) return fail(cur.error());
    char first[8];
    put_be64(first, start);
    std::string_view k(first, 8), v;
    int rc = cur->get(MDB_SET_RANGE, k, v);
    for (; rc == MDB_SUCCESS; rc = cur->get(MDB_NEXT, k, v)) {
        if (k.size() != 8) continue;  // not a sequence number: no claim of the scan
        const std::uint64_t seq = get_be64(k.data());
        if (seq >= stop) break;
        out.next = seq + 1;
        if (!append_claim(v, out.claims, [&](Claim& c) { return filter_and_present(*this, c); })) continue;
        out.positions.push_back(seq);
        if (limit != 0 && out.claims.size() >= limit) break;
    }
    if (rc != MDB_SUCCESS && rc != MDB_NOTFOUND) return fail(lmdb_err("read claim", rc));
    return out;
}

Result<std::uint64_t> LmdbBackend::end_position() const {
    MDB_env* e = guard();
    auto txn = Txn::begin(e, false, "begin_read");
    if (!txn) return fail(txn.error());
    auto cur = Cursor::open(*txn, dbs.claims, "claims last");
    if (!cur) return fail(cur.error());
    std::string_view k, v;
    const int rc = cur->get(MDB_LAST, k, v);
    if (rc == MDB_NOTFOUND) return 0U;
    if (rc != MDB_SUCCESS) return fail(lmdb_err("claims last", rc));
    if (k.size() != 8) return fail(VeltorError::labelled("claims last", "key is not a sequence number"));
    const std::uint64_t last = get_be64(k.data());
    return last == UINT64_MAX ? last : last + 1;
}

}  // namespace veltor::lmdb
