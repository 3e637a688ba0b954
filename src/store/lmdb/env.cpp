#include "store/lmdb/env.h"

#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>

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

}  // namespace

std::expected<std::shared_ptr<Environment>, std::string> Environment::open(const std::string& dir,
                                                                           const EnvOptions& options) {
    std::string key = canonical_key(dir);
    Registry& reg = registry();
    std::lock_guard lock(reg.mu);

    if (auto it = reg.open.find(key); it != reg.open.end()) {
        std::shared_ptr<Environment> existing = it->second.lock();
        if (!existing) return std::unexpected(std::string(kEnvClosing));
        if (!(existing->options_ == options)) return std::unexpected(std::string(kEnvDifferentOptions));
        return existing;
    }

    MDB_env* raw = nullptr;
    int rc = mdb_env_create(&raw);
    if (rc == MDB_SUCCESS) rc = mdb_env_set_maxdbs(raw, options.max_dbs);
    if (rc == MDB_SUCCESS) rc = mdb_env_set_maxreaders(raw, options.max_readers);
    if (rc == MDB_SUCCESS) rc = mdb_env_set_mapsize(raw, options.map_size);
    if (rc == MDB_SUCCESS) rc = mdb_env_open(raw, dir.c_str(), options.flags, options.mode);
    if (rc != MDB_SUCCESS) {
        if (raw) mdb_env_close(raw);
        return std::unexpected(std::string(mdb_strerror(rc)));
    }
    std::shared_ptr<Environment> env(new Environment(raw, key, options));
    reg.open[key] = env;
    return env;
}

std::shared_ptr<Environment> Environment::find_open(const std::string& dir) {
    const std::string key = canonical_key(dir);
    Registry& reg = registry();
    std::lock_guard lock(reg.mu);
    auto it = reg.open.find(key);
    return it == reg.open.end() ? nullptr : it->second.lock();
}

Environment::~Environment() {
    // While mdb_env_close runs the registry entry stays, expired, so that a
    // concurrent open is told the directory is closing instead of racing it.
    mdb_env_close(env_);
    Registry& reg = registry();
    std::lock_guard lock(reg.mu);
    auto it = reg.open.find(key_);
    if (it != reg.open.end() && it->second.expired()) reg.open.erase(it);
}

}  // namespace veltor::lmdb
