#include "store/lmdb/failure.h"

#include <cerrno>

namespace veltor::lmdb {

std::string describe_failure(int rc) {
    std::string text = mdb_strerror(rc);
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
    return located_error(label, path, describe_failure(rc));
}

VeltorError located_error(std::string_view label, std::string_view path, std::string_view cause) {
    std::string text(path);
    text.append(": ").append(cause);
    return VeltorError::labelled(label, text);
}

}  // namespace veltor::lmdb
