// The in-memory claim table: an append-only list of claims with hash indexes
// over the fields the lookups need.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/types.h"
#include "store/memory/claim_chunks.h"
#include "store/memory/flat_index.h"
#include "store/memory/pos_list.h"

namespace veltor::memory {

// Transparent hashing so lookups by std::string or std::string_view need no
// temporary key. Deliberately not noexcept: libstdc++ then keeps each node's
// hash code, so walking a bucket compares codes instead of touching the key
// bytes inside the claims (a cache miss per node on large logs).
struct ViewHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

template <class V>
using ViewMap = std::unordered_map<std::string_view, V, ViewHash, std::equal_to<>>;
using ViewSet = std::unordered_set<std::string_view, ViewHash, std::equal_to<>>;

// Positions are 32-bit (ClaimPos): four billion claims are far beyond what
// fits in memory.
using ClaimRefs = std::vector<const Claim*>;

class ClaimLog {
public:
    ClaimLog() = default;
    // Callers keep pointers and views into the stored claims (the storage
    // never moves them), so a copy would be a trap.
    ClaimLog(const ClaimLog&) = delete;
    ClaimLog& operator=(const ClaimLog&) = delete;

    // False, and nothing changes, when the id is already logged.
    bool append(Claim claim);
    // Appends the claims of `batch` whose ids are neither logged nor met
    // earlier in the batch, in order, taking over the batch's storage;
    // `appended` sees each of them once it is indexed. Returns their number.
    template <class OnAppend>
    std::uint64_t append_batch(std::vector<Claim>&& batch, OnAppend&& appended);

    const Claim* get(std::string_view claim_id) const;
    // Sets the status of `logged`, a claim of this log: the one field of a
    // logged claim that changes, and no index covers it. The claims are
    // stored non-const; the log hands them out const so that nothing else
    // changes them.
    void set_status(const Claim& logged, ClaimStatus status) { const_cast<Claim&>(logged).status = status; }
    ClaimRefs for_entity(std::string_view entity_id) const;
    template <class Ids>
    ClaimRefs for_entities(const Ids& entity_ids) const;
    std::uint64_t count_for_entity(std::string_view entity_id) const;
    std::uint64_t count_for_content(std::string_view content_id) const;
    ClaimRefs by_content_id(std::string_view content_id) const { return gather(content_index_, content_id); }
    ClaimRefs by_source_id(std::string_view source_id) const { return gather(source_index_, source_id); }
    ClaimRefs by_predicate_id(std::string_view predicate_id) const { return gather(predicate_index_, predicate_id); }
    ClaimRefs in_time_range(std::int64_t min_ts, std::int64_t max_ts) const;
    ClaimRefs most_recent(std::uint64_t n) const;
    // Newest first (equal timestamps: later append first); the visitor
    // returns false to stop the walk.
    template <class Visit>
    void walk_newest_first(Visit&& visit) const;

    std::unordered_map<std::string, std::uint64_t> count_by_source_type() const;
    std::unordered_map<std::string, std::uint64_t> count_by_predicate_type() const;

    // Entity id -> ids of the entities it shares a claim with; self-references
    // add nothing. Built on demand from the entity index: only the whole-graph
    // queries need it, and keeping it current would cost two set inserts on
    // every append.
    ViewMap<ViewSet> neighbor_index() const;

    // Room for n more claims in the indexes that grow with every claim.
    void reserve(std::size_t n);
    std::size_t size() const { return claims_.size(); }
    const Claim& at(std::size_t pos) const { return claims_[pos]; }
    const ClaimChunks& claims() const { return claims_; }
    bool time_sorted() const { return time_sorted_; }

private:
    using TimeEntry = std::pair<std::int64_t, ClaimPos>;

    // How many claims ahead of the one being indexed a bulk insert starts
    // loading the slots of the large, randomly hit indexes.
    static constexpr std::size_t kLookahead = 8;

    // Records `c` at position p in every index but the id index.
    void index(const Claim& c, ClaimPos p);
    void prefetch(const Claim& c) const {
        id_index_.prefetch(c.claim_id);
        content_index_.prefetch(c.content_id);
        entity_index_.prefetch(c.subject.id);
        entity_index_.prefetch(c.object.id);
        source_index_.prefetch(c.provenance.source_id);
    }

    ClaimRefs gather(const FlatIndex<PosList>& index, std::string_view key) const;
    const PosList* entity_positions(std::string_view entity_id) const;
    // The time index itself while it is sorted, otherwise a stably sorted copy
    // (reads never reorder shared state, so readers need no lock).
    const std::vector<TimeEntry>& sorted_times(std::vector<TimeEntry>& scratch) const;

    ClaimChunks claims_;
    FlatIndex<ClaimPos> id_index_;
    FlatIndex<PosList> content_index_;
    FlatIndex<PosList> entity_index_;
    std::vector<TimeEntry> time_index_;
    bool time_sorted_ = true;
    FlatIndex<PosList> source_index_;
    FlatIndex<PosList> predicate_index_;
};

template <class Ids>
ClaimRefs ClaimLog::for_entities(const Ids& entity_ids) const {
    ClaimRefs out;
    // A lone id cannot meet the same claim twice; skip the bookkeeping.
    const bool dedupe = entity_ids.size() > 1;
    std::unordered_set<ClaimPos> taken;
    for (const auto& id : entity_ids) {
        const PosList* positions = entity_positions(id);
        if (positions == nullptr) continue;
        for (ClaimPos p : *positions) {
            if (!dedupe || taken.insert(p).second) out.push_back(&claims_[p]);
        }
    }
    return out;
}

template <class OnAppend>
std::uint64_t ClaimLog::append_batch(std::vector<Claim>&& batch, OnAppend&& appended) {
    const std::size_t base = claims_.size();
    reserve(batch.size());
    // Duplicates are squeezed out in place, so the kept claims sit in order
    // at the front; the indexes copy their keys, so the moves harm nothing.
    std::size_t kept = 0;
    auto keep_front = [&] {
        batch.erase(batch.begin() + static_cast<std::ptrdiff_t>(kept), batch.end());
        claims_.adopt(std::move(batch));
    };
    try {
        for (std::size_t i = 0; i < batch.size(); ++i) {
            if (i + kLookahead < batch.size()) prefetch(batch[i + kLookahead]);
            const auto p = static_cast<ClaimPos>(base + kept);
            if (!id_index_.insert(batch[i].claim_id, p)) continue;
            if (kept != i) batch[kept] = std::move(batch[i]);
            const Claim& c = batch[kept++];
            index(c, p);
            appended(c);
        }
    } catch (...) {
        // Out of memory part way: every position handed out must still name
        // its claim, so the claims taken so far join the log.
        keep_front();
        throw;
    }
    keep_front();
    return kept;
}

template <class Visit>
void ClaimLog::walk_newest_first(Visit&& visit) const {
    std::vector<TimeEntry> scratch;
    const std::vector<TimeEntry>& times = sorted_times(scratch);
    for (auto it = times.rbegin(); it != times.rend(); ++it) {
        if (!visit(claims_[it->second])) return;
    }
}

}  // namespace veltor::memory
