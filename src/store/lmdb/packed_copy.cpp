#include "store/lmdb/packed_copy.h"

#include "store/lmdb/packed_copy_check.h"
#include "store/lmdb/packed_copy_pages.h"

#include "core/log.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <future>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace veltor::lmdb {
namespace {

// What LMDB adds to each entry in a page: the node header and its offset.
constexpr std::size_t kNodeBytes = 10;

// The destination's write transaction and the cursor the entries of one
// table go through, committed and begun afresh every `batch` bytes.
class Writer {
public:
    Writer(MDB_env* env, std::size_t batch) : env_(env), batch_(batch) {}
    ~Writer() {
        if (txn_) mdb_txn_abort(txn_);  // also frees the cursor
    }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    int begin() { return mdb_txn_begin(env_, nullptr, 0, &txn_); }
    MDB_txn* txn() const { return txn_; }

    int start_table(MDB_dbi dbi) {
        dbi_ = dbi;
        return mdb_cursor_open(txn_, dbi_, &cur_);
    }
    void end_table() {
        if (cur_) mdb_cursor_close(cur_);  // none after a failed commit or begin
        cur_ = nullptr;
    }

    int put(MDB_val key, MDB_val value, unsigned flags) {
        if (int rc = mdb_cursor_put(cur_, &key, &value, flags); rc != MDB_SUCCESS) return rc;
        pending_ += key.mv_size + value.mv_size + kNodeBytes;
        if (pending_ < batch_) return MDB_SUCCESS;
        end_table();
        int rc = commit();
        if (rc == MDB_SUCCESS) rc = begin();
        if (rc == MDB_SUCCESS) rc = start_table(dbi_);
        return rc;
    }

    int commit() {
        pending_ = 0;
        const int rc = mdb_txn_commit(txn_);  // frees the transaction even when it fails
        txn_ = nullptr;
        return rc;
    }

private:
    MDB_env* env_;
    std::size_t batch_;
    MDB_txn* txn_ = nullptr;
    MDB_cursor* cur_ = nullptr;
    MDB_dbi dbi_ = 0;
    std::size_t pending_ = 0;
};

// Every entry of `from`, in cursor order, appended to `to`: the first value
// of a key with MDB_APPEND, its further duplicates with MDB_APPENDDUP. Both
// tables order keys and duplicates alike (same flags, LMDB's comparators),
// so every put lands past the last entry and fills the page it lands on.
int copy_table(MDB_txn* read, MDB_dbi from, bool dup, Writer& w, MDB_dbi to) {
    MDB_cursor* cur = nullptr;
    if (int rc = mdb_cursor_open(read, from, &cur); rc != MDB_SUCCESS) return rc;
    int rc = w.start_table(to);
    if (rc != MDB_SUCCESS) {
        mdb_cursor_close(cur);
        return rc;
    }
    MDB_val key{}, value{};
    rc = mdb_cursor_get(cur, &key, &value, MDB_FIRST);
    while (rc == MDB_SUCCESS) {
        rc = w.put(key, value, MDB_APPEND);
        while (dup && rc == MDB_SUCCESS) {
            rc = mdb_cursor_get(cur, &key, &value, MDB_NEXT_DUP);
            if (rc == MDB_NOTFOUND) {
                rc = MDB_SUCCESS;
                break;
            }
            if (rc == MDB_SUCCESS) rc = w.put(key, value, MDB_APPENDDUP);
        }
        if (rc == MDB_SUCCESS) rc = mdb_cursor_get(cur, &key, &value, dup ? MDB_NEXT_NODUP : MDB_NEXT);
    }
    w.end_table();
    mdb_cursor_close(cur);
    return rc == MDB_NOTFOUND ? MDB_SUCCESS : rc;
}

struct Table {
    std::string name;
    MDB_val key;  // the name as the main table holds it, in the map
    MDB_dbi dbi;
};

// What the main table holds: the named tables, opened in `read`, and any
// plain entries beside them. A key is a table's name when LMDB opens it as
// one; names cannot hold a NUL byte.
struct MainContents {
    std::vector<Table> tables;
    std::vector<std::pair<MDB_val, MDB_val>> plain;
};

int read_main(MDB_txn* read, MDB_dbi main, MainContents& out) {
    MDB_cursor* cur = nullptr;
    if (int rc = mdb_cursor_open(read, main, &cur); rc != MDB_SUCCESS) return rc;
    MDB_val key{}, value{};
    int rc = mdb_cursor_get(cur, &key, &value, MDB_FIRST);
    for (; rc == MDB_SUCCESS; rc = mdb_cursor_get(cur, &key, &value, MDB_NEXT)) {
        std::string name(static_cast<const char*>(key.mv_data), key.mv_size);
        if (name.find('\0') == std::string::npos) {
            MDB_dbi dbi = 0;
            const int opened = mdb_dbi_open(read, name.c_str(), 0, &dbi);
            if (opened == MDB_SUCCESS) {
                out.tables.push_back({std::move(name), key, dbi});
                continue;
            }
            if (opened != MDB_INCOMPATIBLE) {
                rc = opened;
                break;
            }
        }
        out.plain.emplace_back(key, value);
    }
    mdb_cursor_close(cur);
    return rc == MDB_NOTFOUND ? MDB_SUCCESS : rc;
}

// The entries go in through LMDB's puts into `dest`, left open for them.
int put_contents(MDB_txn* read, unsigned main_flags, const MainContents& contents, MDB_env* dest,
                 std::size_t batch_bytes) {
    Writer w(dest, batch_bytes);
    MDB_dbi dest_main = 0;
    int rc = w.begin();
    if (rc == MDB_SUCCESS) rc = mdb_dbi_open(w.txn(), nullptr, main_flags, &dest_main);
    // Plain entries sit among the tables' records, which LMDB writes itself:
    // they go in by ordinary puts.
    for (auto& [key, value] : contents.plain) {
        if (rc != MDB_SUCCESS) break;
        MDB_val k = key, v = value;
        rc = mdb_put(w.txn(), dest_main, &k, &v, 0);
    }
    for (const Table& t : contents.tables) {
        if (rc != MDB_SUCCESS) break;
        unsigned flags = 0;
        MDB_dbi to = 0;
        rc = mdb_dbi_flags(read, t.dbi, &flags);
        if (rc == MDB_SUCCESS) rc = mdb_dbi_open(w.txn(), t.name.c_str(), flags | MDB_CREATE, &to);
        if (rc == MDB_SUCCESS) rc = copy_table(read, t.dbi, (flags & MDB_DUPSORT) != 0, w, to);
    }
    if (rc == MDB_SUCCESS) rc = w.commit();
    return rc;
}

// The entries laid out as pages into the file LMDB created for `dest`,
// which is closed first so that it writes nothing more; `tables` then names
// the tables laid out. When a table is of a kind not laid out, or this LMDB
// writes another format, nothing is done, `tables` is left empty and `dest`
// stays open for the puts.
int write_contents(MDB_txn* read, MDB_dbi main, unsigned main_flags, const MainContents& contents,
                   MDB_env*& dest, const std::string& dest_dir, std::vector<PackedTable>& tables) {
    tables.clear();
    if (!packed_pages_supported() || (main_flags & (MDB_DUPSORT | MDB_DUPFIXED))) return MDB_SUCCESS;
    std::vector<PackedTable> laid_out;
    for (const Table& t : contents.tables) {
        unsigned flags = 0;
        if (int rc = mdb_dbi_flags(read, t.dbi, &flags); rc != MDB_SUCCESS) return rc;
        if (!packed_pages_fit(flags)) return MDB_SUCCESS;
        laid_out.push_back({t.key, t.dbi, flags});
    }
    mdb_env_close(dest);
    dest = nullptr;
    tables = std::move(laid_out);
    return write_packed_pages(read, main, main_flags, tables.data(), tables.size(), dest_dir + "/data.mdb");
}

// An LMDB environment of the copy in `dest_dir`, private to it: nothing
// else opens the copy until it is renamed into place, after the caller's
// sync.
int open_copy(const std::string& dest_dir, const EnvOptions& options, std::size_t source_map, unsigned flags,
              MDB_env*& env) {
    if (int rc = mdb_env_create(&env); rc != MDB_SUCCESS) return rc;
    int rc = mdb_env_set_maxdbs(env, options.max_dbs);
    if (rc == MDB_SUCCESS) rc = mdb_env_set_mapsize(env, std::max(options.map_size, source_map));
    if (rc == MDB_SUCCESS) rc = mdb_env_open(env, dest_dir.c_str(), flags | MDB_NOLOCK, options.mode);
    return rc;
}

// Takes the first entry out of the copy's first table that has one,
// through LMDB: a copy that opens and reads cleanly but has lost data.
void spoil_copy(const std::string& dest_dir, const EnvOptions& options, const MainContents& contents) {
    MDB_env* env = nullptr;
    MDB_txn* txn = nullptr;
    if (open_copy(dest_dir, options, 0, MDB_NOSYNC, env) == MDB_SUCCESS &&
        mdb_txn_begin(env, nullptr, 0, &txn) == MDB_SUCCESS) {
        for (const Table& t : contents.tables) {
            MDB_dbi dbi = 0;
            MDB_cursor* cur = nullptr;
            MDB_val key{}, value{};
            if (mdb_dbi_open(txn, t.name.c_str(), 0, &dbi) != MDB_SUCCESS) continue;
            if (mdb_cursor_open(txn, dbi, &cur) != MDB_SUCCESS) continue;
            const bool taken = mdb_cursor_get(cur, &key, &value, MDB_FIRST) == MDB_SUCCESS &&
                               mdb_cursor_del(cur, 0) == MDB_SUCCESS;
            mdb_cursor_close(cur);
            if (taken) break;
        }
        mdb_txn_commit(txn);
    }
    if (env) mdb_env_close(env);
}

// Writes the file's dirty pages out, ignoring failures: the caller's sync
// reports them.
void start_writeback(const std::string& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    (void)::fdatasync(fd);
    ::close(fd);
}

// The laid-out copy, opened through LMDB, checked against the source. Its
// pages start for the disk meanwhile: the caller's sync, which stays the
// one that counts, then finds little left to write.
int read_back(MDB_txn* read, const std::string& dest_dir, const EnvOptions& options, std::size_t source_map,
              const std::vector<PackedTable>& tables) {
    const std::string file = dest_dir + "/data.mdb";
    std::future<void> flushing;
    try {
        flushing = std::async(std::launch::async, [&file] { start_writeback(file); });
    } catch (const std::system_error&) {
        // No thread to spare: the caller's sync does it all.
    }
    MDB_env* env = nullptr;
    MDB_txn* copy = nullptr;
    int rc = open_copy(dest_dir, options, source_map, MDB_RDONLY, env);
    if (rc == MDB_SUCCESS) rc = mdb_txn_begin(env, nullptr, MDB_RDONLY, &copy);
    if (rc == MDB_SUCCESS) {
        rc = check_packed_copy(read, copy, tables.data(), tables.size());
        mdb_txn_abort(copy);
    }
    if (env) mdb_env_close(env);
    if (flushing.valid()) flushing.wait();
    return rc;
}

int copy_contents(MDB_txn* read, MDB_env*& dest, const std::string& dest_dir, const EnvOptions& options,
                  std::size_t source_map, PackedWrite how, std::size_t batch_bytes) {
    MDB_dbi main = 0;
    unsigned main_flags = 0;
    int rc = mdb_dbi_open(read, nullptr, 0, &main);
    if (rc == MDB_SUCCESS) rc = mdb_dbi_flags(read, main, &main_flags);
    MainContents contents;
    if (rc == MDB_SUCCESS) rc = read_main(read, main, contents);
    if (rc != MDB_SUCCESS) return rc;
    if (how != PackedWrite::puts) {
        std::vector<PackedTable> tables;
        rc = write_contents(read, main, main_flags, contents, dest, dest_dir, tables);
        if (rc != MDB_SUCCESS) return rc;
        // Still open: nothing was laid out.
        if (dest != nullptr) return put_contents(read, main_flags, contents, dest, batch_bytes);
        if (how == PackedWrite::spoiled_pages) spoil_copy(dest_dir, options, contents);
        const int checked = read_back(read, dest_dir, options, source_map, tables);
        if (checked == MDB_SUCCESS) return MDB_SUCCESS;
        log::warn(std::string("compact: the packed copy did not read back as the database (") +
                  mdb_strerror(checked) + "); writing it again through LMDB");
        std::error_code ignored;
        std::filesystem::remove(std::filesystem::path(dest_dir) / "data.mdb", ignored);
        if (rc = open_copy(dest_dir, options, source_map, MDB_NOSYNC, dest); rc != MDB_SUCCESS) return rc;
    }
    return put_contents(read, main_flags, contents, dest, batch_bytes);
}

}  // namespace

int packed_copy(MDB_env* src, const std::string& dest_dir, const EnvOptions& options, PackedWrite how,
                std::size_t batch_bytes) {
    MDB_envinfo info{};
    if (int rc = mdb_env_info(src, &info); rc != MDB_SUCCESS) return rc;
    MDB_env* dest = nullptr;
    int rc = open_copy(dest_dir, options, info.me_mapsize, MDB_NOSYNC, dest);
    MDB_txn* read = nullptr;
    if (rc == MDB_SUCCESS) rc = mdb_txn_begin(src, nullptr, MDB_RDONLY, &read);
    if (rc == MDB_SUCCESS) {
        // The store is closed while this runs: a failure must come back as
        // a code, so that the caller reopens it.
        try {
            rc = copy_contents(read, dest, dest_dir, options, info.me_mapsize, how, batch_bytes);
        } catch (const std::bad_alloc&) {
            rc = ENOMEM;
        } catch (const std::system_error& e) {
            rc = e.code().value() != 0 ? e.code().value() : EAGAIN;
        }
        mdb_txn_abort(read);
    }
    if (dest) mdb_env_close(dest);
    return rc;
}

}  // namespace veltor::lmdb
