// A directory made beside a target under a hidden name, worked in, then
// renamed to the target. The process working in it holds an exclusive
// flock on it, so a lock marks a live one; a directory of the same kind that
// no process holds was left by a run that was killed, and the next run
// towards the same target removes it. The Python package follows the same
// protocol for its own work files and lists them (quarn check).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.h"

namespace veltor::lmdb {

class WorkDir {
public:
    WorkDir() = default;
    WorkDir(const WorkDir&) = delete;
    WorkDir& operator=(const WorkDir&) = delete;
    WorkDir(WorkDir&& other) noexcept;
    WorkDir& operator=(WorkDir&& other) noexcept;
    // Removes the directory with what it holds, unless kept, and lets the
    // lock go.
    ~WorkDir();

    const std::string& path() const { return path_; }
    // The directory has been renamed into place: it is not removed.
    void keep() { keep_ = true; }

private:
    friend Result<WorkDir> make_work_dir(const std::filesystem::path& target, std::string_view tag);
    std::string path_;
    int fd_ = -1;
    bool keep_ = false;
};

// A new locked directory ".NAME.TAG-XXXXXXXXXXXXXXXX" (16 hex digits) beside
// `target`, after removing the ones of that tag that no process holds.
Result<WorkDir> make_work_dir(const std::filesystem::path& target, std::string_view tag);

}  // namespace veltor::lmdb
