/*
 * Tests UnionFind through its public parent, rank and groups maps. unite links roots by rank, and
 * a tie goes to the second argument's root. find compresses paths while find_readonly leaves the
 * maps untouched. groups holds each root's member set, and split removes one identifier while
 * keeping the others connected. Several tests write the maps directly to build chains, cycles and
 * self-parent entries.
 */
#include "store/union_find.h"

#include <gtest/gtest.h>

namespace veltor {
namespace {

// The group {a, b, c} rooted at b with rank 1.
UnionFind abc() {
    // unite(a, b) ties two rankless ids, so b becomes root with rank 1. c has no rank entry, so b
    // absorbs it and keeps rank 1.
    UnionFind uf;
    uf.unite("a", "b");
    uf.unite("b", "c");
    return uf;
}

TEST(UnionFind, UnseenIdentifierIsItsOwnRootAndNothingIsInserted) {
    UnionFind uf;
    EXPECT_EQ(uf.find("x"), "x");
    EXPECT_EQ(uf.find_readonly("x"), "x");
    EXPECT_EQ(uf.get_group("x"), StringSet{"x"});
    EXPECT_EQ(uf.get_group_readonly("x"), StringSet{"x"});
    // Equality with a fresh object shows that looking up an unseen id adds no entries.
    EXPECT_EQ(uf, UnionFind{});
}

TEST(UnionFind, UnionOfTwoFreshIdsMakesSecondTheRoot) {
    UnionFind uf;
    uf.unite("a", "b");
    // Only the child gets a parent entry, and only the root gets a rank entry.
    EXPECT_EQ(uf.parent, (std::unordered_map<std::string, std::string>{{"a", "b"}}));
    EXPECT_EQ(uf.rank.at("b"), 1u);
    EXPECT_FALSE(uf.rank.contains("a"));
    EXPECT_EQ(uf.groups.size(), 1u);
    EXPECT_EQ(uf.groups.at("b"), (StringSet{"a", "b"}));
}

TEST(UnionFind, HigherRankRootAbsorbsFreshIdWithoutGrowing) {
    UnionFind uf = abc();
    EXPECT_EQ(uf.find("c"), "b");
    EXPECT_EQ(uf.rank.at("b"), 1u);
    EXPECT_EQ(uf.groups.at("b"), (StringSet{"a", "b", "c"}));
    EXPECT_EQ(uf.groups.size(), 1u);
    EXPECT_EQ(uf.get_group("a"), (StringSet{"a", "b", "c"}));
    EXPECT_EQ(uf.get_group_readonly("c"), (StringSet{"a", "b", "c"}));
}

TEST(UnionFind, UnionWithinOneGroupChangesNothing) {
    UnionFind uf = abc();
    // a and c already share root b, and uniting an id with itself, seen or not, adds nothing.
    const UnionFind before = uf;
    uf.unite("a", "c");
    uf.unite("b", "b");
    uf.unite("z", "z");
    EXPECT_EQ(uf, before);
}

TEST(UnionFind, MergingTwoGroupsMovesMembersAndDropsTheChildSet) {
    UnionFind uf = abc();      // root b, rank 1
    uf.unite("x", "y");        // root y, rank 1
    uf.unite("a", "x");        // tie: root of the second argument (y) wins
    EXPECT_EQ(uf.find("b"), "y");
    EXPECT_EQ(uf.rank.at("y"), 2u);
    EXPECT_EQ(uf.rank.at("b"), 1u);  // a child keeps its stale rank entry
    // The absorbed root's member set is moved into y's set, and its own key is removed.
    EXPECT_FALSE(uf.groups.contains("b"));
    EXPECT_EQ(uf.groups.at("y"), (StringSet{"a", "b", "c", "x", "y"}));
}

TEST(UnionFind, FindCompressesButFindReadonlyDoesNot) {
    UnionFind uf;
    // A chain d -> c -> b -> a built by hand, as a stored blob could hold it.
    uf.parent = {{"d", "c"}, {"c", "b"}, {"b", "a"}};
    uf.groups["a"] = {"a", "b", "c", "d"};
    const UnionFind before = uf;
    // find_readonly walks the chain without changing it, so the copy still compares equal.
    EXPECT_EQ(uf.find_readonly("d"), "a");
    EXPECT_EQ(uf.get_group_readonly("d").size(), 4u);
    EXPECT_EQ(uf, before);

    // After find, every node on the path points straight at a.
    EXPECT_EQ(uf.find("d"), "a");
    EXPECT_EQ(uf.parent.at("d"), "a");
    EXPECT_EQ(uf.parent.at("c"), "a");
    EXPECT_EQ(uf.parent.at("b"), "a");
}

TEST(UnionFind, SelfParentEntryMarksARoot) {
    UnionFind uf;
    // An id mapped to itself is a root, so find stops there instead of looping.
    uf.parent = {{"r", "r"}, {"m", "r"}};
    EXPECT_EQ(uf.find("r"), "r");
    EXPECT_EQ(uf.find("m"), "r");
}

TEST(UnionFind, CorruptCycleDoesNotHang) {
    UnionFind uf;
    uf.parent = {{"p", "q"}, {"q", "p"}};
    // Only termination is required here. Which of the pair comes back is left open.
    std::string r = uf.find_readonly("p");
    EXPECT_TRUE(r == "p" || r == "q");
    r = uf.find("q");
    EXPECT_TRUE(r == "p" || r == "q");
}

TEST(UnionFind, SplitOfRootPromotesAChildThatInheritsRankAndMembers) {
    UnionFind uf = abc();
    // Splitting root b clears it from all three maps and leaves it a singleton. One child, either
    // a or c, becomes the new root and takes over rank 1 and the remaining members.
    uf.split("b");
    EXPECT_EQ(uf.find("b"), "b");
    EXPECT_EQ(uf.get_group("b"), StringSet{"b"});
    EXPECT_FALSE(uf.parent.contains("b"));
    EXPECT_FALSE(uf.rank.contains("b"));
    EXPECT_FALSE(uf.groups.contains("b"));

    const std::string heir = uf.find("a");
    ASSERT_TRUE(heir == "a" || heir == "c");
    EXPECT_EQ(uf.find("c"), heir);
    EXPECT_EQ(uf.rank.at(heir), 1u);
    EXPECT_EQ(uf.groups.at(heir), (StringSet{"a", "c"}));
    EXPECT_EQ(uf.groups.size(), 1u);
}

TEST(UnionFind, SplitOfNonRootRepointsItsChildrenToTheRoot) {
    UnionFind uf;
    uf.parent = {{"a", "r"}, {"k1", "a"}, {"k2", "a"}, {"g", "k1"}};
    uf.rank = {{"r", 2}, {"a", 1}};
    uf.groups["r"] = {"r", "a", "k1", "k2", "g"};
    // Splitting non-root a points its children k1 and k2 at a's root r, so grandchild g still
    // reaches r through k1. a loses its rank entry and leaves r's group.
    uf.split("a");
    EXPECT_EQ(uf.parent.at("k1"), "r");
    EXPECT_EQ(uf.parent.at("k2"), "r");
    EXPECT_EQ(uf.find_readonly("g"), "r");
    EXPECT_FALSE(uf.parent.contains("a"));
    EXPECT_FALSE(uf.rank.contains("a"));
    EXPECT_EQ(uf.groups.at("r"), (StringSet{"r", "k1", "k2", "g"}));
    EXPECT_EQ(uf.get_group("a"), StringSet{"a"});
}

TEST(UnionFind, SplitOfDeepRootKeepsGrandchildrenReachable) {
    UnionFind uf;
    uf.parent = {{"a", "r"}, {"b", "r"}, {"g", "a"}, {"h", "b"}};
    uf.rank = {{"r", 2}};
    uf.groups["r"] = {"r", "a", "b", "g", "h"};
    // With the root gone, whichever child becomes heir must gather the other child and both
    // grandchildren, and it inherits rank 2.
    uf.split("r");
    const std::string heir = uf.find_readonly("g");
    ASSERT_TRUE(heir == "a" || heir == "b");
    for (const char* id : {"a", "b", "g", "h"}) EXPECT_EQ(uf.find_readonly(id), heir) << id;
    EXPECT_EQ(uf.rank.at(heir), 2u);
    EXPECT_EQ(uf.get_group("h"), (StringSet{"a", "b", "g", "h"}));
}

TEST(UnionFind, SplitOfLoneIdentifierChangesNothingVisible) {
    UnionFind uf = abc();
    const UnionFind before = uf;
    // Splitting an id the structure never saw leaves it equal to before.
    uf.split("nobody");
    EXPECT_EQ(uf, before);
}

TEST(UnionFind, SplitMemberCanRejoin) {
    UnionFind uf = abc();
    uf.split("a");
    EXPECT_EQ(uf.get_group("b"), (StringSet{"b", "c"}));
    // After leaving, a rejoins through c, whose root is still b.
    uf.unite("a", "c");
    EXPECT_EQ(uf.get_group("a"), (StringSet{"a", "b", "c"}));
}

}  // namespace
}  // namespace veltor
