// Claim lookups: every list applies the read filter and hands out copies
// that carry the latest status set by an update.
#include <algorithm>
#include <set>
#include <tuple>

#include "core/vocabulary.h"
#include "store/memory/memory_backend.h"

namespace veltor::memory {

std::optional<Claim> MemoryBackend::get_claim(const std::string& claim_id) const {
    const Claim* c = log_.get(claim_id);
    if (c == nullptr) return std::nullopt;
    return present(*c);
}

ClaimList MemoryBackend::all_claims(std::uint64_t offset, std::uint64_t limit) const {
    ClaimList out;
    std::uint64_t skipped = 0;
    for (const Claim& c : log_.claims()) {
        if (!passes_filter(c)) continue;
        if (skipped < offset) {
            ++skipped;
            continue;
        }
        append_presented(out, c);
        if (limit != 0 && out.size() >= limit) break;
    }
    return out;
}

ClaimList MemoryBackend::claims_for(const std::string& entity_id, const std::optional<std::string>& predicate_type,
                                    const std::optional<std::string>& source_type, double min_confidence,
                                    std::uint64_t limit) const {
    const StringSet group = group_of(canonical(entity_id));
    const ClaimRefs candidates = log_.for_entities(group);
    ClaimList out;
    out.reserve(limit == 0 ? candidates.size() : std::min<std::size_t>(candidates.size(), limit));
    for (const Claim* c : candidates) {
        if (predicate_type && *predicate_type != c->predicate.predicate_type) continue;
        if (source_type && *source_type != c->provenance.source_type) continue;
        // Written so that a NaN on either side keeps the claim.
        if (min_confidence > c->confidence) continue;
        if (!passes_filter(*c)) continue;
        append_presented(out, *c);
        if (limit != 0 && out.size() >= limit) break;
    }
    return out;
}

ClaimList MemoryBackend::claims_for_with_inverse(const std::string& entity_id,
                                                 const std::optional<std::string>& predicate_type,
                                                 const std::optional<std::string>& source_type, double min_confidence,
                                                 bool include_inverse) const {
    ClaimList base = claims_for(entity_id, predicate_type, source_type, min_confidence, 0);
    if (!include_inverse) return base;

    const std::string c = canonical(entity_id);
    const auto& inverses = vocabulary::inverse_predicates();
    using Triple = std::tuple<std::string, std::string, std::string>;
    std::set<Triple> stated;
    for (const Claim& b : base) stated.emplace(b.subject.id, b.predicate.id, b.object.id);

    ClaimList derived;
    for (const Claim& b : base) {
        if (b.object.id != c) continue;
        auto inv = inverses.find(b.predicate.id);
        if (inv == inverses.end()) continue;
        std::string inverse_id(inv->second);
        if (!stated.emplace(c, inverse_id, b.subject.id).second) continue;
        Claim d = b;
        d.claim_id = "inv:" + b.claim_id;
        std::swap(d.subject, d.object);
        d.predicate.id = std::move(inverse_id);
        d.provenance.method = "inverse_derived";
        derived.push_back(std::move(d));
    }
    base.insert(base.end(), std::make_move_iterator(derived.begin()), std::make_move_iterator(derived.end()));
    return base;
}

ClaimList MemoryBackend::claims_by_content_id(const std::string& content_id) const {
    return filter_and_present(log_.by_content_id(content_id));
}

ClaimList MemoryBackend::claims_by_source_id(const std::string& source_id) const {
    return filter_and_present(log_.by_source_id(source_id));
}

ClaimList MemoryBackend::claims_by_predicate_id(const std::string& predicate_id) const {
    return filter_and_present(log_.by_predicate_id(predicate_id));
}

ClaimList MemoryBackend::claims_in_range(std::int64_t min_ts, std::int64_t max_ts) const {
    return filter_and_present(log_.in_time_range(min_ts, max_ts));
}

ClaimList MemoryBackend::most_recent_claims(std::uint64_t n) const {
    // Walk until n visible claims are found: claims hidden by the namespace
    // filter must not shorten the answer.
    ClaimList out;
    if (n == 0) return out;
    log_.walk_newest_first([&](const Claim& c) {
        if (passes_filter(c)) append_presented(out, c);
        return out.size() < n;
    });
    return out;
}

std::uint32_t MemoryBackend::corroboration_count(const std::string& content_id) const {
    auto count = static_cast<std::uint32_t>(log_.count_for_content(content_id));
    if (auto drop = corroboration_drops_.find(std::string_view(content_id)); drop != corroboration_drops_.end()) {
        count -= std::min(count, drop->second);
    }
    return count;
}

StringList MemoryBackend::get_claim_provenance_chain(const std::string& claim_id) const {
    const Claim* c = log_.get(claim_id);
    return c == nullptr ? StringList{} : c->provenance.chain;
}

}  // namespace veltor::memory
