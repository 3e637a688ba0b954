// The check's comparison of a stored counter table with the fresh tally of
// the claims (the counter rebuild's), merged in key order.
#include <cmath>
#include <string>

#include "store/lmdb/check_internal.h"
#include "store/lmdb/keys.h"

namespace veltor::lmdb::check_detail {
namespace {

// Both sums are added up claim by claim in storage order, but a merge adds
// per-key partial sums: allow for rounding.
bool same_sum(double a, double b) {
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    return a == b || std::fabs(a - b) <= 1e-9 * std::max({1.0, std::fabs(a), std::fabs(b)});
}

std::string counter_text(bool confidence, std::uint64_t count, double sum) {
    std::string s = std::to_string(count);
    if (confidence) s += " (confidence sum " + std::to_string(sum) + ")";
    return s;
}

}  // namespace

void compare_counter_table(const Txn& txn, MDB_dbi dbi, const CounterTableDef& table, Tally& tally, bool stale,
                           Problems& problems, std::uint64_t& lagging) {
    const bool confidence = table.kind == CounterKind::Confidence;
    const std::string fix = "; rebuild_counters rewrites the counters";
    auto mismatch = [&](std::string_view key, std::string detail) {
        problems.add("counter_mismatch", table.name, std::string(key), std::move(detail) + fix);
    };
    auto cur = Cursor::open(txn, dbi, "cursor");
    if (!cur) return problems.add("unreadable_table", table.name, "", cur.error().message());
    MapSpan map;
    std::string_view k, v;
    int rc = cur->get(MDB_FIRST, k, v);
    auto advance = [&] {
        map.add(v);
        rc = cur->get(MDB_NEXT, k, v);
    };

    // Entries of the stored table only: counts of claims that are not there.
    auto stored_only = [&] {
        auto value = read_counter(table.kind, v);
        if (!value) return mismatch(k, "unreadable value");
        mismatch(k, "stored " + std::to_string(value->count) + ", no stored claim counts here");
    };
    auto short_of_tally = [&](std::string_view key, std::string detail) {
        if (stale) {
            ++lagging;
            return;
        }
        mismatch(key, std::move(detail));
    };

    tally.for_each_sorted([&](std::string_view key, std::uint64_t count, double sum) {
        if (!storable_key(key)) return;  // the rebuild cannot store it either
        for (; rc == MDB_SUCCESS && k < key; advance()) stored_only();
        const std::string fresh = counter_text(confidence, count, sum);
        if (rc != MDB_SUCCESS || k != key) return short_of_tally(key, "absent, a fresh tally gives " + fresh);
        auto stored = read_counter(table.kind, v);
        advance();
        if (!stored) return mismatch(key, "unreadable value");
        if (stored->count == count && (!confidence || same_sum(stored->sum, sum))) return;
        std::string detail =
            "stored " + counter_text(confidence, stored->count, stored->sum) + ", a fresh tally gives " + fresh;
        if (stored->count < count) return short_of_tally(key, std::move(detail));
        mismatch(key, std::move(detail));
    });
    for (; rc == MDB_SUCCESS; advance()) stored_only();
    if (rc != MDB_NOTFOUND) problems.add("unreadable_table", table.name, "", mdb_strerror(rc));
    map.release();
}

}  // namespace veltor::lmdb::check_detail
