// In-memory entity records with a type index and a token index for ranked
// name search.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/types.h"
#include "store/entity_data.h"
#include "store/memory/flat_index.h"
#include "store/memory/pos_list.h"

namespace veltor::memory {

class EntityStore {
public:
    void upsert(const std::string& id, const std::string& entity_type, const std::string& display_name,
                const std::optional<StringMap>& external_ids, std::int64_t created_at);
    bool update_display_name(const std::string& id, const std::string& new_name);

    const EntityData* get(const std::string& id) const;
    std::optional<EntitySummary> get_summary(const std::string& id, std::uint64_t claim_count) const;
    // Without a type: every record, in the order they were created.
    std::vector<const EntityData*> list(const std::optional<std::string>& entity_type) const;
    // BM25 over the token index; best first, at most k.
    std::vector<const EntityData*> search(std::string_view query, std::uint64_t k) const;

    std::uint64_t count() const { return records_.size(); }
    // Entities created per type.
    std::uint64_t count_of_type(const std::string& entity_type) const;
    // The records of each type, in the order they were created.
    const std::unordered_map<std::string, std::vector<const EntityData*>>& type_index() const { return type_index_; }
    // Room for n more entities.
    void reserve(std::size_t n) { numbers_.reserve(numbers_.size() + n); }

private:
    // A record with the number of token index entries that name it, which
    // a search needs for every candidate.
    struct Record {
        EntityData data;
        std::uint64_t postings = 0;
    };

    // Record numbers are 32-bit like claim positions, and share their lists.
    using RecordNo = ClaimPos;

    void index_tokens(const std::vector<std::string>& tokens, RecordNo number);

    // Records by number, in the order they were created; a deque never moves
    // them, and none is ever erased, so the indexes hold numbers and pointers.
    std::deque<Record> records_;
    FlatIndex<ClaimPos> numbers_;
    std::unordered_map<std::string, std::vector<const EntityData*>> type_index_;
    // Token -> numbers of the records it was indexed for.
    FlatIndex<PosList> text_index_;
    std::uint64_t total_postings_ = 0;
};

}  // namespace veltor::memory
