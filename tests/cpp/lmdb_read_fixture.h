// A fresh database in a temp directory plus a compact claim builder, for the
// tests of the persistent backend's read side.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>

#include "store/lmdb/lmdb_backend.h"

namespace veltor::lmdb::readtest {

// Designated initializers let each test set only the fields it cares about. Every other field
// keeps the default given here.
struct ClaimFields {
    std::string id{};
    std::string subject{};
    std::string predicate{};
    std::string object{};
    double confidence = 0.9;
    std::int64_t timestamp = 0;
    std::string ns{};
    std::string source_id = "src1";
    std::string source_type = "paper";
    std::string predicate_type = "causal";
    std::string content_id{};  // empty: derived from the id
};

inline Claim make_claim(const ClaimFields& s) {
    Claim c;
    c.claim_id = s.id;
    c.content_id = s.content_id.empty() ? "content-" + s.id : s.content_id;
    // The display name of each end equals its id, and both entity types are fixed to gene.
    c.subject = {s.subject, "gene", s.subject, {}};
    c.predicate = {s.predicate, s.predicate_type};
    c.object = {s.object, "gene", s.object, {}};
    c.confidence = s.confidence;
    c.provenance.source_type = s.source_type;
    c.provenance.source_id = s.source_id;
    c.timestamp = s.timestamp;
    c.namespace_ = s.ns;
    return c;
}

// The short form: every field except these four keeps its default.
inline Claim make_claim(std::string id, std::string subject, std::string predicate, std::string object) {
    return make_claim({.id = std::move(id), .subject = std::move(subject), .predicate = std::move(predicate),
                       .object = std::move(object)});
}

class LmdbReadTest : public ::testing::Test {
protected:
    // A pid plus a process-wide counter gives each test its own directory. If the open fails, the
    // ASSERT ends SetUp with db_ still null, and TearDown copes with that.
    void SetUp() override {
        static std::atomic<int> counter{0};
        dir_ = std::filesystem::temp_directory_path() /
               ("veltor_read_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
        std::filesystem::remove_all(dir_);
        auto opened = LmdbBackend::open(dir_.string());
        ASSERT_TRUE(opened.has_value()) << opened.error().display();
        db_ = std::move(*opened);
    }
    void TearDown() override {
        // The close result is discarded, so cleanup always continues. The handle is reset before
        // the directory is removed, so no open store is left on the files.
        if (db_) (void)db_->close();
        db_.reset();
        std::filesystem::remove_all(dir_);
    }

    // Passes only if the insert succeeded and reported true. The claim id is added to the failure
    // message.
    void insert(const ClaimFields& s) { ASSERT_TRUE(db_->insert_claim(make_claim(s)).value()) << s.id; }
    void insert(std::string id, std::string subject, std::string predicate, std::string object) {
        insert({.id = std::move(id), .subject = std::move(subject), .predicate = std::move(predicate),
                .object = std::move(object)});
    }

    // Keeps the list's order, so tests can check ordering as well as membership.
    static std::vector<std::string> ids_of(const ClaimList& claims) {
        std::vector<std::string> out;
        for (const auto& c : claims) out.push_back(c.claim_id);
        return out;
    }

    std::filesystem::path dir_;
    std::unique_ptr<LmdbBackend> db_;
};

}  // namespace veltor::lmdb::readtest
