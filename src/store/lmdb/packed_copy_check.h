// The packed copy read back through LMDB before it may replace the live
// file. Its pages are laid out by this code rather than by LMDB, so a
// layout LMDB reads differently would otherwise go unnoticed until the
// store's data came back wrong; read back, every table's flags, entry
// count, keys, values and duplicates must equal the source's.
#pragma once

#include <lmdb.h>

#include <string>

#include "store/lmdb/env_registry.h"

namespace veltor::lmdb {

// Compares the LMDB database in `dir` with what `read` sees, table by
// table. MDB_SUCCESS when they hold the same; MDB_CORRUPTED when an entry,
// a flag or a count differs; otherwise the LMDB code that stopped the
// reading of the copy (itself a sign that the copy is unsound).
int check_packed_copy(MDB_txn* read, const std::string& dir, const EnvOptions& options);

}  // namespace veltor::lmdb
