// The copy compact() puts in place of data.mdb. LMDB's own compacting copy
// (mdb_env_copy2 with MDB_CP_COMPACT) drops the free pages but keeps every
// B-tree page as full as it was, and pages that took keys in random order
// are only about two thirds full. This copy writes each table afresh in key
// order, filling every page before starting the next, so the file holds the
// same entries in fewer pages (a fifth fewer than LMDB's copy of a database
// loaded in chunks).
#pragma once

#include <lmdb.h>

#include <cstddef>
#include <string>

#include "store/lmdb/env_registry.h"

namespace veltor::lmdb {

// How the copy is written: as LMDB's pages laid out directly (the
// default, and what compact() does) or through LMDB's appending puts, which
// the pages fall back to for a table of a kind they do not lay out, an LMDB
// of another format, or laid-out pages that do not read back as the
// source. `spoiled_pages` takes an entry out of the laid-out copy before it
// is read back: for tests that the check catches it and the puts take over.
enum class PackedWrite { pages, puts, spoiled_pages };

// Through the puts, a transaction of the copy commits once its entries come to about this
// many bytes: few enough commits that the pages each one copies along the
// right edge of the trees are lost in the file, and few enough dirty pages
// that LMDB never spills them.
inline constexpr std::size_t kPackedCopyBatchBytes = std::size_t{64} << 20;

// Copies every entry of the environment `src` into a new environment in
// the empty directory `dest_dir`: the plain entries of the main table and
// every named table, with the same flags, the same keys, values and
// duplicates, in the same order. The destination is written without syncs
// and with the map size and table limit of `options` (or the source's map
// size when that is larger); through the puts it commits every
// `batch_bytes`. The caller syncs the file before using it.
// `src` must not change meanwhile. Returns MDB_SUCCESS or the LMDB or
// system code of the step that failed.
int packed_copy(MDB_env* src, const std::string& dest_dir, const EnvOptions& options,
                PackedWrite how = PackedWrite::pages, std::size_t batch_bytes = kPackedCopyBatchBytes);

}  // namespace veltor::lmdb
