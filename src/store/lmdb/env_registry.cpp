#include "store/lmdb/env_registry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>
#include <vector>

#include "store/lmdb/data_file.h"
#include "store/lmdb/failure.h"
#include "store/lmdb/file_reserve.h"
#include "store/lmdb/packed_copy.h"

namespace veltor::lmdb {
namespace {

// Canonical directory path -> the environment open on it. An entry whose
// weak_ptr has expired belongs to an environment that is being closed.
struct Registry {
    std::mutex mu;
    std::map<std::string, std::weak_ptr<Environment>> open;
};

Registry& registry() {
    static Registry* r = new Registry;  // never destroyed: stores may outlive static teardown
    return *r;
}

std::string canonical_key(const std::string& dir) {
    std::error_code ec;
    auto p = std::filesystem::canonical(dir, ec);
    if (ec) return std::filesystem::absolute(dir, ec).lexically_normal().string();
    return p.string();
}

bool write_denied(int rc) { return rc == EACCES || rc == EPERM || rc == EROFS; }

// LMDB refuses every transaction of an environment that had a fatal error,
// first thing in mdb_txn_begin: a read transaction is a cheap probe.
bool probe_fatal(MDB_env* env) {
    MDB_txn* txn = nullptr;
    const int rc = mdb_txn_begin(env, nullptr, MDB_RDONLY, &txn);
    if (rc == MDB_SUCCESS) mdb_txn_abort(txn);
    return rc == MDB_PANIC;
}

// Creates and opens an LMDB environment on `dir`; 0 or the failing code.
int open_raw(const std::string& dir, const EnvOptions& options, MDB_env** out) {
    MDB_env* raw = nullptr;
    int rc = mdb_env_create(&raw);
    if (rc == MDB_SUCCESS) rc = mdb_env_set_maxdbs(raw, options.max_dbs);
    if (rc == MDB_SUCCESS) rc = mdb_env_set_maxreaders(raw, options.max_readers);
    if (rc == MDB_SUCCESS) rc = mdb_env_set_mapsize(raw, options.map_size);
    if (rc == MDB_SUCCESS) rc = mdb_env_open(raw, dir.c_str(), options.flags, options.mode);
    if (rc != MDB_SUCCESS) {
        if (raw) mdb_env_close(raw);
        return rc;
    }
    *out = raw;
    return MDB_SUCCESS;
}

// The first process other than this one that LMDB's reader table lists
// (after releasing the slots of dead processes), or 0.
long other_reader(MDB_env* env) {
    mdb_reader_check(env, nullptr);
    struct Scan {
        long self;
        long other = 0;
    } scan{static_cast<long>(::getpid())};
    mdb_reader_list(
        env,
        [](const char* line, void* ctx) -> int {
            auto* s = static_cast<Scan*>(ctx);
            long pid = 0;  // the heading and the empty-table line hold no number
            if (std::sscanf(line, "%ld", &pid) == 1 && pid != s->self && s->other == 0) s->other = pid;
            return 0;
        },
        &scan);
    return scan.other;
}

CompactError io_failure(std::string_view label) { return {label, EnvOpenError{errno, {}}}; }

bool sync_path(const std::filesystem::path& p) {
    int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return ok;
}

// The packed copy of `dir` into `work_dir`, synced and renamed over
// dir/data.mdb. Runs while no process has the environment open, so the
// copy reads without locking.
std::expected<void, CompactError> copy_and_replace(const std::filesystem::path& dir, const std::string& work_dir,
                                                   const EnvOptions& options) {
    MDB_env* src = nullptr;
    EnvOptions reading = options;
    reading.flags = MDB_RDONLY | MDB_NOLOCK;
    int rc = open_raw(dir.string(), reading, &src);
    if (rc == MDB_SUCCESS) {
        rc = packed_copy(src, work_dir, options);
        mdb_env_close(src);
    }
    if (rc != MDB_SUCCESS) return std::unexpected(CompactError{"compact copy", EnvOpenError{rc, {}}});

    const std::filesystem::path live = dir / "data.mdb";
    const std::filesystem::path copy = std::filesystem::path(work_dir) / "data.mdb";
    struct stat st {};
    if (::stat(live.c_str(), &st) == 0 && ::chmod(copy.c_str(), st.st_mode & 07777) != 0)
        return std::unexpected(io_failure("compact copy"));
    if (!sync_path(copy)) return std::unexpected(io_failure("compact sync"));
    if (::rename(copy.c_str(), live.c_str()) != 0) return std::unexpected(io_failure("compact replace"));
    if (!sync_path(dir)) return std::unexpected(io_failure("compact sync"));
    return {};
}

}  // namespace

std::expected<std::string, CompactError> Environment::compact_in_place(const std::shared_ptr<Environment>& env,
                                                                       const std::string& work_dir) {
    Registry& reg = registry();
    {
        std::lock_guard lock(reg.mu);
        if (env.use_count() > 1) return "another store in this process has it open";
        env->swapping_ = true;
    }
    struct Unmark {
        Environment& e;
        ~Unmark() {
            std::lock_guard lock(registry().mu);
            e.swapping_ = false;
        }
    } unmark{*env};

    if (long pid = other_reader(env->env_)) return "process " + std::to_string(pid) + " has it open";
    const std::filesystem::path dir = env->key_;
    // Opened before the close: closing a descriptor of lock.mdb drops every
    // POSIX lock this process holds on it, LMDB's included, so none may be
    // closed while the environment is open.
    const int lock_fd = ::open((dir / "lock.mdb").c_str(), O_RDWR | O_CLOEXEC);
    if (lock_fd < 0) return std::unexpected(io_failure("compact lock"));

    env->readers_.drain();
    mdb_env_close(env->env_);
    env->env_ = nullptr;
    if (env->lock_fd_ >= 0) ::close(env->lock_fd_);  // kept by an earlier compact; safe only now
    env->lock_fd_ = -1;
    // A POSIX lock of this process, like LMDB's own: the reopen below finds
    // the byte held by this process only, so it takes it exclusively, sets
    // lock.mdb up afresh for the new file and then shares the byte, and the
    // opens that waited meanwhile join that state. Held from here on, the
    // descriptor may not be closed before the environment is (see above).
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 1;
    std::expected<std::string, CompactError> outcome = std::string();
    if (::fcntl(lock_fd, F_SETLK, &fl) != 0) {
        if (errno == EAGAIN || errno == EACCES)
            outcome = "another process has it open";
        else
            outcome = std::unexpected(io_failure("compact lock"));
    } else if (auto replaced = copy_and_replace(dir, work_dir, env->options_); !replaced) {
        outcome = std::unexpected(replaced.error());
    }

    MDB_env* raw = nullptr;
    if (int rc = open_raw(dir.string(), env->options_, &raw); rc != MDB_SUCCESS) {
        ::close(lock_fd);
        env->failed_ = true;
        return std::unexpected(CompactError{"compact reopen", EnvOpenError{rc, {}}});
    }
    env->env_ = raw;
    env->lock_fd_ = lock_fd;
    ++env->reopens_;
    return outcome;
}

std::expected<std::shared_ptr<Environment>, EnvOpenError> Environment::open(const std::string& dir,
                                                                           const EnvOptions& options) {
    std::string key = canonical_key(dir);
    Registry& reg = registry();
    std::lock_guard lock(reg.mu);

    if (auto it = reg.open.find(key); it != reg.open.end()) {
        std::shared_ptr<Environment> existing = it->second.lock();
        if (!existing || existing->swapping_)
            return std::unexpected(EnvOpenError{0, kEnvClosing, FailureKind::Busy});
        if (existing->failed_ || probe_fatal(existing->env_)) {
            // Unusable for good: leave it to its holders and map the file afresh.
            existing->failed_ = true;
            reg.open.erase(it);
        } else if (!(existing->options_ == options)) {
            return std::unexpected(EnvOpenError{0, kEnvDifferentOptions, FailureKind::Busy});
        } else {
            return existing;
        }
    }

    if (std::string problem = data_file_problem(dir); !problem.empty())
        return std::unexpected(EnvOpenError{0, std::move(problem), FailureKind::Corruption});

    auto reserved = FileReservation::take(dir, options);
    if (!reserved) return std::unexpected(EnvOpenError{reserved.error(), mdb_strerror(reserved.error())});
    MDB_env* raw = nullptr;
    if (int rc = open_raw(dir, options, &raw); rc != MDB_SUCCESS) {
        reserved->undo();
        return std::unexpected(EnvOpenError{rc, mdb_strerror(rc)});
    }
    std::shared_ptr<Environment> env(new Environment(raw, key, options));
    reg.open[key] = env;
    return env;
}

std::string EnvOpenError::cause() const { return rc != 0 ? describe_failure(rc) : text; }

VeltorError EnvOpenError::located(std::string_view label, std::string_view path) const {
    return located_error(label, path, cause(), rc != 0 ? failure_of(rc) : kind, errno_of(rc));
}

bool Environment::check_fatal() {
    if (failed_) return true;
    if (!probe_fatal(env_)) return false;
    failed_ = true;
    Registry& reg = registry();
    std::lock_guard lock(reg.mu);
    auto it = reg.open.find(key_);
    if (it != reg.open.end() && it->second.lock().get() == this) reg.open.erase(it);
    return true;
}

std::expected<std::shared_ptr<Environment>, EnvOpenError> Environment::open_for_reading(const std::string& dir,
                                                                                       std::size_t map_size,
                                                                                       LockFile lock_file) {
    std::vector<unsigned> attempts;
    if (lock_file == LockFile::may_create) attempts.push_back(0);
    // MDB_RDONLY would create a missing lock.mdb.
    std::error_code ec;
    if (lock_file == LockFile::may_create || std::filesystem::exists(std::filesystem::path(dir) / "lock.mdb", ec))
        attempts.push_back(MDB_RDONLY);
    attempts.push_back(MDB_RDONLY | MDB_NOLOCK);

    EnvOptions options;
    options.map_size = map_size;
    std::expected<std::shared_ptr<Environment>, EnvOpenError> env;
    for (unsigned flags : attempts) {
        options.flags = flags;
        env = open(dir, options);
        if (env || !write_denied(env.error().rc)) break;
    }
    return env;
}

std::shared_ptr<Environment> Environment::find_open(const std::string& dir) {
    const std::string key = canonical_key(dir);
    Registry& reg = registry();
    std::lock_guard lock(reg.mu);
    auto it = reg.open.find(key);
    std::shared_ptr<Environment> env = it == reg.open.end() ? nullptr : it->second.lock();
    // One beyond use is left for open() to replace.
    if (!env || env->swapping_ || env->failed_ || probe_fatal(env->env_)) return nullptr;
    return env;
}

Environment::~Environment() {
    Registry& reg = registry();
    {
        std::lock_guard lock(reg.mu);
        auto it = reg.open.find(key_);
        // A failed environment whose file has been opened again in this
        // process stays mapped: closing it would close its descriptors of
        // lock.mdb, and POSIX drops every lock the process holds on a file
        // when any descriptor of it closes, the new environment's included.
        if (failed_ && it != reg.open.end() && !it->second.expired()) return;
    }
    // While mdb_env_close runs the registry entry stays, expired, so that a
    // concurrent open is told the directory is closing instead of racing it.
    readers_.drain();
    if (env_) mdb_env_close(env_);  // null after a failed reopen (compact_in_place)
    if (lock_fd_ >= 0) ::close(lock_fd_);
    std::lock_guard lock(reg.mu);
    auto it = reg.open.find(key_);
    if (it != reg.open.end() && it->second.expired()) reg.open.erase(it);
}

}  // namespace veltor::lmdb
