// Counter increments of a chunk of claims, summed in memory per key and
// written once at the end. A chunk meets each counter key many times, and a
// get-then-put per increment would descend each tree twice at random.
//
// Stored values are read only when the cache is written out, in key order
// through one cursor per table, which then puts the new value where it has
// just read the old one: both mostly stay on the leaf the cursor holds. Until
// then a key's increments wait; a confidence counter keeps its confidences in
// arrival order, since its sum is made by adding them one by one to the
// stored sum and must come out bit for bit as that. A table found empty when
// the cache first meets it (a fresh load) has nothing to read, and its
// counters are summed at once and appended.
#pragma once

#include <lmdb.h>

#include <cstdint>
#include <deque>
#include <expected>
#include <span>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "store/lmdb/claim_plan.h"
#include "store/lmdb/key_ids.h"
#include "store/lmdb/keys.h"
#include "store/lmdb/txn.h"

namespace veltor::lmdb {

class CounterCache {
    struct Table;

public:
    // What flush() returns when a stored count is too short to read: the
    // direct increment would fail the claims that meet it, which only the
    // claim-by-claim path can single out. Not a failure of the storage.
    static constexpr int kUnreadableCount = MDB_BAD_VALSIZE;

    // One key's counter in one table, as a claim's increment names it.
    struct Slot {
        Table* table;
        std::uint32_t id;
    };

    // The counter under the op's key, taken on at first use. Fails the way
    // the direct get-then-put increment would for a key it refuses.
    Result<Slot> load(const Txn& txn, const ClaimOp& op, std::size_t max_key) {
        const bool conf = op.kind == ClaimOp::Kind::Conf;
        const char* get_label = conf ? "get conf counter" : "get counter";
        if (op.key.empty()) return fail(lmdb_err(get_label, MDB_BAD_VALSIZE));
        // An over-long key reads as absent; it is the put that refuses it.
        if (op.key.size() > max_key) return fail(lmdb_err(conf ? "put conf counter" : "put counter", MDB_BAD_VALSIZE));

        auto table = table_of(txn, op.dbi, conf ? CounterKind::Confidence : CounterKind::Count);
        if (!table) return fail(lmdb_err(get_label, table.error()));
        Table& t = **table;
        const std::size_t h = KeyIds::hash(op.key);
        if (const std::uint32_t id = t.keys.find(op.key, h); id != KeyIds::kNone) return Slot{&t, id};
        ++size_;
        const std::uint32_t id = t.keys.add(op.key, h);
        // Every put to a table found empty went through this cache, so a
        // key the cache lacks is not stored either.
        t.counters.push_back(Counter{.known = t.started_empty});
        return Slot{&t, id};
    }

    // One increment, with exactly the arithmetic of the direct one.
    static void bump(Slot slot, double confidence) {
        Table& t = *slot.table;
        Counter& c = t.counters[slot.id];
        c.dirty = true;
        if (c.known) {
            add(c, t.kind, confidence);
            return;
        }
        ++c.waiting;
        if (t.kind == CounterKind::Confidence) t.waiting.push_back({slot.id, confidence});
    }

    std::size_t size() const { return size_; }

    // Writes every changed counter and empties the cache. Returns an LMDB
    // code, or kUnreadableCount.
    int flush(Txn& txn) {
        for (Table& t : tables_)
            if (int rc = write_table(txn, t); rc != MDB_SUCCESS) return rc;
        tables_.clear();
        size_ = 0;
        return MDB_SUCCESS;
    }

private:
    struct Counter {
        bool known = false;    // the stored value is read (or known absent)
        bool present = false;  // a usable stored (or already incremented) value exists
        bool dirty = false;
        std::uint32_t waiting = 0;  // increments made before the stored value was read
        std::uint64_t count = 0;
        double sum = 0.0;
    };
    struct Waiting {
        std::uint32_t id;
        double confidence;
    };
    // Keys numbered in arrival order; a counter's id indexes `counters`.
    struct Table {
        MDB_dbi dbi;
        CounterKind kind;
        bool started_empty;  // no entry when the cache took the table on
        KeyIds keys;
        std::vector<Counter> counters;
        std::vector<Waiting> waiting;  // confidences of unread counters, in arrival order
    };

    static void add(Counter& c, CounterKind kind, double confidence) {
        if (!c.present) {
            c.present = true;
            c.count = 1;
            c.sum = kind == CounterKind::Confidence ? confidence : 0.0;
        } else {
            c.count += 1;
            if (kind == CounterKind::Confidence) c.sum += confidence;
        }
    }

    // Six counter tables: a scan beats hashing the table handle for every op.
    std::expected<Table*, int> table_of(const Txn& txn, MDB_dbi dbi, CounterKind kind) {
        for (Table& t : tables_)
            if (t.dbi == dbi) return &t;
        MDB_stat st;
        if (int rc = mdb_stat(txn.get(), dbi, &st); rc != MDB_SUCCESS) return std::unexpected(rc);
        return &tables_.emplace_back(Table{dbi, kind, st.ms_entries == 0, {}, {}, {}});
    }

    // Reads the stored value of `c` at `key` through `cur` and applies the
    // increments that waited for it (`confidences` of a confidence counter).
    static int settle(MDB_cursor* cur, const Table& t, Counter& c, std::string_view key,
                      std::span<const double> confidences) {
        MDB_val k{key.size(), const_cast<char*>(key.data())}, v;
        int rc = mdb_cursor_get(cur, &k, &v, MDB_SET_RANGE);
        if (rc == MDB_SUCCESS && std::string_view(static_cast<const char*>(k.mv_data), k.mv_size) == key) {
            auto value = read_counter(t.kind, {static_cast<const char*>(v.mv_data), v.mv_size});
            // A short count fails its claims; a short confidence counter starts afresh.
            if (!value && t.kind == CounterKind::Count) return kUnreadableCount;
            if (value) {
                c.present = true;
                c.count = value->count;
                c.sum = value->sum;
            }
        } else if (rc != MDB_SUCCESS && rc != MDB_NOTFOUND) {
            return rc;
        }
        c.known = true;
        if (t.kind == CounterKind::Confidence) {
            for (double confidence : confidences) add(c, t.kind, confidence);
        } else if (c.present) {
            c.count += c.waiting;
        } else {
            c.present = true;
            c.count = c.waiting;
        }
        c.waiting = 0;
        return MDB_SUCCESS;
    }

    // Keys go out in order so that consecutive puts land on the same pages;
    // into a table that was empty they are appends, which pack the pages.
    static int write_table(Txn& txn, Table& t) {
        std::vector<std::uint32_t> order;
        order.reserve(t.counters.size());
        for (std::uint32_t id = 0; id < t.counters.size(); ++id)
            if (t.counters[id].dirty) order.push_back(id);
        if (order.empty()) return MDB_SUCCESS;
        t.keys.sort_by_key(order);

        // The waiting confidences grouped by counter, arrival order kept.
        std::vector<std::uint32_t> start;
        std::vector<double> confidences;
        if (!t.waiting.empty()) {
            start.assign(t.counters.size() + 1, 0);
            for (const Waiting& w : t.waiting) ++start[w.id + 1];
            for (std::size_t i = 1; i < start.size(); ++i) start[i] += start[i - 1];
            confidences.resize(t.waiting.size());
            std::vector<std::uint32_t> next(start.begin(), start.end() - 1);
            for (const Waiting& w : t.waiting) confidences[next[w.id]++] = w.confidence;
        }

        MDB_cursor* cur = nullptr;
        if (int rc = txn.note(mdb_cursor_open(txn.get(), t.dbi, &cur)); rc != MDB_SUCCESS) return rc;
        const unsigned flags = t.started_empty ? MDB_APPEND : 0;
        int result = MDB_SUCCESS;
        for (std::uint32_t id : order) {
            Counter& c = t.counters[id];
            const std::string_view key = t.keys.key_of(id);
            if (!c.known) {
                std::span<const double> mine;
                if (!start.empty()) mine = {confidences.data() + start[id], start[id + 1] - start[id]};
                if (result = txn.note(settle(cur, t, c, key, mine)); result != MDB_SUCCESS) break;
            }
            char buf[16];
            const std::size_t width = put_counter(buf, t.kind, {c.count, c.sum});
            MDB_val k{key.size(), const_cast<char*>(key.data())}, v{width, buf};
            if (result = txn.note(mdb_cursor_put(cur, &k, &v, flags)); result != MDB_SUCCESS) break;
        }
        mdb_cursor_close(cur);
        return result;
    }

    std::deque<Table> tables_;  // stays put as it grows: slots point into it
    std::size_t size_ = 0;
};

}  // namespace veltor::lmdb
