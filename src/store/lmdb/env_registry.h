// The LMDB environment handle and the process-wide registry of open
// environments. LMDB forbids two environments on one file in one process
// (closing either would drop the other's POSIX locks), so every store that
// opens a directory already open here shares the one Environment.
#pragma once

#include <lmdb.h>

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "store/lmdb/txn.h"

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

// Why an open failed: the bare cause text (callers add their own label and
// the path) and the LMDB or system code behind it, 0 when there is none.
struct EnvOpenError {
    int rc = 0;
    std::string text;
    // What a failure without a code means (with a code, failure_of tells).
    FailureKind kind = FailureKind::Unspecified;
    // The text, with what an LMDB or system code means (see describe_failure).
    std::string cause() const;
    // "label: path: cause", carrying what the failure means.
    VeltorError located(std::string_view label, std::string_view path) const;
};

// A step of Environment::compact_in_place that failed: its label and why.
struct CompactError {
    std::string_view label;
    EnvOpenError cause;
};

class Environment {
public:
    // Opens `dir` (which must exist) or joins the environment already open
    // on it in this process. The environment closes, and leaves the
    // registry, when the last shared_ptr to it is released: closing one
    // store never waits for another. Before LMDB maps a data file it is
    // checked to be as long as its newest meta page says: a file cut short
    // would otherwise kill the process with SIGBUS on the first read past
    // its end. So would a full disk under the lock file: the files' first
    // blocks are reserved before they are mapped (file_reserve.h).
    static std::expected<std::shared_ptr<Environment>, EnvOpenError> open(const std::string& dir,
                                                                         const EnvOptions& options);

    // How open_for_reading may use the lock file.
    enum class LockFile {
        // As a store opens a database: lock.mdb is created when missing.
        may_create,
        // Never create anything: an existing lock.mdb takes part in LMDB's
        // locking, and without one the database is read unlocked.
        existing_only,
    };

    // Opens `dir` to read it in place, also where this process may not
    // write: a read-only mount, a published dataset. Each open that is
    // refused for want of write access falls back to the next, through
    // environments that never write the data file: MDB_RDONLY, which keeps
    // taking part in LMDB's locking when lock.mdb can be opened for writing
    // (and goes without it by itself on a read-only file system), then
    // MDB_RDONLY | MDB_NOLOCK, the standard read-only-media open, which
    // registers no reader and is therefore only safe while no process
    // writes the database. With LockFile::may_create the first attempt is
    // an ordinary read-write environment, which joins LMDB's locking fully.
    static std::expected<std::shared_ptr<Environment>, EnvOpenError> open_for_reading(const std::string& dir,
                                                                                     std::size_t map_size,
                                                                                     LockFile lock_file);

    // The usable environment this process has open on `dir`, or null.
    static std::shared_ptr<Environment> find_open(const std::string& dir);

    Environment(const Environment&) = delete;
    Environment& operator=(const Environment&) = delete;
    ~Environment();

    MDB_env* raw() const { return env_; }
    const EnvOptions& options() const { return options_; }
    // The reset read transactions the stores sharing this environment renew.
    ReaderPool& readers() const { return readers_; }

    // Gives the free pages of the database back to the file system, and
    // packs the half-filled ones: a packed copy (packed_copy.h) written into
    // `work_dir` (an empty directory beside data.mdb, on the same file
    // system) is renamed over data.mdb, and the environment is closed before
    // and reopened after, with the same options.
    // It goes ahead only while nothing else uses the database: `env` must be
    // the only reference to it in this process, LMDB's reader table must
    // hold no slot of another process, and no other process may have the
    // environment open (each holds a shared lock on the first byte of
    // lock.mdb while it does). From the close to the reopen this process
    // holds that byte exclusively, so other processes' opens wait instead of
    // mapping the file being replaced, the copy sees the last commit, and
    // the reopen sets lock.mdb up for the new file before anyone joins it.
    // The copy reaches the disk before the rename and the rename before the
    // reopen: a crash at any point leaves data.mdb either the old file or
    // the whole new one.
    // Returns empty text when the file was replaced, otherwise why the
    // database was left as it is. On an error the old file stays in place;
    // when the reopen itself failed, `env` is closed for good (failed()).
    static std::expected<std::string, CompactError> compact_in_place(const std::shared_ptr<Environment>& env,
                                                                     const std::string& work_dir);

    // Whether LMDB has declared the environment unusable (MDB_PANIC: a meta
    // page could not be written). Such an environment is taken out of the
    // registry, so that the next open of its directory maps the file afresh
    // and sees the last committed state instead of joining it.
    bool check_fatal();
    bool failed() const { return failed_.load(); }
    // How many times compact_in_place has closed the environment and opened
    // it afresh: table handles opened before are no longer valid after.
    unsigned reopens() const { return reopens_; }

private:
    Environment(MDB_env* env, std::string key, EnvOptions options)
        : env_(env), key_(std::move(key)), options_(options) {}

    MDB_env* env_;
    std::string key_;
    EnvOptions options_;
    std::atomic<bool> failed_{false};
    // Freed before every mdb_env_close of env_.
    mutable ReaderPool readers_;
    // Set under the registry lock while compact_in_place has the
    // environment closed: opens in this process are told it is closing.
    bool swapping_ = false;
    // The descriptor of lock.mdb compact_in_place locked with. Closing any
    // descriptor of a file drops every POSIX lock the process holds on it,
    // LMDB's included, so it is closed only after the environment.
    int lock_fd_ = -1;
    unsigned reopens_ = 0;
};

}  // namespace veltor::lmdb
