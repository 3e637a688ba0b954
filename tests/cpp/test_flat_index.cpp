// The claim log's index containers against the standard ones they replace.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "store/memory/flat_index.h"
#include "store/memory/pos_list.h"

namespace veltor::memory {
namespace {

// Keys on both sides of the inline limit, keys that differ only in a
// trailing or embedded zero byte, the empty key, and long keys sharing a
// prefix: each must be its own entry and be found again after every growth.
std::vector<std::string> awkward_keys() {
    std::vector<std::string> keys = {"", std::string(1, '\0'), std::string(2, '\0'), "a", std::string("a\0", 2),
                                     std::string("\0a", 2), std::string("ab\0c", 4)};
    // Each length adds four keys: all 'k', last byte 'x', last byte zero, and all 0xFF; at length
    // 1 the zero-tail key is "\0", which repeats an earlier key, so the list holds duplicates on
    // purpose.
    for (std::size_t len = 1; len <= 40; ++len) {
        keys.push_back(std::string(len, 'k'));
        std::string last = std::string(len - 1, 'k') + 'x';
        keys.push_back(last);
        std::string zero_tail = std::string(len, 'k');
        zero_tail.back() = '\0';
        keys.push_back(zero_tail);
        keys.push_back(std::string(len, '\xff'));
    }
    // i * 7919 gives ids whose digit count keeps rising, so these keys get longer as i grows.
    for (int i = 0; i < 3000; ++i) {
        keys.push_back("gene:" + std::to_string(i));
        keys.push_back("UniProtKB:P" + std::to_string(i * 7919));  // 16 bytes and more
    }
    return keys;
}

TEST(FlatIndex, AgreesWithAStandardMapAcrossKeyLengthsAndGrowth) {
    const std::vector<std::string> keys = awkward_keys();
    // One index is filled through operator[] and the other through insert, so both write paths are
    // compared with the same map.
    FlatIndex<int> index;
    FlatIndex<int> inserted;
    std::map<std::string, int> expected;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const int v = static_cast<int>(i);
        // emplace reports true only for a key's first occurrence, and insert must agree, returning
        // false on a repeat without overwriting the first value.
        const bool fresh = expected.emplace(keys[i], v).second;
        ASSERT_EQ(inserted.insert(keys[i], v), fresh) << i;
        // Writing only fresh keys keeps the value stored at the first occurrence, which the next
        // check reads back for repeats.
        if (fresh) index[keys[i]] = v;
        // Repeats through operator[] reach the first entry.
        EXPECT_EQ(index[keys[i]], expected.at(keys[i])) << i;
    }
    EXPECT_EQ(index.size(), expected.size());
    EXPECT_EQ(inserted.size(), expected.size());
    for (const auto& [key, v] : expected) {
        // The key's size is streamed rather than the key itself, because keys may hold zero or
        // 0xFF bytes.
        ASSERT_NE(index.find(key), nullptr) << key.size();
        EXPECT_EQ(*index.find(key), v);
        EXPECT_EQ(*inserted.find(key), v);
    }
    // None of these was added: 41 'k's is one past the longest run, "gene:" stops at 2999, and i *
    // 7919 is 0 or at least 7919, never 1.
    for (const char* missing : {"b", "kkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkk", "gene:3000", "UniProtKB:P1"}) {
        EXPECT_EQ(index.find(missing), nullptr) << missing;
    }
    std::map<std::string, int> visited;
    // A second visit to the same key would make emplace return false, so this also proves for_each
    // visits each entry once.
    index.for_each([&](std::string_view key, int v) { EXPECT_TRUE(visited.emplace(std::string(key), v).second); });
    EXPECT_EQ(visited, expected);

    // An index that never grew must still answer find with null and accept prefetch.
    FlatIndex<int> empty;
    EXPECT_EQ(empty.find(""), nullptr);
    empty.prefetch("anything");
}

TEST(PosList, KeepsOrderAcrossInlineAndHeapFormsAndMoves) {
    // Sizes run from empty to 100, so both the inline and the heap forms named in the test are
    // reached.
    for (std::uint32_t n : {0U, 1U, 3U, 4U, 6U, 7U, 13U, 100U}) {
        PosList list;
        std::vector<ClaimPos> expected;
        for (std::uint32_t i = 0; i < n; ++i) {
            list.push_back(i * 3 + 1);
            expected.push_back(i * 3 + 1);
        }
        EXPECT_EQ(std::vector<ClaimPos>(list.begin(), list.end()), expected) << n;
        PosList moved(std::move(list));
        // The source of a move must read as empty afterwards.
        EXPECT_TRUE(list.empty());
        EXPECT_EQ(std::vector<ClaimPos>(moved.begin(), moved.end()), expected) << n;
        // The target already holds four values, which the move must replace, not extend.
        PosList assigned;
        assigned.push_back(99);
        assigned.push_back(98);
        assigned.push_back(97);
        assigned.push_back(96);
        assigned = std::move(moved);
        EXPECT_EQ(std::vector<ClaimPos>(assigned.begin(), assigned.end()), expected) << n;
        // Appending after move assignment checks that the taken-over storage still accepts writes.
        assigned.push_back(5);
        expected.push_back(5);
        EXPECT_EQ(std::vector<ClaimPos>(assigned.begin(), assigned.end()), expected) << n;
    }
}

}  // namespace
}  // namespace veltor::memory
