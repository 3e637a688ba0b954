// Entity storage and ranked search of the persistent backend on real temp databases.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>

#include "lmdb_read_fixture.h"
#include "store/lmdb/read_path.h"

namespace veltor::lmdb::readtest {
namespace {

using Ids = std::vector<std::string>;

// Adds helpers that read stored records, counters and postings directly from the tables, beside
// the backend's public calls.
class LmdbEntityTest : public LmdbReadTest {
protected:
    // Keeps the order in which the backend returned the entities, which is what the ranking and
    // listing tests compare.
    static Ids ids_of(const std::vector<EntitySummary>& v) {
        Ids out;
        for (const auto& e : v) out.push_back(e.id);
        return out;
    }
    // Reads the stored entity record, bypassing get_entity's fallbacks and claim counts. It yields
    // nullopt when the key is absent or the record does not decode.
    std::optional<EntityData> raw_record(const std::string& id) {
        Txn txn = Txn::read_or_null(db_->guard());
        std::string_view v;
        if (txn.get(db_->dbs.entities, id, v) != MDB_SUCCESS) return std::nullopt;
        auto rec = decode_entity(v);
        return rec ? std::optional<EntityData>(*rec) : std::nullopt;
    }
    // nullopt means no counter key exists, which is distinct from a stored zero. The tests use it
    // to show that a type was never counted.
    std::optional<std::uint64_t> type_count(const std::string& type) {
        Txn txn = Txn::read_or_null(db_->guard());
        return read_count(txn, db_->dbs.entity_type_counts, type);
    }
    // The number of entity ids posted under one token in the text index.
    std::uint64_t postings(const std::string& token) {
        Txn txn = Txn::read_or_null(db_->guard());
        return count_values(txn, db_->dbs.text_idx, token);
    }
};

// Type, display name and creation time come from the first upsert only. External ids merge, and a
// later value wins for a shared key (hgnc becomes 2). A nullopt map leaves them as they are, and
// only the first type is ever counted.
TEST_F(LmdbEntityTest, SecondUpsertOnlyMergesExternalIds) {
    db_->upsert_entity("e1", "gene", "First", StringMap{{"hgnc", "1"}}, 100).value();
    db_->upsert_entity("e1", "protein", "Second", StringMap{{"hgnc", "2"}, {"uniprot", "P1"}}, 200).value();
    db_->upsert_entity("e1", "protein", "Third", std::nullopt, 300).value();

    auto rec = raw_record("e1");
    ASSERT_TRUE(rec.has_value());
    EXPECT_EQ(rec->entity_type, "gene");
    EXPECT_EQ(rec->display_name, "First");
    EXPECT_EQ(rec->created_at, 100);
    EXPECT_EQ(rec->external_ids, (StringMap{{"hgnc", "2"}, {"uniprot", "P1"}}));
    EXPECT_EQ(type_count("gene"), std::optional<std::uint64_t>(1));
    EXPECT_FALSE(type_count("protein").has_value());
    EXPECT_EQ(db_->count_entities(std::string("protein"), 0).value(), 0u);
}

// An empty id is refused before anything is written. No entity, no type counter and no posting for
// the name's token "ghost" remain.
TEST_F(LmdbEntityTest, UnstorableIdLeavesNoTraceInCountsOrIndexes) {
    EXPECT_FALSE(db_->upsert_entity("", "gene", "Ghost gene", std::nullopt, 1));
    EXPECT_EQ(db_->count_entities(std::nullopt, 0).value(), 0u);
    EXPECT_FALSE(type_count("gene").has_value());
    EXPECT_EQ(postings("ghost"), 0u);
}

// Tokens come from the display name and from the id: "hgnc:1100" splits into hgnc and 1100. The
// entity type is not tokenized, since "gene" has one posting although all three entities have type
// gene.
TEST_F(LmdbEntityTest, NewEntityIsIndexedByNameAndIdTokens) {
    db_->upsert_entity("hgnc:1100", "gene", "BRCA1 a gene", std::nullopt, 1).value();
    db_->upsert_entity("TP53", "gene", "", std::nullopt, 1).value();
    db_->upsert_entity("long", "gene", std::string(600, 'x'), std::nullopt, 1).value();

    for (const char* tok : {"brca1", "gene", "hgnc", "1100", "tp53"}) EXPECT_EQ(postings(tok), 1u) << tok;
    EXPECT_EQ(postings("a"), 0u);                        // one-byte pieces are dropped
    EXPECT_EQ(postings("BRCA1"), 0u);                    // tokens are lower-cased
    EXPECT_EQ(postings(std::string(490, 'x')), 1u);      // cut to the key limit
    EXPECT_EQ(db_->get_entity("TP53").value()->name, "TP53");    // empty name falls back to the id
    EXPECT_EQ(ids_of(db_->search_entities("tp53", 5).value()), (Ids{"TP53"}));
}

// Renaming adds the new name's tokens without removing the old ones, so searching "old" still
// finds e1, and the type counter does not change.
TEST_F(LmdbEntityTest, DisplayNameUpdateKeepsOldTokens) {
    db_->upsert_entity("e1", "gene", "Old Name", std::nullopt, 1).value();
    ASSERT_TRUE(db_->update_display_name("e1", "New Name").value());
    EXPECT_EQ(db_->get_entity("e1").value()->name, "New Name");
    EXPECT_EQ(ids_of(db_->search_entities("new", 5).value()), (Ids{"e1"}));
    EXPECT_EQ(ids_of(db_->search_entities("old", 5).value()), (Ids{"e1"}));
    EXPECT_EQ(type_count("gene"), std::optional<std::uint64_t>(1));

    // Renaming an unknown id returns false and creates no record or postings.
    EXPECT_FALSE(db_->update_display_name("ghost", "Anything").value());
    EXPECT_FALSE(db_->get_entity("ghost").value().has_value());
    EXPECT_TRUE(db_->search_entities("anything", 5).value().empty());
}

// Claim counts come from the stored claims. a appears in c1 and in the self-loop c2, which counts
// once, giving 2. b appears only in c1.
TEST_F(LmdbEntityTest, FetchesCarryClaimCounts) {
    db_->upsert_entity("a", "gene", "Alpha gene", StringMap{{"k", "v"}}, 1).value();
    db_->upsert_entity("b", "gene", "Beta", std::nullopt, 1).value();
    insert("c1", "a", "binds", "b");
    insert("c2", "a", "binds", "a");  // self-loop counts once

    auto a = db_->get_entity("a").value();
    ASSERT_TRUE(a.has_value());
    // The fields are id, name, type, external ids and claim count.
    const EntitySummary want{"a", "Alpha gene", "gene", {{"k", "v"}}, 2};
    EXPECT_EQ(*a, want);
    EXPECT_EQ(db_->get_entity("b").value()->claim_count, 1u);
    EXPECT_FALSE(db_->get_entity("c").value().has_value());

    // Missing ids are left out of the map, not reported as errors.
    auto batch = db_->get_entities_batch({"b", "missing", "a"}).value();
    const std::unordered_map<std::string, EntityTypeName> want_batch = {
        {"a", {"gene", "Alpha gene"}}, {"b", {"gene", "Beta"}}};
    EXPECT_EQ(batch, want_batch);
}

// Claim counts are g1 0, g2 1, g3 1, g4 2 and p1 1. Listings come back in id byte order, whatever
// the upsert order.
TEST_F(LmdbEntityTest, ListAndCountFilterByTypeAndClaimCount) {
    for (const char* id : {"g4", "g2", "g1", "g3"}) db_->upsert_entity(id, "gene", "", std::nullopt, 1).value();
    db_->upsert_entity("p1", "protein", "", std::nullopt, 1).value();
    insert("c1", "g2", "binds", "p1");
    insert("c2", "g3", "binds", "x");
    insert("c3", "g4", "binds", "x");
    insert("c4", "g4", "binds", "y");

    struct ListCase {
        std::optional<std::string> type;
        std::uint64_t min, offset, limit;
        Ids want;
    };
    // The fields are type, minimum claim count, offset and limit, where limit 0 means no limit.
    // The offset applies after filtering. For example, gene with at least 1 claim gives g2, g3,
    // g4; offset 1 and limit 1 then leave g3.
    const ListCase lists[] = {
        {std::nullopt, 0, 0, 0, {"g1", "g2", "g3", "g4", "p1"}},
        {"gene", 0, 0, 0, {"g1", "g2", "g3", "g4"}},
        {"gene", 1, 1, 1, {"g3"}},  // skips the first gene with claims
        {"gene", 2, 0, 0, {"g4"}},
        {std::nullopt, 1, 2, 0, {"g4", "p1"}},
        {std::nullopt, 0, 3, 1, {"g4"}},
        {"missing", 0, 0, 0, {}},
        {"gene", 0, 9, 0, {}},
    };
    for (const auto& tc : lists) {
        EXPECT_EQ(ids_of(db_->list_entities(tc.type, tc.min, tc.offset, tc.limit).value()), tc.want)
            << tc.type.value_or("-") << " " << tc.min << " " << tc.offset << " " << tc.limit;
    }
    EXPECT_EQ(db_->list_entities(std::string("gene"), 2, 0, 0).value()[0].claim_count, 2u);

    struct CountCase {
        std::optional<std::string> type;
        std::uint64_t min, want;
    };
    // Only upserted entities count, so x and y, which appear only in claims, are never included.
    // Here, at least 1 claim matches g2, g3, g4 and p1, giving 4.
    const CountCase counts[] = {
        {std::nullopt, 0, 5}, {std::nullopt, 1, 4}, {std::nullopt, 2, 1},
        {"gene", 0, 4},       {"gene", 1, 3},       {"protein", 1, 1},
        {"missing", 0, 0},    {"missing", 1, 0},
    };
    for (const auto& tc : counts) {
        EXPECT_EQ(db_->count_entities(tc.type, tc.min).value(), tc.want) << tc.type.value_or("-") << " " << tc.min;
    }
}

// Scores the corpus the way the search is defined, from a tokenizer written
// here for ASCII text, so the ranking is checked against a second derivation.
std::vector<std::pair<std::string, double>> reference_bm25(const std::map<std::string, std::string>& corpus,
                                                           const std::string& query) {
    // Lower-cases ASCII letters and digits and splits on every other byte. It drops pieces shorter
    // than two bytes. The appended space flushes the final token.
    auto toks = [](const std::string& s) {
        std::vector<std::string> out;
        std::string cur;
        for (char ch : s + " ") {
            if (std::isalnum(static_cast<unsigned char>(ch))) {
                cur += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            } else {
                if (cur.size() >= 2) out.push_back(cur);
                cur.clear();
            }
        }
        return out;
    };
    const auto q = toks(query);
    std::map<std::string, std::vector<std::string>> doc_tokens;  // distinct index tokens
    std::map<std::string, double> dl;
    for (const auto& [id, name] : corpus) {
        // A document's length is the number of name tokens (id tokens when the name is empty) plus
        // the id's tokens, counted before duplicates are removed, and at least 1. For example,
        // "gene:tumor" with an empty name gives gene, tumor, gene, tumor: length 4 with two
        // distinct tokens.
        auto all = toks(name.empty() ? id : name);
        for (auto& t : toks(id)) all.push_back(t);
        dl[id] = std::max<double>(1.0, static_cast<double>(all.size()));
        std::sort(all.begin(), all.end());
        all.erase(std::unique(all.begin(), all.end()), all.end());
        doc_tokens[id] = all;
    }
    auto has = [&](const std::string& id, const std::string& t) {
        return std::binary_search(doc_tokens[id].begin(), doc_tokens[id].end(), t);
    };
    // Only documents that match at least one query token get a score, and only their lengths enter
    // the average.
    std::map<std::string, double> score;
    double dl_sum = 0;
    for (const auto& [id, _] : corpus) {
        bool hit = false;
        for (const auto& t : q) hit = hit || has(id, t);
        if (hit) {
            score[id] = 0;
            dl_sum += dl[id];
        }
    }
    // The average length is taken over the matching documents only, not the whole corpus, and is
    // floored at 1.
    const double avgdl = std::max(1.0, dl_sum / static_cast<double>(score.size()));
    const double n = static_cast<double>(corpus.size());
    // Repeated query tokens are scored again, so "necrosis tumor tumor" weights tumor twice.
    for (const auto& t : q) {
        double df = 0;
        for (const auto& [id, _] : corpus) df += has(id, t) ? 1 : 0;
        const double idf = std::log((n - df + 0.5) / (df + 0.5) + 1.0);
        for (auto& [id, s] : score) {
            // BM25 with k1 1.2 and b 0.75, and term frequency fixed at 1 because each document's
            // tokens are distinct. 2.2 is k1 + 1.
            if (has(id, t)) s += 1.0 * 2.2 / (1.0 + 1.2 * (0.25 + 0.75 * dl[id] / avgdl)) * idf;
        }
    }
    std::vector<std::pair<std::string, double>> ranked(score.begin(), score.end());
    // Sorts by descending score. The stable sort keeps equal scores in id order, but the fixture
    // rules out ties anyway.
    std::stable_sort(ranked.begin(), ranked.end(), [](auto& a, auto& b) { return a.second > b.second; });
    return ranked;
}

TEST_F(LmdbEntityTest, SearchRanksByBm25) {
    const std::map<std::string, std::string> corpus = {
        {"e1", "Tumor necrosis factor alpha"},
        {"e2", "tumor suppressor"},
        {"e3", "Necrosis"},
        {"e4", "factor tumor tumor factor alpha beta gamma"},
        {"e5", "unrelated thing"},
        {"gene:tumor", ""},
        {"e6", "Cell death by necrosis of tissue"},
    };
    for (const auto& [id, name] : corpus) db_->upsert_entity(id, "gene", name, std::nullopt, 1).value();

    for (const std::string query : {"tumor necrosis", "necrosis tumor tumor", "TUMOR", "factor, alpha!"}) {
        const auto ranked = reference_bm25(corpus, query);
        Ids want;
        for (std::size_t i = 0; i < ranked.size(); ++i) {
            want.push_back(ranked[i].first);
            if (i > 0) {
                // This makes the expected order independent of how ties are broken.
                ASSERT_GT(ranked[i - 1].second - ranked[i].second, 1e-9) << "tie in fixture: " << query;
            }
        }
        EXPECT_EQ(ids_of(db_->search_entities(query, 100).value()), want) << query;
        want.resize(std::min<std::size_t>(want.size(), 2));
        // A limit of 2 must return the top two of the full ranking.
        EXPECT_EQ(ids_of(db_->search_entities(query, 2).value()), want) << query;
    }
}

// Equal scores keep the order in which candidates were first met: query
// position first, then each token's posting list (ids in byte order), which
// here differs from plain id order.
TEST_F(LmdbEntityTest, SearchTiesKeepPostingOrder) {
    // Each document has length 3 and matches one query token, and alpha and beta are each held by
    // two documents, so all four scores are equal.
    for (const auto& [id, name] : {std::pair{"d1", "beta yy"}, {"b1", "alpha xx"}, {"a1", "beta xx"}, {"c1", "alpha yy"}})
        db_->upsert_entity(id, "gene", name, std::nullopt, 1).value();
    // alpha's postings in byte order (b1, c1) come first, then beta's (a1, d1).
    EXPECT_EQ(ids_of(db_->search_entities("alpha beta", 10).value()), (Ids{"b1", "c1", "a1", "d1"}));
    EXPECT_EQ(ids_of(db_->search_entities("beta alpha", 10).value()), (Ids{"a1", "d1", "b1", "c1"}));
    // The limit cuts the same tie order after three results.
    EXPECT_EQ(ids_of(db_->search_entities("alpha beta", 3).value()), (Ids{"b1", "c1", "a1"}));
}

TEST_F(LmdbEntityTest, SearchEdgeCases) {
    db_->upsert_entity("both", "gene", "kinase alpha", std::nullopt, 1).value();
    db_->upsert_entity("first", "gene", "kinase omega", std::nullopt, 1).value();
    insert("c1", "both", "binds", "first");

    auto hits = db_->search_entities("kinase alpha", 10).value();
    // both matches two query tokens and so outranks first, which matches only kinase.
    EXPECT_EQ(ids_of(hits), (Ids{"both", "first"}));
    EXPECT_EQ(hits[0].claim_count, 1u);
    EXPECT_TRUE(db_->search_entities("nothing here", 10).value().empty());
    // In search a limit of 0 returns nothing, unlike list_entities, where 0 means no limit.
    EXPECT_TRUE(db_->search_entities("kinase", 0).value().empty());
    EXPECT_TRUE(db_->search_entities("a ! ?", 10).value().empty());  // no token of two bytes
    // A single 600-byte token matches no entity.
    EXPECT_TRUE(db_->search_entities(std::string(600, 'k'), 10).value().empty());

    // A posting whose record is gone loses its place rather than being refilled.
    {
        // Deleting the record directly leaves its postings in text_idx.
        auto txn = Txn::begin(db_->guard(), true, "begin_write");
        ASSERT_TRUE(txn.has_value());
        ASSERT_EQ(txn->del(db_->dbs.entities, "both"), MDB_SUCCESS);
        ASSERT_TRUE(txn->commit().has_value());
    }
    // The top candidate, both, has no record, so it is dropped and the next candidate is not
    // promoted into the one slot.
    EXPECT_EQ(ids_of(db_->search_entities("kinase alpha", 1).value()), Ids{});
    EXPECT_EQ(ids_of(db_->search_entities("kinase alpha", 2).value()), (Ids{"first"}));
}

// In bulk mode the type counter is skipped while records and text postings are still written.
// count_entities still finds both entities by type.
TEST_F(LmdbEntityTest, BulkLoadSkipsTheTypeCounter) {
    db_->set_bulk_load_mode(true);
    db_->upsert_entity("e1", "gene", "Name", std::nullopt, 1).value();
    // Batch entries are id, type, name and external ids, and the creation time is shared by the
    // whole batch.
    ASSERT_TRUE(db_->upsert_entities_batch({{"e2", "gene", "", std::nullopt}}, 1).has_value());
    db_->set_bulk_load_mode(false);
    EXPECT_FALSE(type_count("gene").has_value());
    EXPECT_EQ(db_->count_entities(std::string("gene"), 0).value(), 2u);
    EXPECT_EQ(ids_of(db_->search_entities("name", 5).value()), (Ids{"e1"}));
}

// An entity LMDB cannot index is refused, the whole batch with it, never
// passed over as if it had been stored.
TEST_F(LmdbEntityTest, OversizedKeysAreRefusedBeforeAnythingIsWritten) {
    // An id of 500 bytes is over the 490-byte limit. The error message cuts the id to 60 bytes
    // followed by "...".
    const std::string big(500, 'x');
    auto single = db_->upsert_entity(big, "gene", "", std::nullopt, 1);
    ASSERT_FALSE(single);
    EXPECT_EQ(single.error().display(),
              "ValidationError: entity '" + std::string(60, 'x') +
                  "...': entity id is 500 bytes, over the limit of 490 bytes for an entity id");
    // The second entry's 500-byte type fails the whole batch, so the valid first entry is not
    // stored either.
    auto batch = db_->upsert_entities_batch(
        {{"kept", "gene", "", std::nullopt}, {"short", std::string(500, 't'), "", std::nullopt}}, 1);
    ASSERT_FALSE(batch);
    EXPECT_EQ(batch.error().failure(), FailureKind::InvalidArgument);
    EXPECT_NE(batch.error().message().find("entity 'short': entity type is 500 bytes"), std::string::npos);
    EXPECT_EQ(db_->count_entities(std::nullopt, 0).value(), 0u);
}

// A batch merges into existing records as single upserts do, and a duplicate id within one batch
// merges the same way. e2 keeps the first occurrence's empty name, stored as its id, and takes c=3
// from the second occurrence.
TEST_F(LmdbEntityTest, BatchUpsertMergesAndIsAllOrNothing) {
    db_->upsert_entity("e1", "gene", "One", StringMap{{"a", "1"}}, 5).value();
    ASSERT_TRUE(db_->upsert_entities_batch({{"e1", "protein", "Other", StringMap{{"b", "2"}}},
                                            {"e2", "gene", "", std::nullopt},
                                            {"e2", "gene", "Again", StringMap{{"c", "3"}}}},
                                           9)
                    .has_value());
    EXPECT_EQ(raw_record("e1")->external_ids, (StringMap{{"a", "1"}, {"b", "2"}}));
    EXPECT_EQ(raw_record("e1")->entity_type, "gene");
    auto e2 = raw_record("e2");
    ASSERT_TRUE(e2.has_value());
    EXPECT_EQ(e2->display_name, "e2");
    EXPECT_EQ(e2->created_at, 9);
    EXPECT_EQ(e2->external_ids, (StringMap{{"c", "3"}}));
    // e1 and e2 are each counted once under gene; neither the protein type nor the repeated e2
    // adds to a count.
    EXPECT_EQ(type_count("gene"), std::optional<std::uint64_t>(2));

    // An entry that cannot be indexed fails the whole batch.
    auto st = db_->upsert_entities_batch({{"e3", "gene", "", std::nullopt}, {"e4", "", "", std::nullopt}}, 9);
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().message(), "entity 'e4': entity type is empty; it holds 1 to 490 bytes");
    EXPECT_FALSE(db_->get_entity("e3").value().has_value());
    EXPECT_EQ(type_count("gene"), std::optional<std::uint64_t>(2));
    // An empty batch succeeds and writes nothing.
    EXPECT_TRUE(db_->upsert_entities_batch({}, 1).has_value());
}

}  // namespace
}  // namespace veltor::lmdb::readtest
