// The seven counter tables as a fresh tally of the stored claims and
// entities: what the counter rebuild writes, and what the consistency check
// compares the stored tables with. The keys are those the claim write path
// maintains (cuts included).
#pragma once

#include <lmdb.h>

#include <string>
#include <string_view>

#include "store/lmdb/format.h"
#include "store/lmdb/keys.h"
#include "store/lmdb/lmdb_backend.h"
#include "store/lmdb/tally.h"

namespace veltor::lmdb {

struct Tallies {
    Tally pred_type, pred_id, src_type, entity_type, entity_pred, entity_src, pred_pair;
    std::string key;  // scratch, reused for every key of every claim

    std::string_view join(std::string_view a, std::string_view b) {
        key.assign(a).push_back(kSep);
        key.append(b);
        return key;
    }

    // One claim's contribution; entity types are tallied from the entity
    // records instead (entity_type.add of each record's type).
    void add(const ClaimFields& c) {
        const std::string_view subject = c.subject_id, object = c.object_id;
        const std::string_view predicate = c.predicate_id, source = c.source_id;
        const bool distinct = object != subject;
        if (!c.predicate_type.empty()) pred_type.add(c.predicate_type);
        if (!predicate.empty()) pred_id.add(predicate);
        if (!c.source_type.empty()) src_type.add(c.source_type);
        entity_pred.add(join(subject, predicate));
        if (distinct) entity_pred.add(join(cut_utf8(object, kIndexedIdMax), predicate));
        entity_src.add(join(subject, source), c.confidence);
        if (distinct) entity_src.add(join(cut_utf8(object, kObjectSourceCut), source), c.confidence);
        join(predicate, subject);
        key.push_back(kSep);
        key.append(object);
        pred_pair.add(cut_utf8(key, kPredPairCut), c.confidence);
    }
};

// The tally of each counter table of kCounterTables (schema.h), in its order.
inline constexpr Tally Tallies::*kTallyOf[] = {
    &Tallies::pred_type,   &Tallies::pred_id,    &Tallies::src_type,  &Tallies::entity_type,
    &Tallies::entity_pred, &Tallies::entity_src, &Tallies::pred_pair,
};
static_assert(std::size(kTallyOf) == std::size(kCounterTables));

}  // namespace veltor::lmdb
