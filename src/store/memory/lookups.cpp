// Claim lookups: every list applies the read filter and lends its claims
// straight from the log, which holds each claim with its latest status.
#include <algorithm>

#include "core/normalization.h"
#include "store/inverse_claims.h"
#include "store/memory/memory_backend.h"

namespace veltor::memory {

Result<std::optional<Claim>> MemoryBackend::get_claim(const std::string& claim_id) const {
    const Claim* c = log_.get(claim_id);
    if (c == nullptr) return std::nullopt;
    return *c;
}

ClaimList MemoryBackend::visible(const ClaimRefs& candidates, const ReadOptions& read) const {
    const auto shown = filter(read);
    ClaimList out;
    out.reserve_lent(candidates.size());
    for (const Claim* c : candidates) {
        if (shown.passes(*c)) out.lend(*c);
    }
    return out;
}

Result<ClaimList> MemoryBackend::all_claims(std::uint64_t offset, std::uint64_t limit, const ReadOptions& read) const {
    const auto shown = filter(read);
    ClaimList out;
    std::uint64_t skipped = 0;
    for (const Claim& c : log_.claims()) {
        if (!shown.passes(c)) continue;
        if (skipped < offset) {
            ++skipped;
            continue;
        }
        out.lend(c);
        if (limit != 0 && out.size() >= limit) break;
    }
    return out;
}

Result<ClaimList> MemoryBackend::claims_for(const std::string& entity_id, const std::optional<std::string>& predicate_type,
                                            const std::optional<std::string>& source_type, double min_confidence,
                                            std::uint64_t limit, const ReadOptions& read) const {
    // The alias group of the canonical id, read in place: most ids belong to
    // no group, and then the lookup is the id's own claims, with no set made.
    const std::string member = normalize_entity_id(canonical(entity_id));
    const auto group = aliases_.groups.find(aliases_.find_readonly(member));
    const ClaimRefs candidates =
        group == aliases_.groups.end() ? log_.for_entity(member) : log_.for_entities(group->second);
    const auto shown = filter(read);
    ClaimList out;
    out.reserve_lent(limit == 0 ? candidates.size() : std::min<std::size_t>(candidates.size(), limit));
    for (const Claim* c : candidates) {
        if (predicate_type && *predicate_type != c->predicate.predicate_type) continue;
        if (source_type && *source_type != c->provenance.source_type) continue;
        // Written so that a NaN on either side keeps the claim (the LMDB
        // store, reading decoded copies, drops a NaN confidence instead).
        if (min_confidence > c->confidence) continue;
        if (!shown.passes(*c)) continue;
        out.lend(*c);
        if (limit != 0 && out.size() >= limit) break;
    }
    return out;
}

Result<ClaimList> MemoryBackend::claims_for_with_inverse(const std::string& entity_id,
                                                         const std::optional<std::string>& predicate_type,
                                                         const std::optional<std::string>& source_type,
                                                         double min_confidence, bool include_inverse,
                                                         const ReadOptions& read) const {
    ClaimList listed = *claims_for(entity_id, predicate_type, source_type, min_confidence, 0, read);
    if (include_inverse) append_inverse_claims(listed, canonical(entity_id));
    return listed;
}

Result<ClaimList> MemoryBackend::claims_by_content_id(const std::string& content_id, const ReadOptions& read) const {
    return visible(log_.by_content_id(content_id), read);
}

Result<ClaimList> MemoryBackend::claims_by_source_id(const std::string& source_id, const ReadOptions& read) const {
    return visible(log_.by_source_id(source_id), read);
}

Result<ClaimList> MemoryBackend::claims_by_predicate_id(const std::string& predicate_id,
                                                        const ReadOptions& read) const {
    return visible(log_.by_predicate_id(predicate_id), read);
}

Result<ClaimList> MemoryBackend::claims_in_range(std::int64_t min_ts, std::int64_t max_ts,
                                                 const ReadOptions& read) const {
    return visible(log_.in_time_range(min_ts, max_ts), read);
}

Result<ClaimList> MemoryBackend::most_recent_claims(std::uint64_t n, const ReadOptions& read) const {
    // Walk until n visible claims are found: claims hidden by the namespace
    // filter must not shorten the answer.
    ClaimList out;
    if (n == 0) return out;
    const auto shown = filter(read);
    log_.walk_newest_first([&](const Claim& c) {
        if (shown.passes(c)) out.lend(c);
        return out.size() < n;
    });
    return out;
}

Result<std::uint32_t> MemoryBackend::corroboration_count(const std::string& content_id) const {
    auto count = static_cast<std::uint32_t>(log_.count_for_content(content_id));
    if (auto drop = corroboration_drops_.find(std::string_view(content_id)); drop != corroboration_drops_.end()) {
        count -= std::min(count, drop->second);
    }
    return count;
}

Result<StringList> MemoryBackend::get_claim_provenance_chain(const std::string& claim_id) const {
    const Claim* c = log_.get(claim_id);
    return c == nullptr ? StringList{} : c->provenance.chain;
}

}  // namespace veltor::memory
