// One shortest path between two nodes, over edges that may have a direction,
// searched from both ends at once.
//
// The search is the one of bidirectional_search.h (grow the smaller frontier
// a whole level at a time; see there why the depth limit holds exactly),
// with two additions: each side remembers where it reached a node from, so
// the meeting can be traced back to both ends, and with directed edges the
// side of `from` follows edges forwards while the side of `to` follows them
// backwards. The first meeting is on a shortest path: before it, every path
// was longer than the levels grown so far, and the level that meets adds one.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace veltor {

// Which edges of a node a step follows.
enum class Toward : std::uint8_t {
    Out,     // from the node to others
    In,      // from others to the node
    Either,  // both: the edges read as undirected
};

// `step(node, toward, visit)` calls `visit(n)` for each node n one edge away
// from `node` in the direction `toward` says, and stops as soon as a call
// returns false. `visit` copies what it keeps. The two directions must agree:
// n is met stepping Out from m exactly when m is met stepping In from n, and
// Either meets the nodes of both. The result runs from `from` to `to`; a
// single node when the two are equal, also with `max_depth` 0.
template <class Step>
std::optional<std::vector<std::string>> shortest_path_between(const std::string& from, const std::string& to,
                                                              std::uint32_t max_depth, bool directed, Step&& step) {
    if (from == to) return std::vector<std::string>{from};
    if (max_depth == 0) return std::nullopt;
    enum : std::uint8_t { kFrom = 1, kTo = 2 };
    struct Seen {
        std::uint8_t side;
        const std::string* via;  // the node it was reached from (a key of `seen`); none at the two ends
    };
    // Keys stay where they are when the table grows: the frontiers and the
    // `via` links point at them.
    std::unordered_map<std::string, Seen> seen;
    const std::string* a = &seen.try_emplace(from, Seen{kFrom, nullptr}).first->first;
    const std::string* b = &seen.try_emplace(to, Seen{kTo, nullptr}).first->first;
    std::vector<const std::string*> front_a{a}, front_b{b}, next;

    // The nodes from `node` back to the end its side started from.
    auto trace = [&](const std::string* node, std::vector<std::string>& out) {
        for (; node != nullptr; node = seen.at(*node).via) out.push_back(*node);
    };
    for (std::uint32_t levels = 0; levels < max_depth; ++levels) {
        // Ties go to the side of `from`, so the first level grows from there.
        const bool grow_a = front_a.size() <= front_b.size();
        std::vector<const std::string*>& front = grow_a ? front_a : front_b;
        const std::uint8_t mine = grow_a ? kFrom : kTo;
        const Toward toward = !directed ? Toward::Either : grow_a ? Toward::Out : Toward::In;
        const std::string* near = nullptr;  // the meeting: an edge from `near` (this side) ...
        const std::string* far = nullptr;   // ... to `far` (the other side)
        next.clear();
        for (const std::string* node : front) {
            step(*node, toward, [&](std::string_view n) {
                auto [it, inserted] = seen.try_emplace(std::string(n), Seen{mine, node});
                if (inserted) {
                    next.push_back(&it->first);
                } else if (it->second.side != mine) {
                    near = node;
                    far = &it->first;
                }
                return far == nullptr;
            });
            if (far == nullptr) continue;
            std::vector<std::string> path;
            // The half on the side of `from`, traced back and reversed, then
            // the half on the side of `to`, already in order.
            trace(grow_a ? near : far, path);
            std::reverse(path.begin(), path.end());
            trace(grow_a ? far : near, path);
            return path;
        }
        if (next.empty()) return std::nullopt;
        front.swap(next);
    }
    return std::nullopt;
}

}  // namespace veltor
