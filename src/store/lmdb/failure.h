// What a failed LMDB call means and how it is reported. Two families:
// answers about one entry (not found, already there, a key or value LMDB
// cannot hold), which the operations handle themselves, and failures of the
// transaction or the environment as a whole (I/O error, disk or map full,
// reader table full, a fatal error), which must reach the caller as an error
// naming the database and saying what happened.
#pragma once

#include <lmdb.h>

#include <string>
#include <string_view>

#include "core/error.h"

namespace veltor::lmdb {

// True for codes that say the transaction or the environment failed, as
// opposed to an answer about one entry.
inline bool is_env_failure(int rc) {
    return rc != MDB_SUCCESS && rc != MDB_NOTFOUND && rc != MDB_KEYEXIST && rc != MDB_BAD_VALSIZE;
}

// LMDB's or the system's text for `rc`, followed by what it means for the
// user where the bare text does not say it (disk full, map full, ...).
std::string describe_failure(int rc);

// "label: path: description" — a failure of the database at `path`.
VeltorError located_error(std::string_view label, std::string_view path, int rc);
// "label: path: cause", for causes that are not an LMDB or system code.
VeltorError located_error(std::string_view label, std::string_view path, std::string_view cause);

}  // namespace veltor::lmdb
