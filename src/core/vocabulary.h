// Built-in predicate vocabularies and predicate composition. Built once on
// first use (thread-safe), read-only afterwards.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace veltor::vocabulary {

using PredicateSet = std::unordered_set<std::string_view>;

const PredicateSet& weak_predicates();    // WEAK_PREDICATES, 11 ids
const PredicateSet& causal_predicates();  // CAUSAL_PREDICATES, 21 ids
const PredicateSet& alias_predicates();   // ALIAS_PREDICATES
const std::map<std::pair<std::string_view, std::string_view>, std::string_view>& predicate_composition();
const std::unordered_map<std::string_view, std::string_view>& inverse_predicates();

// What composing two predicates gives when the pair says nothing more
// specific: a path through it carries no information.
inline constexpr std::string_view kAssociatedWith = "associated_with";

// Result lives in static storage; never fails, allocates nothing.
std::string_view compose_predicates(std::string_view first, std::string_view second);

}  // namespace veltor::vocabulary
