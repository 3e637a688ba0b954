// The packed copy written as LMDB's pages directly. Putting every entry
// through mdb_cursor_put costs a search from the root and a check of the
// transaction's dirty pages per entry, and a page of duplicates is copied
// whole each time it grows; here each page is laid out once, filled to the
// last byte, and written with large sequential writes. The layout is LMDB's
// on-disk format (version 1, the one of the 0.9 releases), the same as
// LMDB's own appending puts would leave, branch pages aside: they come out
// full too.
#pragma once

#include <lmdb.h>

#include <cstddef>
#include <string>

namespace veltor::lmdb {

// Whether the linked LMDB reads and writes the format laid out here.
bool packed_pages_supported();

// Whether a table with these flags can be laid out here: every kind the
// store uses and more, but not a table of fixed-size keys without
// duplicates, whose pages LMDB lays out otherwise.
bool packed_pages_fit(unsigned table_flags);

// A named table to copy: its name and handle in the reading transaction.
struct PackedTable {
    MDB_val name;
    MDB_dbi dbi;
    unsigned flags;
};

// Writes the entries of `read` into `file`, a data.mdb LMDB has just
// created (its two meta pages and nothing else): the main table's entries
// in its cursor order, each either one of `tables` (same order) or a plain
// entry. Only the meta pages' table records, last page and transaction are
// changed; the rest of them stays as LMDB wrote it. Every key and value
// points into `read`'s map. Returns MDB_SUCCESS, an LMDB code or errno.
int write_packed_pages(MDB_txn* read, MDB_dbi main, unsigned main_flags, const PackedTable* tables,
                       std::size_t table_count, const std::string& file);

}  // namespace veltor::lmdb
