// The packed copy compact() writes: every table, flag, key, value and
// duplicate of the source, in pages LMDB's compacting copy leaves fuller.
#include <gtest/gtest.h>
#include <lmdb.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "lmdb_raw.h"
#include "core/log.h"
#include "store/lmdb/packed_copy.h"
#include "store/lmdb/packed_copy_check.h"

namespace veltor::lmdb {
namespace {

using rawtest::Entries;
using rawtest::TempDir;
namespace fs = std::filesystem;

// Points into `s`, which must outlive the value: no temporaries.
MDB_val val(const std::string& s) { return {s.size(), const_cast<char*>(s.data())}; }
MDB_val val(std::string&&) = delete;
std::string str(const MDB_val& v) { return {static_cast<const char*>(v.mv_data), v.mv_size}; }

struct TableSpec {
    const char* name;
    unsigned flags;
};

// Each kind of table LMDB orders differently, and one left empty.
constexpr TableSpec kSpecs[] = {
    {"plain", 0},
    {"dups", MDB_DUPSORT},
    {"fixed", MDB_DUPSORT | MDB_DUPFIXED},
    {"ints", MDB_INTEGERKEY},
    {"int_dups", MDB_DUPSORT | MDB_INTEGERDUP | MDB_DUPFIXED},
    {"reversed", MDB_REVERSEKEY | MDB_DUPSORT | MDB_REVERSEDUP},
    {"empty", 0},
};

std::string native_u64(std::uint64_t n) {
    std::string s(8, '\0');
    std::memcpy(s.data(), &n, 8);
    return s;
}

// The entries each table gets, in the random order a claim-by-claim load
// would put them: short and page-overflowing values, keys with one
// duplicate and keys with thousands (a sub-tree of their own).
std::vector<std::pair<std::string, std::string>> entries_for(const TableSpec& t, std::mt19937& rng) {
    std::vector<std::pair<std::string, std::string>> out;
    const std::string name = t.name;
    if (name == "empty") return out;
    const bool dup = (t.flags & MDB_DUPSORT) != 0;
    const bool fixed = (t.flags & MDB_DUPFIXED) != 0;
    for (int i = 0; i < 6000; ++i) {
        const int key_no = dup ? (i < 3000 ? 0 : i % 700) : i;
        std::string key = (t.flags & MDB_INTEGERKEY) ? native_u64(rng()) : "k" + std::to_string(key_no * 7919 % 10007);
        std::string value = fixed ? native_u64(rng()) : "v" + std::to_string(rng());
        if (!dup && i % 500 == 0) value.append(9000, 'x');
        out.emplace_back(std::move(key), std::move(value));
    }
    std::shuffle(out.begin(), out.end(), rng);
    return out;
}

// A database of every kind of table, a plain entry in the main table, and
// free pages left by deletions.
void fill(MDB_env* env) {
    std::mt19937 rng(7);
    MDB_txn* txn = nullptr;
    ASSERT_EQ(mdb_txn_begin(env, nullptr, 0, &txn), MDB_SUCCESS);
    MDB_dbi main = 0;
    ASSERT_EQ(mdb_dbi_open(txn, nullptr, 0, &main), MDB_SUCCESS);
    const std::string plain_key = "a plain entry", plain_value = "beside the tables";
    MDB_val k = val(plain_key), v = val(plain_value);
    ASSERT_EQ(mdb_put(txn, main, &k, &v, 0), MDB_SUCCESS);
    for (const TableSpec& t : kSpecs) {
        MDB_dbi dbi = 0;
        ASSERT_EQ(mdb_dbi_open(txn, t.name, t.flags | MDB_CREATE, &dbi), MDB_SUCCESS);
        int n = 0;
        for (auto& [key, value] : entries_for(t, rng)) {
            MDB_val kv = val(key), vv = val(value);
            ASSERT_EQ(mdb_put(txn, dbi, &kv, &vv, 0), MDB_SUCCESS);
            if (++n % 7 == 0) {
                ASSERT_EQ(mdb_del(txn, dbi, &kv, nullptr), MDB_SUCCESS);
            }
        }
    }
    ASSERT_EQ(mdb_txn_commit(txn), MDB_SUCCESS);
}

struct Table {
    unsigned flags = 0;
    std::size_t counted = 0;  // the entries LMDB's statistics give
    Entries entries;
    bool operator==(const Table&) const = default;
};

// Every named table with its flags and entries; the plain entries of the
// main table under the empty name.
std::map<std::string, Table> contents(const std::string& dir) {
    MDB_env* env = nullptr;
    mdb_env_create(&env);
    mdb_env_set_maxdbs(env, 32);
    EXPECT_EQ(mdb_env_open(env, dir.c_str(), MDB_RDONLY | MDB_NOLOCK, 0600), MDB_SUCCESS);
    MDB_txn* txn = nullptr;
    EXPECT_EQ(mdb_txn_begin(env, nullptr, MDB_RDONLY, &txn), MDB_SUCCESS);
    auto read_all = [&](MDB_dbi dbi, Entries& out) {
        MDB_cursor* cur = nullptr;
        mdb_cursor_open(txn, dbi, &cur);
        MDB_val k, v;
        for (int rc = mdb_cursor_get(cur, &k, &v, MDB_FIRST); rc == MDB_SUCCESS;
             rc = mdb_cursor_get(cur, &k, &v, MDB_NEXT))
            out.emplace_back(str(k), str(v));
        mdb_cursor_close(cur);
    };
    std::map<std::string, Table> out;
    MDB_dbi main = 0;
    mdb_dbi_open(txn, nullptr, 0, &main);
    Entries names;
    read_all(main, names);
    for (auto& [name, record] : names) {
        MDB_dbi dbi = 0;
        if (mdb_dbi_open(txn, name.c_str(), 0, &dbi) != MDB_SUCCESS) {
            out[""].entries.emplace_back(name, record);
            continue;
        }
        Table& t = out[name];
        mdb_dbi_flags(txn, dbi, &t.flags);
        MDB_stat st{};
        mdb_stat(txn, dbi, &st);
        t.counted = st.ms_entries;
        read_all(dbi, t.entries);
    }
    mdb_txn_abort(txn);
    mdb_env_close(env);
    return out;
}

EnvOptions options() {
    EnvOptions o;
    o.map_size = std::size_t{1} << 30;
    return o;
}

class PackedCopy : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(src_dir_.path());
        ASSERT_EQ(mdb_env_create(&src_), MDB_SUCCESS);
        mdb_env_set_maxdbs(src_, options().max_dbs);
        mdb_env_set_mapsize(src_, options().map_size);
        ASSERT_EQ(mdb_env_open(src_, src_dir_.str().c_str(), 0, 0600), MDB_SUCCESS);
        fill(src_);
    }
    void TearDown() override { mdb_env_close(src_); }

    // check_packed_copy of the copy in `dest` against the source, with the
    // source's tables in the main table's order.
    int check(const TempDir& dest) {
        std::vector<TableSpec> specs(std::begin(kSpecs), std::end(kSpecs));
        std::sort(specs.begin(), specs.end(),
                  [](const TableSpec& a, const TableSpec& b) { return std::strcmp(a.name, b.name) < 0; });
        MDB_txn* read = nullptr;
        EXPECT_EQ(mdb_txn_begin(src_, nullptr, MDB_RDONLY, &read), MDB_SUCCESS);
        std::vector<PackedTable> tables;
        for (const TableSpec& t : specs) {
            MDB_dbi dbi = 0;
            EXPECT_EQ(mdb_dbi_open(read, t.name, 0, &dbi), MDB_SUCCESS);
            tables.push_back({MDB_val{std::strlen(t.name), const_cast<char*>(t.name)}, dbi, t.flags});
        }
        MDB_env* env = nullptr;
        MDB_txn* copy = nullptr;
        mdb_env_create(&env);
        mdb_env_set_maxdbs(env, options().max_dbs);
        EXPECT_EQ(mdb_env_open(env, dest.str().c_str(), MDB_RDONLY | MDB_NOLOCK, 0600), MDB_SUCCESS);
        EXPECT_EQ(mdb_txn_begin(env, nullptr, MDB_RDONLY, &copy), MDB_SUCCESS);
        const int rc = check_packed_copy(read, copy, tables.data(), tables.size());
        mdb_txn_abort(copy);
        mdb_env_close(env);
        mdb_txn_abort(read);
        return rc;
    }

    // A packed copy of the source in `dest`, opened for writing.
    void copy_and_open(const TempDir& dest, MDB_env*& copy) {
        fs::create_directories(dest.path());
        ASSERT_EQ(packed_copy(src_, dest.str(), options()), MDB_SUCCESS);
        ASSERT_EQ(mdb_env_create(&copy), MDB_SUCCESS);
        mdb_env_set_maxdbs(copy, options().max_dbs);
        ASSERT_EQ(mdb_env_open(copy, dest.str().c_str(), MDB_NOLOCK, 0600), MDB_SUCCESS);
    }

    TempDir src_dir_;
    MDB_env* src_ = nullptr;
};

struct Way {
    PackedWrite how;
    std::size_t batch;
};

// The pages laid out directly, pages spoiled before they are read back (the
// puts take over), and the puts in one transaction and in many (down to a
// commit every few entries, also between the duplicates of one key).
constexpr Way kWays[] = {
    {PackedWrite::pages, kPackedCopyBatchBytes},
    {PackedWrite::spoiled_pages, kPackedCopyBatchBytes},
    {PackedWrite::puts, 300},
    {PackedWrite::puts, kPackedCopyBatchBytes},
};

TEST_F(PackedCopy, HoldsEveryTableWithItsFlagsAndEntries) {
    const auto before = contents(src_dir_.str());
    ASSERT_EQ(before.size(), std::size(kSpecs) + 1);
    for (const Way& way : kWays) {
        SCOPED_TRACE(testing::Message() << static_cast<int>(way.how) << " " << way.batch);
        TempDir dest;
        fs::create_directories(dest.path());
        ASSERT_EQ(packed_copy(src_, dest.str(), options(), way.how, way.batch), MDB_SUCCESS);
        EXPECT_TRUE(contents(dest.str()) == before);
    }
}

// The same edits through LMDB: new entries of every kind (new keys, more
// duplicates for keys that hold one, a page of them or a tree of them, big
// values), and deletions of whole keys and of single duplicates.
void edit(MDB_env* env) {
    std::mt19937 rng(11);
    MDB_txn* txn = nullptr;
    ASSERT_EQ(mdb_txn_begin(env, nullptr, 0, &txn), MDB_SUCCESS);
    for (const TableSpec& t : kSpecs) {
        MDB_dbi dbi = 0;
        ASSERT_EQ(mdb_dbi_open(txn, t.name, 0, &dbi), MDB_SUCCESS);
        const auto added = entries_for(t, rng);
        for (std::size_t i = 0; i < added.size(); i += 3) {
            MDB_val k = val(added[i].first), v = val(added[i].second);
            ASSERT_EQ(mdb_put(txn, dbi, &k, &v, 0), MDB_SUCCESS);
        }
        MDB_cursor* cur = nullptr;
        ASSERT_EQ(mdb_cursor_open(txn, dbi, &cur), MDB_SUCCESS);
        MDB_val k, v;
        int n = 0;
        for (int rc = mdb_cursor_get(cur, &k, &v, MDB_FIRST); rc == MDB_SUCCESS;) {
            ++n;
            if (n % 4 == 0 || n % 7 == 0) {
                ASSERT_EQ(mdb_cursor_del(cur, n % 4 == 0 ? 0 : MDB_NODUPDATA), MDB_SUCCESS);
                rc = mdb_cursor_get(cur, &k, &v, MDB_GET_CURRENT);
                if (rc == MDB_SUCCESS) continue;
            }
            rc = mdb_cursor_get(cur, &k, &v, MDB_NEXT);
        }
        mdb_cursor_close(cur);
    }
    ASSERT_EQ(mdb_txn_commit(txn), MDB_SUCCESS);
}

// LMDB takes the laid-out pages as its own: after the same edits, the copy
// holds what the source does.
TEST_F(PackedCopy, TakesTheSameEditsAsTheSource) {
    TempDir dest;
    MDB_env* copy = nullptr;
    ASSERT_NO_FATAL_FAILURE(copy_and_open(dest, copy));
    edit(copy);
    mdb_env_close(copy);
    edit(src_);
    EXPECT_TRUE(contents(dest.str()) == contents(src_dir_.str()));
}

// The laid-out pages are no more than LMDB's appending puts fill.
TEST_F(PackedCopy, IsSmallerThanLmdbsCompactingCopy) {
    TempDir pages, puts, compacted;
    for (const TempDir* d : {&pages, &puts, &compacted}) fs::create_directories(d->path());
    ASSERT_EQ(packed_copy(src_, pages.str(), options()), MDB_SUCCESS);
    ASSERT_EQ(packed_copy(src_, puts.str(), options(), PackedWrite::puts), MDB_SUCCESS);
    ASSERT_EQ(mdb_env_copy2(src_, compacted.str().c_str(), MDB_CP_COMPACT), MDB_SUCCESS);
    EXPECT_LT(fs::file_size(puts.path() / "data.mdb"), fs::file_size(compacted.path() / "data.mdb"));
    EXPECT_LE(fs::file_size(pages.path() / "data.mdb"), fs::file_size(puts.path() / "data.mdb"));
}

std::vector<std::string> g_warnings;
void capture_sink(log::Level level, std::string_view target, std::string_view message) {
    if (level == log::Level::Warning && target == log::kLmdbTarget) g_warnings.emplace_back(message);
}

// Laid-out pages that lose an entry are caught when read back, said in a
// warning, and written again through the puts; sound ones pass unremarked.
TEST_F(PackedCopy, ReadsTheLaidOutPagesBackBeforeTheyAreKept) {
    for (PackedWrite how : {PackedWrite::pages, PackedWrite::spoiled_pages}) {
        TempDir dest;
        fs::create_directories(dest.path());
        g_warnings.clear();
        log::set_sink(capture_sink);
        const int rc = packed_copy(src_, dest.str(), options(), how);
        log::set_sink(nullptr);
        ASSERT_EQ(rc, MDB_SUCCESS);
        if (how == PackedWrite::pages) {
            EXPECT_TRUE(g_warnings.empty());
        } else {
            ASSERT_EQ(g_warnings.size(), 1u);
            EXPECT_EQ(g_warnings[0], "compact: the packed copy did not read back as the database (" +
                                         std::string(mdb_strerror(MDB_CORRUPTED)) + "); writing it again through LMDB");
        }
        EXPECT_EQ(check(dest), MDB_SUCCESS);
    }
}

// The check itself: a copy with one value changed, one with an entry more,
// and one without a table all differ from the source.
TEST_F(PackedCopy, CheckFindsEveryKindOfDifference) {
    const struct {
        const char* what;
        void (*change)(MDB_txn*);
    } cases[] = {
        {"a value changed",
         [](MDB_txn* txn) {
             MDB_dbi dbi = 0;
             ASSERT_EQ(mdb_dbi_open(txn, "plain", 0, &dbi), MDB_SUCCESS);
             MDB_cursor* cur = nullptr;
             ASSERT_EQ(mdb_cursor_open(txn, dbi, &cur), MDB_SUCCESS);
             MDB_val k, v;
             ASSERT_EQ(mdb_cursor_get(cur, &k, &v, MDB_FIRST), MDB_SUCCESS);
             std::string changed = str(v) + "!";
             MDB_val nv = val(changed);
             ASSERT_EQ(mdb_cursor_put(cur, &k, &nv, MDB_CURRENT), MDB_SUCCESS);
             mdb_cursor_close(cur);
         }},
        {"a duplicate more",
         [](MDB_txn* txn) {
             MDB_dbi dbi = 0;
             ASSERT_EQ(mdb_dbi_open(txn, "dups", 0, &dbi), MDB_SUCCESS);
             const std::string k = "zz-extra", v = "v";
             MDB_val mk = val(k), mv = val(v);
             ASSERT_EQ(mdb_put(txn, dbi, &mk, &mv, 0), MDB_SUCCESS);
         }},
        {"a table gone",
         [](MDB_txn* txn) {
             MDB_dbi dbi = 0;
             ASSERT_EQ(mdb_dbi_open(txn, "empty", 0, &dbi), MDB_SUCCESS);
             ASSERT_EQ(mdb_drop(txn, dbi, 1), MDB_SUCCESS);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dest;
        MDB_env* copy = nullptr;
        ASSERT_NO_FATAL_FAILURE(copy_and_open(dest, copy));
        MDB_txn* txn = nullptr;
        ASSERT_EQ(mdb_txn_begin(copy, nullptr, 0, &txn), MDB_SUCCESS);
        c.change(txn);
        ASSERT_EQ(mdb_txn_commit(txn), MDB_SUCCESS);
        mdb_env_close(copy);

        EXPECT_EQ(check(dest), MDB_CORRUPTED);
    }
}

TEST_F(PackedCopy, FailsWithTheCauseWhenTheDestinationCannotBeOpened) {
    for (const Way& way : kWays) {
        TempDir missing;
        EXPECT_EQ(packed_copy(src_, missing.str(), options(), way.how, way.batch), ENOENT);
    }
}

}  // namespace
}  // namespace veltor::lmdb
