// Betweenness centrality by Brandes' algorithm on the unweighted graph, with
// optional restriction to the best-connected nodes and sampled sources.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "store/graph.h"

namespace veltor {

namespace {

// Degree sum above which the adaptive bound starts shrinking the sample.
constexpr std::uint64_t kAdaptiveDegreeSum = 20001;
// Rough budget of edge visits the adaptive bound aims for.
constexpr std::uint64_t kAdaptiveEdgeBudget = 1500000;
constexpr std::uint64_t kAdaptiveMinSources = 50;

// Nodes numbered 0..n-1 with compressed out-neighbour lists; `ids` index the
// compact adjacency the graph was taken from.
struct NumberedGraph {
    std::vector<std::uint32_t> ids;
    std::vector<std::uint32_t> offsets;  // n + 1 entries
    std::vector<std::uint32_t> targets;
    std::uint64_t degree_sum = 0;  // sum of neighbour-set sizes, unknown neighbours included
};

NumberedGraph whole_graph(const CompactAdjacency& a) {
    NumberedGraph g;
    const std::uint32_t n = static_cast<std::uint32_t>(a.ids.size());
    g.ids.resize(n);
    for (std::uint32_t i = 0; i < n; ++i) g.ids[i] = i;
    g.offsets = a.offsets;
    g.targets = a.targets;
    for (std::uint32_t size : a.set_size) g.degree_sum += size;
    return g;
}

// Keeps the `max_nodes` nodes of largest neighbour set, dropping any kept node
// left without a kept neighbour.
NumberedGraph restrict_to_hubs(const CompactAdjacency& a, std::uint64_t max_nodes) {
    const std::uint32_t n = static_cast<std::uint32_t>(a.ids.size());
    std::vector<std::uint32_t> order(n);
    for (std::uint32_t i = 0; i < n; ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::uint32_t x, std::uint32_t y) { return a.set_size[x] > a.set_size[y]; });
    order.resize(max_nodes);

    std::vector<char> kept(n, 0);
    for (std::uint32_t v : order) kept[v] = 1;
    auto targets_of = [&](std::uint32_t v) {
        return std::span<const std::uint32_t>(a.targets.data() + a.offsets[v], a.offsets[v + 1] - a.offsets[v]);
    };

    constexpr std::uint32_t kNone = UINT32_MAX;
    std::vector<std::uint32_t> number(n, kNone);
    NumberedGraph g;
    g.ids.reserve(order.size());
    for (std::uint32_t v : order) {
        const auto nbs = targets_of(v);
        if (std::any_of(nbs.begin(), nbs.end(), [&](std::uint32_t w) { return kept[w] != 0; })) {
            number[v] = static_cast<std::uint32_t>(g.ids.size());
            g.ids.push_back(v);
        }
    }
    // Neighbours outside the map are never kept, so the targets (the
    // neighbours that are nodes) hold every kept neighbour, in set order.
    g.offsets.reserve(g.ids.size() + 1);
    g.offsets.push_back(0);
    for (std::uint32_t v : g.ids) {
        for (std::uint32_t w : targets_of(v)) {
            if (kept[w] == 0) continue;
            ++g.degree_sum;
            if (number[w] != kNone) g.targets.push_back(number[w]);
        }
        g.offsets.push_back(static_cast<std::uint32_t>(g.targets.size()));
    }
    return g;
}

std::uint64_t source_count(std::uint64_t n, std::uint64_t degree_sum, std::uint64_t sample_size, bool adaptive) {
    if (sample_size != 0 && adaptive && degree_sum > kAdaptiveDegreeSum) {
        const std::uint64_t bound = kAdaptiveEdgeBudget / (degree_sum / 2) + kAdaptiveMinSources;
        return std::min({n, sample_size, bound});
    }
    return sample_size != 0 ? std::min(n, sample_size) : n;
}

// Uniform in [0, bound) from raw 64-bit draws by rejection, so a seed picks
// the same sources whatever the standard library's distributions do.
std::uint64_t uniform_below(std::mt19937_64& rng, std::uint64_t bound) {
    const std::uint64_t limit = UINT64_MAX - UINT64_MAX % bound;
    std::uint64_t x;
    do {
        x = rng();
    } while (x >= limit);
    return x % bound;
}

// The first k entries of a Fisher-Yates shuffle of 0..n-1.
std::vector<std::uint32_t> sample_sources(std::uint32_t n, std::uint64_t k, std::uint64_t seed) {
    std::vector<std::uint32_t> perm(n);
    for (std::uint32_t i = 0; i < n; ++i) perm[i] = i;
    if (k >= n) return perm;
    std::mt19937_64 rng(seed);
    for (std::uint64_t i = 0; i < k; ++i) {
        const std::uint64_t j = i + uniform_below(rng, n - i);
        std::swap(perm[i], perm[j]);
    }
    perm.resize(k);
    return perm;
}

// Accumulates every source's dependencies into `score`. The forward pass
// records, per visited node, its shortest-path DAG successors in one flat
// list; the backward pass walks that list in reverse visiting order, which
// equals summing over predecessor lists (coef[w] = (1 + delta[w]) / sigma[w]).
// The inner loops are written without data-dependent branches: whether a
// neighbour is new or lies one level further is unpredictable.
void accumulate(const NumberedGraph& g, const std::vector<std::uint32_t>& sources, std::vector<double>& score) {
    const std::size_t n = g.ids.size();
    std::vector<double> sigma(n, 0.0);
    std::vector<double> coef(n, 0.0);
    std::vector<std::int32_t> dist(n, -1);
    std::vector<std::uint32_t> order(n + 1);    // visiting order; doubles as the queue
    std::vector<std::uint32_t> dag_begin(n + 1);  // per visiting position
    std::vector<std::uint32_t> dag(g.targets.size() + 1);

    for (std::uint32_t s : sources) {
        sigma[s] = 1.0;
        dist[s] = 0;
        order[0] = s;
        std::size_t tail = 1;
        std::uint32_t dag_end = 0;
        for (std::size_t head = 0; head < tail; ++head) {
            const std::uint32_t v = order[head];
            const std::int32_t next = dist[v] + 1;
            const double sv = sigma[v];
            dag_begin[head] = dag_end;
            for (std::uint32_t e = g.offsets[v]; e < g.offsets[v + 1]; ++e) {
                const std::uint32_t w = g.targets[e];
                const std::int32_t dw = dist[w];
                const bool fresh = dw < 0;
                const bool on_dag = fresh || dw == next;
                dist[w] = fresh ? next : dw;
                order[tail] = w;
                tail += fresh;
                sigma[w] += on_dag ? sv : 0.0;
                dag[dag_end] = w;
                dag_end += on_dag;
            }
        }
        dag_begin[tail] = dag_end;

        for (std::size_t i = tail; i-- > 0;) {
            const std::uint32_t v = order[i];
            double sum = 0.0;
            for (std::uint32_t e = dag_begin[i]; e < dag_begin[i + 1]; ++e) sum += coef[dag[e]];
            const double sv = sigma[v];
            const double delta = sv * sum;
            coef[v] = sv > 0.0 ? (1.0 + delta) / sv : 0.0;
            if (v != s) score[v] += delta;
        }
        for (std::size_t i = 0; i < tail; ++i) {
            const std::uint32_t v = order[i];
            sigma[v] = 0.0;
            coef[v] = 0.0;
            dist[v] = -1;
        }
    }
}

}  // namespace

CompactAdjacency compact_adjacency_of(const AdjacencyMap& adjacency) {
    CompactAdjacency out;
    std::unordered_map<std::string_view, std::uint32_t> number;
    number.reserve(adjacency.size());
    out.ids.reserve(adjacency.size());
    for (const auto& [id, _] : adjacency) {
        number.emplace(id, static_cast<std::uint32_t>(out.ids.size()));
        out.ids.push_back(id);
    }
    out.set_size.reserve(adjacency.size());
    out.offsets.reserve(adjacency.size() + 1);
    out.offsets.push_back(0);
    for (const auto& [_, neighbours] : adjacency) {
        out.set_size.push_back(static_cast<std::uint32_t>(neighbours.size()));
        for (const auto& nb : neighbours) {
            if (auto it = number.find(nb); it != number.end()) out.targets.push_back(it->second);
        }
        out.offsets.push_back(static_cast<std::uint32_t>(out.targets.size()));
    }
    return out;
}

// The numbering must follow the iteration order of the map and of each set
// the lists would have built, so the hash containers are built here too,
// over views: the same hash function and growth policy, so the same order,
// without copying a single id (the iteration order of a node-based hash
// container depends only on the hashes, the insertion sequence and the
// sizing calls).
CompactAdjacency compact_adjacency_from_lists(std::span<const std::string_view> keys,
                                              std::span<const std::uint32_t> begin,
                                              std::span<const std::string_view> values, bool reserved,
                                              std::uint64_t max_nodes) {
    CompactAdjacency out;
    std::unordered_map<std::string_view, std::uint32_t> position;  // key -> index into keys
    if (reserved) position.reserve(keys.size());
    for (std::uint32_t i = 0; i < keys.size(); ++i) position.emplace(keys[i], i);

    const std::size_t n = keys.size();
    std::vector<std::uint32_t> by_number;  // node number -> index into keys
    by_number.reserve(n);
    out.ids.reserve(n);
    out.set_size.reserve(n);
    for (const auto& [key, i] : position) {
        by_number.push_back(i);
        out.ids.emplace_back(key);
        out.set_size.push_back(begin[i + 1] - begin[i]);
    }

    // Which nodes need their targets, and the numbers of the nodes that may
    // appear among them: every node, or only the hubs betweenness keeps (a
    // much smaller table to probe, for far fewer lists).
    std::vector<char> wanted(n, 1);
    std::unordered_map<std::string_view, std::uint32_t> number;
    if (max_nodes != 0 && max_nodes < n) {
        std::vector<std::uint32_t> order(n);
        for (std::uint32_t v = 0; v < n; ++v) order[v] = v;
        std::stable_sort(order.begin(), order.end(),
                         [&](std::uint32_t x, std::uint32_t y) { return out.set_size[x] > out.set_size[y]; });
        order.resize(max_nodes);
        std::fill(wanted.begin(), wanted.end(), 0);
        number.reserve(order.size());
        for (std::uint32_t v : order) {
            wanted[v] = 1;
            number.emplace(keys[by_number[v]], v);
        }
    } else {
        number.reserve(n);
        for (std::uint32_t v = 0; v < n; ++v) number.emplace(keys[by_number[v]], v);
    }

    out.offsets.reserve(n + 1);
    out.offsets.push_back(0);
    for (std::uint32_t v = 0; v < n; ++v) {
        if (wanted[v]) {
            const std::uint32_t i = by_number[v];
            std::unordered_set<std::string_view> set;
            if (reserved) set.reserve(begin[i + 1] - begin[i]);
            for (std::uint32_t j = begin[i]; j < begin[i + 1]; ++j) set.emplace(values[j]);
            for (std::string_view nb : set) {
                if (auto it = number.find(nb); it != number.end()) out.targets.push_back(it->second);
            }
        }
        out.offsets.push_back(static_cast<std::uint32_t>(out.targets.size()));
    }
    return out;
}

std::unordered_map<std::string, double> brandes_betweenness(const AdjacencyMap& adjacency, std::uint64_t sample_size,
                                                            std::uint64_t seed, bool adaptive,
                                                            std::uint64_t max_nodes) {
    return brandes_betweenness(compact_adjacency_of(adjacency), sample_size, seed, adaptive, max_nodes);
}

std::unordered_map<std::string, double> brandes_betweenness(const CompactAdjacency& adjacency,
                                                            std::uint64_t sample_size, std::uint64_t seed,
                                                            bool adaptive, std::uint64_t max_nodes) {
    std::unordered_map<std::string, double> result;
    if (adjacency.ids.empty()) return result;

    const NumberedGraph g = max_nodes != 0 && max_nodes < adjacency.ids.size() ? restrict_to_hubs(adjacency, max_nodes)
                                                                               : whole_graph(adjacency);

    const std::uint32_t n = static_cast<std::uint32_t>(g.ids.size());
    result.reserve(n);
    if (n < 2) {
        for (std::uint32_t id : g.ids) result.emplace(adjacency.ids[id], 0.0);
        return result;
    }

    std::uint64_t k = source_count(n, g.degree_sum, sample_size, adaptive);
    std::vector<double> score(n, 0.0);
    accumulate(g, sample_sources(n, k, seed), score);

    const double nd = static_cast<double>(n);
    double pairs = (nd - 1.0) * (nd - 2.0);
    if (pairs == 0.0) pairs = 1.0;
    if (k == 0) k = 1;
    const double scale = (1.0 / static_cast<double>(k)) * 2.0 / pairs;
    for (std::uint32_t i = 0; i < n; ++i) {
        double value = score[i] * scale;
        value = std::isfinite(value) ? std::clamp(value, 0.0, 1.0) : 0.0;
        result.emplace(adjacency.ids[g.ids[i]], value);
    }
    return result;
}

}  // namespace veltor
