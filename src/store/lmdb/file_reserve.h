// Room on the disk for the files LMDB maps, taken before it maps them.
//
// LMDB sizes lock.mdb with ftruncate, which leaves a sparse file, and then
// writes it through its map: on a full disk the first write to a page that
// has no block behind it kills the process with SIGBUS, at the open or later
// when a new reader slot lands on such a page. data.mdb of a new database is
// written with pwrite, which fails cleanly but leaves an empty file behind
// that the next read-only open would take for an empty database. Reserving
// the blocks first turns a full disk into ENOSPC here, before anything is
// mapped, and what the open created is removed again.
//
// The reservation keeps each file's size (fallocate with
// FALLOC_FL_KEEP_SIZE), because LMDB reads meaning into both sizes: an
// empty data file is a new database, and a longer lock file holds more
// reader slots than the environment asked for.
#pragma once

#include <cstddef>
#include <expected>
#include <string>

#include "store/lmdb/env_registry.h"

namespace veltor::lmdb {

// Bytes reserved at the start of a lock file for an environment of
// `max_readers` slots: LMDB's header and one cache line per slot, with room
// to spare.
std::size_t lock_file_reserve(unsigned max_readers);
// Bytes reserved at the start of a data file that is shorter: the meta pages
// and the pages the first commits of a new database write.
inline constexpr std::size_t kDataFileReserve = std::size_t{64} << 10;

class FileReservation {
public:
    // Reserves the files of `dir` that an environment opened with `options`
    // will map; creates them only where that open would (not for MDB_RDONLY,
    // and no lock file for MDB_NOLOCK). A file system that cannot reserve
    // (no fallocate) or a file this process may not write is left to LMDB
    // as it is. Fails with the errno of a full disk; then nothing this call
    // created is left.
    static std::expected<FileReservation, int> take(const std::string& dir, const EnvOptions& options);

    // After the open that followed failed: removes the files take() created,
    // the data file only while it is still empty and the lock file only while
    // no process holds it.
    void undo() const;

private:
    std::string dir_;
    bool made_lock_ = false;
    bool made_data_ = false;
};

}  // namespace veltor::lmdb
