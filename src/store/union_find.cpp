#include "store/union_find.h"

#include <utility>
#include <vector>

namespace veltor {

namespace {
using ParentMap = std::unordered_map<std::string, std::string>;

// Follows parent links to the root. The structure can come from a stored blob,
// so a damaged one might hold a cycle; bounding the walk by the number of
// links keeps a lookup from spinning forever on it.
std::string walk_to_root(const ParentMap& parent, const std::string& x) {
    const std::string* r = &x;
    for (std::size_t steps = 0; steps <= parent.size(); ++steps) {
        auto it = parent.find(*r);
        if (it == parent.end() || it->second == *r) break;
        r = &it->second;
    }
    return *r;
}
}  // namespace

std::string UnionFind::find(const std::string& x) {
    if (!parent.contains(x)) return x;
    std::string root = walk_to_root(parent, x);
    std::string c = x;
    for (std::size_t steps = 0; c != root && steps <= parent.size(); ++steps) {
        auto it = parent.find(c);
        if (it == parent.end()) break;
        std::string next = std::exchange(it->second, root);
        c = std::move(next);
    }
    return root;
}

std::string UnionFind::find_readonly(const std::string& x) const {
    // An id without a parent link is its own root: the walk's first lookup
    // says so, with no separate membership test (every claim lookup resolves
    // its entity here, and each probe of the large map is a cache miss).
    return walk_to_root(parent, x);
}

void UnionFind::unite(const std::string& a, const std::string& b) {
    std::string ra = find(a);
    std::string rb = find(b);
    if (ra == rb) return;

    auto rank_of = [this](const std::string& id) -> std::uint64_t {
        auto it = rank.find(id);
        return it == rank.end() ? 0 : it->second;
    };
    const std::uint64_t rank_a = rank_of(ra);
    const std::uint64_t rank_b = rank_of(rb);

    std::string new_root;
    std::string child;
    if (rank_a > rank_b) {
        new_root = std::move(ra);
        child = std::move(rb);
    } else {
        // On a tie the second argument's root wins and grows one rank.
        if (rank_a == rank_b) rank.insert_or_assign(rb, rank_b + 1);
        new_root = std::move(rb);
        child = std::move(ra);
    }

    // The child's group leaves before the root's is found or made: the
    // tables then grow exactly as they always have, and the stored alias
    // blob, which lists them in table order, keeps its bytes.
    auto node = groups.extract(child);
    auto [it, inserted] = groups.try_emplace(new_root);
    if (inserted) it->second.insert(new_root);
    StringSet& members = it->second;
    if (node) {
        // The root follows rank, not size, so the child's group can be the
        // larger one; moving the smaller set keeps a chain of merges from
        // going quadratic.
        StringSet& moved = node.mapped();
        if (moved.size() > members.size()) std::swap(members, moved);
        members.merge(moved);
    } else {
        // Most merges bring in a lone id (a bulk load's aliases, one by
        // one): it joins directly, with no set of its own to build.
        members.insert(child);
    }
    parent.insert_or_assign(std::move(child), std::move(new_root));
}

void UnionFind::split(const std::string& x) {
    const std::string root = find(x);

    std::vector<std::string> children;
    for (const auto& [k, p] : parent)
        if (p == x && k != x) children.push_back(k);

    if (root != x) {
        for (const auto& child : children) parent[child] = root;
        if (auto it = groups.find(root); it != groups.end()) it->second.erase(x);
    } else if (!children.empty()) {
        const std::string& heir = children.front();
        parent.erase(heir);
        for (std::size_t i = 1; i < children.size(); ++i) parent[children[i]] = heir;
        std::uint64_t inherited = 0;
        if (auto node = rank.extract(x)) inherited = node.mapped();
        rank[heir] = inherited;
        if (auto node = groups.extract(x)) {
            StringSet members = std::move(node.mapped());
            members.erase(x);
            groups.insert_or_assign(heir, std::move(members));
        }
    } else {
        groups.erase(x);
    }
    parent.erase(x);
    rank.erase(x);
}

StringSet UnionFind::get_group(const std::string& x) {
    std::string root = find(x);
    if (auto it = groups.find(root); it != groups.end()) return it->second;
    return StringSet{x};
}

StringSet UnionFind::get_group_readonly(const std::string& x) const {
    std::string root = find_readonly(x);
    if (auto it = groups.find(root); it != groups.end()) return it->second;
    return StringSet{x};
}

void apply_alias_claim(UnionFind& groups, const Claim& c) {
    if (c.predicate.id == kSameAs) {
        groups.unite(c.subject.id, c.object.id);
    } else if (c.predicate.id == kNotSameAs) {
        groups.split(c.subject.id);
    }
}

}  // namespace veltor
