// The scan over every claim in sequence-number order, one batch per read
// transaction: each batch seeks to its first sequence number, so a long scan
// holds one batch in memory and pays the same per claim at any depth.
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "store/lmdb/keys.h"
#include "store/lmdb/read_path.h"

namespace veltor::lmdb {
namespace {

// The pages of the map that a batch's claims were read from, handed back to
// the kernel once the batch is decoded. A scan of the whole database would
// otherwise keep every page of the claims table mapped into the process,
// where it counts as the process's resident memory (as much as the scan's own
// allocations, on a large database) although the page cache holds it anyway.
// Dropping a page of the read-only shared map loses nothing: the next access
// maps it again from the page cache, and LMDB never changes a page that a
// snapshot can still reach.
//
// A fault maps more than the page it touched: Linux maps the cached pages of
// the aligned window around it too (fault-around, 64 KiB by default), and in
// a file whose tables grew together those are mostly index pages the scan
// never reads. So whole windows are dropped; dropping only the read pages
// left most of a large database resident after a full scan.
class ReadPages {
public:
    void add(std::string_view bytes) {
        const auto begin = reinterpret_cast<std::uintptr_t>(bytes.data()) & ~(kWindow - 1);
        const auto end = (reinterpret_cast<std::uintptr_t>(bytes.data()) + bytes.size() + kWindow - 1) & ~(kWindow - 1);
        // Leaf pages of ascending keys mostly follow each other in the file;
        // a short gap between them is dropped along.
        if (!spans_.empty() && begin >= spans_.back().first && begin <= spans_.back().second + kGap * kWindow) {
            spans_.back().second = std::max(spans_.back().second, end);
            return;
        }
        spans_.emplace_back(begin, end);
    }
    void release() const {
        for (const auto& [begin, end] : spans_) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
    }

private:
    // The largest fault-around window Linux uses; a multiple of every page size.
    static constexpr std::uintptr_t kWindow = 64 * 1024;
    static constexpr std::uintptr_t kGap = 1;
    std::vector<std::pair<std::uintptr_t, std::uintptr_t>> spans_;
};

}  // namespace

Result<ClaimBatch> LmdbBackend::claims_batch(std::uint64_t start, std::uint64_t stop, std::uint64_t limit,
                                             const ReadOptions& read) const {
    const ClaimFilter shown = filter(read);
    if (start >= stop) {
        guard();
        ClaimBatch empty;
        empty.next = start;
        return empty;
    }
    return read_op(*this, "iter_claims", [&](const Txn& txn) {
        ClaimBatch out;
        out.next = start;
        auto cur = Cursor::open(txn, dbs.claims, "cursor");
        if (!cur) return out;
        char first[8];
        put_be64(first, start);
        std::string_view k(first, 8), v;
        ReadPages pages;
        for (int rc = cur->get(MDB_SET_RANGE, k, v); rc == MDB_SUCCESS; rc = cur->get(MDB_NEXT, k, v)) {
            if (k.size() != 8) {  // not a sequence number: no claim of the scan
                txn.note_undecodable();
                continue;
            }
            const std::uint64_t seq = get_be64(k.data());
            if (seq >= stop) break;
            out.next = seq + 1;
            pages.add(v);
            if (!append_claim(txn, v, out.claims, [&](Claim& c) { return filter_and_present(shown, c); })) continue;
            out.positions.push_back(seq);
            if (limit != 0 && out.claims.size() >= limit) break;
        }
        pages.release();
        return out;
    });
}

Result<std::uint64_t> LmdbBackend::end_position() const {
    return read_op(*this, "end_position", [&](const Txn& txn) { return last_claim_end(txn, dbs); });
}

}  // namespace veltor::lmdb
