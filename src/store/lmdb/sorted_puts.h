// Index entries of a chunk of claims, held back and written in key order.
// A claim touches about ten duplicate-sorted index tables at keys scattered
// all over each tree; written as they come, every put descends from the
// root and dirties another page. Sorted, consecutive puts through one cursor
// per table land on the leaf the cursor already holds (LMDB then searches
// only that page), so the chunk touches each leaf once. The entries stored
// are the same either way; only the order of the puts changes.
//
// Many entries share a key (one timestamp, a few sources and predicates, a
// busy entity), so keys are numbered once per table and only the distinct
// keys are sorted; entries are then bucketed by key rank, keeping their
// arrival order within a key, which for sequence-number values is already
// ascending.
//
// A table whose stored keys all sort before the held ones (every table of a
// fresh load) takes the entries as appends: see appendable(). A plain table
// (one value per key) may be held too; its entries are put as they would be
// one by one, the last value of a key winning.
#pragma once

#include <lmdb.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "store/lmdb/key_ids.h"

namespace veltor::lmdb {

class SortedPuts {
public:
    void add(MDB_dbi dbi, std::string_view key, std::string_view value, bool optional) {
        Table& t = table(dbi);
        const std::size_t before = t.keys.size();
        const std::uint32_t id = t.keys.id_of(key);
        if (t.keys.size() != before) bytes_ += key.size() + 32;
        t.entries.push_back({id, static_cast<std::uint32_t>(value.size()), t.values.size(), optional});
        t.values.append(value);
        bytes_ += value.size() + sizeof(Entry);
    }

    std::size_t bytes() const { return bytes_; }

    // Writes every held entry and empties the buffer. Returns MDB_SUCCESS or
    // the code of the first required put that failed (its table in
    // *failed_table when given); failures of optional puts are ignored, as
    // they are when written one by one.
    //
    // Putting the entries in order is work on the held entries alone, so
    // for a large buffer it runs on a thread of its own, one table ahead of
    // the writes: while table i goes into LMDB, table i + 1 is being sorted.
    int flush(MDB_txn* txn, MDB_dbi* failed_table = nullptr) {
        const std::size_t n = tables_.size();
        std::vector<Order> orders(n);
        for (std::size_t i = 0; i < n; ++i) {
            unsigned flags = 0;
            if (int rc = mdb_dbi_flags(txn, tables_[i].dbi, &flags); rc != MDB_SUCCESS) {
                if (failed_table) *failed_table = tables_[i].dbi;
                clear();
                return rc;
            }
            orders[i].flags = flags;
        }
        int result = MDB_SUCCESS;
        // An exception on the sorting thread (running out of memory) is
        // carried over and thrown here, as it would be from an inline sort,
        // instead of ending the process.
        std::exception_ptr sort_failure;
        {
            std::atomic<std::size_t> ready{0};
            std::atomic<bool> sort_failed{false};
            std::jthread sorter;
            if (bytes_ >= kMinBytesToSortAside)
                sorter = std::jthread([&](std::stop_token stop) {
                    try {
                        for (std::size_t i = 0; i < n && !stop.stop_requested(); ++i) {
                            prepare(tables_[i], orders[i]);
                            ready.store(i + 1, std::memory_order_release);
                            ready.notify_one();
                        }
                    } catch (...) {
                        sort_failure = std::current_exception();  // read only after the join
                        sort_failed.store(true, std::memory_order_release);
                        ready.store(n, std::memory_order_release);
                        ready.notify_one();
                    }
                });
            for (std::size_t i = 0; i < n && result == MDB_SUCCESS; ++i) {
                Table& t = tables_[i];
                if (!sorter.joinable()) {
                    prepare(t, orders[i]);
                } else {
                    for (std::size_t r = ready.load(std::memory_order_acquire); r <= i;
                         r = ready.load(std::memory_order_acquire))
                        ready.wait(r, std::memory_order_acquire);
                    if (sort_failed.load(std::memory_order_acquire)) break;
                }
                if (t.entries.empty()) continue;
                result = write_table(txn, t, orders[i]);
                if (result != MDB_SUCCESS && failed_table) *failed_table = t.dbi;
            }
            // The sorter stops and is joined here, before the tables go.
        }
        clear();
        if (sort_failure) std::rethrow_exception(sort_failure);
        return result;
    }

private:
    struct Entry {
        std::uint32_t key_id;
        std::uint32_t value_len;
        std::size_t value_offset;
        bool optional;
    };
    struct Table {
        MDB_dbi dbi;
        KeyIds keys;
        std::vector<Entry> entries;
        std::string values;
    };

    Table& table(MDB_dbi dbi) {
        for (Table& t : tables_)
            if (t.dbi == dbi) return t;
        tables_.push_back(Table{dbi, KeyIds{}, {}, {}});
        return tables_.back();
    }

    // A table's entries in write order: distinct keys by rank, and every
    // key's entries together, values in LMDB's order for a duplicate-sorted
    // table, in arrival order otherwise.
    struct Order {
        unsigned flags = 0;                // the table's, from LMDB
        std::vector<std::uint32_t> by_rank;  // key ids in byte order of the keys
        std::vector<std::size_t> end;        // end[r]: where the entries of rank r end in `entries`
        std::vector<const Entry*> entries;
    };

    // Touches only `t` and `o`: may run beside the writes of other tables.
    void prepare(const Table& t, Order& o) const {
        if (t.entries.empty()) return;
        // Distinct keys in byte order, which is LMDB's default key order.
        const std::size_t n_keys = t.keys.size();
        o.by_rank.resize(n_keys);
        for (std::uint32_t i = 0; i < n_keys; ++i) o.by_rank[i] = i;
        t.keys.sort_by_key(o.by_rank);
        std::vector<std::uint32_t> rank(n_keys);
        for (std::uint32_t r = 0; r < n_keys; ++r) rank[o.by_rank[r]] = r;

        // Counting sort by rank: stable, linear.
        o.end.assign(n_keys + 1, 0);
        for (const Entry& e : t.entries) ++o.end[rank[e.key_id] + 1];
        for (std::size_t r = 1; r < o.end.size(); ++r) o.end[r] += o.end[r - 1];
        o.entries.resize(t.entries.size());
        for (const Entry& e : t.entries) o.entries[o.end[rank[e.key_id]]++] = &e;
        // end[r] is now where the entries of rank r end.

        // Appended duplicates must come in LMDB's order and each once;
        // a pair put twice the ordinary way is stored once as well. In
        // a plain table a key's later values replace the earlier ones,
        // in arrival order, as ordinary puts do.
        if (!(o.flags & MDB_DUPSORT)) return;
        auto by_value = [&](const Entry* a, const Entry* b) { return value_of(t, a) < value_of(t, b); };
        for (std::size_t r = 0, begin = 0; r < n_keys; begin = o.end[r++]) {
            const auto first = o.entries.begin() + static_cast<std::ptrdiff_t>(begin);
            const auto last = o.entries.begin() + static_cast<std::ptrdiff_t>(o.end[r]);
            if (!std::is_sorted(first, last, by_value)) std::stable_sort(first, last, by_value);
        }
    }

    static std::string_view value_of(const Table& t, const Entry* e) {
        return std::string_view(t.values.data() + e->value_offset, e->value_len);
    }

    static int write_table(MDB_txn* txn, const Table& t, const Order& o) {
        MDB_cursor* cur = nullptr;
        if (int rc = mdb_cursor_open(txn, t.dbi, &cur); rc != MDB_SUCCESS) return rc;
        const bool dupsort = (o.flags & MDB_DUPSORT) != 0;
        const bool append = appendable(o.flags, cur, t.keys.key_of(o.by_rank.front()));
        int result = MDB_SUCCESS;
        for (std::size_t r = 0, begin = 0; r < o.by_rank.size() && result == MDB_SUCCESS; begin = o.end[r++]) {
            const auto first = o.entries.begin() + static_cast<std::ptrdiff_t>(begin);
            const auto last = o.entries.begin() + static_cast<std::ptrdiff_t>(o.end[r]);
            const std::string_view k = t.keys.key_of(o.by_rank[r]);
            MDB_val key{k.size(), const_cast<char*>(k.data())};
            const std::optional<unsigned> lead = append    ? std::optional<unsigned>(MDB_APPEND)
                                                 : dupsort ? dups_past_stored(cur, k, value_of(t, *first))
                                                           : std::nullopt;
            int previous = MDB_NOTFOUND;
            for (auto it = first; it != last; ++it) {
                const std::string_view v = value_of(t, *it);
                unsigned flags = 0;
                if (!dupsort) {
                    flags = append && it == first ? MDB_APPEND : 0;
                } else if (lead) {
                    if (it != first && previous == MDB_SUCCESS && v == value_of(t, *(it - 1))) continue;
                    flags = it == first ? *lead : MDB_APPENDDUP;
                }
                MDB_val val{v.size(), const_cast<char*>(v.data())};
                previous = mdb_cursor_put(cur, &key, &val, flags);
                if (previous != MDB_SUCCESS && !(*it)->optional) {
                    result = previous;
                    break;
                }
            }
        }
        mdb_cursor_close(cur);
        return result;
    }

    // Whether the held values of `key`, the smallest being `smallest`, can
    // go in as appended duplicates: the key is not stored yet (its first
    // value is then an ordinary put) or every stored value sorts before
    // them, as the sequence numbers of earlier claims do. Returns the flags
    // of the first put, or nothing for ordinary puts throughout.
    static std::optional<unsigned> dups_past_stored(MDB_cursor* cur, std::string_view key,
                                                    std::string_view smallest) {
        MDB_val k{key.size(), const_cast<char*>(key.data())}, v;
        int rc = mdb_cursor_get(cur, &k, &v, MDB_SET_KEY);
        if (rc == MDB_NOTFOUND) return 0u;
        if (rc == MDB_SUCCESS) rc = mdb_cursor_get(cur, &k, &v, MDB_LAST_DUP);
        if (rc != MDB_SUCCESS || std::string_view(static_cast<const char*>(v.mv_data), v.mv_size) >= smallest)
            return std::nullopt;
        return MDB_APPENDDUP;
    }

    // Whether every held key of the table sorts after the last one stored,
    // so that its entries can be appended: LMDB then fills each page before
    // starting the next instead of splitting pages in half, and looks no key
    // up. `smallest` is the first held key in key order. Only tables in
    // LMDB's default bytewise order qualify, plain or duplicate-sorted.
    static bool appendable(unsigned flags, MDB_cursor* cur, std::string_view smallest) {
        const unsigned order = flags & (MDB_DUPSORT | MDB_DUPFIXED | MDB_INTEGERDUP | MDB_REVERSEDUP |
                                        MDB_REVERSEKEY | MDB_INTEGERKEY);
        if (order != MDB_DUPSORT && order != 0) return false;
        MDB_val k, v;
        const int rc = mdb_cursor_get(cur, &k, &v, MDB_LAST);
        if (rc == MDB_NOTFOUND) return true;
        return rc == MDB_SUCCESS && std::string_view(static_cast<const char*>(k.mv_data), k.mv_size) < smallest;
    }

    void clear() {
        for (Table& t : tables_) {
            t.keys.clear();
            t.entries.clear();
            t.values.clear();
        }
        bytes_ = 0;
    }

    // Below this many held bytes the entries are sorted in line: a thread
    // would cost more than it saves.
    static constexpr std::size_t kMinBytesToSortAside = std::size_t{256} << 10;

    std::vector<Table> tables_;
    std::size_t bytes_ = 0;
};

}  // namespace veltor::lmdb
