/*
 * Exercises the in-memory claim log's read side: time queries once a claim has arrived out of
 * timestamp order, tie order on both the in-place and sorted-copy paths, signed timestamps, the
 * entity, content, source and predicate indexes, the neighbour map, the per-type counts, empty
 * strings used as keys, and index lookups after the storage has grown many times. Every test
 * appends claims built by make_claim and compares ids(...) lists, so both membership and order are
 * checked.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/memory/claim_log.h"

namespace veltor::memory {
namespace {

// Builds a claim with predictable derived fields: an empty content becomes "content-" plus the
// claim id, and the types are the ids with a prefix, so source "pubmed" has type "stype-pubmed"
// and the type counts can be checked by key.
Claim make_claim(std::string id, std::string subject, std::string object, std::int64_t ts,
                 std::string predicate = "rel", std::string content = "", std::string source = "src") {
    Claim c;
    c.claim_id = std::move(id);
    // Reads c.claim_id, so the id must already be assigned; the moved-from parameter would be
    // empty here.
    c.content_id = content.empty() ? "content-" + c.claim_id : std::move(content);
    c.subject.id = std::move(subject);
    c.object.id = std::move(object);
    c.predicate.id = std::move(predicate);
    c.predicate.predicate_type = "ptype-" + c.predicate.id;
    c.provenance.source_id = std::move(source);
    c.provenance.source_type = "stype-" + c.provenance.source_id;
    c.timestamp = ts;
    return c;
}

// Keeps the order of the returned pointers, so the tests compare order as well as membership.
std::vector<std::string> ids(const ClaimRefs& refs) {
    std::vector<std::string> out;
    for (const Claim* c : refs) out.push_back(c->claim_id);
    return out;
}

using Ids = std::vector<std::string>;

// Appending t3 after t7 clears time_sorted, and the later t9 does not restore it. Queries must
// still follow timestamps: in_time_range(3, 6) yields t3 before t5 although t3 was appended after
// t5.
TEST(ClaimLog, TimeQueriesFollowTimestampsAfterOutOfOrderArrival) {
    ClaimLog log;
    log.append(make_claim("t5", "a", "b", 5));
    log.append(make_claim("t7", "a", "b", 7));
    EXPECT_TRUE(log.time_sorted());
    log.append(make_claim("t3", "a", "b", 3));
    EXPECT_FALSE(log.time_sorted());
    log.append(make_claim("t9", "a", "b", 9));
    EXPECT_FALSE(log.time_sorted()) << "the flag never comes back";

    EXPECT_EQ(ids(log.in_time_range(3, 6)), (Ids{"t3", "t5"}));
    EXPECT_EQ(ids(log.in_time_range(7, 7)), (Ids{"t7"}));
    // An inverted range (from 10 down to 1) matches nothing rather than failing.
    EXPECT_EQ(ids(log.in_time_range(10, 1)), Ids{});
    EXPECT_EQ(ids(log.in_time_range(-100, 100)), (Ids{"t3", "t5", "t7", "t9"}));
    // Newest first, capped at the number of claims; a count of zero returns nothing.
    EXPECT_EQ(ids(log.most_recent(2)), (Ids{"t9", "t7"}));
    EXPECT_EQ(ids(log.most_recent(10)), (Ids{"t9", "t7", "t5", "t3"}));
    EXPECT_EQ(ids(log.most_recent(0)), Ids{});
    // The shared index itself keeps append order: a later sorted-path query
    // after more appends still sees everything.
    EXPECT_EQ(ids(log.in_time_range(3, 3)), (Ids{"t3"}));
}

// Runs once with the log still sorted and once after "late" (50) then "early" (-5) have cleared
// the flag. Ties at 10 must come back in append order from range queries and in reverse append
// order from most_recent on both paths.
TEST(ClaimLog, EqualTimestampsKeepAppendOrderOnBothPaths) {
    for (bool unsorted : {false, true}) {
        SCOPED_TRACE(unsorted ? "sorted copy" : "index in place");
        ClaimLog log;
        if (unsorted) {
            log.append(make_claim("late", "a", "b", 50));
            log.append(make_claim("early", "a", "b", -5));
        }
        log.append(make_claim("x1", "a", "b", 10));
        log.append(make_claim("x2", "a", "b", 10));
        log.append(make_claim("x3", "a", "b", 10));
        EXPECT_EQ(log.time_sorted(), !unsorted);
        EXPECT_EQ(ids(log.in_time_range(10, 10)), (Ids{"x1", "x2", "x3"}));
        Ids newest = ids(log.most_recent(unsorted ? 4 : 3));
        // most_recent(4) on the unsorted log takes late (50) and the three ties; early (-5) is the
        // oldest, so it is left out.
        Ids expected = unsorted ? Ids{"late", "x3", "x2", "x1"} : Ids{"x3", "x2", "x1"};
        EXPECT_EQ(newest, expected);
    }
}

// If timestamps compared unsigned, -10 would rank above 10; here the flag stays set and neg is
// older than pos.
TEST(ClaimLog, NegativeTimestampsCompareAsSigned) {
    ClaimLog log;
    log.append(make_claim("neg", "a", "b", -10));
    log.append(make_claim("pos", "a", "b", 10));
    EXPECT_TRUE(log.time_sorted());
    EXPECT_EQ(ids(log.in_time_range(-20, 0)), (Ids{"neg"}));
    EXPECT_EQ(ids(log.most_recent(1)), (Ids{"pos"}));
}

// A claim whose subject and object are both e counts once for e, so e has 2 claims (self and
// pair). It adds no self-neighbour, which leaves e's neighbour set as just f.
TEST(ClaimLog, SelfReferencingClaimIsListedOnceAndAddsNoNeighbour) {
    ClaimLog log;
    log.append(make_claim("self", "e", "e", 1));
    log.append(make_claim("pair", "e", "f", 2));
    EXPECT_EQ(log.count_for_entity("e"), 2U);
    EXPECT_EQ(ids(log.for_entity("e")), (Ids{"self", "pair"}));
    const auto& neighbours = log.neighbor_index();
    ASSERT_TRUE(neighbours.contains("e"));
    EXPECT_EQ(neighbours.at("e"), (ViewSet{"f"}));
    EXPECT_EQ(neighbours.at("f"), (ViewSet{"e"}));
}

// Claims naming several members appear once. They are grouped by the order of the members given,
// then by append order: with {b, a}, b's claims ab and bd come first, then a's remaining claim ac.
TEST(ClaimLog, ForEntitiesReturnsAClaimNamingTwoMembersOnce) {
    ClaimLog log;
    log.append(make_claim("ab", "a", "b", 1));
    log.append(make_claim("ac", "a", "c", 2));
    log.append(make_claim("bd", "b", "d", 3));
    Ids got = ids(log.for_entities(std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(got, (Ids{"ab", "ac", "bd"}));
    got = ids(log.for_entities(std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(got, (Ids{"ab", "bd", "ac"})) << "grouped by member, append order within one";
    EXPECT_EQ(ids(log.for_entities(std::vector<std::string>{"zz"})), Ids{});
}

TEST(ClaimLog, KeyedLookupsReturnAppendOrderAndNothingForUnknownKeys) {
    ClaimLog log;
    log.append(make_claim("c1", "a", "b", 1, "inhibits", "shared", "pubmed"));
    log.append(make_claim("c2", "b", "c", 2, "activates", "other", "pubmed"));
    log.append(make_claim("c3", "c", "a", 3, "inhibits", "shared", "chembl"));

    EXPECT_EQ(ids(log.by_content_id("shared")), (Ids{"c1", "c3"}));
    EXPECT_EQ(ids(log.by_source_id("pubmed")), (Ids{"c1", "c2"}));
    EXPECT_EQ(ids(log.by_predicate_id("inhibits")), (Ids{"c1", "c3"}));
    ASSERT_NE(log.get("c2"), nullptr);
    EXPECT_EQ(log.get("c2")->subject.id, "b");

    EXPECT_EQ(log.get("missing"), nullptr);
    EXPECT_TRUE(log.by_content_id("missing").empty());
    EXPECT_TRUE(log.by_source_id("missing").empty());
    EXPECT_TRUE(log.by_predicate_id("missing").empty());
    EXPECT_TRUE(log.for_entity("missing").empty());
    EXPECT_EQ(log.count_for_entity("missing"), 0U);

    auto by_source = log.count_by_source_type();
    EXPECT_EQ(by_source.at("stype-pubmed"), 2U);
    EXPECT_EQ(by_source.at("stype-chembl"), 1U);
    auto by_predicate = log.count_by_predicate_type();
    EXPECT_EQ(by_predicate.at("ptype-inhibits"), 2U);
    EXPECT_EQ(by_predicate.at("ptype-activates"), 1U);
}

// Empty ids, subjects, objects, predicates, sources and contents are indexed like any other text.
TEST(ClaimLog, EmptyTextsAreOrdinaryKeys) {
    ClaimLog log;
    Claim blank = make_claim("", "", "b", 1, "", "", "");
    Claim other = make_claim("x", "a", "", 2, "rel", "", "s");
    // make_claim turns an empty content into "content-<id>", so it is cleared afterwards to make
    // both claims share the empty content key.
    blank.content_id.clear();
    other.content_id.clear();
    log.append(blank);
    log.append(other);
    ASSERT_NE(log.get(""), nullptr);
    EXPECT_EQ(log.get("")->timestamp, 1);
    EXPECT_EQ(log.by_content_id("").size(), 2U);
    // Both claims count: blank has subject "" and other has object "".
    EXPECT_EQ(log.count_for_entity(""), 2U);
    EXPECT_EQ(ids(log.by_source_id("")), (Ids{""}));
    EXPECT_EQ(ids(log.by_predicate_id("")), (Ids{""}));
}

TEST(ClaimLog, IndexesStayValidAsTheLogGrows) {
    // Ids longer than any small-string buffer, and enough claims to force
    // the storage to grow many times over.
    ClaimLog log;
    const std::string pad(40, 'x');
    constexpr int kClaims = 20000;
    for (int i = 0; i < kClaims; ++i) {
        log.append(make_claim("claim-" + pad + std::to_string(i), "subj-" + pad + std::to_string(i % 97),
                              "obj-" + pad + std::to_string(i % 89), i, "pred-" + pad + std::to_string(i % 7)));
    }
    ASSERT_EQ(log.size(), static_cast<std::size_t>(kClaims));
    // Finding claim 0 with timestamp 0 after 20000 appends shows the id index still resolves to
    // the right claim after the storage has moved.
    const Claim* first = log.get("claim-" + pad + "0");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->timestamp, 0);
    // Subjects cycle with i % 97, so subject 0 has ceil(20000 / 97) = (20000 + 96) / 97 = 207
    // claims.
    EXPECT_EQ(log.count_for_entity("subj-" + pad + "0"), static_cast<std::uint64_t>((kClaims + 96) / 97));
    // Predicate 3 is used where i % 7 == 3 (3, 10, ..., 19996), which is (20000 - 3 + 6) / 7 =
    // 2857 claims.
    EXPECT_EQ(log.by_predicate_id("pred-" + pad + "3").size(), static_cast<std::size_t>((kClaims - 3 + 6) / 7));
    EXPECT_TRUE(log.neighbor_index().at("subj-" + pad + "0").contains("obj-" + pad + "0"));
}

}  // namespace
}  // namespace veltor::memory
