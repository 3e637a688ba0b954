// In-memory entity records with a type index and a token index for ranked
// name search.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/types.h"
#include "store/entity_data.h"

namespace veltor::memory {

class EntityStore {
public:
    void upsert(const std::string& id, const std::string& entity_type, const std::string& display_name,
                const std::optional<StringMap>& external_ids, std::int64_t created_at);
    bool update_display_name(const std::string& id, const std::string& new_name);

    const EntityData* get(const std::string& id) const;
    std::optional<EntitySummary> get_summary(const std::string& id, std::uint64_t claim_count) const;
    // Without a type: every record, in the (unspecified) map order.
    std::vector<const EntityData*> list(const std::optional<std::string>& entity_type) const;
    // BM25 over the token index; best first, at most k.
    std::vector<const EntityData*> search(std::string_view query, std::uint64_t k) const;

    std::uint64_t count() const { return entities_.size(); }
    // Entities created per type.
    std::uint64_t count_of_type(const std::string& entity_type) const;
    const std::unordered_map<std::string, std::vector<std::string>>& type_index() const { return type_index_; }

private:
    void index_token(const std::string& token, const std::string& id);

    std::unordered_map<std::string, EntityData> entities_;
    std::unordered_map<std::string, std::vector<std::string>> type_index_;
    std::unordered_map<std::string, std::vector<std::string>> text_index_;
    // Kept in step with text_index_ so a search need not walk the whole
    // index for document lengths: entries per id, and entries overall.
    std::unordered_map<std::string, std::uint64_t> postings_per_id_;
    std::uint64_t total_postings_ = 0;
};

}  // namespace veltor::memory
