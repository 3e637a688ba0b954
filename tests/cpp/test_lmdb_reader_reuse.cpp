// Read transactions are reset and renewed between lookups instead of begun
// and freed: what a lookup answers, and what a finished lookup leaves held,
// must be as if each had its own transaction.
#include <gtest/gtest.h>

#include <lmdb.h>

#include <string>
#include <thread>
#include <vector>

#include "lmdb_read_fixture.h"
#include "store/lmdb/read_path.h"

namespace veltor::lmdb {
namespace {

using readtest::LmdbReadTest;
using readtest::make_claim;

// The transaction ids of the snapshots this environment's reader slots hold
// ("-" is a slot without one).
std::vector<std::string> held_snapshots(MDB_env* env) {
    std::vector<std::string> held;
    mdb_reader_list(
        env,
        [](const char* line, void* ctx) -> int {
            const std::string text(line);
            if (text.find("pid") != std::string::npos) return 0;  // the header
            const auto last = text.find_last_not_of(" \n");
            const auto start = text.find_last_of(' ', last) + 1;
            const std::string txnid = text.substr(start, last - start + 1);
            if (txnid != "-") static_cast<std::vector<std::string>*>(ctx)->push_back(txnid);
            return 0;
        },
        &held);
    return held;
}

class LmdbReaderReuse : public LmdbReadTest {};

// Each kind of lookup, answered after a commit made while its reader was
// kept: every one must see it.
TEST_F(LmdbReaderReuse, RenewedReadersSeeCommitsMadeWhileTheyWereKept) {
    insert("c1", "a", "rel", "b");
    ASSERT_TRUE(db_->get_claim("c1").value());
    ASSERT_EQ(db_->claims_for("a", std::nullopt, std::nullopt, 0.0, 0).value().size(), 1u);

    insert("c2", "a", "rel", "c");
    ASSERT_TRUE(db_->update_claim_status("c1", ClaimStatus::Verified).has_value());
    EXPECT_EQ(db_->count_claims().value(), 2u);
    auto c2 = db_->get_claim("c2").value();
    ASSERT_TRUE(c2);
    EXPECT_EQ(c2->object.id, "c");
    EXPECT_EQ(db_->get_claim("c1").value()->status, ClaimStatus::Verified);
    EXPECT_EQ(ids_of(db_->claims_for("a", std::nullopt, std::nullopt, 0.0, 0).value()),
              (std::vector<std::string>{"c1", "c2"}));

    // A second store on the same directory shares the environment and its
    // kept readers; its commits are seen by this store's next lookup too.
    auto other = LmdbBackend::open(dir_.string());
    ASSERT_TRUE(other.has_value()) << other.error().display();
    ASSERT_TRUE((*other)->insert_claim(make_claim("c3", "a", "rel", "d")).value());
    EXPECT_TRUE(db_->get_claim("c3").value());
    EXPECT_EQ(db_->claims_for("a", std::nullopt, std::nullopt, 0.0, 0).value().size(), 3u);
    ASSERT_TRUE((*other)->close());
}

// A kept reader holds no snapshot: after lookups on several threads, no
// reader slot pins a transaction that would keep freed pages from reuse.
TEST_F(LmdbReaderReuse, FinishedLookupsHoldNoSnapshot) {
    for (int i = 0; i < 20; ++i) insert("c" + std::to_string(i), "a", "rel", "n" + std::to_string(i));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                (void)db_->get_claim("c" + std::to_string(i % 20));
                (void)db_->claims_for("a", std::nullopt, std::nullopt, 0.0, 0);
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(held_snapshots(db_->guard()), std::vector<std::string>{});
    // A lookup in progress does show as one, so the check above can fail.
    auto txn = begin_read(*db_);
    ASSERT_TRUE(txn.has_value());
    EXPECT_EQ(held_snapshots(db_->guard()).size(), 1u);
}

// More threads than readers are kept, each checking its answers, then a
// compaction (which closes and reopens the environment under the kept
// readers) and lookups on the new file.
TEST_F(LmdbReaderReuse, ManyThreadsThenCompactThenReadAgain) {
    for (int i = 0; i < 40; ++i) insert("c" + std::to_string(i), "e" + std::to_string(i % 4), "rel", "x");
    std::vector<std::thread> threads;
    std::vector<int> wrong(24, 0);
    for (int t = 0; t < 24; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 40; ++i) {
                const std::string id = "c" + std::to_string((i + t) % 40);
                auto c = db_->get_claim(id);
                if (!c || !*c || (*c)->claim_id != id) ++wrong[t];
                auto listed = db_->claims_for("e" + std::to_string(i % 4), std::nullopt, std::nullopt, 0.0, 0);
                if (!listed || listed->size() != 10) ++wrong[t];
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong, std::vector<int>(24, 0));

    auto compacted = db_->compact();
    ASSERT_TRUE(compacted.has_value()) << compacted.error().display();
    EXPECT_TRUE(*compacted);
    EXPECT_EQ(db_->count_claims().value(), 40u);
    EXPECT_EQ(db_->claims_for("e1", std::nullopt, std::nullopt, 0.0, 0).value().size(), 10u);
    EXPECT_TRUE(db_->get_claim("c39").value());
}

}  // namespace
}  // namespace veltor::lmdb
