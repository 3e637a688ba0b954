// What an open LmdbBackend keeps between calls. The struct is private to the
// backend (its private base); the per-concern files of this directory reach
// it through state_of(backend), as LevelDB's WriteBatchInternal reaches a
// WriteBatch's contents, so that every file that changes it says so and no
// caller of the backend can.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "store/backend.h"
#include "store/metadata.h"
#include "store/union_find.h"

namespace veltor::lmdb {

class Environment;  // env_registry.h: shared, reference-counted, process-wide registry
class CausalSubjects;  // causal_subjects.h
std::shared_ptr<CausalSubjects> make_causal_subjects();

// The stored alias state the in-memory table was last made equal to (see
// meta_state.h).
struct AliasSync {
    std::uint64_t mark = 0;       // alias claims below it are in the blob
    std::uint64_t blob_hash = 0;  // of the stored "aliases" bytes
    bool blob_present = false;
};

// An alias effect applied in memory that no stored claim after the mark
// will replay: a merged claim whose id this store already held.
struct AliasOp {
    bool join = false;  // same_as joins a and b; not_same_as splits a off
    std::string a, b;
};

struct BackendState {
    // Set when the store opens (environment.cpp); `env` is released by close.
    std::string path;
    std::shared_ptr<Environment> env;
    bool read_only = false;

    // Writes (writes.cpp, chunk_writer.cpp, maintenance.cpp). The next
    // sequence number this store gives out, never below what is stored
    // (reserve_seq in write_path.h checks both); the claims retracted
    // through status updates, which reads hide; claims written without
    // counters and summaries while set.
    std::uint64_t next_seq = 0;
    std::unordered_set<std::string> tombstoned;
    bool bulk_load_mode = false;

    // The alias groups and the registries, with what the pending flush needs
    // to tell this store's changes from what is stored (meta_state.h): the
    // alias state last synced, the alias claims applied in memory since (in
    // the order applied) and the alias effects no claim will replay; the
    // registries as last synced.
    UnionFind aliases_;
    bool aliases_dirty = false;
    AliasSync alias_sync;
    std::vector<std::uint64_t> alias_seqs_applied;
    std::vector<AliasOp> alias_extras;
    MetadataStore metadata_;
    bool metadata_dirty = false;
    MetadataStore metadata_synced;

    // What causal walks remember of the snapshot they last read
    // (causal_subjects.h); it checks itself against every transaction.
    std::shared_ptr<CausalSubjects> causal_subjects = make_causal_subjects();
};

}  // namespace veltor::lmdb
