#include "store/lmdb/failure.h"

#include <sys/statvfs.h>

#include <cerrno>

namespace veltor::lmdb {
namespace {

bool may_mean_full_disk(int rc) { return rc == EIO || rc == ENOSPC || rc == EDQUOT; }

}  // namespace

std::optional<std::uint64_t> available_bytes(const std::string& path) {
    struct statvfs st {};
    if (::statvfs(path.c_str(), &st) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
}

std::string describe_failure(int rc, std::optional<std::uint64_t> available) {
    std::string text = mdb_strerror(rc);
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
    if (may_mean_full_disk(rc)) available = available_bytes(std::string(path));
    return located_error(label, path, describe_failure(rc, available));
}

VeltorError located_error(std::string_view label, std::string_view path, std::string_view cause) {
    std::string text(path);
    text.append(": ").append(cause);
    return VeltorError::labelled(label, text);
}

}  // namespace veltor::lmdb
