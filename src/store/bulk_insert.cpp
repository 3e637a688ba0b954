// QuarnStore::insert_bulk: the bulk loader's defaults and entity lookup,
// over the facade's own entity and claim writes.
#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "store/store.h"

namespace veltor {

namespace {

using EntityTable = std::unordered_map<std::string, EntityTypeName>;

Claim claim_from_row(BulkClaimRow&& row, const EntityTable& entities) {
    auto entity = [&](std::string id) {
        EntityRef ref;
        if (auto it = entities.find(id); it != entities.end()) {
            ref.entity_type = it->second.entity_type;
            ref.display_name = it->second.display_name;
        } else {
            ref.entity_type = "entity";
            ref.display_name = id;
        }
        ref.id = std::move(id);
        return ref;
    };
    Claim c;
    c.claim_id = std::move(row.claim_id);
    c.content_id = std::move(row.content_id);
    c.subject = entity(std::move(row.subject));
    c.predicate = PredicateRef{std::move(row.predicate_id), std::move(row.predicate_type)};
    c.object = entity(std::move(row.object));
    c.confidence = row.confidence;
    c.provenance.source_type = std::move(row.source_type);
    c.provenance.source_id = std::move(row.source_id);
    c.timestamp = row.timestamp;
    return c;
}

}  // namespace

Result<std::uint64_t> QuarnStore::insert_bulk(const std::vector<EntityInput>& entities,
                                              std::vector<BulkClaimRow> rows, std::int64_t timestamp) {
    EntityTable known;
    for (const EntityInput& e : entities) known.insert_or_assign(e.id, EntityTypeName{e.entity_type, e.display_name});
    if (!entities.empty()) {
        auto done = upsert_entities_batch(entities, timestamp);
        if (!done) return fail(done.error());
    }
    // Entities not given are looked up in the store, once each. Rows name
    // few distinct entities many times over: a set of views into the rows
    // drops the repeats before anything is copied or sorted; the distinct
    // ids are then looked up in key order, which keeps the reads local.
    std::unordered_set<std::string_view> unknown;
    for (const BulkClaimRow& r : rows)
        for (const std::string* id : {&r.subject, &r.object})
            if (!known.contains(*id)) unknown.insert(*id);
    StringList missing(unknown.begin(), unknown.end());
    std::sort(missing.begin(), missing.end());
    if (!missing.empty()) {
        auto found = get_entities_batch(missing);
        if (!found) return fail(found.error());
        for (auto& [id, entity] : *found) known.insert_or_assign(id, entity);
    }
    std::vector<Claim> claims;
    claims.reserve(rows.size());
    for (BulkClaimRow& r : rows) claims.push_back(claim_from_row(std::move(r), known));
    return insert_claims_batch(std::move(claims));
}

}  // namespace veltor
