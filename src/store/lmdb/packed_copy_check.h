// The packed copy read back through LMDB before it may replace the live
// file. Its pages are laid out by this code rather than by LMDB, so a
// layout LMDB reads differently would otherwise go unnoticed until the
// store's data came back wrong; read back, every table's flags, entry
// count, keys, values and duplicates must equal the source's.
#pragma once

#include <lmdb.h>

#include <cstddef>

#include "store/lmdb/packed_copy_pages.h"

namespace veltor::lmdb {

// Compares what `copy` sees with what `read` sees: the main table, then
// each of `tables` (the source's named tables, in the main table's order).
// MDB_SUCCESS when they hold the same; MDB_CORRUPTED when an entry, a flag
// or a count differs; otherwise the LMDB code that stopped the reading of
// the copy (itself a sign that the copy is unsound).
int check_packed_copy(MDB_txn* read, MDB_txn* copy, const PackedTable* tables, std::size_t table_count);

}  // namespace veltor::lmdb
