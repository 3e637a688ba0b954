#include "store/lmdb/env_registry.h"

#include <cerrno>
#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>
#include <vector>

#include "store/lmdb/data_file.h"
#include "store/lmdb/failure.h"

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

}  // namespace

std::expected<std::shared_ptr<Environment>, EnvOpenError> Environment::open(const std::string& dir,
                                                                           const EnvOptions& options) {
    std::string key = canonical_key(dir);
    Registry& reg = registry();
    std::lock_guard lock(reg.mu);

    if (auto it = reg.open.find(key); it != reg.open.end()) {
        std::shared_ptr<Environment> existing = it->second.lock();
        if (!existing) return std::unexpected(EnvOpenError{0, kEnvClosing});
        if (existing->failed_ || probe_fatal(existing->env_)) {
            // Unusable for good: leave it to its holders and map the file afresh.
            existing->failed_ = true;
            reg.open.erase(it);
        } else if (!(existing->options_ == options)) {
            return std::unexpected(EnvOpenError{0, kEnvDifferentOptions});
        } else {
            return existing;
        }
    }

    if (std::string problem = data_file_problem(dir); !problem.empty())
        return std::unexpected(EnvOpenError{0, std::move(problem)});

    MDB_env* raw = nullptr;
    int rc = mdb_env_create(&raw);
    if (rc == MDB_SUCCESS) rc = mdb_env_set_maxdbs(raw, options.max_dbs);
    if (rc == MDB_SUCCESS) rc = mdb_env_set_maxreaders(raw, options.max_readers);
    if (rc == MDB_SUCCESS) rc = mdb_env_set_mapsize(raw, options.map_size);
    if (rc == MDB_SUCCESS) rc = mdb_env_open(raw, dir.c_str(), options.flags, options.mode);
    if (rc != MDB_SUCCESS) {
        if (raw) mdb_env_close(raw);
        return std::unexpected(EnvOpenError{rc, mdb_strerror(rc)});
    }
    std::shared_ptr<Environment> env(new Environment(raw, key, options));
    reg.open[key] = env;
    return env;
}

std::string EnvOpenError::cause() const { return rc != 0 ? describe_failure(rc) : text; }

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
    if (!env || env->failed_ || probe_fatal(env->env_)) return nullptr;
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
    mdb_env_close(env_);
    std::lock_guard lock(reg.mu);
    auto it = reg.open.find(key_);
    if (it != reg.open.end() && it->second.expired()) reg.open.erase(it);
}

}  // namespace veltor::lmdb
