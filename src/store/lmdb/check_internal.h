// Pieces of the consistency check shared by its files (check.cpp walks the
// records and indexes, check_counters.cpp compares the counter tables).
#pragma once

#include <lmdb.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "store/lmdb/check.h"
#include "store/lmdb/counter_tally.h"
#include "store/lmdb/txn.h"

namespace veltor::lmdb::check_detail {

// Counts every problem, keeps the first `max`.
class Problems {
public:
    Problems(CheckReport& report, std::uint64_t max) : report_(report), max_(max) {}
    void add(std::string_view kind, std::string_view table, std::string key, std::string detail) {
        ++report_.problem_count;
        if (report_.problems.size() < max_)
            report_.problems.push_back({std::string(kind), std::string(table), std::move(key), std::move(detail)});
    }

private:
    CheckReport& report_;
    std::uint64_t max_;
};

// The stretch of the database map the check has read so far, handed back to
// the kernel every so often: a check reads the whole file, which would
// otherwise stay mapped into the process and count as its resident memory.
// Dropping pages of the read-only shared map loses nothing; the next access
// maps them again from the page cache.
class MapSpan {
public:
    void add(std::string_view bytes) {
        const auto at = reinterpret_cast<std::uintptr_t>(bytes.data());
        if (bytes.empty()) return;
        low_ = std::min(low_, at);
        high_ = std::max(high_, at + bytes.size());
        if (++reads_ % kEvery == 0) release();
    }
    void release() const {
        if (low_ >= high_) return;
        const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
        const std::uintptr_t begin = low_ & ~(page - 1), end = (high_ + page - 1) & ~(page - 1);
        ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
    }

private:
    static constexpr std::uint64_t kEvery = 1 << 14;
    std::uintptr_t low_ = UINTPTR_MAX;
    std::uintptr_t high_ = 0;
    std::uint64_t reads_ = 0;
};

// Compares a counter table with its fresh tally, entry by entry in key
// order. Entries that fall short of the tally (absent or lower) are counted
// in `lagging` instead of reported when `stale`.
void compare_counter_table(const Txn& txn, MDB_dbi dbi, const CounterTableDef& table, Tally& tally, bool stale,
                           Problems& problems, std::uint64_t& lagging);

}  // namespace veltor::lmdb::check_detail
