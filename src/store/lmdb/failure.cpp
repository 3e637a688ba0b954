/*
 * Turns an LMDB or system return code into what it means for the caller: a FailureKind, a readable
 * description, and an error that names the database's path. EIO, ENOSPC and EDQUOT are the only
 * codes treated as possibly meaning a full disk. For those, located_error first reads the free
 * space of the file system, and both failure_of and describe_failure use that figure to tell a
 * full disk from a failing device. The two located_error overloads chain: the code-based one
 * builds the cause and the kind, and the text-based one formats and labels the error.
 */
#include "store/lmdb/failure.h"

#include <sys/statvfs.h>

#include <cerrno>

namespace veltor::lmdb {
namespace {

bool may_mean_full_disk(int rc) { return rc == EIO || rc == ENOSPC || rc == EDQUOT; }

}  // namespace

std::optional<std::uint64_t> available_bytes(const std::string& path) {
    struct statvfs st {};
    // A failed statvfs (missing path, no permission) gives no figure, and then an EIO stays an I/O
    // error rather than a full disk.
    if (::statvfs(path.c_str(), &st) != 0) return std::nullopt;
    // f_bavail counts the blocks of f_frsize bytes that an unprivileged process may still use. For
    // example, 256 blocks of 4096 bytes give 1048576, exactly kNearlyFullBytes, which is not below
    // it and so is not read as a full disk.
    return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
}

FailureKind failure_of(int rc, std::optional<std::uint64_t> available) {
    switch (rc) {
        case MDB_SUCCESS:
            return FailureKind::Unspecified;
        case ENOSPC:
        case EDQUOT:
            return FailureKind::DiskFull;
        case EIO:
            // Only EIO depends on the figure: 900000 bytes available makes it DiskFull, while 2
            // MiB available or no figure at all leaves it Io.
            return available && *available < kNearlyFullBytes ? FailureKind::DiskFull : FailureKind::Io;
        case MDB_MAP_FULL:
            return FailureKind::MapFull;
        case ENOENT:
        case MDB_NOTFOUND:
            return FailureKind::NotFound;
        case MDB_CORRUPTED:
        case MDB_PAGE_NOTFOUND:
        case MDB_INVALID:
        case MDB_VERSION_MISMATCH:
            return FailureKind::Corruption;
        case EROFS:
            return FailureKind::ReadOnly;
        case EAGAIN:
        case EBUSY:
        case ETXTBSY:
        case EDEADLK:
        case ENOLCK:
        case MDB_READERS_FULL:
        case MDB_BAD_RSLOT:
        case MDB_MAP_RESIZED:
            return FailureKind::Busy;
        case EINVAL:
        case ENOTDIR:
        case EISDIR:
        case ENAMETOOLONG:
        case ENOTBLK:
        case MDB_BAD_VALSIZE:
        case MDB_INCOMPATIBLE:
            return FailureKind::InvalidArgument;
        default:
            // Unlisted positive codes are system errnos and count as I/O failures. LMDB's own
            // codes are negative, so an unlisted one such as MDB_PANIC is Unspecified.
            return rc > 0 ? FailureKind::Io : FailureKind::Unspecified;
    }
}

bool held_elsewhere(int rc) {
    switch (rc) {
        case EAGAIN:
        case EBUSY:
        case ETXTBSY:
        case EDEADLK:
        case ENOLCK:
        case ENOTBLK:
        case MDB_BAD_RSLOT:
            return true;
        default:
            return false;
    }
}

std::string describe_failure(int rc, std::optional<std::uint64_t> available) {
    std::string text = mdb_strerror(rc);
    // A low-space figure takes precedence over the per-code hints below, so the message carries
    // the byte count and returns before the switch.
    if (may_mean_full_disk(rc) && available && *available < kNearlyFullBytes) {
        text += " (disk full: its file system has " + std::to_string(*available) +
                " bytes left; free space on the device, then retry)";
        return text;
    }
    switch (rc) {
        case ENOSPC:
        case EDQUOT:
            text += " (disk full: free space on the device, then retry)";
            break;
        case MDB_MAP_FULL:
            text += " (map full: the map size is fixed when the store is opened; close and reopen the store, "
                    "which maps four times the data file)";
            break;
        case MDB_PANIC:
            text += " (the environment can no longer be used: close the store and open it again)";
            break;
        case MDB_READERS_FULL:
            text += " (every reader slot is taken: reader_check() frees the slots of dead processes)";
            break;
        default:
            break;
    }
    return text;
}

VeltorError located_error(std::string_view label, std::string_view path, int rc) {
    std::optional<std::uint64_t> available;
    // Only codes that may mean a full disk pay for a statvfs call; for every other code, available
    // stays empty.
    if (may_mean_full_disk(rc)) available = available_bytes(std::string(path));
    return located_error(label, path, describe_failure(rc, available), failure_of(rc, available), errno_of(rc));
}

VeltorError located_error(std::string_view label, std::string_view path, std::string_view cause, FailureKind failure,
                          int sys_errno) {
    // The path appears twice: once in the text for the reader, and once as its own field through
    // with_path.
    std::string text(path);
    text.append(": ").append(cause);
    return VeltorError::labelled(label, text).with_failure(failure, sys_errno).with_path(std::string(path));
}

}  // namespace veltor::lmdb
