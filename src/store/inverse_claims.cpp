/*
 * Derives one entity's inverse claims in two passes. The first records every listed (subject,
 * predicate, object) triple in a set. The second walks the list and copies each claim that points
 * at the canonical id through an invertible predicate, with subject and object swapped, into a
 * side vector that is appended at the end.
 */
#include "store/inverse_claims.h"

#include <set>
#include <tuple>
#include <utility>
#include <vector>

#include "core/vocabulary.h"

namespace veltor {

void append_inverse_claims(ClaimList& listed, const std::string& canonical) {
    using Triple = std::tuple<std::string, std::string, std::string>;
    std::set<Triple> stated;
    for (const Claim& c : listed) stated.emplace(c.subject.id, c.predicate.id, c.object.id);

    const auto& inverses = vocabulary::inverse_predicates();
    std::vector<Claim> derived;
    for (const Claim& c : listed) {
        if (c.object.id != canonical) continue;
        auto inv = inverses.find(c.predicate.id);
        if (inv == inverses.end()) continue;
        std::string inverse_id(inv->second);
        // Inserting the derived triple both checks and records it, so two listed claims
        // X→p→canonical, say from different sources, yield one inverse.
        if (!stated.emplace(canonical, inverse_id, c.subject.id).second) continue;
        Claim& d = derived.emplace_back(c);
        d.claim_id = "inv:" + c.claim_id;
        std::swap(d.subject, d.object);
        d.predicate.id = std::move(inverse_id);
        d.provenance.method = "inverse_derived";
    }
    // Appended only now: adding to a lent list copies it, which would leave
    // the references of the loop above dangling.
    for (Claim& d : derived) listed.push_back(std::move(d));
}

}  // namespace veltor
