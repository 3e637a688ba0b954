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

// The scan of the positions [start, stop) from one snapshot, up to `limit`
// kept claims (0: no limit): take(stored, seq) decodes one record and says
// whether its claim was kept. Returns one past the last position examined,
// or `start` when none was.
template <class Take>
Result<std::uint64_t> scan(const LmdbBackend& b, std::uint64_t start, std::uint64_t stop, std::uint64_t limit,
                           Take&& take) {
    if (start >= stop) {
        b.guard();
        return start;
    }
    return read_op(b, "iter_claims", [&](const Txn& txn) {
        std::uint64_t next = start, kept = 0;
        auto cur = Cursor::open(txn, b.dbs.claims, "cursor");
        if (!cur) return next;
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
            next = seq + 1;
            pages.add(v);
            if (!take(txn, v, seq)) continue;
            if (limit != 0 && ++kept >= limit) break;
        }
        pages.release();
        return next;
    });
}

}  // namespace

Result<ClaimBatch> LmdbBackend::claims_batch(std::uint64_t start, std::uint64_t stop, std::uint64_t limit,
                                             const ReadOptions& read) const {
    const ClaimFilter shown = filter(read);
    ClaimBatch out;
    auto next = scan(*this, start, stop, limit, [&](const Txn& txn, std::string_view stored, std::uint64_t seq) {
        if (!append_claim(txn, stored, out.claims, [&](Claim& c) { return filter_and_present(shown, c); }))
            return false;
        out.positions.push_back(seq);
        return true;
    });
    if (!next) return std::unexpected(std::move(next.error()));
    out.next = *next;
    return out;
}

Result<ScanStretch> LmdbBackend::visit_claims(std::uint64_t start, std::uint64_t stop, std::uint64_t limit,
                                              const ReadOptions& read, const ClaimVisitor& visit) const {
    const ClaimFilter shown = filter(read);
    ScanStretch out;
    // Decoding overwrites every field, and the strings keep their room: one
    // claim serves the whole stretch without an allocation per claim.
    Claim c;
    auto next = scan(*this, start, stop, limit, [&](const Txn& txn, std::string_view stored, std::uint64_t seq) {
        if (!decompress_claim_into(stored, c)) {
            txn.note_undecodable();
            return false;
        }
        if (!filter_and_present(shown, c)) return false;
        visit(c, seq);
        ++out.visited;
        out.last = seq;
        return true;
    });
    if (!next) return std::unexpected(std::move(next.error()));
    out.next = *next;
    return out;
}

Result<std::uint64_t> LmdbBackend::end_position() const {
    return read_op(*this, "end_position", [&](const Txn& txn) { return last_claim_end(txn, dbs); });
}

}  // namespace veltor::lmdb
