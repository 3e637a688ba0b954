#include "store/lmdb/packed_copy_check.h"

#include <cstring>
#include <string>

namespace veltor::lmdb {
namespace {

bool same_bytes(const MDB_val& a, const MDB_val& b) {
    return a.mv_size == b.mv_size && (a.mv_size == 0 || std::memcmp(a.mv_data, b.mv_data, a.mv_size) == 0);
}

// The two cursors of a comparison, closed on every path out.
struct Cursors {
    MDB_cursor* source = nullptr;
    MDB_cursor* copy = nullptr;
    ~Cursors() {
        if (source) mdb_cursor_close(source);
        if (copy) mdb_cursor_close(copy);
    }
};

// Walks both tables in step: every entry, duplicates included, must be the
// same, and both must end together, with the same flags and entry count.
// In the main table, the values that record one of `tables` are left out:
// their page numbers and counts are the copy's own.
int same_entries(MDB_txn* read, MDB_dbi from, MDB_txn* copy, MDB_dbi to, const PackedTable* tables = nullptr,
                 std::size_t table_count = 0) {
    {
        Cursors c;
        int rc = mdb_cursor_open(read, from, &c.source);
        if (rc == MDB_SUCCESS) rc = mdb_cursor_open(copy, to, &c.copy);
        if (rc != MDB_SUCCESS) return rc;
        std::size_t next = 0;
        MDB_val k1{}, v1{}, k2{}, v2{};
        for (MDB_cursor_op op = MDB_FIRST;; op = MDB_NEXT) {
            const int a = mdb_cursor_get(c.source, &k1, &v1, op);
            const int b = mdb_cursor_get(c.copy, &k2, &v2, op);
            if (a == MDB_NOTFOUND && b == MDB_NOTFOUND) break;
            if (a != MDB_SUCCESS) return a == MDB_NOTFOUND ? MDB_CORRUPTED : a;
            if (b != MDB_SUCCESS) return b == MDB_NOTFOUND ? MDB_CORRUPTED : b;
            if (!same_bytes(k1, k2)) return MDB_CORRUPTED;
            if (next < table_count && same_bytes(k1, tables[next].name)) {
                ++next;
                continue;
            }
            if (!same_bytes(v1, v2)) return MDB_CORRUPTED;
        }
    }
    MDB_stat s1{}, s2{};
    unsigned f1 = 0, f2 = 0;
    int rc = mdb_stat(read, from, &s1);
    if (rc == MDB_SUCCESS) rc = mdb_stat(copy, to, &s2);
    if (rc == MDB_SUCCESS) rc = mdb_dbi_flags(read, from, &f1);
    if (rc == MDB_SUCCESS) rc = mdb_dbi_flags(copy, to, &f2);
    if (rc != MDB_SUCCESS) return rc;
    return s1.ms_entries == s2.ms_entries && f1 == f2 ? MDB_SUCCESS : MDB_CORRUPTED;
}

}  // namespace

int check_packed_copy(MDB_txn* read, MDB_txn* copy, const PackedTable* tables, std::size_t table_count) {
    MDB_dbi main_from = 0, main_to = 0;
    int rc = mdb_dbi_open(read, nullptr, 0, &main_from);
    if (rc == MDB_SUCCESS) rc = mdb_dbi_open(copy, nullptr, 0, &main_to);
    if (rc == MDB_SUCCESS) rc = same_entries(read, main_from, copy, main_to, tables, table_count);
    // The main tables hold the same keys, so the copy has every table.
    for (std::size_t i = 0; i < table_count && rc == MDB_SUCCESS; ++i) {
        const std::string name(static_cast<const char*>(tables[i].name.mv_data), tables[i].name.mv_size);
        MDB_dbi to = 0;
        rc = mdb_dbi_open(copy, name.c_str(), 0, &to);
        if (rc == MDB_NOTFOUND || rc == MDB_INCOMPATIBLE) rc = MDB_CORRUPTED;
        if (rc == MDB_SUCCESS) rc = same_entries(read, tables[i].dbi, copy, to);
    }
    return rc;
}

}  // namespace veltor::lmdb
