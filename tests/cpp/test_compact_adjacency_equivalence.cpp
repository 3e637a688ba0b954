// The numbered adjacency that both backends build straight from their
// indexes must be exactly the numbering of the adjacency map they return, so
// that betweenness over it gives the very same scores (same sampled sources,
// same summation order, same bits) as betweenness over the map.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "store/graph.h"
#include "store/lmdb/lmdb_backend.h"
#include "store/memory/memory_backend.h"

namespace veltor {
namespace {

// Claims over a skewed random graph: hubs, self-loops, repeated pairs, ids
// too long for the persistent adjacency index.
std::vector<Claim> random_claims(int count, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::vector<Claim> out;
    for (int i = 0; i < count; ++i) {
        auto pick = [&] {
            const std::uint64_t r = rng() % 100;
            if (r < 30) return "hub:" + std::to_string(rng() % 8);
            return "node:" + std::to_string(rng() % 400);
        };
        Claim c;
        c.claim_id = "c" + std::to_string(i);
        c.content_id = "content-" + c.claim_id;
        c.subject = {pick(), "gene", "", {}};
        c.object = {rng() % 50 == 0 ? std::string(500, 'x') : pick(), "gene", "", {}};
        if (rng() % 40 == 0) c.object.id = c.subject.id;
        c.predicate = {"binds", "interaction"};
        c.confidence = 0.5;
        c.provenance.source_type = "paper";
        c.provenance.source_id = "s";
        out.push_back(std::move(c));
    }
    return out;
}

void expect_same_numbering(const CompactAdjacency& a, const CompactAdjacency& b) {
    EXPECT_EQ(a.ids, b.ids);
    EXPECT_EQ(a.set_size, b.set_size);
    EXPECT_EQ(a.offsets, b.offsets);
    EXPECT_EQ(a.targets, b.targets);
}

void expect_same_betweenness(const StorageBackend& backend) {
    const AdjacencyMap map = backend.get_adjacency_list().value();
    ASSERT_GT(map.size(), 300u);
    expect_same_numbering(backend.compact_adjacency(0).value(), compact_adjacency_of(map));
    struct Params {
        std::uint64_t sample_size, seed;
        bool adaptive;
        std::uint64_t max_nodes;
    };
    for (const Params& p : {Params{200, 42, true, 10000}, Params{30, 7, false, 0}, Params{0, 1, true, 150},
                            Params{50, 42, false, 200}, Params{0, 3, false, 0}}) {
        SCOPED_TRACE(std::to_string(p.sample_size) + "/" + std::to_string(p.max_nodes));
        // Exact equality: any difference in numbering or neighbour order
        // would change the sampled sources or the rounding.
        const CompactAdjacency compact = backend.compact_adjacency(p.max_nodes).value();
        EXPECT_EQ(brandes_betweenness(compact, p.sample_size, p.seed, p.adaptive, p.max_nodes),
                  brandes_betweenness(map, p.sample_size, p.seed, p.adaptive, p.max_nodes));
    }
}

TEST(CompactAdjacencyEquivalence, PersistentCompactAdjacencyIsTheMapNumbered) {
    const auto dir = std::filesystem::temp_directory_path() / ("veltor_graph_speed_" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    auto db = lmdb::LmdbBackend::open(dir.string());
    ASSERT_TRUE(db.has_value()) << db.error().display();
    (*db)->insert_claims_batch(random_claims(3000, 5)).value();
    expect_same_betweenness(**db);
    (void)(*db)->close();
    std::filesystem::remove_all(dir);
}

TEST(CompactAdjacencyEquivalence, InMemoryCompactAdjacencyIsTheMapNumbered) {
    auto db = memory::MemoryBackend::new_empty();
    db->insert_claims_batch(random_claims(3000, 9)).value();
    expect_same_betweenness(*db);
}

TEST(CompactAdjacencyEquivalence, NumberingFollowsMapAndSetOrder) {
    // Keys and neighbours inserted in a fixed order into a fresh map come out
    // in that map's order, neighbours outside the map counted but not listed.
    AdjacencyMap map;
    std::vector<std::string_view> keys = {"k3", "k1", "k2", "k10", "k7"};
    std::vector<std::string_view> values = {"k1", "k2", "zz", "k3", "k10", "k7", "k1", "k3", "k2", "k7", "k1"};
    std::vector<std::uint32_t> begin = {0, 3, 5, 5, 9, 11};
    for (std::size_t i = 0; i < keys.size(); ++i) {
        StringSet& set = map[std::string(keys[i])];
        for (std::uint32_t j = begin[i]; j < begin[i + 1]; ++j) set.emplace(values[j]);
    }
    const CompactAdjacency compact = compact_adjacency_from_lists(keys, begin, values, false);
    expect_same_numbering(compact, compact_adjacency_of(map));
    EXPECT_EQ(compact.set_size[std::find(compact.ids.begin(), compact.ids.end(), "k3") - compact.ids.begin()], 3u);
    EXPECT_EQ(compact.targets.size(), 10u);  // "zz" is no node
}

}  // namespace
}  // namespace veltor
