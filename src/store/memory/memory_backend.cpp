// Construction, claim writes, status updates and statistics.
#include "store/memory/memory_backend.h"

#include "core/normalization.h"

namespace veltor::memory {

// The constructor is private, so std::make_unique cannot reach it; the raw new inside this member
// can.
std::unique_ptr<MemoryBackend> MemoryBackend::new_empty() { return std::unique_ptr<MemoryBackend>(new MemoryBackend()); }


Result<bool> MemoryBackend::insert_claim(Claim claim) {
    // A claim the log refuses leaves the alias table untouched; an accepted one is the last in the
    // log, and it is read back from there because `claim` has been moved from.
    if (!log_.append(std::move(claim))) return false;
    apply_alias_claim(aliases_, log_.at(log_.size() - 1));
    return true;
}

Result<std::uint64_t> MemoryBackend::insert_claims_batch(std::vector<Claim> claims) {
    // Each claim the log passes to the callback is fed to the alias table, and the count returned
    // is the one the log reports.
    return log_.append_batch(std::move(claims), [this](const Claim& c) { apply_alias_claim(aliases_, c); });
}

Result<bool> MemoryBackend::update_claim_status(const std::string& claim_id, ClaimStatus status) {
    const Claim* c = log_.get(claim_id);
    if (c == nullptr) return false;
    // The view points into the logged claim's own id, so it stays valid as a key in the sets
    // below.
    const std::string_view id = c->claim_id;
    const bool retract = status == ClaimStatus::Tombstoned;
    // Only the first retraction through this method lowers the count, and a claim already
    // tombstoned or already uncounted is skipped. With three claims of content X, retracting A
    // makes the drop 1 and the count 2. Retracting A again changes nothing, and restoring A takes
    // the drop back to 0 and erases the entry.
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
        // Unlike the single update, this touches neither corroboration_drops_ nor uncounted_, so a
        // claim retracted here stays counted. Unknown ids are skipped and are not counted as
        // updated.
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
