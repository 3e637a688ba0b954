// The consistency check of a database directory: every table walked in one
// read snapshot, every record decoded, every index entry matched against the
// claim or entity it names (and every claim and entity against the entries
// it should have, derived by the code that writes them), and the counter
// tables against a fresh tally. It never writes: the environment is opened
// read-only, without a lock file where none can be used.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/error.h"

namespace veltor::lmdb {

// Kinds of problem:
//   missing_table         one of the 24 tables does not exist
//   unreadable_table      LMDB cannot walk a table to its end (damaged pages)
//   bad_key               a key of the wrong shape (a claim key that is not 8 bytes)
//   undecodable_record    a claim, summary, entity record, meta blob, status
//                         byte or index value that does not decode
//   record_mismatch       a record that disagrees with what it belongs to (a
//                         summary unlike its claim, an entity record under
//                         another id, a summary without a claim)
//   missing_index_entry   a claim or entity lacks an index entry it should have
//   dangling_index_entry  an index entry names a claim or entity that does not
//                         exist or does not carry the entry's key
//   counter_mismatch      a counter entry differs from a fresh tally
//   counters_stale        claims stored in bulk-load mode: no summaries and not
//                         counted; one problem for all of them
struct CheckProblem {
    std::string kind;
    std::string table;
    std::string key;  // as stored; sequence numbers and timestamps in decimal; empty when none applies
    std::string detail;
};

using TableCounts = std::vector<std::pair<std::string, std::uint64_t>>;

struct CheckReport {
    bool ok = true;
    TableCounts tables;                  // entries of each table, in creation order
    std::uint64_t claims = 0;            // claim records
    std::vector<CheckProblem> problems;  // the first max_problems found
    std::uint64_t problem_count = 0;
    // Index entries that name purged claims, per table: purge_source deletes
    // a claim with its id entry and summary and leaves its other entries,
    // which readers skip. Not problems.
    TableCounts leftovers;
};

// Checks the database directory at `path`. An error only when it cannot be
// opened or read at all; everything found wrong inside is in the report.
Result<CheckReport> check_database(const std::string& path, std::uint64_t max_problems);

}  // namespace veltor::lmdb
