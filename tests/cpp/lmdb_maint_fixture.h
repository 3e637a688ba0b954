// Temporary databases, a claim builder and raw table dumps for the tests of
// the persistent backend's analytics and maintenance.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "store/lmdb/lmdb_backend.h"
#include "store/lmdb/txn.h"

namespace veltor::lmdb::mainttest {

// Only id, subject, predicate and object need setting. Claims that keep the defaults share one
// source, the empty namespace and one set of types, so they add to the same counter keys except
// where a test overrides a field.
struct ClaimRow {
    std::string id;
    std::string subject;
    std::string predicate;
    std::string object;
    double confidence = 0.9;
    std::string source_id = "src1";
    std::string ns = "";
    std::string subject_type = "gene";
    std::string object_type = "target";
    std::string predicate_type = "relation";
    std::string source_type = "paper";
};

// The content id is "content-" plus the claim id, so distinct ids give distinct content ids. Both
// entity references get an empty display name.
inline Claim make_claim(const ClaimRow& s) {
    Claim c;
    c.claim_id = s.id;
    c.content_id = "content-" + s.id;
    c.subject = {s.subject, s.subject_type, "", {}};
    c.predicate = {s.predicate, s.predicate_type};
    c.object = {s.object, s.object_type, "", {}};
    c.confidence = s.confidence;
    c.provenance.source_type = s.source_type;
    c.provenance.source_id = s.source_id;
    c.namespace_ = s.ns;
    return c;
}

inline std::vector<Claim> make_claims(const std::vector<ClaimRow>& specs) {
    std::vector<Claim> out;
    for (const ClaimRow& s : specs) out.push_back(make_claim(s));
    return out;
}

// A fresh directory per call, removed by the fixture.
class TempDirs {
public:
    // Removes every directory that make() handed out, whether or not the backend ever created it.
    ~TempDirs() {
        for (const auto& d : dirs_) std::filesystem::remove_all(d);
    }
    std::string make(const std::string& tag) {
        // The counter is shared by all TempDirs objects in the process, and the pid separates
        // processes. For example, tag "a" on the first call in process 4242 gives
        // veltor_maint_a_4242_0.
        static std::atomic<int> counter{0};
        auto d = std::filesystem::temp_directory_path() /
                 ("veltor_maint_" + tag + "_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
        // Clears whatever an earlier run with the same pid and count left behind, so the backend
        // always opens an empty directory.
        std::filesystem::remove_all(d);
        dirs_.push_back(d);
        return d.string();
    }

private:
    std::vector<std::filesystem::path> dirs_;
};

inline std::unique_ptr<LmdbBackend> open_db(const std::string& dir) {
    auto opened = LmdbBackend::open(dir);
    // EXPECT rather than ASSERT, because an ASSERT cannot return from a function that returns a
    // value. On failure the test is marked failed and the caller gets nullptr.
    EXPECT_TRUE(opened.has_value()) << (opened ? "" : opened.error().display());
    return opened ? std::move(*opened) : nullptr;
}

using RawTable = std::map<std::string, std::string>;

// Every entry of a plain (non-duplicate) table, exactly as stored.
inline RawTable dump(const LmdbBackend& db, MDB_dbi dbi) {
    RawTable out;
    Txn txn = Txn::read_or_null(db.guard());
    // If the cursor cannot be opened, the dump is empty instead of aborting the test.
    auto cur = Cursor::open(txn, dbi, "dump");
    if (!cur) return out;
    std::string_view k, v;
    // emplace never overwrites an existing key. On a table with duplicate keys, only the first
    // value of each key would be kept.
    for (int rc = cur->get(MDB_FIRST, k, v); rc == MDB_SUCCESS; rc = cur->get(MDB_NEXT, k, v))
        out.emplace(std::string(k), std::string(v));
    return out;
}

// The seven counter tables plus the summaries, by name.
inline std::map<std::string, RawTable> dump_derived(const LmdbBackend& db) {
    // Keyed by table name, so two snapshots compare with == and a failing test can report which
    // table differs.
    const Tables& t = db.dbs;
    return {
        {"pred_type_counts", dump(db, t.pred_type_counts)},
        {"pred_id_counts", dump(db, t.pred_id_counts)},
        {"src_type_counts", dump(db, t.src_type_counts)},
        {"entity_type_counts", dump(db, t.entity_type_counts)},
        {"entity_pred_counts", dump(db, t.entity_pred_counts)},
        {"entity_src_counts", dump(db, t.entity_src_counts)},
        {"pred_pair_counts", dump(db, t.pred_pair_counts)},
        {"claim_summaries", dump(db, t.claim_summaries)},
    };
}

// Empties tables the way an older build's database would lack them.
inline void drop_tables(LmdbBackend& db, const std::vector<MDB_dbi>& tables) {
    // All drops share one write transaction. mdb_drop with 0 empties each table but keeps its
    // handle valid. A failing ASSERT returns from this void function before the commit.
    auto txn = Txn::begin(db.guard(), true, "begin_write");
    ASSERT_TRUE(txn.has_value());
    for (MDB_dbi dbi : tables) ASSERT_EQ(mdb_drop(txn->get(), dbi, 0), MDB_SUCCESS);
    ASSERT_TRUE(txn->commit().has_value());
}

}  // namespace veltor::lmdb::mainttest
