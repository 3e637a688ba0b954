// The table entries one claim write consists of, listed once in write order
// so that the direct writer, the chunk writer's validation and its deferred
// counters all follow the same sequence of steps (and so fail at the same
// step with the same label).
#pragma once

#include <lmdb.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/types.h"
#include "store/lmdb/lmdb_backend.h"

namespace veltor::lmdb {

// The fields of the claim a key is made of, for telling a key that does not
// fit in the caller's terms (key_limits.h).
enum class KeyOf : std::uint8_t {
    Seq,
    Timestamp,
    ClaimId,
    ContentId,
    Subject,
    Object,
    SourceId,
    PredicateId,
    Namespace,
    Project,
    PredicateType,
    SourceType,
    SubjectPredicate,  // subject id, separator, predicate id
    ObjectPredicate,   // object id cut to kIndexedIdMax, separator, predicate id
    SubjectSource,     // subject id, separator, source id
    ObjectSource,      // object id cut to kObjectSourceCut, separator, source id
    SubjectCausal,     // subject id, separator, predicate id (causal_adj)
    PredicatePair,     // predicate, subject and object ids, cut to kPredPairCut
};

struct ClaimOp {
    enum class Kind : std::uint8_t {
        Put,           // a put whose failure fails the claim
        PutOptional,   // a put whose failure is ignored (causal_adj)
        Count,         // big-endian count + 1
        Conf,          // little-endian count + 1, sum + confidence
    };
    Kind kind;
    MDB_dbi dbi;
    bool dup;         // duplicate-sorted table: values are size-limited like keys
    bool append;      // key is larger than every key of the table (seq-keyed)
    const char* label;
    std::string_view key;
    std::string_view value;
    KeyOf key_of = KeyOf::Seq;
};

// Buffers are members so that one plan reused across a chunk allocates only
// while it warms up.
class ClaimPlan {
public:
    // Fails only when the claim cannot be encoded or compressed.
    Status build(const Tables& dbs, std::uint64_t seq, const Claim& claim, bool with_counters);
    // Same, with the claim's record already made (compress_claim's result).
    Status build(const Tables& dbs, std::uint64_t seq, const Claim& claim, bool with_counters,
                 Result<std::string> record);

    const std::vector<ClaimOp>& ops() const { return ops_; }
    double confidence() const { return confidence_; }

private:
    std::vector<ClaimOp> ops_;
    double confidence_ = 0.0;
    std::string seq_;
    std::string timestamp_;
    std::string record_;
    std::string summary_;
    std::string causal_key_;
    std::string subject_pred_;
    std::string object_pred_;
    std::string subject_src_;
    std::string object_src_;
    std::string pred_pair_;
};

bool is_causal_adj_predicate(std::string_view predicate);

}  // namespace veltor::lmdb
