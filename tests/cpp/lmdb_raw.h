// Helpers for tests that check the persistent backend's bytes on disk: a
// temp directory, and direct access to the tables through the LMDB C API.
// Open a RawEnv only while no store of this process has the directory open
// (one environment per file and process).
#pragma once

#include <gtest/gtest.h>
#include <lmdb.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/types.h"

namespace veltor::lmdb::rawtest {

// Owns one directory under /tmp, named by pid and a counter shared by the whole process. The
// constructor clears it and the destructor removes it. Copying is deleted so that only one owner
// removes it.
class TempDir {
public:
    TempDir() {
        static std::atomic<int> counter{0};
        path_ = std::filesystem::path("/tmp") /
                ("veltor_env_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
        std::filesystem::remove_all(path_);
    }
    ~TempDir() { std::filesystem::remove_all(path_); }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string str() const { return path_.string(); }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

using Entries = std::vector<std::pair<std::string, std::string>>;

// Opens the directory as a bare LMDB environment, without going through the backend. Each read
// method runs in its own read-only transaction, which it aborts when done. Each write runs in its
// own write transaction, which is committed.
class RawEnv {
public:
    explicit RawEnv(const std::string& dir) {
        mdb_env_create(&env_);
        // Named tables need this limit set before mdb_env_open. 32 leaves room above the 24 tables
        // the bulk-load test compares.
        mdb_env_set_maxdbs(env_, 32);
        // Flags 0 expect an existing directory. Mode 0600 applies to files LMDB creates. A failure
        // is only recorded, and construction goes on.
        int rc = mdb_env_open(env_, dir.c_str(), 0, 0600);
        EXPECT_EQ(rc, MDB_SUCCESS) << mdb_strerror(rc);
    }
    ~RawEnv() { mdb_env_close(env_); }
    RawEnv(const RawEnv&) = delete;
    RawEnv& operator=(const RawEnv&) = delete;

    // Every key/value pair of a table (every duplicate too), in stored order.
    Entries all(const std::string& table) {
        Entries out;
        MDB_txn* txn = nullptr;
        mdb_txn_begin(env_, nullptr, MDB_RDONLY, &txn);
        MDB_dbi dbi;
        // Flags 0 never create a table, so a table that does not exist yields an empty list.
        if (mdb_dbi_open(txn, table.c_str(), 0, &dbi) == MDB_SUCCESS) {
            MDB_cursor* cur;
            mdb_cursor_open(txn, dbi, &cur);
            MDB_val k, v;
            // MDB_NEXT also steps through duplicate values. A table with duplicates therefore
            // yields one pair per stored value, in key order and then value order.
            for (int rc = mdb_cursor_get(cur, &k, &v, MDB_FIRST); rc == MDB_SUCCESS;
                 rc = mdb_cursor_get(cur, &k, &v, MDB_NEXT))
                out.emplace_back(std::string(static_cast<char*>(k.mv_data), k.mv_size),
                                 std::string(static_cast<char*>(v.mv_data), v.mv_size));
            mdb_cursor_close(cur);
        }
        mdb_txn_abort(txn);
        return out;
    }

    // A linear scan over the whole table. On a table with duplicates it returns the first stored
    // value of the key.
    std::optional<std::string> get(const std::string& table, const std::string& key) {
        for (auto& [k, v] : all(table))
            if (k == key) return v;
        return std::nullopt;
    }

    // Names of the named tables (keys of the main table).
    std::vector<std::string> table_names() {
        std::vector<std::string> out;
        MDB_txn* txn = nullptr;
        mdb_txn_begin(env_, nullptr, MDB_RDONLY, &txn);
        MDB_dbi main;
        // A null name opens the unnamed main table, whose keys are the names of the named tables.
        mdb_dbi_open(txn, nullptr, 0, &main);
        MDB_cursor* cur;
        mdb_cursor_open(txn, main, &cur);
        MDB_val k, v;
        for (int rc = mdb_cursor_get(cur, &k, &v, MDB_FIRST); rc == MDB_SUCCESS;
             rc = mdb_cursor_get(cur, &k, &v, MDB_NEXT))
            out.emplace_back(static_cast<char*>(k.mv_data), k.mv_size);
        mdb_cursor_close(cur);
        mdb_txn_abort(txn);
        return out;
    }

    // One committed write transaction per call. Flags 0 overwrite an existing key in a plain
    // table.
    void put(const std::string& table, const std::string& key, const std::string& value) {
        edit(table, [&](MDB_txn* txn, MDB_dbi dbi) {
            MDB_val k{key.size(), const_cast<char*>(key.data())}, v{value.size(), const_cast<char*>(value.data())};
            EXPECT_EQ(mdb_put(txn, dbi, &k, &v, 0), MDB_SUCCESS);
        });
    }
    void del(const std::string& table, const std::string& key) {
        edit(table, [&](MDB_txn* txn, MDB_dbi dbi) {
            MDB_val k{key.size(), const_cast<char*>(key.data())};
            // Null data deletes the key together with all its duplicates. The result is not
            // checked, so deleting an absent key passes silently.
            mdb_del(txn, dbi, &k, nullptr);
        });
    }

    // All 24 tables, for comparing two databases entry by entry.
    std::map<std::string, Entries> dump() {
        std::map<std::string, Entries> out;
        // Each table is read in its own transaction, so the result is not one snapshot of the
        // whole database. Tests call this after the store is closed.
        for (const auto& name : table_names()) out[name] = all(name);
        return out;
    }

private:
    // Opening with flags 0 needs the table to exist already. A failing ASSERT returns from the
    // function before the commit.
    template <class F>
    void edit(const std::string& table, F f) {
        MDB_txn* txn = nullptr;
        ASSERT_EQ(mdb_txn_begin(env_, nullptr, 0, &txn), MDB_SUCCESS);
        MDB_dbi dbi;
        ASSERT_EQ(mdb_dbi_open(txn, table.c_str(), 0, &dbi), MDB_SUCCESS);
        f(txn, dbi);
        ASSERT_EQ(mdb_txn_commit(txn), MDB_SUCCESS);
    }

    MDB_env* env_ = nullptr;
};

// Each value is cut to its low 8 bits by the char cast. For example, {0x01, 0xff} gives the two
// bytes 01 ff.
inline std::string bytes(std::initializer_list<unsigned> b) {
    std::string s;
    for (unsigned x : b) s.push_back(static_cast<char>(x));
    return s;
}

// Big-endian, so LMDB's default bytewise key order matches numeric order. For example, 258 gives
// six zero bytes, then 01 02.
inline std::string seq_bytes(std::uint64_t n) {
    std::string s(8, '\0');
    for (int i = 7; i >= 0; --i, n >>= 8) s[i] = static_cast<char>(n & 0xFF);
    return s;
}

// Types are fixed to gene and protein, the source to src-1, and the namespace is left empty. Only
// the id, the three ends and the confidence vary.
inline Claim claim(const std::string& id, const std::string& subject, const std::string& predicate,
                   const std::string& object, double confidence = 0.5) {
    Claim c;
    c.claim_id = id;
    c.content_id = "content-" + id;
    c.subject = {subject, "gene", "", {}};
    c.predicate = {predicate, "relation"};
    c.object = {object, "protein", "", {}};
    c.confidence = confidence;
    c.provenance.source_type = "paper";
    c.provenance.source_id = "src-1";
    return c;
}

}  // namespace veltor::lmdb::rawtest
