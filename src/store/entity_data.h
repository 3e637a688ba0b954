// An entity record, as both stores keep it (the LMDB store encodes it in its
// `entities` table).
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "core/types.h"

namespace veltor {

struct EntityData {
    std::string id;
    std::string entity_type;
    std::string display_name;
    StringMap external_ids;
    std::int64_t created_at = 0;
    bool operator==(const EntityData&) const = default;

    // What a reader is given, with the entity's claim count.
    EntitySummary to_summary(std::uint64_t claim_count) const& {
        return EntitySummary{id, display_name, entity_type, external_ids, claim_count};
    }
    EntitySummary to_summary(std::uint64_t claim_count) && {
        return EntitySummary{std::move(id), std::move(display_name), std::move(entity_type), std::move(external_ids),
                             claim_count};
    }
};

}  // namespace veltor
