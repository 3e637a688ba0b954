// The fewest bytes LMDB can hold a database's entries in: what any
// compaction of it, however it arranges pages, stays above. Every entry
// costs its node header (8 bytes) and slot (2 bytes) besides its key and
// value; a duplicate key is stored once, its values in a sub-page inside the
// node or, past half a page, in a sub-tree; a value too large for a node
// takes whole overflow pages. Pages lose their 16-byte header; branch pages
// and the meta pages are left out, so the figure is a floor, not a size.
//
//   lmdb_least_size DB_DIR
// Prints "entries N bytes B least L" (B: keys and values alone).

#include <lmdb.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr double kPage = 4096, kUsable = kPage - 16, kNodeMax = kPage / 2 - 18;
constexpr double kNode = 8 + 2;  // header and slot

struct Tally {
    std::size_t entries = 0;
    double raw = 0, least = 0;
};

void plain_table(MDB_cursor* c, Tally& t) {
    MDB_val k, v;
    for (int rc = mdb_cursor_get(c, &k, &v, MDB_FIRST); rc == 0; rc = mdb_cursor_get(c, &k, &v, MDB_NEXT)) {
        ++t.entries;
        t.raw += k.mv_size + v.mv_size;
        if (k.mv_size + v.mv_size + 8 > kNodeMax)  // the node holds the overflow page number instead
            t.least += kNode + k.mv_size + 8 + kUsable * static_cast<std::size_t>((v.mv_size + 16 + kPage - 1) / kPage);
        else
            t.least += kNode + k.mv_size + v.mv_size;
    }
}

void dup_table(MDB_cursor* c, Tally& t) {
    MDB_val k, v;
    for (int rc = mdb_cursor_get(c, &k, &v, MDB_FIRST); rc == 0; rc = mdb_cursor_get(c, &k, &v, MDB_NEXT_NODUP)) {
        std::size_t count = 0;
        mdb_cursor_count(c, &count);
        const double key = static_cast<double>(k.mv_size);
        double values = 0;
        do {
            values += kNode + v.mv_size;
            t.raw += key + v.mv_size;
            ++t.entries;
        } while (mdb_cursor_get(c, &k, &v, MDB_NEXT_DUP) == 0);
        if (count == 1)
            t.least += values + key;
        else if (values + 16 + key + 8 <= kNodeMax)
            t.least += kNode + key + 16 + values;  // a sub-page inside the node
        else
            t.least += kNode + key + 48 + values;  // a sub-tree: its record in the node
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DB_DIR\n", argv[0]);
        return 2;
    }
    MDB_env* env = nullptr;
    MDB_txn* txn = nullptr;
    MDB_dbi main_dbi;
    MDB_cursor* names = nullptr;
    if (mdb_env_create(&env) || mdb_env_set_maxdbs(env, 64) || mdb_env_set_mapsize(env, std::size_t{1} << 40) ||
        mdb_env_open(env, argv[1], MDB_RDONLY | MDB_NOLOCK, 0600) ||
        mdb_txn_begin(env, nullptr, MDB_RDONLY, &txn) || mdb_dbi_open(txn, nullptr, 0, &main_dbi) ||
        mdb_cursor_open(txn, main_dbi, &names)) {
        std::fprintf(stderr, "cannot open %s\n", argv[1]);
        return 1;
    }
    std::vector<std::string> tables;
    MDB_val k, v;
    for (int rc = mdb_cursor_get(names, &k, &v, MDB_FIRST); rc == 0; rc = mdb_cursor_get(names, &k, &v, MDB_NEXT))
        tables.emplace_back(static_cast<const char*>(k.mv_data), k.mv_size);
    mdb_cursor_close(names);

    Tally total;
    for (const std::string& name : tables) {
        MDB_dbi dbi;
        unsigned flags = 0;
        MDB_cursor* c = nullptr;
        if (mdb_dbi_open(txn, name.c_str(), 0, &dbi) || mdb_dbi_flags(txn, dbi, &flags) ||
            mdb_cursor_open(txn, dbi, &c))
            continue;  // a plain entry of the main table, not a table
        Tally t;
        (flags & MDB_DUPSORT) ? dup_table(c, t) : plain_table(c, t);
        mdb_cursor_close(c);
        total.entries += t.entries;
        total.raw += t.raw;
        total.least += t.least;
    }
    mdb_txn_abort(txn);
    mdb_env_close(env);
    std::printf("entries %zu bytes %.0f least %.0f\n", total.entries, total.raw, total.least / kUsable * kPage);
    return 0;
}
