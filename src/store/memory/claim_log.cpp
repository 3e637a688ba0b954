/*
 * Keeps claims in append order and maps ids, content, entities, sources, predicates and timestamps
 * to their positions in that order. append rejects a known id, stores the claim, and only then
 * lets index record its position everywhere else. Reads turn positions back into claims through
 * claims_. Time reads go through sorted_times, which sorts a copy only after some claim arrived
 * with an earlier timestamp than the one before it. neighbor_index and the per-type counts scan
 * every claim.
 */
#include "store/memory/claim_log.h"

#include <algorithm>

namespace veltor::memory {

bool ClaimLog::append(Claim claim) {
    // The size before the push is the position the new claim will take.
    const auto p = static_cast<ClaimPos>(claims_.size());
    // A known id returns false before anything is stored or indexed.
    if (id_index_.find(claim.claim_id) != nullptr) return false;
    // Placed before it is indexed: should an allocation fail, no index holds
    // a position that names no claim.
    const Claim& c = claims_.push_back(std::move(claim));
    id_index_.insert(c.claim_id, p);
    index(c, p);
    return true;
}

void ClaimLog::index(const Claim& c, ClaimPos p) {
    const std::string_view subject = c.subject.id;
    const std::string_view object = c.object.id;
    content_index_[c.content_id].push_back(p);
    entity_index_[subject].push_back(p);
    // A claim about itself is listed once under its entity.
    if (object != subject) entity_index_[object].push_back(p);
    source_index_[c.provenance.source_id].push_back(p);
    predicate_index_[c.predicate.id].push_back(p);
    // The flag drops on the first timestamp below the last one and is never set again; equal
    // timestamps keep it. Timestamps 5, 7, 6 clear it at 6.
    if (time_sorted_ && !time_index_.empty() && c.timestamp < time_index_.back().first) time_sorted_ = false;
    time_index_.emplace_back(c.timestamp, p);
}

void ClaimLog::reserve(std::size_t n) {
    // FlatIndex::reserve takes a total rather than an increase, so the current size is added.
    id_index_.reserve(id_index_.size() + n);
    time_index_.reserve(time_index_.size() + n);
    claims_.reserve(n);
}

ViewMap<ViewSet> ClaimLog::neighbor_index() const {
    ViewMap<ViewSet> out;
    out.reserve(entity_index_.size());
    for (const Claim& c : claims_) {
        const std::string_view subject = c.subject.id;
        const std::string_view object = c.object.id;
        // Self-references link nothing.
        if (subject == object) continue;
        out[subject].insert(object);
        out[object].insert(subject);
    }
    return out;
}

const Claim* ClaimLog::get(std::string_view claim_id) const {
    const ClaimPos* p = id_index_.find(claim_id);
    return p == nullptr ? nullptr : &claims_[*p];
}

const PosList* ClaimLog::entity_positions(std::string_view entity_id) const {
    return entity_index_.find(entity_id);
}

// Positions come back in append order; an unknown key gives an empty list.
ClaimRefs ClaimLog::gather(const FlatIndex<PosList>& index, std::string_view key) const {
    ClaimRefs out;
    const PosList* positions = index.find(key);
    if (positions == nullptr) return out;
    out.reserve(positions->size());
    for (ClaimPos p : *positions) out.push_back(&claims_[p]);
    return out;
}

ClaimRefs ClaimLog::for_entity(std::string_view entity_id) const { return gather(entity_index_, entity_id); }

std::uint64_t ClaimLog::count_for_entity(std::string_view entity_id) const {
    const PosList* positions = entity_positions(entity_id);
    return positions == nullptr ? 0 : positions->size();
}

std::uint64_t ClaimLog::count_for_content(std::string_view content_id) const {
    const PosList* positions = content_index_.find(content_id);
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
    // An inverted range returns nothing before any sort is paid for.
    if (min_ts > max_ts) return out;
    std::vector<TimeEntry> scratch;
    const std::vector<TimeEntry>& times = sorted_times(scratch);
    // Both bounds are inclusive: for timestamps 1, 3, 3, 5 and the range [3, 3], first lands on
    // the first 3 and last on the 5, so two claims are returned.
    auto first = std::partition_point(times.begin(), times.end(),
                                      [&](const TimeEntry& e) { return e.first < min_ts; });
    auto last = std::partition_point(first, times.end(), [&](const TimeEntry& e) { return e.first <= max_ts; });
    out.reserve(static_cast<std::size_t>(last - first));
    for (auto it = first; it != last; ++it) out.push_back(&claims_[it->second]);
    return out;
}

ClaimRefs ClaimLog::most_recent(std::uint64_t n) const {
    ClaimRefs out;
    // The visitor pushes before it checks the count, so n of zero has to return here.
    if (n == 0) return out;
    walk_newest_first([&](const Claim& c) {
        out.push_back(&c);
        // Returning false stops the walk once n claims are held.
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
