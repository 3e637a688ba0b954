#include "store/lmdb/work_dir.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <system_error>
#include <utility>

#include "store/lmdb/failure.h"

namespace veltor::lmdb {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kHexDigits = 16;

int open_dir(const std::string& path) { return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }

// Whether `path` still names the directory open as `fd`: a sweep may have
// removed it between its making and its locking.
bool still_named(const std::string& path, int fd) {
    struct stat named{}, held{};
    if (::lstat(path.c_str(), &named) != 0 || ::fstat(fd, &held) != 0) return false;
    return named.st_dev == held.st_dev && named.st_ino == held.st_ino;
}

bool is_work_name(std::string_view entry, std::string_view prefix) {
    if (entry.size() != prefix.size() + kHexDigits || !entry.starts_with(prefix)) return false;
    for (char c : entry.substr(prefix.size()))
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// Removes the directories of `prefix` in `parent` that no process holds,
// each under its lock. One that cannot be looked at is left alone.
void sweep(const fs::path& parent, std::string_view prefix) {
    std::error_code ec;
    for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string entry = it->path().filename().string();
        if (!is_work_name(entry, prefix)) continue;
        const std::string path = it->path().string();
        const int fd = open_dir(path);
        if (fd < 0) continue;
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && still_named(path, fd)) {
            std::error_code ignored;
            fs::remove_all(path, ignored);
        }
        ::close(fd);
    }
}

std::string random_hex() {
    std::random_device rd;
    std::uniform_int_distribution<unsigned long long> pick;
    char tail[kHexDigits + 1];
    std::snprintf(tail, sizeof tail, "%016llx", pick(rd));
    return tail;
}

}  // namespace

WorkDir::WorkDir(WorkDir&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)), keep_(other.keep_) {
    other.path_.clear();
}

WorkDir& WorkDir::operator=(WorkDir&& other) noexcept {
    if (this != &other) {
        WorkDir gone(std::move(*this));
        path_ = std::move(other.path_);
        other.path_.clear();
        fd_ = std::exchange(other.fd_, -1);
        keep_ = other.keep_;
    }
    return *this;
}

WorkDir::~WorkDir() {
    if (!path_.empty() && !keep_) {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    // Closed after the removal, so no sweep finds the directory unlocked.
    if (fd_ >= 0) ::close(fd_);
}

Result<WorkDir> make_work_dir(const fs::path& target, std::string_view tag) {
    const fs::path parent = target.parent_path();
    const std::string prefix = "." + target.filename().string() + "." + std::string(tag) + "-";
    sweep(parent, prefix);
    for (;;) {
        WorkDir dir;
        dir.path_ = (parent / (prefix + random_hex())).string();
        if (::mkdir(dir.path_.c_str(), 0700) != 0) {
            const int err = errno;
            dir.path_.clear();
            if (err == EEXIST) continue;
            return fail(located_error("create work directory", parent.string(), std::strerror(err)));
        }
        dir.fd_ = open_dir(dir.path_);
        if (dir.fd_ < 0 || ::flock(dir.fd_, LOCK_EX) != 0) {
            const int err = errno;
            return fail(located_error("lock work directory", dir.path_, std::strerror(err)));
        }
        if (still_named(dir.path_, dir.fd_)) return dir;
        dir.path_.clear();  // removed by a sweep before it was locked: not ours to remove now
    }
}

}  // namespace veltor::lmdb
