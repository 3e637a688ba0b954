// Building a database out of others without writing claim by claim. Every
// table of a source is already sorted, so the tables of several sources are
// merged key by key (k-way) and written with MDB_APPEND into an empty
// database: no key is searched for, no page is split, each page is filled
// before the next is started.
//
// What comes out is what storing the sources' claims one after another would
// give: sources in the order given, each source's claims in sequence order;
// a claim whose id an earlier source (or an earlier claim) holds is left out
// with everything it would have changed, and its status change with it.
// Sequence numbers are given out afresh from the first one of the target.
// Entity records merge as the batch upsert does (type, name and creation
// time of the first, external ids joined, a later value winning), and what
// depends on several claims or records (counters, summaries, entity type and
// token indexes, the alias groups) is derived again from what was kept.
#pragma once

#include <lmdb.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/error.h"
#include "store/lmdb/lmdb_backend.h"
#include "store/lmdb/schema.h"

namespace veltor::lmdb {

struct CombineSource {
    MDB_env* env = nullptr;
    Tables dbs;
};

struct CombineOptions {
    // Creation time of every entity record written; unset keeps each one's.
    std::optional<std::int64_t> entity_created_at;
};

// Whether `b` holds no claim, entity, status change, index entry or counter.
Result<bool> holds_nothing(const LmdbBackend& b);

// Writes the sources into `b`, which must hold nothing (holds_nothing), and
// brings its in-memory state (next sequence number, retractions, alias
// groups) in line. Returns the number of claims written. A failure leaves
// what earlier transactions committed.
Result<std::uint64_t> combine_into_empty(LmdbBackend& b, std::span<const CombineSource> sources,
                                         const CombineOptions& options = {});

// Makes the new database `target` out of the databases at `sources`. It is
// built in a hidden directory beside `target` and renamed into place once
// complete, so a failure or a crash leaves nothing at `target`. Fails when
// `target` exists or a source has no data file.
Result<std::uint64_t> combine_databases(const std::vector<std::string>& sources, const std::string& target);

}  // namespace veltor::lmdb
