#include "store/memory/claim_log.h"

#include <algorithm>

namespace veltor::memory {

void ClaimLog::append(Claim claim) {
    const auto p = static_cast<ClaimPos>(claims_.size());
    // Store first: every index key is a view into the stored claim.
    const Claim& c = claims_.emplace_back(std::move(claim));
    const std::string_view subject = c.subject.id;
    const std::string_view object = c.object.id;

    id_index_[c.claim_id] = p;
    content_index_[c.content_id].push_back(p);
    entity_index_[subject].push_back(p);
    if (object != subject) {
        entity_index_[object].push_back(p);
        neighbor_index_[subject].insert(object);
        neighbor_index_[object].insert(subject);
    }
    source_index_[c.provenance.source_id].push_back(p);
    predicate_index_[c.predicate.id].push_back(p);
    if (time_sorted_ && !time_index_.empty() && c.timestamp < time_index_.back().first) time_sorted_ = false;
    time_index_.emplace_back(c.timestamp, p);
}

const Claim* ClaimLog::get(std::string_view claim_id) const {
    auto it = id_index_.find(claim_id);
    return it == id_index_.end() ? nullptr : &claims_[it->second];
}

const PosList* ClaimLog::entity_positions(std::string_view entity_id) const {
    auto it = entity_index_.find(entity_id);
    return it == entity_index_.end() ? nullptr : &it->second;
}

ClaimRefs ClaimLog::gather(const ViewMap<PosList>& index, std::string_view key) const {
    ClaimRefs out;
    auto it = index.find(key);
    if (it == index.end()) return out;
    out.reserve(it->second.size());
    for (ClaimPos p : it->second) out.push_back(&claims_[p]);
    return out;
}

ClaimRefs ClaimLog::for_entity(std::string_view entity_id) const { return gather(entity_index_, entity_id); }

std::uint64_t ClaimLog::count_for_entity(std::string_view entity_id) const {
    const PosList* positions = entity_positions(entity_id);
    return positions == nullptr ? 0 : positions->size();
}

const std::vector<ClaimLog::TimeEntry>& ClaimLog::sorted_times(std::vector<TimeEntry>& scratch) const {
    if (time_sorted_) return time_index_;
    scratch = time_index_;
    std::stable_sort(scratch.begin(), scratch.end(),
                     [](const TimeEntry& a, const TimeEntry& b) { return a.first < b.first; });
    return scratch;
}

ClaimRefs ClaimLog::in_time_range(std::int64_t min_ts, std::int64_t max_ts) const {
    ClaimRefs out;
    if (min_ts > max_ts) return out;
    std::vector<TimeEntry> scratch;
    const std::vector<TimeEntry>& times = sorted_times(scratch);
    auto first = std::partition_point(times.begin(), times.end(),
                                      [&](const TimeEntry& e) { return e.first < min_ts; });
    auto last = std::partition_point(first, times.end(), [&](const TimeEntry& e) { return e.first <= max_ts; });
    out.reserve(static_cast<std::size_t>(last - first));
    for (auto it = first; it != last; ++it) out.push_back(&claims_[it->second]);
    return out;
}

ClaimRefs ClaimLog::most_recent(std::uint64_t n) const {
    ClaimRefs out;
    if (n == 0) return out;
    walk_newest_first([&](const Claim& c) {
        out.push_back(&c);
        return out.size() < n;
    });
    return out;
}

std::unordered_map<std::string, std::uint64_t> ClaimLog::count_by_source_type() const {
    std::unordered_map<std::string, std::uint64_t> counts;
    for (const Claim& c : claims_) ++counts[c.provenance.source_type];
    return counts;
}

std::unordered_map<std::string, std::uint64_t> ClaimLog::count_by_predicate_type() const {
    std::unordered_map<std::string, std::uint64_t> counts;
    for (const Claim& c : claims_) ++counts[c.predicate.predicate_type];
    return counts;
}

}  // namespace veltor::memory
