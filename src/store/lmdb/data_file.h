// Reading LMDB's data file before LMDB maps it. LMDB trusts the file: a
// data.mdb cut short (an interrupted copy) passes its open and then kills
// the process with SIGBUS at the first read of a page past the end. The
// newest meta page says where the committed data ends, so the open can
// refuse such a file with an error instead.
#pragma once

#include <string>

#include "core/error.h"

namespace veltor::lmdb {

// Whether dir/data.mdb exists and is empty, as a creation that failed at its
// first write leaves it. Read as it is, it would pass for an empty database.
bool data_file_empty(const std::string& dir);
// The failure of a read of such a directory: "database not found: dir: ...".
VeltorError empty_data_file(const std::string& dir);

// Empty when `dir`/data.mdb is at least as long as the pages its newest
// valid meta page refers to, and also when there is nothing to check (no
// file, an empty one, no readable meta page: LMDB creates or refuses those
// itself). Otherwise what is wrong, in words.
std::string data_file_problem(const std::string& dir);

}  // namespace veltor::lmdb
