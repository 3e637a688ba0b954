// Whether two nodes of an undirected graph lie within a number of hops of
// each other, searched from both ends at once.
//
// A walk from one end alone visits every node within max_depth hops of it;
// on this data that is tens of thousands of nodes for a depth of 3, because a
// popular term links thousands of genes. Two walks, one from each end, meet
// halfway, and always growing the smaller of the two frontiers keeps the
// walk on the thin side of such hubs.
//
// Why the depth limit holds exactly: after the two sides have grown ra and rb
// levels, side A has seen every node within ra hops of a and side B every
// node within rb hops of b. If a path of length L <= ra + rb existed, one of
// its nodes would lie within ra hops of a and within rb hops of b, and the
// side that saw it second would have noticed the meeting. So while no meeting
// is seen, every path is longer than ra + rb; a meeting while growing one
// side from ra + rb levels in all proves a path of at most ra + rb + 1. The
// search grows levels while ra + rb < max_depth, which finds a path exactly
// when one of at most max_depth hops exists. An empty frontier means that
// side's whole component was seen without a meeting: no path at all.
//
// Requires a symmetric neighbour relation: n is a neighbour of m exactly when
// m is a neighbour of n.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "store/memory/flat_index.h"

namespace veltor {

// `neighbours(node, visit)` calls `visit(n)` for each neighbour n of `node`
// and stops as soon as a call returns false. The views it hands out must stay
// valid until the search returns (the nodes of the frontiers are kept as
// views); the visited set copies the bytes it keeps. `a` and `b` differ.
template <class Neighbours>
bool within_hops(std::string_view a, std::string_view b, std::uint32_t max_depth, Neighbours&& neighbours) {
    if (max_depth == 0) return false;
    enum : std::uint8_t { kSideA = 1, kSideB = 2 };
    // One table for both sides: a node's mark says which side saw it, so a
    // node met by the other side is a meeting.
    memory::FlatIndex<std::uint8_t> seen;
    seen.insert(a, kSideA);
    seen.insert(b, kSideB);
    std::vector<std::string_view> front_a{a}, front_b{b}, next;
    for (std::uint32_t levels = 0; levels < max_depth; ++levels) {
        // Ties go to side A, so the first level always grows from `a`.
        const bool grow_a = front_a.size() <= front_b.size();
        std::vector<std::string_view>& front = grow_a ? front_a : front_b;
        const std::uint8_t mine = grow_a ? kSideA : kSideB;
        bool met = false;
        next.clear();
        for (std::string_view node : front) {
            neighbours(node, [&](std::string_view n) {
                std::uint8_t& mark = seen[n];
                if (mark == 0) {
                    mark = mine;
                    next.push_back(n);
                } else if (mark != mine) {
                    met = true;
                }
                return !met;
            });
            if (met) return true;
        }
        if (next.empty()) return false;
        front.swap(next);
    }
    return false;
}

}  // namespace veltor
