// RAII transactions and cursors over the raw LMDB API, plus MDB_val helpers.
#pragma once

#include <lmdb.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "store/lmdb/failure.h"

namespace veltor::lmdb {

// The handle of a table that a database opened without write access does
// not have (one written by an older build): it reads as empty. LMDB numbers
// named tables from 2, so 0 never names one.
inline constexpr MDB_dbi kAbsentTable = 0;

inline MDB_val to_val(std::string_view s) { return MDB_val{s.size(), const_cast<char*>(s.data())}; }
inline std::string_view to_sv(const MDB_val& v) { return {static_cast<const char*>(v.mv_data), v.mv_size}; }

// "label: LMDB error text".
inline VeltorError lmdb_err(std::string_view label, int rc) {
    return VeltorError::labelled(label, mdb_strerror(rc)).with_failure(failure_of(rc), errno_of(rc));
}

// Read transactions of one environment that ended with mdb_txn_reset, kept
// for the next read to renew: a reset transaction holds no snapshot and pins
// no page, and renewing one skips the allocation of a transaction (about
// 2 KB with its table arrays) on every lookup. The environment's readers
// are bound to threads, not to transactions (it is opened without
// MDB_NOTLS), so a transaction reset on one thread may be renewed on
// another; each is used by one thread at a time. Everything kept here must
// be freed before the environment closes (drain).
class ReaderPool {
public:
    ReaderPool() = default;
    ReaderPool(const ReaderPool&) = delete;
    ReaderPool& operator=(const ReaderPool&) = delete;
    ~ReaderPool() { drain(); }

    // A reset transaction, or nullptr when none is kept.
    MDB_txn* take() {
        std::lock_guard lock(mu_);
        if (idle_.empty()) return nullptr;
        MDB_txn* t = idle_.back();
        idle_.pop_back();
        return t;
    }
    // Ends a live read transaction: reset and kept, or freed when enough
    // are kept already (as many as threads read at once, in practice).
    void give_back(MDB_txn* t) {
        mdb_txn_reset(t);
        {
            std::lock_guard lock(mu_);
            if (idle_.size() < kKept) {
                idle_.push_back(t);
                return;
            }
        }
        mdb_txn_abort(t);
    }
    void drain() {
        std::vector<MDB_txn*> idle;
        {
            std::lock_guard lock(mu_);
            idle.swap(idle_);
        }
        for (MDB_txn* t : idle) mdb_txn_abort(t);
    }

private:
    static constexpr std::size_t kKept = 16;
    std::mutex mu_;
    std::vector<MDB_txn*> idle_;
};

class Txn {
public:
    Txn() = default;
    Txn(const Txn&) = delete;
    Txn& operator=(const Txn&) = delete;
    Txn(Txn&& o) noexcept
        : txn_(std::exchange(o.txn_, nullptr)),
          pool_(o.pool_),
          failure_(o.failure_),
          undecodable_(o.undecodable_) {}
    Txn& operator=(Txn&& o) noexcept {
        if (this != &o) {
            abort();
            txn_ = std::exchange(o.txn_, nullptr);
            pool_ = o.pool_;
            failure_ = o.failure_;
            undecodable_ = o.undecodable_;
        }
        return *this;
    }
    ~Txn() { abort(); }

    // begin_label is the failure label ("begin_read", "begin_write", ...).
    static Result<Txn> begin(MDB_env* env, bool write, std::string_view begin_label,
                             MDB_txn* parent = nullptr) {
        MDB_txn* t = nullptr;
        int rc = mdb_txn_begin(env, parent, write ? 0 : MDB_RDONLY, &t);
        if (rc != MDB_SUCCESS) return fail(lmdb_err(begin_label, rc));
        Txn out;
        out.txn_ = t;
        return out;
    }
    // The same with the bare LMDB code on failure, for callers that report
    // it with more context (see located_error).
    static std::expected<Txn, int> try_begin(MDB_env* env, bool write, MDB_txn* parent = nullptr) {
        Txn out;
        int rc = mdb_txn_begin(env, parent, write ? 0 : MDB_RDONLY, &out.txn_);
        if (rc != MDB_SUCCESS) return std::unexpected(rc);
        return out;
    }
    // A read transaction renewed from `pool`, or begun afresh when the pool
    // keeps none or the renewal fails (then mdb_txn_begin reports whatever
    // keeps the environment from reading); it goes back to `pool` when it ends.
    static std::expected<Txn, int> try_begin_read(MDB_env* env, ReaderPool& pool) {
        Txn out;
        out.pool_ = &pool;
        if (MDB_txn* t = pool.take()) {
            if (mdb_txn_renew(t) == MDB_SUCCESS) {
                out.txn_ = t;
                return out;
            }
            mdb_txn_abort(t);
        }
        int rc = mdb_txn_begin(env, nullptr, MDB_RDONLY, &out.txn_);
        if (rc != MDB_SUCCESS) return std::unexpected(rc);
        return out;
    }
    // A read transaction for queries that answer "empty" when it cannot begin.
    static Txn read_or_null(MDB_env* env) {
        Txn out;
        if (mdb_txn_begin(env, nullptr, MDB_RDONLY, &out.txn_) != MDB_SUCCESS) out.txn_ = nullptr;
        return out;
    }

    // A failed commit is one of the database: it names the directory and
    // says what happened (see located_error).
    Status commit(std::string_view label = "commit") {
        const char* path = nullptr;
        if (txn_ && mdb_env_get_path(mdb_txn_env(txn_), &path) != MDB_SUCCESS) path = nullptr;
        if (int rc = commit_rc(); rc != MDB_SUCCESS)
            return fail(path ? located_error(label, path, rc) : lmdb_err(label, rc));
        return {};
    }
    // Commits; returns the LMDB code. A transaction that already met a
    // failure of its own is abandoned and reports that failure: LMDB would
    // refuse it anyway, with a code that no longer says why.
    int commit_rc() {
        MDB_txn* t = std::exchange(txn_, nullptr);
        if (failure_ != 0) {
            if (t) mdb_txn_abort(t);
            return failure_;
        }
        return mdb_txn_commit(t);
    }
    void abort() {
        if (!txn_) return;
        MDB_txn* t = std::exchange(txn_, nullptr);
        if (pool_)
            pool_->give_back(t);
        else
            mdb_txn_abort(t);
    }

    explicit operator bool() const { return txn_ != nullptr; }
    MDB_txn* get() const { return txn_; }

    // Returns MDB_SUCCESS, MDB_NOTFOUND or another LMDB code.
    int get(MDB_dbi dbi, std::string_view key, std::string_view& out) const {
        if (dbi == kAbsentTable) return MDB_NOTFOUND;
        MDB_val k = to_val(key), v;
        int rc = note(mdb_get(txn_, dbi, &k, &v));
        if (rc == MDB_SUCCESS) out = to_sv(v);
        return rc;
    }
    int put(MDB_dbi dbi, std::string_view key, std::string_view value, unsigned flags = 0) {
        MDB_val k = to_val(key), v = to_val(value);
        return note(mdb_put(txn_, dbi, &k, &v, flags));
    }
    int del(MDB_dbi dbi, std::string_view key) {
        MDB_val k = to_val(key);
        return note(mdb_del(txn_, dbi, &k, nullptr));
    }
    int del(MDB_dbi dbi, std::string_view key, std::string_view value) {
        MDB_val k = to_val(key), v = to_val(value);
        return note(mdb_del(txn_, dbi, &k, &v));
    }
    // mdb_stat; an absent table has no entries.
    int stat(MDB_dbi dbi, MDB_stat& out) const {
        if (dbi == kAbsentTable) {
            out = MDB_stat{};
            return MDB_SUCCESS;
        }
        return note(mdb_stat(txn_, dbi, &out));
    }

    // Failures of the transaction or the environment as a whole (see
    // is_env_failure) met by this transaction or its cursors: the first one
    // is kept, so that an operation whose reads skip what they cannot find
    // can still tell "not there" from "could not look". 0 when none.
    int failure() const { return failure_; }
    int note(int rc) const {
        if (failure_ == 0 && is_env_failure(rc)) failure_ = rc;
        return rc;
    }
    // Records a failure LMDB does not see as one: an answer that means the
    // database is not what this store expects (see put_claim_op).
    void fail_with(int rc) const {
        if (failure_ == 0) failure_ = rc;
    }
    // Stored entries skipped because their bytes did not decode.
    void note_undecodable() const { ++undecodable_; }
    std::uint64_t undecodable() const { return undecodable_; }

private:
    MDB_txn* txn_ = nullptr;
    ReaderPool* pool_ = nullptr;  // read transactions only
    mutable int failure_ = 0;
    mutable std::uint64_t undecodable_ = 0;
};

class Cursor {
public:
    Cursor() = default;
    Cursor(const Cursor&) = delete;
    Cursor& operator=(const Cursor&) = delete;
    Cursor(Cursor&& o) noexcept : cur_(std::exchange(o.cur_, nullptr)), txn_(o.txn_) {}
    ~Cursor() {
        if (cur_) mdb_cursor_close(cur_);
    }
    // Failures are also noted in `txn`, which must stay where it is while
    // the cursor lives. On an absent table the cursor finds nothing.
    static Result<Cursor> open(const Txn& txn, MDB_dbi dbi, std::string_view label) {
        Cursor c;
        c.txn_ = &txn;
        if (dbi == kAbsentTable) return c;
        int rc = txn.note(mdb_cursor_open(txn.get(), dbi, &c.cur_));
        if (rc != MDB_SUCCESS) return fail(lmdb_err(label, rc));
        return c;
    }
    // Returns MDB_SUCCESS, MDB_NOTFOUND or another LMDB code; key/value updated on success.
    int get(MDB_cursor_op op, std::string_view& key, std::string_view& value) {
        if (!cur_) return MDB_NOTFOUND;
        MDB_val k = to_val(key), v = to_val(value);
        int rc = mdb_cursor_get(cur_, &k, &v, op);
        if (txn_) txn_->note(rc);
        if (rc == MDB_SUCCESS) { key = to_sv(k); value = to_sv(v); }
        return rc;
    }
    // Number of duplicates at the cursor's key (mdb_cursor_count).
    int count(std::size_t& n) {
        if (!cur_) return MDB_NOTFOUND;
        int rc = mdb_cursor_count(cur_, &n);
        if (txn_) txn_->note(rc);
        return rc;
    }
    MDB_cursor* get() const { return cur_; }

private:
    MDB_cursor* cur_ = nullptr;
    const Txn* txn_ = nullptr;
};

}  // namespace veltor::lmdb
