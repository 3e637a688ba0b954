// Alias groups: disjoint sets over entity ids with an explicit member set per root.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "core/types.h"

namespace veltor {

using StringSet = std::unordered_set<std::string>;

class UnionFind {
public:
    // Laid out as the stored "aliases" blob: parent, rank, groups.
    std::unordered_map<std::string, std::string> parent;
    std::unordered_map<std::string, std::uint64_t> rank;
    std::unordered_map<std::string, StringSet> groups;

    std::string find(const std::string& x);
    std::string find_readonly(const std::string& x) const;
    void unite(const std::string& a, const std::string& b);  // "union" is a keyword
    void split(const std::string& x);
    StringSet get_group(const std::string& x);
    StringSet get_group_readonly(const std::string& x) const;

    bool operator==(const UnionFind&) const = default;
};

// The predicates that change alias groups: a same_as claim joins the groups of
// its subject and object, a not_same_as claim takes its subject out of its
// group.
inline constexpr std::string_view kSameAs = "same_as";
inline constexpr std::string_view kNotSameAs = "not_same_as";

inline bool is_alias_claim(const Claim& c) { return c.predicate.id == kSameAs || c.predicate.id == kNotSameAs; }

// Applies the alias effect of `c` to `groups`; a claim of any other predicate
// has none.
void apply_alias_claim(UnionFind& groups, const Claim& c);

}  // namespace veltor
