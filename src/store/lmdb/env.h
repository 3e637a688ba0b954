// The LMDB environment handle and the process-wide registry of open
// environments. LMDB forbids two environments on one file in one process
// (closing either would drop the other's POSIX locks), so every store that
// opens a directory already open here shares the one Environment.
#pragma once

#include <lmdb.h>

#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <memory>
#include <string>

namespace veltor::lmdb {

struct EnvOptions {
    std::size_t map_size = 0;
    unsigned max_dbs = 32;
    unsigned max_readers = 512;
    unsigned flags = 0;
    mode_t mode = 0600;
    bool operator==(const EnvOptions&) const = default;
};

inline constexpr const char* kEnvDifferentOptions = "an environment is already opened with different options";
inline constexpr const char* kEnvClosing =
    "database is in a closing phase, you can't open it at the same time";

class Environment {
public:
    // Opens `dir` (which must exist) or joins the environment already open
    // on it in this process. The error is the bare cause text; callers add
    // their own label. The environment closes, and leaves the registry, when
    // the last shared_ptr to it is released: closing one store never waits
    // for another.
    static std::expected<std::shared_ptr<Environment>, std::string> open(const std::string& dir,
                                                                         const EnvOptions& options);

    // The environment this process has open on `dir`, or null.
    static std::shared_ptr<Environment> find_open(const std::string& dir);

    Environment(const Environment&) = delete;
    Environment& operator=(const Environment&) = delete;
    ~Environment();

    MDB_env* raw() const { return env_; }
    const std::string& canonical_path() const { return key_; }
    const EnvOptions& options() const { return options_; }

private:
    Environment(MDB_env* env, std::string key, EnvOptions options)
        : env_(env), key_(std::move(key)), options_(options) {}

    MDB_env* env_;
    std::string key_;
    EnvOptions options_;
};

}  // namespace veltor::lmdb
