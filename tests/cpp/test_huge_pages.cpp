// The huge-page hint given to large load buffers: it must reach the kernel
// for the whole huge pages inside a block, and be harmless everywhere else.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/huge_pages.h"

namespace veltor {
namespace {

std::string read_file(const char* path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The "THPeligible" flag the kernel reports for the mapping holding `addr`,
// or -1 when the mapping or the flag is not listed.
int thp_eligible(const void* addr) {
    const auto at = reinterpret_cast<std::uintptr_t>(addr);
    std::istringstream maps(read_file("/proc/self/smaps"));
    std::string line;
    bool inside = false;
    while (std::getline(maps, line)) {
        unsigned long lo = 0, hi = 0;
        if (std::sscanf(line.c_str(), "%lx-%lx ", &lo, &hi) == 2 && line.find(':') > line.find(' ')) {
            inside = lo <= at && at < hi;
            continue;
        }
        int flag = 0;
        if (inside && std::sscanf(line.c_str(), "THPeligible: %d", &flag) == 1) return flag;
    }
    return -1;
}

TEST(HugePages, HintReachesTheKernelForWholeHugePagesOfALargeBlock) {
    const std::string mode = read_file("/sys/kernel/mm/transparent_hugepage/enabled");
    if (mode.find("[madvise]") == std::string::npos) GTEST_SKIP() << "huge pages are not given on request here";
    std::vector<char, HugePageAllocator<char>> block(8 * kHugePage);
    const auto at = reinterpret_cast<std::uintptr_t>(block.data());
    const auto first_whole = reinterpret_cast<const char*>((at + kHugePage - 1) & ~(kHugePage - 1));
    EXPECT_EQ(thp_eligible(first_whole), 1);
    EXPECT_EQ(thp_eligible(first_whole + 4 * kHugePage), 1);
}

TEST(HugePages, SmallUnalignedAndEmptyRangesAreLeftAsTheyWere) {
    std::vector<unsigned char> data(3 * kHugePage);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 31);
    const std::vector<unsigned char> before = data;
    const struct {
        std::size_t offset, bytes;
    } ranges[] = {{0, 0}, {1, 1}, {0, kHugePage}, {7, 2 * kHugePage - 1}, {13, 3 * kHugePage - 13}};
    for (const auto& r : ranges) advise_huge_pages(data.data() + r.offset, r.bytes);
    EXPECT_EQ(data, before);

    // Containers that allocate through the hint behave as the standard ones.
    std::vector<std::uint64_t, HugePageAllocator<std::uint64_t>> grown;
    for (std::uint64_t i = 0; i < 1'000'000; ++i) grown.push_back(i * i);
    for (std::uint64_t i = 0; i < grown.size(); i += 9973) ASSERT_EQ(grown[i], i * i);
}

}  // namespace
}  // namespace veltor
