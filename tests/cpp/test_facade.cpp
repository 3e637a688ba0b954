/*
 * Tests the store facade's own decisions apart from any storage. A recording backend that logs
 * each modifying call and serves claims from a list shows which calls reach the backend, in what
 * order, and with which read switch. The read-only policy, status-text parsing, source retraction
 * and merge refusals are checked that way. The later tests run the same facade over the in-memory
 * backend and over LMDB directories on disk. Every policy test builds a fresh store, and the
 * fixture keeps a raw pointer into the backend the store owns so it can inspect the log after each
 * call.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "store/memory/memory_backend.h"
#include "store/store.h"

namespace veltor {
namespace {

namespace fs = std::filesystem;

// A backend that records every modifying call and serves claims from a list,
// so the facade's own decisions can be observed directly.
class RecordingBackend final : public StorageBackend {
public:
    // Names of the modifying backend calls, in the order they arrived. Reads are not logged here,
    // so an empty list means no write reached the backend.
    std::vector<std::string> calls;
    // Served as-is by claims_by_source_id and counted by count_claims; their status fields are not
    // used for filtering here.
    std::vector<Claim> claims;               // statuses as a read presents them
    // Ids that claims_by_source_id leaves out unless the read asks for retracted claims. Status
    // alone never hides a claim in this backend.
    std::vector<std::string> retracted_ids;  // hidden while the switch is off
    // Mutable because the lookup that appends to it is const. It gets one entry per
    // claims_by_source_id call, holding the include_retracted that call was given.
    mutable std::vector<bool> switch_during_lookup;  // include_retracted of each lookup
    std::vector<StatusUpdate> last_batch;
    std::optional<ClaimStatus> last_status;
    // When set, the batch status update logs itself and keeps the updates before returning this
    // error, so a test can see that the facade tried the write.
    std::optional<VeltorError> batch_error;
    // Bumped by mark_metadata_changed; the registration tests expect one mark per registration.
    int metadata_marks = 0;
    MetadataStore meta;
    UnionFind alias_table;

    Status close() override { return {}; }
    Status checkpoint() override { return {}; }
    Result<bool> compact() override { return false; }
    Result<std::uint32_t> schema_version() const override { return 4U; }
    Result<std::uint32_t> reader_check() const override { return 0U; }
    std::pair<std::uint32_t, std::uint32_t> reader_info() const override { return {0, 0}; }
    Result<StoreStats> stats() const override { return {}; }

    Result<bool> insert_claim(Claim) override { return record("insert_claim", true); }
    Result<std::uint64_t> insert_claims_batch(std::vector<Claim> c) override {
        calls.push_back("insert_claims_batch");
        // Accepts the whole batch, returning its size as the number inserted.
        return c.size();
    }
    Result<bool> update_claim_status(const std::string&, ClaimStatus status) override {
        last_status = status;
        return record("update_claim_status", true);
    }
    Result<std::uint64_t> update_claim_status_batch(const std::vector<StatusUpdate>& updates) override {
        calls.push_back("update_claim_status_batch");
        last_batch = updates;
        if (batch_error) return fail(*batch_error);
        return updates.size();
    }
    Result<std::uint64_t> purge_source(const std::string&) override { return record("purge_source", 1U); }

    Result<std::optional<Claim>> get_claim(const std::string&) const override { return std::nullopt; }
    Result<bool> claim_exists(const std::string&) const override { return false; }
    Result<std::uint64_t> count_claims() const override { return std::uint64_t{claims.size()}; }
    Result<ClaimList> all_claims(std::uint64_t, std::uint64_t, const ReadOptions&) const override { return {}; }
    Result<ClaimList> claims_for(const std::string&, const std::optional<std::string>&, const std::optional<std::string>&,
                                 double, std::uint64_t, const ReadOptions&) const override {
        return {};
    }
    Result<ClaimList> claims_for_with_inverse(const std::string&, const std::optional<std::string>&,
                                              const std::optional<std::string>&, double, bool,
                                              const ReadOptions&) const override {
        return {};
    }
    Result<ClaimList> claims_by_content_id(const std::string&, const ReadOptions&) const override { return {}; }
    Result<ClaimList> claims_by_source_id(const std::string& source_id, const ReadOptions& read) const override {
        const bool include_retracted_ = read.include_retracted;
        switch_during_lookup.push_back(include_retracted_);
        ClaimList out;
        for (const auto& c : claims) {
            // A claim is dropped if its id is listed as retracted and the read did not ask for
            // retracted claims. A Tombstoned status by itself does not hide it.
            bool hidden = std::find(retracted_ids.begin(), retracted_ids.end(), c.claim_id) != retracted_ids.end();
            if (c.provenance.source_id == source_id && (include_retracted_ || !hidden)) out.push_back(c);
        }
        return out;
    }
    Result<ClaimList> claims_by_predicate_id(const std::string&, const ReadOptions&) const override { return {}; }
    Result<ClaimList> claims_in_range(std::int64_t, std::int64_t, const ReadOptions&) const override { return {}; }
    Result<ClaimList> most_recent_claims(std::uint64_t, const ReadOptions&) const override { return {}; }
    Result<std::uint32_t> corroboration_count(const std::string&) const override { return 0U; }
    Result<StringList> get_claim_provenance_chain(const std::string&) const override { return {}; }
    Result<ClaimBatch> claims_batch(std::uint64_t, std::uint64_t, std::uint64_t, const ReadOptions&) const override {
        return ClaimBatch{};
    }
    Result<std::uint64_t> end_position() const override { return 0U; }

    Status upsert_entity(const std::string&, const std::string&, const std::string&, const std::optional<StringMap>&,
                         std::int64_t) override {
        calls.push_back("upsert_entity");
        return {};
    }
    Status upsert_entities_batch(const std::vector<EntityInput>&, std::int64_t) override {
        calls.push_back("upsert_entities_batch");
        return {};
    }
    Result<std::unordered_map<std::string, EntityTypeName>> get_entities_batch(const StringList&) const override {
        return {};
    }
    Result<bool> update_display_name(const std::string&, const std::string&) override {
        return record("update_display_name", true);
    }
    Result<std::optional<EntitySummary>> get_entity(const std::string&) const override { return std::nullopt; }
    Result<std::vector<EntitySummary>> list_entities(const std::optional<std::string>&, std::uint64_t, std::uint64_t,
                                                     std::uint64_t) const override {
        return {};
    }
    Result<std::uint64_t> count_entities(const std::optional<std::string>&, std::uint64_t) const override {
        return std::uint64_t{0};
    }
    Result<std::vector<EntitySummary>> search_entities(const std::string&, std::uint64_t) const override { return {}; }

    UnionFind& aliases() override { return alias_table; }
    const UnionFind& aliases() const override { return alias_table; }
    Status clear_aliases() override {
        calls.push_back("clear_aliases");
        return {};
    }

    Result<StringList> neighbors(const std::string&, const ReadOptions&) const override { return {}; }
    Result<std::vector<ClaimWithDepth>> bfs_claims(const std::string&, std::uint32_t,
                                                   const ReadOptions&) const override {
        return {};
    }
    Result<bool> path_exists(const std::string&, const std::string&, std::uint32_t) const override { return false; }
    Result<std::optional<EvidencePath>> shortest_path(const std::string&, const std::string&, std::uint32_t, bool,
                                                      const ReadOptions&) const override {
        return std::nullopt;
    }
    Result<AdjacencyMap> get_adjacency_list() const override { return {}; }
    Result<std::vector<CausalEdge>> outgoing_causal_edges(const std::string&, const StringSet&,
                                                          const ReadOptions&) const override {
        return {};
    }
    Result<std::vector<ClosureEntry>> transitive_closure(const std::string&, const StringSet&, std::uint32_t,
                                                         const ReadOptions&) const override {
        return {};
    }
    Result<std::uint64_t> rebuild_causal_adj() override { return record("rebuild_causal_adj", 1U); }

    Result<CountMap> predicate_counts(const ReadOptions&) const override { return {}; }
    Result<CountMap> source_id_counts() const override { return {}; }
    Result<std::vector<Contradiction>> find_contradictions(const std::string&, const std::string&,
                                                           const ReadOptions&) const override {
        return {};
    }
    Result<std::vector<EntityGap>> gap_analysis(const std::string&, const StringList&, std::uint64_t,
                                                const ReadOptions&) const override {
        return {};
    }
    Result<std::vector<PredicateCount>> entity_predicate_counts(const std::string&,
                                                                const ReadOptions&) const override { return {}; }
    Result<std::vector<SourceCount>> entity_source_counts(const std::string&,
                                                          const ReadOptions&) const override { return {}; }
    Result<StringList> find_single_source_entities(std::uint64_t, const ReadOptions&) const override { return {}; }

    Status rebuild_counters() override { return {}; }
    Result<std::uint64_t> backfill_pred_id_counts() override { return 0U; }
    Result<std::uint64_t> backfill_claim_summaries() override { return 0U; }
    Result<std::uint64_t> backfill_analytics_counters() override { return 0U; }
    // The 7 lets the merge test tell the backend's answer apart from anything the facade might
    // produce itself.
    Result<std::uint64_t> merge_from(const std::string&) override { return record("merge_from", 7U); }

    MetadataStore& metadata() override { return meta; }
    const MetadataStore& metadata() const override { return meta; }
    void mark_metadata_changed() override { ++metadata_marks; }

    void set_bulk_load_mode(bool) override {}

private:
    // Logs the call name and returns the given value, keeping each stub a single expression.
    template <class T>
    T record(const char* name, T value) {
        calls.push_back(name);
        return value;
    }
};

// backend points into the object that store owns. The unique_ptr moves with the store, so the
// pointer stays valid as long as store lives.
struct Fixture {
    RecordingBackend* backend;
    QuarnStore store;
};

// Lmdb is the default kind because the facade refuses merge_from on other kinds before calling the
// backend.
Fixture recording_store(bool read_only, BackendKind kind = BackendKind::Lmdb) {
    auto owned = std::make_unique<RecordingBackend>();
    RecordingBackend* raw = owned.get();
    return {raw, QuarnStore::from_backend(kind, std::move(owned), read_only)};
}

Claim make_claim(const std::string& id, const std::string& source, ClaimStatus status = ClaimStatus::Active) {
    Claim c;
    c.claim_id = id;
    c.content_id = "content-" + id;
    c.subject = {"s-" + id, "gene", "S", {}};
    c.predicate = {"causes", "causal"};
    c.object = {"o-" + id, "disease", "O", {}};
    c.confidence = 0.8;
    c.provenance.source_type = "paper";
    c.provenance.source_id = source;
    c.timestamp = 1000;
    c.status = status;
    return c;
}

// The full display text of the facade's read-only refusal, used by every test that expects it.
const std::string kReadOnlyText = "ReadOnlyError: store is read-only";

// Each refused write, run through the facade; returns the error if any.
struct WriteOp {
    const char* backend_call;
    std::function<std::optional<VeltorError>(QuarnStore&)> run;
};

// Works for both Result values and Status, since only truth-testing and error() are used.
template <class R>
std::optional<VeltorError> error_of(const R& r) {
    if (r) return std::nullopt;
    return r.error();
}

// retract_claim goes through the single status update and retract_source through the batch one, so
// those are the calls logged for them.
const std::vector<WriteOp> kRefusedWrites = {
    {"update_claim_status", [](QuarnStore& s) { return error_of(s.update_claim_status("c1", "archived")); }},
    {"update_claim_status_batch",
     [](QuarnStore& s) { return error_of(s.update_claim_status_batch({{"c1", ClaimStatus::Archived}})); }},
    {"update_claim_status", [](QuarnStore& s) { return error_of(s.retract_claim("c1")); }},
    {"update_claim_status_batch", [](QuarnStore& s) { return error_of(s.retract_source("src")); }},
    {"purge_source", [](QuarnStore& s) { return error_of(s.purge_source("src")); }},
    {"clear_aliases", [](QuarnStore& s) { return error_of(s.clear_aliases()); }},
    {"rebuild_causal_adj", [](QuarnStore& s) { return error_of(s.rebuild_causal_adj()); }},
    {"upsert_entities_batch",
     [](QuarnStore& s) { return error_of(s.upsert_entities_batch({{"e", "gene", "E", std::nullopt}}, 5)); }},
};

// Refusal must come before any backend work, including the source lookup that retract_source
// needs, so switch_during_lookup stays empty as well as the call log.
TEST(FacadePolicy, ReadOnlyRefusesWritesWithoutTouchingTheBackend) {
    for (const auto& op : kRefusedWrites) {
        SCOPED_TRACE(op.backend_call);
        auto ro = recording_store(true);
        ro.backend->claims = {make_claim("c1", "src")};
        auto err = op.run(ro.store);
        ASSERT_TRUE(err.has_value());
        EXPECT_EQ(err->display(), kReadOnlyText);
        EXPECT_TRUE(ro.backend->calls.empty());
        EXPECT_TRUE(ro.backend->switch_during_lookup.empty());

        // The same call on a writable store reaches the backend.
        auto rw = recording_store(false);
        rw.backend->claims = {make_claim("c1", "src")};
        // For the retract_source case, the writable store finds c1 Active under src and tombstones
        // it in one batch. The lookup itself is a read and is not logged.
        EXPECT_FALSE(op.run(rw.store).has_value());
        EXPECT_EQ(rw.backend->calls, std::vector<std::string>{op.backend_call});
    }
}

// Read-only makes these calls succeed as no-ops instead of failing: inserts report false or 0, the
// rename reports false, and upsert_entity still returns success.
TEST(FacadePolicy, ReadOnlyIgnoresInsertsUpsertsAndRegistrations) {
    for (bool read_only : {true, false}) {
        SCOPED_TRACE(read_only);
        auto f = recording_store(read_only);
        EXPECT_EQ(f.store.insert_claim(make_claim("c1", "src")).value(), !read_only);
        EXPECT_EQ(f.store.insert_claims_batch({make_claim("c2", "src"), make_claim("c3", "src")}).value(),
                  read_only ? 0u : 2u);
        EXPECT_EQ(f.store.update_display_name("e", "New").value(), !read_only);
        f.store.upsert_entity("e", "gene", "E", std::nullopt, 5).value();
        // The three registrations live in the facade's registries. Read-only drops them silently,
        // as the size checks below show.
        f.store.register_vocabulary("ns", Vocabulary{{"gene"}, {"causes"}, {"paper"}});
        f.store.register_predicate("causes", Json{{"transitive", true}});
        f.store.register_payload_schema("schema", Json{{"type", "object"}});

        const std::vector<std::string> forwarded = {"insert_claim", "insert_claims_batch", "update_display_name",
                                                    "upsert_entity"};
        EXPECT_EQ(f.backend->calls, read_only ? std::vector<std::string>{} : forwarded);
        EXPECT_EQ(f.store.registered_vocabularies().size(), read_only ? 0u : 1u);
        EXPECT_EQ(f.store.get_predicate_constraints().size(), read_only ? 0u : 1u);
        EXPECT_EQ(f.store.get_payload_schemas().size(), read_only ? 0u : 1u);
        // Each registration marks the registries for the next flush.
        EXPECT_EQ(f.backend->metadata_marks, read_only ? 0 : 3);
    }
}

TEST(FacadePolicy, StatusTextParsing) {
    struct Case {
        const char* text;
        std::optional<ClaimStatus> expected;  // absent: rejected
    };
    // Parsing ignores case and accepts some other words: "retracted" maps to Tombstoned, "failed"
    // to VerificationFailed and "degraded" to ProvenanceDegraded. Nothing is trimmed, so a leading
    // space or an empty text is rejected, and a rejected text never reaches the backend.
    const std::vector<Case> cases = {
        {"ReTrAcTeD", ClaimStatus::Tombstoned}, {"tombstoned", ClaimStatus::Tombstoned},
        {"FAILED", ClaimStatus::VerificationFailed}, {"Degraded", ClaimStatus::ProvenanceDegraded},
        {"VERIFIED", ClaimStatus::Verified}, {"disputed", ClaimStatus::Disputed},
        {"active", ClaimStatus::Active}, {"Bogus Status", std::nullopt},
        {" active", std::nullopt}, {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto f = recording_store(false);
        auto r = f.store.update_claim_status("c1", c.text);
        if (c.expected) {
            ASSERT_TRUE(r.has_value());
            EXPECT_EQ(f.backend->last_status, c.expected);
        } else {
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error().display(), std::string("ValidationError: Unknown claim status: ") + c.text);
            EXPECT_TRUE(f.backend->calls.empty());
        }
    }
    // The read-only check comes before the parse.
    auto ro = recording_store(true);
    // This text would be rejected as unknown, yet the read-only error is what comes back.
    auto r = ro.store.update_claim_status("c1", "Bogus Status");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display(), kReadOnlyText);
}

TEST(FacadeRetractSource, TombstonesTheRestInCollectionOrder) {
    for (bool switch_before : {false, true}) {
        SCOPED_TRACE(switch_before);
        auto f = recording_store(false);
        f.backend->claims = {
            make_claim("a", "src"),
            make_claim("gone", "src", ClaimStatus::Tombstoned),  // retracted earlier
            make_claim("other", "elsewhere"),
            make_claim("b", "src", ClaimStatus::Archived),
            make_claim("born-dead", "src", ClaimStatus::Tombstoned),  // inserted tombstoned
            make_claim("c", "src", ClaimStatus::Disputed),
        };
        // Only "gone" is hidden, and only while the switch is off. "born-dead" is Tombstoned too
        // but is always returned by this backend.
        f.backend->retracted_ids = {"gone"};
        f.store.set_include_retracted(switch_before);

        auto r = f.store.retract_source("src");
        ASSERT_TRUE(r.has_value());
        // The lookup returns a, gone, b, born-dead and c; "other" has another source. The facade
        // skips the two already Tombstoned and tombstones the rest whatever their status, Archived
        // and Disputed included, keeping the lookup's order.
        EXPECT_EQ(*r, (StringList{"a", "b", "c"}));
        EXPECT_EQ(f.backend->last_batch, (std::vector<StatusUpdate>{{"a", ClaimStatus::Tombstoned},
                                                                     {"b", ClaimStatus::Tombstoned},
                                                                     {"c", ClaimStatus::Tombstoned}}));
        // Exactly one lookup ran, and it asked for retracted claims even when the switch had been
        // off before.
        EXPECT_EQ(f.backend->switch_during_lookup, std::vector<bool>{true});
        // The switch is left off afterwards: the next lookup runs without it.
        ASSERT_TRUE(f.store.claims_by_source_id("src").has_value());
        // When switch_before is true, this means the caller's earlier setting is not restored.
        EXPECT_FALSE(f.backend->switch_during_lookup.back());
    }
}

TEST(FacadeRetractSource, NothingLeftMeansNoWriteAndBatchErrorsPassThrough) {
    auto f = recording_store(false);
    f.backend->claims = {make_claim("gone", "src", ClaimStatus::Tombstoned)};
    f.backend->retracted_ids = {"gone"};
    f.store.set_include_retracted(true);
    // The only claim is already Tombstoned, so the result is empty and no batch update is sent.
    auto r = f.store.retract_source("src");
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(r->empty());
    EXPECT_TRUE(f.backend->calls.empty());
    ASSERT_TRUE(f.store.claims_by_source_id("src").has_value());
    EXPECT_FALSE(f.backend->switch_during_lookup.back());

    auto failing = recording_store(false);
    failing.backend->claims = {make_claim("a", "src")};
    // labelled builds a ProvenanceError, and the facade hands it back unchanged rather than
    // wrapping it.
    failing.backend->batch_error = VeltorError::labelled("put status", "MDB_MAP_FULL");
    auto e = failing.store.retract_source("src");
    ASSERT_FALSE(e.has_value());
    EXPECT_EQ(e.error().display(), "ProvenanceError: put status: MDB_MAP_FULL");
}

TEST(FacadePolicy, MergeRefusals) {
    struct Case {
        bool read_only;
        BackendKind kind;
        std::optional<std::string> error;
    };
    // Read-only is checked first, then the backend kind; in both refusals the backend is never
    // called. A writable store of LMDB kind forwards the call and returns the backend's count.
    const std::vector<Case> cases = {
        {true, BackendKind::Lmdb, "ProvenanceError: cannot merge into a read-only store"},
        {false, BackendKind::Memory, "ProvenanceError: merge_from is only supported on LMDB backends"},
        {false, BackendKind::Lmdb, std::nullopt},
    };
    for (const auto& c : cases) {
        auto f = recording_store(c.read_only, c.kind);
        auto r = f.store.merge_from("/elsewhere");
        if (c.error) {
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error().display(), *c.error);
            EXPECT_TRUE(f.backend->calls.empty());
        } else {
            ASSERT_TRUE(r.has_value());
            EXPECT_EQ(*r, 7u);
        }
    }
}

// ---------------------------------------------------------------- real backends

TEST(FacadeMemory, InMemoryStoreAnswers) {
    QuarnStore store = QuarnStore::in_memory();
    EXPECT_EQ(store.kind(), BackendKind::Memory);
    EXPECT_FALSE(store.is_read_only());
    // The in-memory backend reports schema version 3. Compact, purge and the reader checks answer
    // without failing, even on an empty store.
    EXPECT_EQ(store.schema_version().value(), 3u);
    EXPECT_EQ(store.reader_check(), 0u);
    EXPECT_EQ(store.reader_info(), std::make_pair(0u, 0u));
    EXPECT_EQ(store.compact(), false);
    EXPECT_EQ(store.purge_source("src"), 0u);
    EXPECT_TRUE(store.source_id_counts().value().empty());
    // The kind check refuses the merge here, just as it does for the recording backend with Memory
    // kind.
    auto merged = store.merge_from("/nowhere");
    ASSERT_FALSE(merged.has_value());
    EXPECT_EQ(merged.error().display(), "ProvenanceError: merge_from is only supported on LMDB backends");
}

TEST(FacadeMemory, RetractSourceOverTheMemoryBackend) {
    QuarnStore store = QuarnStore::in_memory();
    for (const char* id : {"a", "b", "c"}) ASSERT_TRUE(store.insert_claim(make_claim(id, "src")).value());
    ASSERT_TRUE(store.insert_claim(make_claim("d", "other")).value());
    // b is retracted beforehand, so retract_source returns only the two claims it changes.
    ASSERT_TRUE(store.retract_claim("b").value());

    store.set_include_retracted(true);
    auto r = store.retract_source("src");
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, (StringList{"a", "c"}));
    // With the read switch off again, all three src claims are now hidden; d, under another
    // source, is untouched.
    EXPECT_TRUE(store.claims_by_source_id("src").value().empty());
    EXPECT_EQ(store.claims_by_source_id("other").value().size(), 1u);
    // A second retraction finds nothing left to tombstone and returns an empty list.
    EXPECT_EQ(store.retract_source("src"), StringList{});
}

TEST(FacadeAliases, IdsAreNormalisedBeforeTheAliasTable) {
    auto backend = memory::MemoryBackend::new_empty();
    // The alias table is filled with ids already in normalised form: lower case with single
    // spaces.
    backend->aliases().unite("tnf alpha", "tumor necrosis factor");
    QuarnStore store = QuarnStore::from_backend(BackendKind::Memory, std::move(backend), false);
    const std::string root = store.resolve_readonly("tnf alpha");
    // Case, runs of spaces and a tab all normalise to the stored forms, and the read-only and
    // writable resolve and group calls agree on each.
    for (const char* text : {"TNF   Alpha", "Tumor Necrosis Factor", "tnf\talpha"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(store.resolve_readonly(text), root);
        EXPECT_EQ(store.resolve(text), root);
        const StringSet group = {"tnf alpha", "tumor necrosis factor"};
        EXPECT_EQ(store.get_alias_group_readonly(text), group);
        EXPECT_EQ(store.get_alias_group(text), group);
    }
    // Unknown ids resolve to their normalised form.
    EXPECT_EQ(store.resolve("Some  GENE"), "some gene");
    // An id the alias table does not know forms its own one-member group.
    EXPECT_EQ(store.get_alias_group_readonly("Some  GENE"), StringSet{"some gene"});
}

Claim edge_claim(const std::string& id, const std::string& from, const std::string& pred, const std::string& to,
                 double confidence = 0.8) {
    Claim c = make_claim(id, "src");
    c.subject.id = from;
    c.object.id = to;
    c.predicate.id = pred;
    c.confidence = confidence;
    return c;
}

TEST(FacadeGraph, PredictionUsesTheCallersCausalPredicatesAndClaimCounts) {
    QuarnStore store = QuarnStore::in_memory();
    ASSERT_TRUE(store.insert_claim(edge_claim("1", "s", "causes", "m", 0.9)).value());
    ASSERT_TRUE(store.insert_claim(edge_claim("2", "m", "causes", "t")).value());
    ASSERT_TRUE(store.insert_claim(edge_claim("3", "s", "drives", "n", 0.5)).value());
    ASSERT_TRUE(store.insert_claim(edge_claim("4", "n", "drives", "u")).value());
    store.upsert_entity("m", "gene", "M", std::nullopt, 1).value();  // two claims mention m

    // Only the causal set and the hub limit vary; the other arguments stay fixed across the four
    // calls.
    auto predict = [&](const StringSet& causal, std::uint64_t hub_max) {
        return store.predict_causal("s", causal, {}, {}, 10, 1, hub_max).value();
    };
    // With only "causes" treated as causal, s reaches t through m and the drives edges are
    // ignored; the reverse holds for "drives".
    EXPECT_EQ(predict({"causes"}, 2), (std::vector<Prediction>{{"t", "causes", 1, 0, true, 1}}));
    EXPECT_EQ(predict({"drives"}, 2), (std::vector<Prediction>{{"u", "drives", 1, 0, true, 1}}));
    // A hub limit of 1 excludes m, which sits on two claims, and with it the only path to t.
    EXPECT_TRUE(predict({"causes"}, 1).empty());  // m is a hub now
    // A predicate that no claim uses gives no prediction.
    EXPECT_TRUE(predict({"inhibits"}, 2).empty());
}

TEST(FacadeGraph, BetweennessRunsOverTheBackendsAdjacency) {
    QuarnStore store = QuarnStore::in_memory();
    // An empty store has no adjacency and so no scores.
    EXPECT_TRUE(store.compute_betweenness_centrality(200, 42, true, 10000).value().empty());
    ASSERT_TRUE(store.insert_claim(edge_claim("1", "a", "binds", "b")).value());
    ASSERT_TRUE(store.insert_claim(edge_claim("2", "b", "binds", "c")).value());
    auto scores = store.compute_betweenness_centrality(200, 42, true, 10000).value();
    ASSERT_EQ(scores.size(), 3u);
    // Only b lies between other nodes on the path a-b-c, so it has the only non-zero score; the
    // tolerance covers the floating division.
    EXPECT_NEAR(scores.at("b"), 2.0 / 3.0, 1e-12);
    EXPECT_EQ(scores.at("a"), 0.0);
    EXPECT_EQ(scores.at("c"), 0.0);
}

class FacadeOpen : public testing::Test {
protected:
    // Each test gets its own directory named after the process id and the test, removed before and
    // after, so reruns and parallel processes start clean.
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("veltor-facade-" + std::to_string(::getpid()) + "-" +
                testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path dir_;
};

TEST_F(FacadeOpen, CreatesOrOpensDatabaseDirectories) {
    // One path has missing parent directories and the other is an empty directory made just
    // before; open must create a database in both.
    for (const fs::path& p : {dir_ / "nested" / "new-db", dir_ / "empty-dir"}) {
        SCOPED_TRACE(p.string());
        if (p.filename() == "empty-dir") fs::create_directories(p);
        auto store = QuarnStore::open(p.string());
        ASSERT_TRUE(store.has_value()) << store.error().display();
        EXPECT_EQ(store->kind(), BackendKind::Lmdb);
        EXPECT_FALSE(store->is_read_only());
        EXPECT_TRUE(fs::exists(p / "data.mdb"));
        ASSERT_TRUE(store->close().has_value());
    }
}

// The text the old single-file format was reported with stays the start of
// the message; what follows says what the caller got wrong.
TEST_F(FacadeOpen, RegularFileIsNotADatabaseDirectoryAndStaysUntouched) {
    const fs::path file = dir_ / "old.db";
    const fs::path link = dir_ / "link.db";
    std::ofstream(file) << "legacy bytes";
    // The symlink points at the file, so both must be refused the same way, with the path as given
    // reported back.
    fs::create_symlink(file, link);
    for (const fs::path& p : {file, link}) {
        SCOPED_TRACE(p.string());
        auto store = QuarnStore::open(p.string());
        ASSERT_FALSE(store.has_value());
        EXPECT_EQ(store.error().display(), "ProvenanceError: Legacy database format detected at " + p.string() +
                                               ". Only LMDB databases are supported. Please re-create the database. "
                                               "It is a file, not a database directory (a database is a directory "
                                               "holding data.mdb and lock.mdb).");
        // Besides the text, the error carries the failure kind and the path as separate fields.
        EXPECT_EQ(store.error().failure(), FailureKind::InvalidArgument);
        EXPECT_EQ(store.error().path(), p.string());
    }
    // The refused file keeps its bytes and stays a regular file, so opening wrote nothing through
    // either the path or the link.
    std::ifstream in(file);
    std::stringstream content;
    content << in.rdbuf();
    EXPECT_EQ(content.str(), "legacy bytes");
    EXPECT_TRUE(fs::is_regular_file(file));
}

TEST_F(FacadeOpen, ReadOnlyStoreKeepsItsData) {
    const std::string path = (dir_ / "db").string();
    {
        auto rw = QuarnStore::open(path);
        ASSERT_TRUE(rw.has_value()) << rw.error().display();
        ASSERT_TRUE(rw->insert_claim(make_claim("c1", "src")).value());
        ASSERT_TRUE(rw->close().has_value());
    }
    // The writable store was closed first, so the read-only open sees the committed claim.
    auto ro = QuarnStore::open_read_only(path);
    ASSERT_TRUE(ro.has_value()) << ro.error().display();
    EXPECT_TRUE(ro->is_read_only());
    // Inserts are ignored rather than refused, while status changes fail with the read-only error
    // before the unknown status text is parsed.
    EXPECT_FALSE(ro->insert_claim(make_claim("c2", "src")).value());
    EXPECT_EQ(ro->insert_claims_batch({make_claim("c3", "src")}).value(), 0u);
    EXPECT_EQ(ro->retract_claim("c1").error().display(), kReadOnlyText);
    EXPECT_EQ(ro->update_claim_status("c1", "no such status").error().display(), kReadOnlyText);
    // The registration is dropped without error, so no constraints are visible afterwards.
    ro->register_predicate("causes", Json{{"transitive", true}});
    EXPECT_TRUE(ro->get_predicate_constraints().empty());
    EXPECT_EQ(ro->count_claims().value(), 1u);
    ASSERT_TRUE(ro->get_claim("c1").value().has_value());
    EXPECT_EQ(ro->get_claim("c1").value()->status, ClaimStatus::Active);
    ASSERT_TRUE(ro->close().has_value());

    // Unlike open, a read-only open does not create a missing database.
    EXPECT_FALSE(QuarnStore::open_read_only((dir_ / "missing").string()).has_value());
}

}  // namespace
}  // namespace veltor
