// Which entities are the subject of at least one claim under a set of
// predicates, as of one snapshot of the database. A causal walk meets many
// entities that lead nowhere; for them the claim pass of outgoing_causal_edges
// (every entity whose `causal_adj` holds nothing) intersects seq lists deep in
// three B-trees to find nothing, while a set of the few thousand subjects
// answers from memory. The set describes one snapshot only: it is built once
// a snapshot has served enough claim passes to pay for it, and any write (a
// newer transaction id) or a reopened environment sets it aside.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "store/lmdb/lmdb_backend.h"
#include "store/lmdb/txn.h"

namespace veltor::lmdb {

// The leading text fields of a stored claim summary (claim id, namespace,
// subject id, subject type, object id, ...), as many as `fields` holds,
// viewed in place; false when the record is shorter.
bool summary_texts(std::string_view record, std::span<std::string_view> fields);

// The subject id in the uncompressed summary of the claim under `seq`,
// viewed in place; nullopt when there is no readable summary (bulk-loaded,
// not yet backfilled).
std::optional<std::string_view> summary_subject(const LmdbBackend& b, const Txn& txn, std::uint64_t seq);

class CausalSubjects {
public:
    // The subjects of every claim listed in `predicate_idx` under one of
    // `predicates` (sorted, distinct) as `txn` sees the database, or nullptr
    // while it is not known: each call made on the same snapshot counts
    // towards building it.
    std::shared_ptr<const StringSet> lookup(const LmdbBackend& b, const Txn& txn,
                                            const std::vector<std::string_view>& predicates);

private:
    struct Entry {
        std::vector<std::string> predicates;
        std::uint64_t build_after = 0;  // lookups left before the set is built
        std::shared_ptr<const StringSet> subjects;
    };

    std::mutex mu_;
    std::weak_ptr<Environment> env_;
    std::uint64_t txn_id_ = 0;
    std::vector<Entry> entries_;  // of the snapshot above, one per predicate set
};

}  // namespace veltor::lmdb
