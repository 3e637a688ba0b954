// Construction, claim writes, status updates, entities and statistics.
#include "store/memory/memory_backend.h"

#include <algorithm>

#include "core/normalization.h"

namespace veltor::memory {

std::unique_ptr<MemoryBackend> MemoryBackend::new_empty() { return std::unique_ptr<MemoryBackend>(new MemoryBackend()); }

void MemoryBackend::note_alias_claim(const Claim& c) {
    if (c.predicate.id == "same_as") {
        aliases_.unite(c.subject.id, c.object.id);
    } else if (c.predicate.id == "not_same_as") {
        aliases_.split(c.subject.id);
    }
}

Result<bool> MemoryBackend::insert_claim(Claim claim) {
    if (!log_.append(std::move(claim))) return false;
    note_alias_claim(log_.at(log_.size() - 1));
    return true;
}

Result<std::uint64_t> MemoryBackend::insert_claims_batch(std::vector<Claim> claims) {
    return log_.append_batch(std::move(claims), [this](const Claim& c) { note_alias_claim(c); });
}

Result<bool> MemoryBackend::update_claim_status(const std::string& claim_id, ClaimStatus status) {
    const Claim* c = log_.get(claim_id);
    if (c == nullptr) return false;
    const std::string_view id = c->claim_id;
    const bool retract = status == ClaimStatus::Tombstoned;
    if (retract && !tombstoned_.contains(id) && !uncounted_.contains(id)) {
        ++corroboration_drops_[c->content_id];
        uncounted_.insert(id);
    } else if (!retract && uncounted_.erase(id) > 0) {
        // Only a claim whose retraction lowered the count raises it again;
        // one retracted through a batch was never taken off.
        auto drop = corroboration_drops_.find(std::string_view(c->content_id));
        if (--drop->second == 0) corroboration_drops_.erase(drop);
    }
    if (retract) {
        tombstoned_.insert(id);
    } else {
        tombstoned_.erase(id);
    }
    log_.set_status(*c, status);
    return true;
}

Result<std::uint64_t> MemoryBackend::update_claim_status_batch(const std::vector<StatusUpdate>& updates) {
    std::uint64_t updated = 0;
    for (const auto& [claim_id, status] : updates) {
        const Claim* c = log_.get(claim_id);
        if (c == nullptr) continue;
        const std::string_view id = c->claim_id;
        if (status == ClaimStatus::Tombstoned) {
            tombstoned_.insert(id);
        } else {
            tombstoned_.erase(id);
        }
        log_.set_status(*c, status);
        ++updated;
    }
    return updated;
}

std::string MemoryBackend::canonical(const std::string& entity_id) const {
    return aliases_.find_readonly(normalize_entity_id(entity_id));
}

StringSet MemoryBackend::group_of(const std::string& canonical_id) const {
    return aliases_.get_group_readonly(normalize_entity_id(canonical_id));
}

// Entities.

Status MemoryBackend::upsert_entity(const std::string& id, const std::string& entity_type,
                                    const std::string& display_name, const std::optional<StringMap>& external_ids,
                                    std::int64_t timestamp) {
    entities_.upsert(id, entity_type, display_name, external_ids, timestamp);
    return {};
}

Status MemoryBackend::upsert_entities_batch(const std::vector<EntityInput>& entities, std::int64_t timestamp) {
    for (const EntityInput& e : entities) {
        entities_.upsert(e.id, e.entity_type, e.display_name, e.external_ids, timestamp);
    }
    return {};
}

Result<std::unordered_map<std::string, EntityTypeName>> MemoryBackend::get_entities_batch(const StringList& ids) const {
    std::unordered_map<std::string, EntityTypeName> out;
    for (const std::string& id : ids) {
        if (const EntityData* e = entities_.get(id)) out[id] = EntityTypeName{e->entity_type, e->display_name};
    }
    return out;
}

Result<bool> MemoryBackend::update_display_name(const std::string& id, const std::string& new_display) {
    return entities_.update_display_name(id, new_display);
}

Result<std::optional<EntitySummary>> MemoryBackend::get_entity(const std::string& id) const {
    return entities_.get_summary(id, log_.count_for_entity(id));
}

Result<std::vector<EntitySummary>> MemoryBackend::list_entities(const std::optional<std::string>& entity_type,
                                                                std::uint64_t min_claims, std::uint64_t offset,
                                                                std::uint64_t limit) const {
    std::vector<EntitySummary> out;
    std::uint64_t skipped = 0;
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
    if (min_claims == 0) return entity_type ? entities_.list(entity_type).size() : entities_.count();
    std::uint64_t n = 0;
    for (const EntityData* e : entities_.list(entity_type)) {
        if (log_.count_for_entity(e->id) >= min_claims) ++n;
    }
    return n;
}

Result<std::vector<EntitySummary>> MemoryBackend::search_entities(const std::string& query, std::uint64_t top_k) const {
    std::vector<EntitySummary> out;
    for (const EntityData* e : entities_.search(query, top_k)) out.push_back(e->to_summary(log_.count_for_entity(e->id)));
    return out;
}

Result<StoreStats> MemoryBackend::stats() const {
    StoreStats s;
    s.total_claims = log_.size();
    s.entity_count = entities_.count();
    for (const auto& [type, ids] : entities_.type_index()) s.entity_types[type] = ids.size();
    s.predicate_types = log_.count_by_predicate_type();
    s.source_types = log_.count_by_source_type();
    return s;
}

}  // namespace veltor::memory
