/*
 * Fixed predicate vocabularies and the rule for chaining two predicates. The weak, causal and
 * alias sets and the composition and inverse tables each live in a function-local static, built
 * once and returned by reference. The keys are string_views of string literals, so any view these
 * functions return stays valid for the life of the program. compose_predicates reads the weak set,
 * then the composition table, then the causal set, and falls back to kAssociatedWith.
 */
#include "core/vocabulary.h"

namespace veltor::vocabulary {

namespace {
using CompositionMap = std::map<std::pair<std::string_view, std::string_view>, std::string_view>;
using InverseMap = std::unordered_map<std::string_view, std::string_view>;
}  // namespace

// Function-local statics: built on first use, and C++ guarantees the
// initialisation runs once even when several threads arrive together.

const PredicateSet& weak_predicates() {
    // Any weak predicate on either side of a composition makes the result kAssociatedWith, before
    // the composition table is consulted. "same_as" is also one of the alias predicates.
    static const PredicateSet set = {
        "associated_with", "relates_to",      "resembles", "interacts_with",
        "interacts",       "coexpressed_with", "same_as",   "associates",
        "participates_in", "investigated_in", "expresses",
    };
    return set;
}

const PredicateSet& causal_predicates() {
    static const PredicateSet set = {
        "activates",  "inhibits",       "upregulates",      "downregulates", "promotes",
        "suppresses", "increases",      "decreases",        "causes",        "prevents",
        "enables",    "blocks",         "enhances",         "reduces",       "regulates",
        "stabilizes", "destabilizes",   "phosphorylates",   "dephosphorylates",
        "methylates", "demethylates",
    };
    return set;
}

const PredicateSet& alias_predicates() {
    static const PredicateSet set = {"same_as", "not_same_as"};
    return set;
}

const CompositionMap& predicate_composition() {
    // Keys are ordered pairs (first, second), so order matters. For example, ("inhibits",
    // "inhibits") gives "activates", while ("causes", "inhibits") gives "inhibits".
    static const CompositionMap map = {
        {{"activates", "activates"}, "activates"},
        {{"activates", "inhibits"}, "inhibits"},
        {{"activates", "upregulates"}, "upregulates"},
        {{"activates", "downregulates"}, "downregulates"},
        {{"inhibits", "activates"}, "inhibits"},
        {{"inhibits", "inhibits"}, "activates"},
        {{"inhibits", "upregulates"}, "downregulates"},
        {{"inhibits", "downregulates"}, "upregulates"},
        {{"upregulates", "activates"}, "upregulates"},
        {{"upregulates", "inhibits"}, "downregulates"},
        {{"upregulates", "upregulates"}, "upregulates"},
        {{"upregulates", "downregulates"}, "downregulates"},
        {{"downregulates", "activates"}, "downregulates"},
        {{"downregulates", "inhibits"}, "upregulates"},
        {{"downregulates", "downregulates"}, "upregulates"},
        {{"downregulates", "upregulates"}, "downregulates"},
        {{"causes", "activates"}, "activates"},
        {{"causes", "inhibits"}, "inhibits"},
        {{"causes", "causes"}, "causes"},
        {{"causes", "prevents"}, "prevents"},
        {{"prevents", "activates"}, "inhibits"},
        {{"prevents", "inhibits"}, "activates"},
        {{"prevents", "causes"}, "prevents"},
        {{"prevents", "prevents"}, "causes"},
    };
    return map;
}

const InverseMap& inverse_predicates() {
    // Each pair is entered in both directions, so "inhibits" finds "inhibited_by" and
    // "inhibited_by" finds "inhibits". emplace never overwrites, so if a name appeared in two
    // pairs the first one entered would stay.
    static const InverseMap map = [] {
        constexpr std::pair<std::string_view, std::string_view> kPairs[] = {
            {"causes", "caused_by"},
            {"activates", "activated_by"},
            {"inhibits", "inhibited_by"},
            {"upregulates", "upregulated_by"},
            {"downregulates", "downregulated_by"},
            {"promotes", "promoted_by"},
            {"suppresses", "suppressed_by"},
            {"targets", "targeted_by"},
            {"treats", "treated_by"},
            {"phosphorylates", "phosphorylated_by"},
            {"dephosphorylates", "dephosphorylated_by"},
            {"methylates", "methylated_by"},
            {"demethylates", "demethylated_by"},
            {"encodes", "encoded_by"},
            {"induces", "induced_by"},
            {"modulates", "modulated_by"},
            {"mediates", "mediated_by"},
            {"stabilizes", "stabilized_by"},
            {"destabilizes", "destabilized_by"},
        };
        InverseMap m;
        for (const auto& [forward, backward] : kPairs) {
            m.emplace(forward, backward);
            m.emplace(backward, forward);
        }
        return m;
    }();
    return map;
}

std::string_view compose_predicates(std::string_view first, std::string_view second) {
    const PredicateSet& weak = weak_predicates();
    // This weak check runs first, so a weak predicate paired with a causal one never reaches the
    // table.
    if (weak.contains(first) || weak.contains(second)) return kAssociatedWith;
    const CompositionMap& table = predicate_composition();
    if (auto it = table.find({first, second}); it != table.end()) return it->second;
    // A repeated causal predicate that has no table row composes to itself, for example
    // ("promotes", "promotes") gives "promotes". A repeated predicate that is not causal falls
    // through.
    if (first == second) {
        // Hand back the table's own string, never the caller's view.
        const PredicateSet& causal = causal_predicates();
        if (auto it = causal.find(first); it != causal.end()) return *it;
    }
    // Any pair not handled above, including unknown predicates and mixed causal pairs without a
    // row, weakens to the association.
    return kAssociatedWith;
}

}  // namespace veltor::vocabulary
