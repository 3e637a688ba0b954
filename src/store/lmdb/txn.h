// RAII transactions and cursors over the raw LMDB API, plus MDB_val helpers.
#pragma once

#include <lmdb.h>

#include <string>
#include <string_view>
#include <utility>

#include "core/error.h"

namespace veltor::lmdb {

inline MDB_val to_val(std::string_view s) { return MDB_val{s.size(), const_cast<char*>(s.data())}; }
inline std::string_view to_sv(const MDB_val& v) { return {static_cast<const char*>(v.mv_data), v.mv_size}; }

// "label: LMDB error text".
inline VeltorError lmdb_err(std::string_view label, int rc) {
    return VeltorError::labelled(label, mdb_strerror(rc));
}

class Txn {
public:
    Txn() = default;
    Txn(const Txn&) = delete;
    Txn& operator=(const Txn&) = delete;
    Txn(Txn&& o) noexcept : txn_(std::exchange(o.txn_, nullptr)) {}
    Txn& operator=(Txn&& o) noexcept {
        if (this != &o) { abort(); txn_ = std::exchange(o.txn_, nullptr); }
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
    // A read transaction for queries that answer "empty" when it cannot begin.
    static Txn read_or_null(MDB_env* env) {
        Txn out;
        if (mdb_txn_begin(env, nullptr, MDB_RDONLY, &out.txn_) != MDB_SUCCESS) out.txn_ = nullptr;
        return out;
    }

    Status commit(std::string_view label = "commit") {
        MDB_txn* t = std::exchange(txn_, nullptr);
        int rc = mdb_txn_commit(t);
        if (rc != MDB_SUCCESS) return fail(lmdb_err(label, rc));
        return {};
    }
    void abort() {
        if (txn_) mdb_txn_abort(std::exchange(txn_, nullptr));
    }

    explicit operator bool() const { return txn_ != nullptr; }
    MDB_txn* get() const { return txn_; }

    // Returns MDB_SUCCESS, MDB_NOTFOUND or another LMDB code.
    int get(MDB_dbi dbi, std::string_view key, std::string_view& out) const {
        MDB_val k = to_val(key), v;
        int rc = mdb_get(txn_, dbi, &k, &v);
        if (rc == MDB_SUCCESS) out = to_sv(v);
        return rc;
    }
    int put(MDB_dbi dbi, std::string_view key, std::string_view value, unsigned flags = 0) {
        MDB_val k = to_val(key), v = to_val(value);
        return mdb_put(txn_, dbi, &k, &v, flags);
    }
    int del(MDB_dbi dbi, std::string_view key) {
        MDB_val k = to_val(key);
        return mdb_del(txn_, dbi, &k, nullptr);
    }
    int del(MDB_dbi dbi, std::string_view key, std::string_view value) {
        MDB_val k = to_val(key), v = to_val(value);
        return mdb_del(txn_, dbi, &k, &v);
    }

private:
    MDB_txn* txn_ = nullptr;
};

class Cursor {
public:
    Cursor() = default;
    Cursor(const Cursor&) = delete;
    Cursor& operator=(const Cursor&) = delete;
    Cursor(Cursor&& o) noexcept : cur_(std::exchange(o.cur_, nullptr)) {}
    ~Cursor() {
        if (cur_) mdb_cursor_close(cur_);
    }
    static Result<Cursor> open(const Txn& txn, MDB_dbi dbi, std::string_view label) {
        Cursor c;
        int rc = mdb_cursor_open(txn.get(), dbi, &c.cur_);
        if (rc != MDB_SUCCESS) return fail(lmdb_err(label, rc));
        return c;
    }
    // Returns MDB_SUCCESS, MDB_NOTFOUND or another LMDB code; key/value updated on success.
    int get(MDB_cursor_op op, std::string_view& key, std::string_view& value) {
        MDB_val k = to_val(key), v = to_val(value);
        int rc = mdb_cursor_get(cur_, &k, &v, op);
        if (rc == MDB_SUCCESS) { key = to_sv(k); value = to_sv(v); }
        return rc;
    }
    MDB_cursor* get() const { return cur_; }

private:
    MDB_cursor* cur_ = nullptr;
};

}  // namespace veltor::lmdb
