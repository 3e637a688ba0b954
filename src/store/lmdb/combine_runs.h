// The machinery of the combine (combine.h): one write transaction after
// another on the target, appending; the sources' snapshots with the
// renumbering of their claims; a k-way walk of one table of every source in
// key order; and pairs gathered in memory, written sorted.
#pragma once

#include <lmdb.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "store/lmdb/combine.h"
#include "store/lmdb/schema.h"
#include "store/lmdb/txn.h"

namespace veltor::lmdb::combining {

// A write transaction is committed once this much has been put into it:
// LMDB keeps a transaction's dirty pages in memory and spills them to the
// file, slowly, past half a gigabyte.
inline constexpr std::size_t kTxnBytes = std::size_t{192} << 20;

// One write transaction at a time on the target, with one cursor per table
// (LMDB frees a write transaction's cursors when it ends).
class Writer {
public:
    explicit Writer(MDB_env* env) : env_(env) {}

    Status begin() {
        auto txn = Txn::begin(env_, true, "begin_write");
        if (!txn) return fail(txn.error());
        txn_ = std::move(*txn);
        cursors_.clear();
        bytes_ = 0;
        return {};
    }

    // A new key goes in with MDB_APPEND, a further value of the same key of
    // a duplicate-sorted table with MDB_APPENDDUP.
    Status append(MDB_dbi dbi, std::string_view key, std::string_view value, bool more_of_key, const char* label) {
        MDB_cursor* cur = cursor(dbi);
        if (!cur) return fail(lmdb_err(label, open_rc_));
        MDB_val k = to_val(key), v = to_val(value);
        if (int rc = mdb_cursor_put(cur, &k, &v, more_of_key ? MDB_APPENDDUP : MDB_APPEND); rc != MDB_SUCCESS)
            return fail(lmdb_err(label, rc));
        bytes_ += key.size() + value.size() + 16;
        return {};
    }

    Status put(MDB_dbi dbi, std::string_view key, std::string_view value, const char* label) {
        if (int rc = txn_.put(dbi, key, value); rc != MDB_SUCCESS) return fail(lmdb_err(label, rc));
        return {};
    }

    // Called between keys: commits when the transaction has grown large.
    Status maybe_commit() {
        if (bytes_ < kTxnBytes) return {};
        if (auto s = txn_.commit("commit combine"); !s) return s;
        return begin();
    }

    Status commit() { return txn_.commit("commit combine"); }

private:
    MDB_cursor* cursor(MDB_dbi dbi) {
        for (auto& [d, c] : cursors_)
            if (d == dbi) return c;
        MDB_cursor* c = nullptr;
        open_rc_ = mdb_cursor_open(txn_.get(), dbi, &c);
        if (open_rc_ != MDB_SUCCESS) return nullptr;
        cursors_.emplace_back(dbi, c);
        return c;
    }

    MDB_env* env_;
    Txn txn_;
    std::vector<std::pair<MDB_dbi, MDB_cursor*>> cursors_;
    std::size_t bytes_ = 0;
    int open_rc_ = MDB_SUCCESS;
};

// A source's claims that are kept, by their old sequence numbers (ascending),
// and the first new number they get: the i-th kept claim gets base + i.
struct SeqMap {
    std::vector<std::uint64_t> kept;
    std::uint64_t base = 0;
    bool contiguous = true;

    std::optional<std::uint64_t> operator()(std::uint64_t old) const {
        if (kept.empty() || old < kept.front() || old > kept.back()) return std::nullopt;
        if (contiguous) return base + (old - kept.front());
        auto it = std::lower_bound(kept.begin(), kept.end(), old);
        if (it == kept.end() || *it != old) return std::nullopt;
        return base + static_cast<std::uint64_t>(it - kept.begin());
    }
};

struct Source {
    const CombineSource* src;
    Txn txn;  // one snapshot for the whole combine
    std::vector<std::uint64_t> dropped;  // old numbers of claims an earlier one shadows
    SeqMap map;
    // Every claim number from 0 on is a kept claim: none left out, purged or
    // unreadable, so the source's own indexes hold exactly what its kept
    // claims made.
    bool exact = true;
};

// One source's cursor over a table, at the key it has reached.
struct Run {
    std::size_t src;
    MDB_cursor* cur = nullptr;
    std::string_view key;
    bool done = false;
};

inline std::string_view view_of(const MDB_val& v) { return to_sv(v); }

inline int step(Run& r, MDB_cursor_op op) {
    MDB_val k, v;
    int rc = mdb_cursor_get(r.cur, &k, &v, op);
    if (rc == MDB_SUCCESS) r.key = view_of(k);
    if (rc == MDB_NOTFOUND) r.done = true;
    return rc == MDB_NOTFOUND ? MDB_SUCCESS : rc;
}

// Walks a table of every source in key order. For each key, `on_key(key,
// holders)` is given the runs holding it in source order; `values(run, fn)`
// calls fn for each of a run's values of the current key, in stored order.
class KeyMerge {
public:
    KeyMerge(std::vector<Source>& sources, MDB_dbi Tables::*table, bool dup) : dup_(dup) {
        for (std::size_t i = 0; i < sources.size(); ++i) {
            Run r{i, nullptr, {}, false};
            // A table an older build did not make holds nothing.
            if (sources[i].src->dbs.*table == kAbsentTable) continue;
            rc_ = mdb_cursor_open(sources[i].txn.get(), sources[i].src->dbs.*table, &r.cur);
            if (rc_ != MDB_SUCCESS) return;
            runs_.push_back(r);
        }
    }
    ~KeyMerge() {
        for (Run& r : runs_)
            if (r.cur) mdb_cursor_close(r.cur);
    }
    KeyMerge(const KeyMerge&) = delete;
    KeyMerge& operator=(const KeyMerge&) = delete;

    template <class OnKey>
    Status run(const char* label, OnKey&& on_key) {
        if (rc_ != MDB_SUCCESS) return fail(lmdb_err(label, rc_));
        std::vector<std::size_t> heap;
        for (std::size_t i = 0; i < runs_.size(); ++i) {
            if (int rc = step(runs_[i], MDB_FIRST); rc != MDB_SUCCESS) return fail(lmdb_err(label, rc));
            if (!runs_[i].done) heap.push_back(i);
        }
        // A min-heap on (key, source).
        auto after = [&](std::size_t a, std::size_t b) {
            const int c = runs_[a].key.compare(runs_[b].key);
            return c != 0 ? c > 0 : a > b;
        };
        std::make_heap(heap.begin(), heap.end(), after);
        std::vector<Run*> holders;
        while (!heap.empty()) {
            holders.clear();
            std::pop_heap(heap.begin(), heap.end(), after);
            holders.push_back(&runs_[heap.back()]);
            heap.pop_back();
            const std::string_view key = holders.front()->key;
            while (!heap.empty() && runs_[heap.front()].key == key) {
                std::pop_heap(heap.begin(), heap.end(), after);
                holders.push_back(&runs_[heap.back()]);
                heap.pop_back();
            }
            if (auto s = on_key(key, std::span<Run* const>(holders)); !s) return s;
            for (Run* r : holders) {
                if (int rc = step(*r, dup_ ? MDB_NEXT_NODUP : MDB_NEXT); rc != MDB_SUCCESS)
                    return fail(lmdb_err(label, rc));
                if (!r->done) {
                    heap.push_back(static_cast<std::size_t>(r - runs_.data()));
                    std::push_heap(heap.begin(), heap.end(), after);
                }
            }
        }
        return {};
    }

    // The run's values of its current key; leaves the cursor on the key.
    template <class Fn>
    Status values(Run& r, const char* label, Fn&& fn) {
        MDB_val k, v;
        int rc = mdb_cursor_get(r.cur, &k, &v, dup_ ? MDB_FIRST_DUP : MDB_GET_CURRENT);
        while (rc == MDB_SUCCESS) {
            if (auto s = fn(view_of(v)); !s) return s;
            if (!dup_) return {};
            rc = mdb_cursor_get(r.cur, &k, &v, MDB_NEXT_DUP);
        }
        if (rc != MDB_NOTFOUND) return fail(lmdb_err(label, rc));
        return {};
    }

private:
    bool dup_;
    int rc_ = MDB_SUCCESS;
    std::vector<Run> runs_;
};

// (key, value) pairs gathered in memory, written in order, each once.
class Pairs {
public:
    void add(std::string_view key, std::string_view value) {
        items_.push_back({bytes_.size(), static_cast<std::uint32_t>(key.size()), static_cast<std::uint32_t>(value.size())});
        bytes_.append(key).append(value);
    }

    Status write(Writer& w, MDB_dbi dbi, const char* label) {
        auto key = [&](const Item& i) { return std::string_view(bytes_.data() + i.at, i.key_len); };
        auto value = [&](const Item& i) { return std::string_view(bytes_.data() + i.at + i.key_len, i.value_len); };
        std::sort(items_.begin(), items_.end(), [&](const Item& a, const Item& b) {
            const int c = key(a).compare(key(b));
            return c != 0 ? c < 0 : value(a) < value(b);
        });
        const Item* prev = nullptr;
        for (const Item& i : items_) {
            const bool same_key = prev && key(*prev) == key(i);
            if (same_key && value(*prev) == value(i)) continue;
            if (!same_key)
                if (auto s = w.maybe_commit(); !s) return s;
            if (auto s = w.append(dbi, key(i), value(i), same_key, label); !s) return s;
            prev = &i;
        }
        return {};
    }

private:
    struct Item {
        std::size_t at;
        std::uint32_t key_len, value_len;
    };
    std::string bytes_;
    std::vector<Item> items_;
};

}  // namespace veltor::lmdb::combining
