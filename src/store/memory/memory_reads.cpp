// Claim lookups: every list applies the read filter and carries the latest
// status set by an update. Each list is gathered as references into the log
// first; the copies handed out through the backend interface are made from
// those, and the binding converts the references directly.
#include <algorithm>
#include <set>
#include <tuple>

#include "core/normalization.h"
#include "core/vocabulary.h"
#include "store/memory/memory_backend.h"

namespace veltor::memory {

Result<std::optional<Claim>> MemoryBackend::get_claim(const std::string& claim_id) const {
    const Claim* c = log_.get(claim_id);
    // An unknown id gives an empty optional, not an error.
    if (c == nullptr) return std::nullopt;
    return present(*c);
}

ClaimStatus MemoryBackend::presented_status(const Claim& c) const {
    // When the override table is empty, no lookup key is built. Otherwise an override for the
    // claim id wins over the status stored in the logged claim.
    if (status_overrides_.empty()) return c.status;
    auto it = status_overrides_.find(std::string_view(c.claim_id));
    return it == status_overrides_.end() ? c.status : it->second;
}

PresentedRefs MemoryBackend::filter_refs(const ClaimRefs& claims) const {
    PresentedRefs out;
    // The reservation covers every candidate as an upper bound; passing claims keep the
    // candidates' order, each paired with the status it is shown with.
    out.reserve(claims.size());
    for (const Claim* c : claims) {
        if (passes_filter(*c)) out.emplace_back(c, presented_status(*c));
    }
    return out;
}

ClaimList MemoryBackend::copies(const PresentedRefs& refs) {
    ClaimList out;
    out.reserve(refs.size());
    // Each copy gets the presented status written over the stored one, so the logged claim itself
    // never changes.
    for (const auto& [c, status] : refs) out.emplace_back(*c).status = status;
    return out;
}

PresentedRefs MemoryBackend::all_claims_refs(std::uint64_t offset, std::uint64_t limit) const {
    PresentedRefs out;
    std::uint64_t skipped = 0;
    for (const Claim& c : log_.claims()) {
        // The offset counts visible claims only. With claims v1, h2, v3, v4, v5, v6 where h2 is
        // hidden, offset 2 and limit 3 skip v1 and v3 and return v4, v5 and v6. A limit of 0 means
        // no cap.
        if (!passes_filter(c)) continue;
        if (skipped < offset) {
            ++skipped;
            continue;
        }
        out.emplace_back(&c, presented_status(c));
        if (limit != 0 && out.size() >= limit) break;
    }
    return out;
}

Result<ClaimList> MemoryBackend::all_claims(std::uint64_t offset, std::uint64_t limit) const {
    return copies(all_claims_refs(offset, limit));
}

PresentedRefs MemoryBackend::claims_for_refs(const std::string& entity_id,
                                             const std::optional<std::string>& predicate_type,
                                             const std::optional<std::string>& source_type, double min_confidence,
                                             std::uint64_t limit) const {
    // The alias group of the canonical id, read in place: most ids belong to
    // no group, and then the lookup is the id's own claims, with no set made.
    const std::string member = normalize_entity_id(canonical(entity_id));
    // The group map is keyed by what find_readonly returns; an id with no entry there is looked up
    // on its own.
    const auto group = aliases_.groups.find(aliases_.find_readonly(member));
    const ClaimRefs candidates =
        group == aliases_.groups.end() ? log_.for_entity(member) : log_.for_entities(group->second);
    PresentedRefs out;
    // A nonzero limit caps both the reservation and the loop below.
    out.reserve(limit == 0 ? candidates.size() : std::min<std::size_t>(candidates.size(), limit));
    for (const Claim* c : candidates) {
        // The type filters apply only when given; an empty optional matches every claim.
        if (predicate_type && *predicate_type != c->predicate.predicate_type) continue;
        if (source_type && *source_type != c->provenance.source_type) continue;
        // Written so that a NaN on either side keeps the claim.
        if (min_confidence > c->confidence) continue;
        if (!passes_filter(*c)) continue;
        out.emplace_back(c, presented_status(*c));
        if (limit != 0 && out.size() >= limit) break;
    }
    return out;
}

Result<ClaimList> MemoryBackend::claims_for(const std::string& entity_id, const std::optional<std::string>& predicate_type,
                                            const std::optional<std::string>& source_type, double min_confidence,
                                            std::uint64_t limit) const {
    return copies(claims_for_refs(entity_id, predicate_type, source_type, min_confidence, limit));
}

Result<ClaimList> MemoryBackend::claims_for_with_inverse(const std::string& entity_id,
                                                         const std::optional<std::string>& predicate_type,
                                                 const std::optional<std::string>& source_type, double min_confidence,
                                                         bool include_inverse) const {
    // A limit of 0 gathers every matching claim before inverses are added.
    ClaimList base = *claims_for(entity_id, predicate_type, source_type, min_confidence, 0);
    if (!include_inverse) return base;

    const std::string c = canonical(entity_id);
    const auto& inverses = vocabulary::inverse_predicates();
    using Triple = std::tuple<std::string, std::string, std::string>;
    std::set<Triple> stated;
    // Every stated (subject, predicate, object) triple is recorded here, so a derived claim never
    // repeats one already in the list.
    for (const Claim& b : base) stated.emplace(b.subject.id, b.predicate.id, b.object.id);

    ClaimList derived;
    for (const Claim& b : base) {
        // Only claims whose object is exactly the canonical id are turned round; claims naming
        // another member of its alias group are not.
        if (b.object.id != c) continue;
        auto inv = inverses.find(b.predicate.id);
        if (inv == inverses.end()) continue;
        std::string inverse_id(inv->second);
        // The emplace also records the new triple. If p's inverse is q, a base claim (A, p, c)
        // yields (c, q, A) unless (c, q, A) is already stated, and two base claims giving the same
        // triple yield it only once.
        if (!stated.emplace(c, inverse_id, b.subject.id).second) continue;
        // The derived claim keeps the base claim's confidence, status and other fields; only its
        // id, its two ends, its predicate id and its provenance method differ.
        Claim d = b;
        d.claim_id = "inv:" + b.claim_id;
        std::swap(d.subject, d.object);
        d.predicate.id = std::move(inverse_id);
        d.provenance.method = "inverse_derived";
        derived.push_back(std::move(d));
    }
    // Derived claims come after all the base claims, whose order is kept.
    base.insert(base.end(), std::make_move_iterator(derived.begin()), std::make_move_iterator(derived.end()));
    return base;
}

PresentedRefs MemoryBackend::claims_by_content_id_refs(const std::string& content_id) const {
    return filter_refs(log_.by_content_id(content_id));
}

PresentedRefs MemoryBackend::claims_by_source_id_refs(const std::string& source_id) const {
    return filter_refs(log_.by_source_id(source_id));
}

PresentedRefs MemoryBackend::claims_by_predicate_id_refs(const std::string& predicate_id) const {
    return filter_refs(log_.by_predicate_id(predicate_id));
}

PresentedRefs MemoryBackend::claims_in_range_refs(std::int64_t min_ts, std::int64_t max_ts) const {
    return filter_refs(log_.in_time_range(min_ts, max_ts));
}

PresentedRefs MemoryBackend::most_recent_claims_refs(std::uint64_t n) const {
    // Walk until n visible claims are found: claims hidden by the namespace
    // filter must not shorten the answer.
    PresentedRefs out;
    if (n == 0) return out;
    // The walk stops as soon as the callback returns false, which happens right after the n-th
    // visible claim is taken.
    log_.walk_newest_first([&](const Claim& c) {
        if (passes_filter(c)) out.emplace_back(&c, presented_status(c));
        return out.size() < n;
    });
    return out;
}

Result<ClaimList> MemoryBackend::claims_by_content_id(const std::string& content_id) const {
    return copies(claims_by_content_id_refs(content_id));
}

Result<ClaimList> MemoryBackend::claims_by_source_id(const std::string& source_id) const {
    return copies(claims_by_source_id_refs(source_id));
}

Result<ClaimList> MemoryBackend::claims_by_predicate_id(const std::string& predicate_id) const {
    return copies(claims_by_predicate_id_refs(predicate_id));
}

Result<ClaimList> MemoryBackend::claims_in_range(std::int64_t min_ts, std::int64_t max_ts) const {
    return copies(claims_in_range_refs(min_ts, max_ts));
}

Result<ClaimList> MemoryBackend::most_recent_claims(std::uint64_t n) const { return copies(most_recent_claims_refs(n)); }

Result<std::uint32_t> MemoryBackend::corroboration_count(const std::string& content_id) const {
    // The count is the log's count for the content id less its recorded drops, clamped at zero by
    // the min so the unsigned value cannot wrap. Three logged claims and one drop give 2.
    auto count = static_cast<std::uint32_t>(log_.count_for_content(content_id));
    if (auto drop = corroboration_drops_.find(std::string_view(content_id)); drop != corroboration_drops_.end()) {
        count -= std::min(count, drop->second);
    }
    return count;
}

Result<StringList> MemoryBackend::get_claim_provenance_chain(const std::string& claim_id) const {
    const Claim* c = log_.get(claim_id);
    // An unknown claim id yields an empty chain rather than an error.
    return c == nullptr ? StringList{} : c->provenance.chain;
}

}  // namespace veltor::memory
