// What a failed LMDB call means and how it is reported. Two families:
// answers about one entry (not found, already there, a key or value LMDB
// cannot hold), which the operations handle themselves, and failures of the
// transaction or the environment as a whole (I/O error, disk or map full,
// reader table full, a fatal error), which must reach the caller as an error
// naming the database and saying what happened.
#pragma once

#include <lmdb.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"

namespace veltor::lmdb {

// True for codes that say the transaction or the environment failed, as
// opposed to an answer about one entry.
inline bool is_env_failure(int rc) {
    return rc != MDB_SUCCESS && rc != MDB_NOTFOUND && rc != MDB_KEYEXIST && rc != MDB_BAD_VALSIZE;
}

// A failed write leaving less than this available on its file system is put
// down to the disk being full. LMDB reports a write the file system cut
// short as EIO, and a write cut short for want of space leaves next to
// nothing behind; the margin covers what file systems keep back for their
// own bookkeeping. An I/O error with more room than this is a fault of the
// device, and is reported as one.
inline constexpr std::uint64_t kNearlyFullBytes = std::uint64_t{1} << 20;

// Bytes of the file system holding `path` that this process may still fill
// (statvfs: what `df` shows as available), or nothing when it cannot tell.
std::optional<std::uint64_t> available_bytes(const std::string& path);

// What `rc` means for the caller (see FailureKind). `available` is as for
// describe_failure: an EIO with next to no room left is a full disk.
FailureKind failure_of(int rc, std::optional<std::uint64_t> available = std::nullopt);
// The system's errno behind `rc`, 0 for LMDB's own codes.
inline int errno_of(int rc) { return rc > 0 ? rc : 0; }

// Whether an open that failed with `rc` is told as the database being held
// by another user: the codes whose text speaks of a lock or of being busy
// ("Resource temporarily unavailable", "No locks available", "Invalid reuse
// of reader locktable slot", and "Block device required" by its letters).
bool held_elsewhere(int rc);

// LMDB's or the system's text for `rc`, followed by what it means for the
// user where the bare text does not say it (disk full, map full, ...).
// `available` is the free space of the database's file system when it was
// read after a failed write, and tells a full disk from a failing one.
std::string describe_failure(int rc, std::optional<std::uint64_t> available = std::nullopt);

// "label: path: description" — a failure of the database at `path`. A write
// failure (EIO, ENOSPC, EDQUOT) is described with the free space of its
// file system.
VeltorError located_error(std::string_view label, std::string_view path, int rc);
// "label: path: cause", for causes that are not an LMDB or system code.
VeltorError located_error(std::string_view label, std::string_view path, std::string_view cause,
                          FailureKind failure = FailureKind::Unspecified, int sys_errno = 0);

}  // namespace veltor::lmdb
