#include "store/lmdb/packed_copy_check.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace veltor::lmdb {
namespace {

bool same_bytes(const MDB_val& a, const MDB_val& b) {
    return a.mv_size == b.mv_size && (a.mv_size == 0 || std::memcmp(a.mv_data, b.mv_data, a.mv_size) == 0);
}

// Closes whatever it was given on every path out.
struct Handles {
    MDB_env* env = nullptr;
    MDB_txn* txn = nullptr;
    MDB_cursor* source = nullptr;
    MDB_cursor* copy = nullptr;
    ~Handles() {
        if (source) mdb_cursor_close(source);
        if (copy) mdb_cursor_close(copy);
        if (txn) mdb_txn_abort(txn);
        if (env) mdb_env_close(env);
    }
    void close_cursors() {
        mdb_cursor_close(source);
        mdb_cursor_close(copy);
        source = copy = nullptr;
    }
};

// Walks both tables in step: every entry, duplicates included, must be the
// same, and both must end together. In the main table, the values that
// record a named table are left out: their page numbers and counts are the
// copy's own.
int same_entries(MDB_txn* read, MDB_dbi from, MDB_txn* copy, MDB_dbi to, Handles& h, bool main_table) {
    int rc = mdb_cursor_open(read, from, &h.source);
    if (rc == MDB_SUCCESS) rc = mdb_cursor_open(copy, to, &h.copy);
    if (rc != MDB_SUCCESS) return rc;
    MDB_val k1{}, v1{}, k2{}, v2{};
    for (MDB_cursor_op op = MDB_FIRST;; op = MDB_NEXT) {
        const int a = mdb_cursor_get(h.source, &k1, &v1, op);
        const int b = mdb_cursor_get(h.copy, &k2, &v2, op);
        if (a == MDB_NOTFOUND && b == MDB_NOTFOUND) break;
        if (a != MDB_SUCCESS) return a == MDB_NOTFOUND ? MDB_CORRUPTED : a;
        if (b != MDB_SUCCESS) return b == MDB_NOTFOUND ? MDB_CORRUPTED : b;
        if (!same_bytes(k1, k2)) return MDB_CORRUPTED;
        if (main_table) {
            MDB_dbi named = 0;
            const std::string name(static_cast<const char*>(k1.mv_data), k1.mv_size);
            // A named table's record: its contents are compared on their own.
            if (name.find('\0') == std::string::npos && mdb_dbi_open(read, name.c_str(), 0, &named) == MDB_SUCCESS)
                continue;
        }
        if (!same_bytes(v1, v2)) return MDB_CORRUPTED;
    }
    h.close_cursors();
    MDB_stat s1{}, s2{};
    unsigned f1 = 0, f2 = 0;
    rc = mdb_stat(read, from, &s1);
    if (rc == MDB_SUCCESS) rc = mdb_stat(copy, to, &s2);
    if (rc == MDB_SUCCESS) rc = mdb_dbi_flags(read, from, &f1);
    if (rc == MDB_SUCCESS) rc = mdb_dbi_flags(copy, to, &f2);
    if (rc != MDB_SUCCESS) return rc;
    return s1.ms_entries == s2.ms_entries && f1 == f2 ? MDB_SUCCESS : MDB_CORRUPTED;
}

}  // namespace

int check_packed_copy(MDB_txn* read, const std::string& dir, const EnvOptions& options) {
    MDB_envinfo info{};
    Handles h;
    int rc = mdb_env_info(mdb_txn_env(read), &info);
    if (rc == MDB_SUCCESS) rc = mdb_env_create(&h.env);
    if (rc == MDB_SUCCESS) rc = mdb_env_set_maxdbs(h.env, options.max_dbs);
    if (rc == MDB_SUCCESS) rc = mdb_env_set_mapsize(h.env, std::max(options.map_size, info.me_mapsize));
    if (rc == MDB_SUCCESS) rc = mdb_env_open(h.env, dir.c_str(), MDB_RDONLY | MDB_NOLOCK, options.mode);
    if (rc == MDB_SUCCESS) rc = mdb_txn_begin(h.env, nullptr, MDB_RDONLY, &h.txn);
    MDB_dbi main_from = 0, main_to = 0;
    if (rc == MDB_SUCCESS) rc = mdb_dbi_open(read, nullptr, 0, &main_from);
    if (rc == MDB_SUCCESS) rc = mdb_dbi_open(h.txn, nullptr, 0, &main_to);
    if (rc == MDB_SUCCESS) rc = same_entries(read, main_from, h.txn, main_to, h, true);
    if (rc != MDB_SUCCESS) return rc;

    // The main tables hold the same names, so each named table is compared.
    MDB_cursor* names = nullptr;
    if (rc = mdb_cursor_open(read, main_from, &names); rc != MDB_SUCCESS) return rc;
    MDB_val key{}, value{};
    for (rc = mdb_cursor_get(names, &key, &value, MDB_FIRST); rc == MDB_SUCCESS;
         rc = mdb_cursor_get(names, &key, &value, MDB_NEXT)) {
        const std::string name(static_cast<const char*>(key.mv_data), key.mv_size);
        MDB_dbi from = 0, to = 0;
        if (name.find('\0') != std::string::npos || mdb_dbi_open(read, name.c_str(), 0, &from) != MDB_SUCCESS)
            continue;
        rc = mdb_dbi_open(h.txn, name.c_str(), 0, &to);
        if (rc == MDB_NOTFOUND || rc == MDB_INCOMPATIBLE) rc = MDB_CORRUPTED;
        if (rc == MDB_SUCCESS) rc = same_entries(read, from, h.txn, to, h, false);
        if (rc != MDB_SUCCESS) break;
    }
    mdb_cursor_close(names);
    return rc == MDB_NOTFOUND ? MDB_SUCCESS : rc;
}

}  // namespace veltor::lmdb
