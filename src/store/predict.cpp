// Two-step causal prediction: S -> M -> T chains composed into S -> T.
#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/vocabulary.h"
#include "store/graph.h"

namespace veltor {

namespace {

// When the leg through a direct target is chosen, an edge with this predicate loses to an edge
// with any other predicate; confidence decides only between two edges that both have it or both
// lack it.
constexpr const char* kWeakFirstLeg = "regulates";

struct FirstLeg {
    std::string intermediary;
    std::string predicate;
    double confidence = 0.0;
};

// Per direct target: every predicate S states for it, and the leg chosen to
// continue through it.
struct DirectTarget {
    // Holds every predicate S states for the target, not only the best one: it feeds the
    // contradiction test and later hides predictions S already states for that target.
    std::unordered_set<std::string> predicates;
    std::string best_predicate;
    double best_confidence = 0.0;
};

// Stored confidences come from callers; a NaN must not break the ordering.
double sort_key(double c) { return std::isnan(c) ? -INFINITY : c; }

// Does the new edge (p, c) replace the stored best leg (p0, c0)?
bool better_first_leg(const std::string& p, double c, const DirectTarget& stored) {
    // Example: a stored regulates at 0.9 is replaced by a new activates at 0.2, but a stored
    // activates at 0.2 is kept against a new regulates at 0.9. An equal confidence keeps the
    // earlier edge, and a NaN newcomer never wins the comparison.
    const bool new_weak = p == kWeakFirstLeg;
    const bool old_weak = stored.best_predicate == kWeakFirstLeg;
    if (new_weak && !old_weak) return false;
    if (old_weak && !new_weak) return true;
    return c > stored.best_confidence;
}

// The table is read one way, so a pair is caught through whichever member it lists as a key.
bool states_contradiction(const DirectTarget& t, const OppositesTable& opposites) {
    for (const auto& x : t.predicates) {
        auto opp = opposites.find(x);
        if (opp != opposites.end() && t.predicates.contains(opp->second)) return true;
    }
    return false;
}

}  // namespace

std::vector<Prediction> predict_causal(const CausalSource& source, const std::string& entity_id,
                                       const CompositionTable& composition, const OppositesTable& opposites,
                                       std::uint64_t max_intermediaries, std::uint64_t min_paths,
                                       std::uint64_t hub_max_claims) {
    // Direct edges, remembering first-seen order so equal-confidence legs stay stable.
    std::unordered_map<std::string, DirectTarget> direct;
    std::vector<std::string> direct_order;
    for (const auto& edge : source.outgoing(entity_id)) {
        // Self-loops are dropped, so S never becomes its own intermediary.
        if (edge.target == entity_id) continue;
        auto [it, fresh] = direct.try_emplace(edge.target);
        DirectTarget& t = it->second;
        t.predicates.insert(edge.predicate);
        if (fresh) {
            direct_order.push_back(edge.target);
            t.best_predicate = edge.predicate;
            t.best_confidence = edge.confidence;
        } else if (better_first_leg(edge.predicate, edge.confidence, t)) {
            t.best_predicate = edge.predicate;
            t.best_confidence = edge.confidence;
        }
    }

    // An intermediary that S both drives and opposes says nothing reliable.
    std::vector<FirstLeg> legs;
    legs.reserve(direct_order.size());
    for (const auto& m : direct_order) {
        const DirectTarget& t = direct.at(m);
        if (!opposites.empty() && states_contradiction(t, opposites)) continue;
        legs.push_back({m, t.best_predicate, t.best_confidence});
    }
    // Highest confidence first and NaN last; the stable sort keeps first-seen order among equals,
    // and that order decides which legs fall inside the max_intermediaries cap.
    std::stable_sort(legs.begin(), legs.end(), [](const FirstLeg& a, const FirstLeg& b) {
        return sort_key(a.confidence) > sort_key(b.confidence);
    });

    // target -> predicted predicate -> supporting intermediaries
    std::map<std::string, std::map<std::string, std::set<std::string>>> predicted;
    std::uint64_t expanded = 0;
    for (const auto& leg : legs) {
        // Only legs that are actually expanded count toward the cap. Hubs skipped below do not
        // count, and a cap of 0 yields no predictions.
        if (expanded >= max_intermediaries) break;
        // A missing count, for an unknown entity or a failed read, does not mark the intermediary
        // as a hub.
        if (auto count = source.entity_claim_count(leg.intermediary); count && *count > hub_max_claims) continue;
        for (const auto& edge : source.outgoing(leg.intermediary)) {
            if (edge.target == entity_id || edge.target == leg.intermediary) continue;
            std::string composed;
            // The composition table decides the composed predicate. Failing that, two equal
            // predicates compose to themselves (activates then activates gives activates), and any
            // other pair predicts nothing.
            if (auto c = composition.find({leg.predicate, edge.predicate}); c != composition.end()) {
                composed = c->second;
            } else if (edge.predicate == leg.predicate) {
                composed = edge.predicate;
            } else {
                continue;
            }
            if (composed == vocabulary::kAssociatedWith) continue;
            // A prediction S already states directly for that target adds nothing and is dropped.
            if (auto d = direct.find(edge.target); d != direct.end() && d->second.predicates.contains(composed)) {
                continue;
            }
            predicted[edge.target][composed].insert(leg.intermediary);
        }
        ++expanded;
    }

    std::vector<Prediction> out;
    for (const auto& [target, by_predicate] : predicted) {
        for (const auto& [predicate, supporters] : by_predicate) {
            const std::uint64_t supporting = supporters.size();
            if (supporting < min_paths) continue;
            std::uint64_t opposing = 0;
            if (auto opp = opposites.find(predicate); opp != opposites.end()) {
                if (auto o = by_predicate.find(opp->second); o != by_predicate.end()) opposing = o->second.size();
            }
            // Support must strictly outnumber the intermediaries behind the opposite predicate: 3
            // against 3 drops it, and 3 against 1 keeps it with opposing 1.
            if (opposing >= supporting) continue;
            out.push_back({target, predicate, supporting, opposing, !direct.contains(target), supporting});
        }
    }
    // Gaps (targets S has no direct edge to) come first, then more support, then less opposition;
    // ties keep the map's order, by target and then by predicate.
    std::stable_sort(out.begin(), out.end(), [](const Prediction& a, const Prediction& b) {
        if (a.is_gap != b.is_gap) return a.is_gap;
        if (a.supporting != b.supporting) return a.supporting > b.supporting;
        return a.opposing < b.opposing;
    });
    return out;
}

}  // namespace veltor
