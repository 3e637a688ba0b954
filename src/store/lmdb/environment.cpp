// Lifecycle of the persistent backend: opening (map size, tables, in-memory
// state), the schema version, flushing, closing, reader slots, statistics
// and the compacting copy.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "core/log.h"
#include "store/lmdb/data_file.h"
#include "store/lmdb/env_registry.h"
#include "store/lmdb/failure.h"
#include "store/lmdb/format.h"
#include "store/lmdb/keys.h"
#include "store/lmdb/lmdb_backend.h"
#include "store/lmdb/meta_state.h"
#include "store/lmdb/read_path.h"
#include "store/lmdb/schema.h"
#include "store/lmdb/txn.h"

namespace veltor::lmdb {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kGiB = 1ull << 30;
constexpr std::uint64_t kWriteMapFloor = 10 * kGiB;
constexpr std::uint64_t kReadOnlyMapFloor = kGiB;

std::uint64_t round_up_gib(std::uint64_t n) { return (n + kGiB - 1) / kGiB * kGiB; }

// Size of dir/data.mdb, or nothing when it is missing or unreadable.
std::optional<std::uint64_t> data_file_size(const std::string& dir) {
    struct stat st {};
    if (::stat((fs::path(dir) / "data.mdb").c_str(), &st) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

// Room for bulk loads: four times the current file, never below 10 GiB.
std::uint64_t write_map_size(const std::string& dir) {
    auto size = data_file_size(dir);
    if (!size) return kWriteMapFloor;
    std::uint64_t four = *size > UINT64_MAX / 4 ? UINT64_MAX - kGiB : *size * 4;
    return round_up_gib(std::max(kWriteMapFloor, four));
}

std::uint64_t read_only_map_size(const std::string& dir) {
    auto size = data_file_size(dir);
    if (!size) return kReadOnlyMapFloor;
    std::uint64_t t = *size + *size / 2;  // floor(3 * S / 2)
    return round_up_gib(t > kReadOnlyMapFloor ? t : kReadOnlyMapFloor);
}

EnvOptions env_options(std::uint64_t map_size) {
    EnvOptions o;
    o.map_size = static_cast<std::size_t>(map_size);
    return o;
}

}  // namespace

Result<Tables> open_existing_tables(MDB_env* env) {
    auto txn = Txn::begin(env, false, "begin_read");
    if (!txn) return fail(txn.error());
    Tables t;
    for (const TableDef& def : kTables) {
        const unsigned flags = def.dup ? MDB_DUPSORT : 0;
        int rc = mdb_dbi_open(txn->get(), def.name, flags, &(t.*def.handle));
        if (rc == MDB_NOTFOUND) {
            t.*def.handle = kAbsentTable;
            continue;
        }
        if (rc != MDB_SUCCESS) return fail(lmdb_err("open db", rc));
    }
    // A read transaction must commit, not abort, for its table handles to outlive it.
    if (auto c = txn->commit("commit"); !c) return fail(c.error());
    return t;
}

namespace {

// Never behind the claims on disk: a flush may be older than the last insert.
Result<std::uint64_t> load_next_seq(const Txn& txn, const Tables& dbs) {
    std::string_view stored;
    int rc = txn.get(dbs.meta_blobs, kNextSeqKey, stored);
    if (rc != MDB_SUCCESS && rc != MDB_NOTFOUND) return fail(lmdb_err("get next_seq", rc));
    std::optional<std::uint64_t> n;
    if (rc == MDB_SUCCESS && stored.size() >= 8) n = get_le64(stored.data());

    auto cur = Cursor::open(txn, dbs.claims, "claims last");
    if (!cur) return fail(cur.error());
    std::string_view k, v;
    rc = cur->get(MDB_LAST, k, v);
    if (rc != MDB_SUCCESS && rc != MDB_NOTFOUND) return fail(lmdb_err("claims last", rc));
    // A claim stored under the largest number leaves no next one: it stays
    // at the largest, which no write is given (see reserve_seq).
    std::uint64_t last_plus_one = 0;
    if (rc == MDB_SUCCESS && k.size() == 8) {
        const std::uint64_t last = get_be64(k.data());
        last_plus_one = last == UINT64_MAX ? UINT64_MAX : last + 1;
    }
    return n ? std::max(*n, last_plus_one) : last_plus_one;
}

Result<std::unordered_set<std::string>> load_tombstoned(const Txn& txn, MDB_dbi overrides) {
    std::unordered_set<std::string> out;
    auto cur = Cursor::open(txn, overrides, "iter status_overrides");
    if (!cur) return fail(cur.error());
    std::string_view k, v;
    for (int rc = cur->get(MDB_FIRST, k, v);; rc = cur->get(MDB_NEXT, k, v)) {
        if (rc == MDB_NOTFOUND) break;
        if (rc != MDB_SUCCESS) return fail(lmdb_err("read status_overrides", rc));
        if (!valid_utf8(k))
            return fail(VeltorError::labelled("read status_overrides", "invalid utf-8 in claim id")
                            .with_failure(FailureKind::Corruption));
        if (!v.empty() && static_cast<unsigned char>(v[0]) == static_cast<unsigned char>(ClaimStatus::Tombstoned))
            out.emplace(k);
    }
    return out;
}

Status ensure_schema_version(LmdbBackend& b) {
    MDB_env* env = b.guard();
    bool upgrade = true;
    {
        auto txn = Txn::begin(env, false, "begin_read");
        if (!txn) return fail(txn.error());
        std::string_view v;
        int rc = txn->get(b.dbs.meta_blobs, kSchemaKey, v);
        if (rc != MDB_SUCCESS && rc != MDB_NOTFOUND) return fail(lmdb_err("get", rc));
        if (rc == MDB_SUCCESS && v.size() >= 4 && get_le32(v.data()) >= kSchemaVersion) upgrade = false;
        if (auto c = txn->commit("commit"); !c) return fail(c.error());
    }
    if (!upgrade) return {};
    auto txn = Txn::begin(env, true, "begin_write");
    if (!txn) return fail(txn.error());
    if (int rc = txn->put(b.dbs.meta_blobs, kSchemaKey, le32(kSchemaVersion)); rc != MDB_SUCCESS)
        return fail(lmdb_err("put", rc));
    return txn->commit("commit");
}

// Steps shared by both opens once the environment is up.
Result<std::unique_ptr<LmdbBackend>> assemble(const std::string& path, std::shared_ptr<Environment> env) {
    mdb_reader_check(env->raw(), nullptr);  // stale slots of dead processes; best effort

    const bool writable = !(env->options().flags & MDB_RDONLY);
    auto dbs = writable ? create_tables(env->raw()) : open_existing_tables(env->raw());
    if (!dbs) return fail(dbs.error());

    auto b = std::make_unique<LmdbBackend>(*dbs);
    BackendState& state = state_of(*b);
    state.path = path;

    auto txn = Txn::begin(env->raw(), false, "begin_read");
    if (!txn) return fail(txn.error());
    auto seq = load_next_seq(*txn, b->dbs);
    if (!seq) return fail(seq.error());
    if (auto s = load_meta_state(*b, *txn); !s) return fail(s.error());
    auto tombstoned = load_tombstoned(*txn, b->dbs.status_overrides);
    if (!tombstoned) return fail(tombstoned.error());
    if (txn->failure() != 0) return fail(lmdb_err("commit read", txn->failure()));
    if (auto c = txn->commit("commit read"); !c) return fail(c.error());

    state.next_seq = *seq;
    state.tombstoned = std::move(*tombstoned);
    state.env = std::move(env);
    return b;
}

// The directories create_directories(path) would make, deepest first.
std::vector<fs::path> missing_dirs(const fs::path& path) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (fs::path p = path; !p.empty() && !fs::exists(p, ec); p = p.parent_path()) {
        out.push_back(p);
        if (p == p.parent_path()) break;
    }
    return out;
}

// Removes the directories an open made before it failed (those it did not
// get to make are not there); one that holds anything by now (another
// process started using it) stays, and so do its parents.
void remove_made_dirs(const std::vector<fs::path>& made) {
    std::error_code ec;
    for (const fs::path& p : made) {
        fs::remove(p, ec);
        if (ec) break;
    }
}

// A failure of the open of the database at `path`, worded as the database
// being held when the cause says so.
VeltorError open_failure(const std::string& path, const EnvOpenError& e) {
    if (!held_elsewhere(e.rc)) return e.located("open LMDB environment", path);
    return VeltorError::provenance("failed to open database: Database already open. Cannot acquire lock. "
                                   "(underlying: " + path + ": " + e.cause() + ")")
        .with_failure(FailureKind::Busy, errno_of(e.rc))
        .with_path(path);
}

}  // namespace

Result<Tables> create_tables(MDB_env* env) {
    auto txn = Txn::begin(env, true, "begin_write");
    if (!txn) return fail(txn.error());
    Tables t;
    for (std::size_t i = 0; i < std::size(kTables); ++i) {
        const TableDef& def = kTables[i];
        const unsigned flags = MDB_CREATE | (def.dup ? MDB_DUPSORT : 0);
        if (int rc = mdb_dbi_open(txn->get(), def.name, flags, &(t.*def.handle)); rc != MDB_SUCCESS)
            return fail(lmdb_err(def.dup ? "create dup db" : i == 0 ? "create db claims" : "create db", rc));
    }
    if (auto c = txn->commit("commit"); !c) return fail(c.error());
    return t;
}

Result<std::unique_ptr<LmdbBackend>> LmdbBackend::open(const std::string& path) {
    // The file system sees the path only up to a NUL byte; opening what it
    // would name instead would put the database somewhere the caller did not ask.
    if (path.find('\0') != std::string::npos)
        return fail(VeltorError::labelled("create directory", "path contains a NUL byte")
                        .with_failure(FailureKind::InvalidArgument, EINVAL));
    const std::vector<fs::path> made = missing_dirs(path);
    std::error_code ec;
    fs::create_directories(path, ec);
    if (ec) {
        remove_made_dirs(made);
        return fail(located_error("create directory", path, ec.message(), failure_of(ec.value()), ec.value()));
    }

    auto env = Environment::open(path, env_options(write_map_size(path)));
    if (!env) {
        remove_made_dirs(made);
        return fail(open_failure(path, env.error()));
    }
    auto b = assemble(path, std::move(*env));
    if (!b) return b;
    if (auto s = ensure_schema_version(**b); !s) return fail(s.error());
    return b;
}

Result<std::unique_ptr<LmdbBackend>> LmdbBackend::open_read_only(const std::string& path) {
    struct stat st {};
    if (path.find('\0') != std::string::npos || ::stat(path.c_str(), &st) != 0)
        return fail(VeltorError::provenance("database not found: " + path)
                        .with_failure(FailureKind::NotFound, ENOENT)
                        .with_path(path));
    if (S_ISREG(st.st_mode))
        return fail(located_error("open read-only LMDB", path,
                                  "not a database directory: it is a file (a database is a directory holding "
                                  "data.mdb and lock.mdb)",
                                  FailureKind::InvalidArgument, ENOTDIR));
    if (data_file_empty(path)) return fail(empty_data_file(path));

    auto env = Environment::open_for_reading(path, static_cast<std::size_t>(read_only_map_size(path)),
                                             Environment::LockFile::may_create);
    if (!env) return fail(env.error().located("open read-only LMDB", path));
    auto b = assemble(path, std::move(*env));
    if (!b) return b;
    (*b)->read_only = true;
    return b;
}

// Dropping without close writes nothing: the alias groups are recovered
// from the claims at the next open, and next_seq from the last claim key.
// The binding flushes before it drops a store, so that registry changes are
// kept too.
LmdbBackend::~LmdbBackend() = default;

MDB_env* LmdbBackend::guard() const {
    if (!env) throw InternalFault(kGuardMessage);
    return env->raw();
}

MDB_env* LmdbBackend::guard_short() const {
    if (!env) throw InternalFault(kGuardMessageShort);
    return env->raw();
}

Status LmdbBackend::flush_in_memory_state() { return flush_meta_state(*this); }

VeltorError LmdbBackend::env_error(std::string_view label, int rc) const {
    if (env) env->check_fatal();
    return located_error(label, path, rc);
}

// Releases only this store's share of the environment: another store open
// on the same directory keeps it alive, and closing must not wait for it.
// A flush that fails leaves the store open with everything pending and
// raises, so that the caller can free space and close again; that holds too
// when this very flush made the environment unusable (its meta-page write
// failed), for a write that fails must never pass as success. Only an
// environment that was beyond use before this close began (the call that
// broke it raised) is released with a log line instead: nothing can be
// written any more, and holding it open would only keep the directory from
// being opened afresh.
Status LmdbBackend::close() {
    const bool unusable = env && env->check_fatal();
    if (auto s = flush_in_memory_state(); !s) {
        if (!unusable) return s;
        log::warn("close: " + path + " can no longer be written (" + s.error().message() +
                  "); alias and registry changes made since the last checkpoint were lost");
    }
    env.reset();
    return {};
}

Result<std::uint32_t> LmdbBackend::schema_version() const {
    return read_op(*this, "schema_version", [&](const Txn& txn) {
        std::string_view v;
        if (txn.get(dbs.meta_blobs, kSchemaKey, v) != MDB_SUCCESS || v.size() < 4) return kUnversionedSchema;
        return get_le32(v.data());
    });
}

Result<std::uint32_t> LmdbBackend::reader_check() const {
    MDB_env* e = guard();
    int dead = 0;
    if (int rc = mdb_reader_check(e, &dead); rc != MDB_SUCCESS) return fail(lmdb_err("clear_stale_readers", rc));
    return static_cast<std::uint32_t>(dead);
}

std::pair<std::uint32_t, std::uint32_t> LmdbBackend::reader_info() const {
    MDB_env* e = guard();
    MDB_envinfo info{};
    if (mdb_env_info(e, &info) != MDB_SUCCESS) return {0, 0};
    return {info.me_numreaders, info.me_maxreaders};
}

Result<StoreStats> LmdbBackend::stats() const {
    return read_op(*this, "stats", [&](const Txn& txn) {
        StoreStats s;
        MDB_stat st{};
        if (txn.stat(dbs.claims, st) == MDB_SUCCESS) s.total_claims = st.ms_entries;
        if (txn.stat(dbs.entities, st) == MDB_SUCCESS) s.entity_count = st.ms_entries;
        s.entity_types = read_counts(txn, dbs.entity_type_counts);
        s.predicate_types = read_counts(txn, dbs.pred_type_counts);
        s.source_types = read_counts(txn, dbs.src_type_counts);
        return s;
    });
}

// Replaces data.mdb with a packed copy when nothing else uses the
// database; otherwise leaves it as it is, says why in the log and answers
// false. A store opened read-only never rewrites the file.
Result<bool> LmdbBackend::compact() {
    // Guard before touching the directory so a closed store leaves nothing behind.
    guard();
    if (read_only) {
        log::warn("compact: " + path + " is open read-only; the file was left as it is");
        return false;
    }
    const fs::path tmp = fs::path(path) / "compact_tmp";
    std::error_code ec;
    fs::remove_all(tmp, ec);  // left by a run that was killed: the copy will not overwrite a file
    fs::create_directories(tmp, ec);
    if (ec) return fail(located_error("create compact dir", tmp.string(), ec.message()));
    const unsigned reopens = env->reopens();
    auto outcome = Environment::compact_in_place(env, tmp.string());
    fs::remove_all(tmp, ec);
    // Once the environment has been closed and opened again, also when the
    // copy failed or another process was found holding the database only
    // then, its tables must be opened again before the store reads on. A
    // fresh environment numbers the tables in the order they are opened,
    // which is the order this store opened them in.
    Status tables;
    if (env->raw() && env->reopens() != reopens) {
        auto reopened = create_tables(env->raw());
        if (!reopened)
            tables = fail(reopened.error());
        else if (!(*reopened == dbs))
            tables = fail(VeltorError::labelled("compact reopen", "the tables were renumbered"));
    }
    if (!outcome) {
        const CompactError& e = outcome.error();
        if (!env->raw()) env.reset();  // the reopen failed: later calls meet the closed-store guard
        return fail(e.cause.rc != 0 ? located_error(e.label, path, e.cause.rc)
                                    : located_error(e.label, path, e.cause.text));
    }
    if (!tables) return fail(tables.error());
    if (!outcome->empty()) {
        log::warn("compact: " + path + " is in use (" + *outcome + "); the file was left as it is");
        return false;
    }
    return true;
}

}  // namespace veltor::lmdb
