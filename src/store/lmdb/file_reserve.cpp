#include "store/lmdb/file_reserve.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

namespace veltor::lmdb {
namespace {

constexpr std::size_t kCacheLine = 64;
constexpr std::size_t kLockHeader = 4096;

// A refusal that means there is no room: the open must not go on to map.
bool no_room(int err) { return err == ENOSPC || err == EDQUOT || err == EFBIG; }

// An open file and whether this call created it.
struct Opened {
    int fd = -1;
    bool made = false;
};

// Opens `file` for writing, creating it when `create` says so; fd -1 when
// it cannot be opened (missing, or not writable by this process).
Opened open_for_reserve(const std::string& file, bool create, mode_t mode) {
    Opened o;
    if (create) {
        o.fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (o.fd >= 0) {
            o.made = true;
            return o;
        }
        if (errno != EEXIST) return o;
    }
    o.fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
    return o;
}

// Reserves the first `bytes` of the file (all of it when longer); 0 or the
// errno of a full disk. Any other refusal leaves the file as it is.
int reserve(int fd, std::size_t bytes) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    const auto len = static_cast<off_t>(std::max<std::size_t>(bytes, static_cast<std::size_t>(st.st_size)));
#ifdef FALLOC_FL_KEEP_SIZE
    if (::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, len) != 0 && no_room(errno)) return errno;
#else
    (void)len;
#endif
    return 0;
}

bool still_empty(const std::string& file) {
    struct stat st {};
    return ::stat(file.c_str(), &st) == 0 && st.st_size == 0;
}

// Whether any process holds LMDB's lock on the first byte of the lock file,
// as every process with the environment open does. Closing the descriptor
// drops only this process's locks, and this process has none on the file
// (an open here would have joined its environment instead).
bool lock_file_in_use(const std::string& file) {
    const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return true;
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 1;
    const bool held = ::fcntl(fd, F_SETLK, &fl) != 0;
    ::close(fd);
    return held;
}

}  // namespace

std::size_t lock_file_reserve(unsigned max_readers) {
    const std::size_t bytes = kLockHeader + (std::size_t{max_readers} + 1) * kCacheLine;
    return (bytes + kLockHeader - 1) / kLockHeader * kLockHeader;
}

std::expected<FileReservation, int> FileReservation::take(const std::string& dir, const EnvOptions& options) {
    FileReservation r;
    r.dir_ = dir;
    const bool writable = !(options.flags & MDB_RDONLY);
    const std::filesystem::path base(dir);
    struct Step {
        std::string file;
        bool wanted;
        std::size_t bytes;
        bool FileReservation::*made;
    };
    const Step steps[] = {
        {(base / "lock.mdb").string(), !(options.flags & MDB_NOLOCK), lock_file_reserve(options.max_readers),
         &FileReservation::made_lock_},
        {(base / "data.mdb").string(), writable, kDataFileReserve, &FileReservation::made_data_},
    };
    for (const Step& step : steps) {
        if (!step.wanted) continue;
        // An existing data file as long as the reservation holds its pages already.
        struct stat st {};
        if (step.made == &FileReservation::made_data_ && ::stat(step.file.c_str(), &st) == 0 &&
            static_cast<std::size_t>(st.st_size) >= step.bytes)
            continue;
        Opened o = open_for_reserve(step.file, writable, options.mode);
        if (o.fd < 0) continue;
        r.*step.made = o.made;
        const int err = reserve(o.fd, step.bytes);
        ::close(o.fd);
        if (err != 0) {
            r.undo();
            return std::unexpected(err);
        }
    }
    return r;
}

void FileReservation::undo() const {
    const std::filesystem::path base(dir_);
    if (made_data_) {
        const std::string data = (base / "data.mdb").string();
        if (still_empty(data)) ::unlink(data.c_str());
    }
    if (made_lock_) {
        const std::string lock = (base / "lock.mdb").string();
        if (!lock_file_in_use(lock)) ::unlink(lock.c_str());
    }
}

}  // namespace veltor::lmdb
