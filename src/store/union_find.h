// Alias groups: disjoint sets over entity ids with an explicit member set per root.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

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

}  // namespace veltor
