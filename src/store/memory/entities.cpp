// Entity records: the entity store's records with their claim counts from
// the claim log.
#include "store/memory/memory_backend.h"

namespace veltor::memory {

// A known id only gets its external ids merged; its type and name stay. The status is always
// success.
Status MemoryBackend::upsert_entity(const std::string& id, const std::string& entity_type,
                                    const std::string& display_name, const std::optional<StringMap>& external_ids,
                                    std::int64_t timestamp) {
    entities_.upsert(id, entity_type, display_name, external_ids, timestamp);
    return {};
}

Status MemoryBackend::upsert_entities_batch(const std::vector<EntityInput>& entities, std::int64_t timestamp) {
    // This only sizes the id lookup for the entities about to arrive.
    entities_.reserve(entities.size());
    for (const EntityInput& e : entities) {
        entities_.upsert(e.id, e.entity_type, e.display_name, e.external_ids, timestamp);
    }
    return {};
}

Result<std::unordered_map<std::string, EntityTypeName>> MemoryBackend::get_entities_batch(const StringList& ids) const {
    std::unordered_map<std::string, EntityTypeName> out;
    for (const std::string& id : ids) {
        // Unknown ids are left out of the map, and a repeated id writes the same key again.
        if (const EntityData* e = entities_.get(id)) out[id] = EntityTypeName{e->entity_type, e->display_name};
    }
    return out;
}

Result<bool> MemoryBackend::update_display_name(const std::string& id, const std::string& new_display) {
    // Returns false for an unknown id; the former name's tokens stay searchable.
    return entities_.update_display_name(id, new_display);
}

Result<std::optional<EntitySummary>> MemoryBackend::get_entity(const std::string& id) const {
    // The count is the length of the entity's position list, so a claim naming the entity as both
    // subject and object counts once.
    return entities_.get_summary(id, log_.count_for_entity(id));
}

Result<std::vector<EntitySummary>> MemoryBackend::list_entities(const std::optional<std::string>& entity_type,
                                                                std::uint64_t min_claims, std::uint64_t offset,
                                                                std::uint64_t limit) const {
    std::vector<EntitySummary> out;
    std::uint64_t skipped = 0;
    // Entities are visited in creation order, and offset counts only entities that reach
    // min_claims. With an offset of 2, the first two qualifying entities are skipped. A limit of 0
    // means no limit.
    for (const EntityData* e : entities_.list(entity_type)) {
        const std::uint64_t count = log_.count_for_entity(e->id);
        if (count < min_claims) continue;
        if (skipped < offset) {
            ++skipped;
            continue;
        }
        out.push_back(e->to_summary(count));
        if (limit != 0 && out.size() >= limit) break;
    }
    return out;
}

Result<std::uint64_t> MemoryBackend::count_entities(const std::optional<std::string>& entity_type,
                                                    std::uint64_t min_claims) const {
    // With min_claims at 0 every entity passes, so the count comes from the store without reading
    // the log.
    if (min_claims == 0) return entity_type ? entities_.list(entity_type).size() : entities_.count();
    std::uint64_t n = 0;
    for (const EntityData* e : entities_.list(entity_type)) {
        if (log_.count_for_entity(e->id) >= min_claims) ++n;
    }
    return n;
}

Result<std::vector<EntitySummary>> MemoryBackend::search_entities(const std::string& query, std::uint64_t top_k) const {
    std::vector<EntitySummary> out;
    // Ranking looks only at names; claim counts are attached afterwards and do not change the
    // order.
    for (const EntityData* e : entities_.search(query, top_k)) out.push_back(e->to_summary(log_.count_for_entity(e->id)));
    return out;
}

}  // namespace veltor::memory
