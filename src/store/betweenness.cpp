// Betweenness centrality by Brandes' algorithm on the unweighted graph, with
// optional restriction to the best-connected nodes and sampled sources.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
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

// Nodes numbered 0..n-1 with compressed out-neighbour lists.
struct NumberedGraph {
    std::vector<const std::string*> ids;
    std::vector<std::uint32_t> offsets;  // n + 1 entries
    std::vector<std::uint32_t> targets;
    std::uint64_t degree_sum = 0;  // sum of neighbour-set sizes, unknown neighbours included
};

// `nodes` are keys of `adjacency`; `keep` (if given) limits which neighbours count.
NumberedGraph number_nodes(const AdjacencyMap& adjacency, const std::vector<const std::string*>& nodes,
                           const std::unordered_set<std::string_view>* keep) {
    NumberedGraph g;
    g.ids = nodes;
    std::unordered_map<std::string_view, std::uint32_t> number;
    number.reserve(nodes.size());
    for (std::uint32_t i = 0; i < nodes.size(); ++i) number.emplace(*nodes[i], i);

    g.offsets.reserve(nodes.size() + 1);
    g.offsets.push_back(0);
    for (const std::string* id : nodes) {
        for (const auto& nb : adjacency.at(*id)) {
            if (keep && !keep->contains(nb)) continue;
            ++g.degree_sum;
            if (auto it = number.find(nb); it != number.end()) g.targets.push_back(it->second);
        }
        g.offsets.push_back(static_cast<std::uint32_t>(g.targets.size()));
    }
    return g;
}

// Keeps the `max_nodes` nodes of largest neighbour set, dropping any kept node
// left without a kept neighbour.
NumberedGraph restrict_to_hubs(const AdjacencyMap& adjacency, std::uint64_t max_nodes) {
    std::vector<const std::string*> order;
    order.reserve(adjacency.size());
    for (const auto& [id, _] : adjacency) order.push_back(&id);
    std::stable_sort(order.begin(), order.end(), [&](const std::string* a, const std::string* b) {
        return adjacency.at(*a).size() > adjacency.at(*b).size();
    });
    order.resize(max_nodes);

    std::unordered_set<std::string_view> kept;
    kept.reserve(order.size());
    for (const std::string* id : order) kept.insert(*id);

    std::vector<const std::string*> nodes;
    nodes.reserve(order.size());
    for (const std::string* id : order) {
        const auto& nbs = adjacency.at(*id);
        if (std::any_of(nbs.begin(), nbs.end(), [&](const std::string& nb) { return kept.contains(nb); })) {
            nodes.push_back(id);
        }
    }
    return number_nodes(adjacency, nodes, &kept);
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

std::unordered_map<std::string, double> brandes_betweenness(const AdjacencyMap& adjacency, std::uint64_t sample_size,
                                                            std::uint64_t seed, bool adaptive,
                                                            std::uint64_t max_nodes) {
    std::unordered_map<std::string, double> result;
    if (adjacency.empty()) return result;

    NumberedGraph g;
    if (max_nodes != 0 && max_nodes < adjacency.size()) {
        g = restrict_to_hubs(adjacency, max_nodes);
    } else {
        std::vector<const std::string*> nodes;
        nodes.reserve(adjacency.size());
        for (const auto& [id, _] : adjacency) nodes.push_back(&id);
        g = number_nodes(adjacency, nodes, nullptr);
    }

    const std::uint32_t n = static_cast<std::uint32_t>(g.ids.size());
    result.reserve(n);
    if (n < 2) {
        for (const std::string* id : g.ids) result.emplace(*id, 0.0);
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
        result.emplace(*g.ids[i], value);
    }
    return result;
}

}  // namespace veltor
