// Bringing the analytics counters and the claim summaries back in line with
// the claims: a full rebuild (after a bulk load or a crash) and three
// backfills for databases written before those tables existed. All of them
// read the claims in batches so that neither memory nor a transaction grows
// with the database, except the rebuild's tallies, which are one entry per
// distinct counter key.
#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/log.h"
#include "store/lmdb/counter_tally.h"
#include "store/lmdb/format.h"
#include "store/lmdb/keys.h"
#include "store/lmdb/lmdb_backend.h"
#include "store/lmdb/read_path.h"
#include "store/lmdb/rebuild_scan.h"
#include "store/lmdb/tally.h"
#include "store/lmdb/txn.h"
#include "store/lmdb/write_path.h"

namespace veltor::lmdb {
namespace {

constexpr std::size_t kBatch = 100'000;
// The smallest key that sorts after `k`: where the next batch resumes.
std::string key_after(std::string_view k) {
    std::string next(k);
    next.push_back('\0');
    return next;
}

// Positions the cursor at the first entry at or after `resume` (the table's
// first entry when `resume` is empty).
int seek(Cursor& cur, const std::string& resume, std::string_view& k, std::string_view& v) {
    if (resume.empty()) return cur.get(MDB_FIRST, k, v);
    k = resume;
    return cur.get(MDB_SET_RANGE, k, v);
}

// The counter keys a claim contributes to, shared with the write path.
std::string object_pred_key(const ClaimSummary& s) { return join_key(cut_utf8(s.object_id, kIndexedIdMax), s.predicate_id); }
std::string object_src_key(const ClaimSummary& s) { return join_key(cut_utf8(s.object_id, kObjectSourceCut), s.source_id); }
std::string pair_key(const ClaimSummary& s) {
    return std::string(cut_utf8(join_key(s.predicate_id, s.subject_id, s.object_id), kPredPairCut));
}

// The fields of one stored claim: read in place when it is a current-layout
// frame, else through the full decoder into `claim`. False when the claim
// cannot be decoded at all.
bool read_fields(std::string_view value, std::string& plain, Claim& claim, ClaimFields& out) {
    if (scan_stored_claim(value, plain, out)) return true;
    if (!decompress_claim_into(value, claim)) return false;
    out = fields_of(claim);
    return true;
}

// Writes into a table emptied in this same transaction, in ascending key
// order, so every key is appended through one cursor that already holds the
// last leaf: no search from the root. Keys that LMDB cannot hold are left
// out: claims stored in bulk-load mode never had their counter keys checked,
// and one such claim must not make every later rebuild fail.
Status put_tally(Txn& txn, MDB_dbi dbi, Tally& t, CounterKind kind, std::string_view label) {
    auto cur = Cursor::open(txn, dbi, label);
    if (!cur) return fail(cur.error());
    int rc = MDB_SUCCESS;
    char value[16];
    t.for_each_sorted([&](std::string_view k, std::uint64_t count, double sum) {
        if (rc != MDB_SUCCESS || !storable_key(k)) return;
        const std::size_t width = put_counter(value, kind, {count, sum});
        MDB_val key{k.size(), const_cast<char*>(k.data())}, val{width, value};
        rc = mdb_cursor_put(cur->get(), &key, &val, MDB_APPEND);
    });
    if (rc != MDB_SUCCESS) return fail(lmdb_err(label, rc));
    return {};
}

// Summaries waiting for their write transaction, encoded back to back in one
// buffer: the claims pass makes one per claim.
class PendingSummaries {
public:
    void add(std::string_view seq_key, const ClaimFields& c) {
        const std::size_t start = bytes_.size();
        bytes_.append(seq_key);
        append_summary_fields(c, bytes_);
        spans_.push_back({start, seq_key.size(), bytes_.size() - start - seq_key.size()});
    }
    std::size_t size() const { return spans_.size(); }
    bool empty() const { return spans_.empty(); }
    void clear() {
        spans_.clear();
        bytes_.clear();
    }
    // The keys ascend, so one cursor finds each next key on the leaf it
    // already holds instead of descending from the root for every put; keys
    // past the table's last one (all of them after a bulk load) are appended.
    Status put_all(Txn& txn, MDB_dbi dbi) const {
        auto cur = Cursor::open(txn, dbi, "put claim_summaries");
        if (!cur) return fail(cur.error());
        std::string_view last_key, last_value;
        const int last_rc = cur->get(MDB_LAST, last_key, last_value);
        if (last_rc != MDB_SUCCESS && last_rc != MDB_NOTFOUND) return fail(lmdb_err("put claim_summaries", last_rc));
        const std::string last = last_rc == MDB_SUCCESS ? std::string(last_key) : std::string();
        bool past_last = last_rc == MDB_NOTFOUND;
        for (const Span& s : spans_) {
            const std::string_view key(bytes_.data() + s.offset, s.key_len);
            past_last = past_last || key > last;
            MDB_val k{s.key_len, const_cast<char*>(key.data())};
            MDB_val v{s.value_len, const_cast<char*>(bytes_.data() + s.offset + s.key_len)};
            if (int rc = mdb_cursor_put(cur->get(), &k, &v, past_last ? MDB_APPEND : 0); rc != MDB_SUCCESS)
                return fail(lmdb_err("put claim_summaries", rc));
        }
        return {};
    }

private:
    struct Span {
        std::size_t offset, key_len, value_len;
    };
    std::string bytes_;
    std::vector<Span> spans_;
};

// Number of values per key of a duplicate-sorted index.
Result<std::vector<std::pair<std::string, std::uint64_t>>> count_runs(const Txn& txn, MDB_dbi dbi,
                                                                      std::string_view label) {
    auto cur = Cursor::open(txn, dbi, label);
    if (!cur) return fail(cur.error());
    std::vector<std::pair<std::string, std::uint64_t>> out;
    std::string_view k, v;
    for (int rc = cur->get(MDB_FIRST, k, v); rc == MDB_SUCCESS; rc = cur->get(MDB_NEXT_NODUP, k, v)) {
        std::size_t n = 0;
        if (mdb_cursor_count(cur->get(), &n) != MDB_SUCCESS || n == 0) continue;
        out.emplace_back(std::string(k), n);
    }
    return out;
}

Result<bool> table_has_entries(const Txn& txn, MDB_dbi dbi) {
    MDB_stat st;
    if (int rc = mdb_stat(txn.get(), dbi, &st); rc != MDB_SUCCESS) return fail(lmdb_err("stat", rc));
    return st.ms_entries != 0;
}

}  // namespace

Status LmdbBackend::rebuild_counters() {
    MDB_env* e = guard_short();
    if (read_only) return fail(VeltorError::read_only());

    Tallies t;
    PendingSummaries pending;
    std::string plain;  // each claim's record, decompressed into the same buffer
    ClaimFields fields;
    Claim claim;  // for the rare record the fast scan leaves to the full decoder
    std::uint64_t processed = 0;

    // Claims pass.
    std::string resume;
    for (;;) {
        auto txn = Txn::begin(e, false, "begin_read");
        if (!txn) return fail(txn.error());
        auto cur = Cursor::open(*txn, dbs.claims, "range claims");
        if (!cur) return fail(cur.error());
        std::size_t read = 0;
        std::string_view k, v, last;
        int rc = seek(*cur, resume, k, v);
        while (read < kBatch) {
            if (rc == MDB_NOTFOUND) break;
            if (rc != MDB_SUCCESS) return fail(lmdb_err("read claim", rc));
            ++read;
            ++processed;
            last = k;
            if (read_fields(v, plain, claim, fields)) {
                t.add(fields);
                pending.add(k, fields);
            }
            if (read < kBatch) rc = cur->get(MDB_NEXT, k, v);
        }
        if (read > 0) resume = key_after(last);
        txn->abort();
        if (read < kBatch) break;
        if (pending.size() >= kBatch) {
            auto w = Txn::begin(e, true, "begin_write");
            if (!w) return fail(w.error());
            if (auto s = pending.put_all(*w, dbs.claim_summaries); !s) return s;
            if (auto s = w->commit("commit summaries"); !s) return s;
            pending.clear();
        }
    }

    // The three big tallies are sorted on a helper thread, in the order they
    // are written, while this one reads the entities and writes whatever is
    // ready. Joined on every way out of this function.
    Tally* const big[] = {&t.entity_pred, &t.entity_src, &t.pred_pair};
    std::atomic<int> sorted{0};
    std::jthread sorter([&] {
        for (Tally* tally : big) {
            tally->sort_keys();
            sorted.fetch_add(1);
            sorted.notify_all();
        }
    });
    auto wait_sorted = [&](const Tally* tally) {
        for (int i = 0; i < 3; ++i) {
            if (big[i] != tally) continue;
            for (int now = sorted.load(); now <= i; now = sorted.load()) sorted.wait(now);
        }
    };

    // Entities pass.
    {
        auto txn = Txn::begin(e, false, "begin_read");
        if (!txn) return fail(txn.error());
        auto cur = Cursor::open(*txn, dbs.entities, "iter entities");
        if (!cur) return fail(cur.error());
        std::string_view k, v;
        int rc = cur->get(MDB_FIRST, k, v);
        for (; rc == MDB_SUCCESS; rc = cur->get(MDB_NEXT, k, v)) {
            if (!valid_utf8(k))
                return fail(VeltorError::labelled("read entity", "entity id is not valid UTF-8")
                                .with_failure(FailureKind::Corruption));
            if (auto ent = decode_entity(v)) t.entity_type.add(ent->entity_type);
        }
        if (rc != MDB_NOTFOUND) return fail(lmdb_err("read entity", rc));
    }

    // Counters transaction: all seven tables change together or not at all.
    auto w = Txn::begin(e, true, "begin_write");
    if (!w) return fail(w.error());
    for (const CounterTableDef& table : kCounterTables) {
        // "clear pred_type" for pred_type_counts, and so on.
        std::string label = std::string("clear ") + table.name;
        label.resize(label.size() - std::string_view("_counts").size());
        if (int rc = mdb_drop(w->get(), dbs.*table.handle, 0); rc != MDB_SUCCESS) return fail(lmdb_err(label, rc));
    }
    for (std::size_t i = 0; i < std::size(kCounterTables); ++i) {
        const CounterTableDef& table = kCounterTables[i];
        Tally& tally = t.*kTallyOf[i];
        wait_sorted(&tally);
        const std::string label = std::string("put ") + table.name;
        if (auto s = put_tally(*w, dbs.*table.handle, tally, table.kind, label); !s) return s;
    }
    if (auto s = pending.put_all(*w, dbs.claim_summaries); !s) return s;
    if (auto s = w->commit("commit counters"); !s) return s;

    log::info("rebuild_counters: processed " + std::to_string(processed) + " claims, " +
              std::to_string(t.entity_type.size()) + " entity types, " + std::to_string(t.pred_id.size()) +
              " predicate IDs");
    return {};
}

Result<std::uint64_t> LmdbBackend::backfill_pred_id_counts() {
    MDB_env* e = guard_short();
    if (read_only) return fail(VeltorError::read_only());
    {
        auto txn = Txn::begin(e, false, "begin_read");
        if (!txn) return fail(txn.error());
        CountMap existing = read_counts(*txn, dbs.pred_id_counts);
        if (!existing.empty()) return existing.size();
    }
    std::vector<std::pair<std::string, std::uint64_t>> runs;
    {
        auto txn = Txn::begin(e, false, "begin_read");
        if (!txn) return fail(txn.error());
        auto counted = count_runs(*txn, dbs.predicate_idx, "iter predicate_idx");
        if (!counted) return fail(counted.error());
        runs = std::move(*counted);
    }
    auto w = Txn::begin(e, true, "begin_write");
    if (!w) return fail(w.error());
    for (const auto& [predicate, n] : runs)
        if (int rc = w->put(dbs.pred_id_counts, predicate, be64(n)); rc != MDB_SUCCESS)
            return fail(lmdb_err("put pred_id_counts", rc));
    if (auto s = w->commit("commit"); !s) return fail(s.error());
    return runs.size();
}

Result<std::uint64_t> LmdbBackend::backfill_claim_summaries() {
    MDB_env* e = guard_short();
    if (read_only) return fail(VeltorError::read_only());
    {
        auto txn = Txn::begin(e, false, "begin_read");
        if (!txn) return fail(txn.error());
        auto cur = Cursor::open(*txn, dbs.claims, "first claim");
        if (!cur) return fail(cur.error());
        std::string_view first, last, v;
        int rc = cur->get(MDB_FIRST, first, v);
        if (rc == MDB_NOTFOUND) return 0;
        if (rc != MDB_SUCCESS) return fail(lmdb_err("first claim", rc));
        if (rc = cur->get(MDB_LAST, last, v); rc != MDB_SUCCESS) return fail(lmdb_err("last claim", rc));
        std::string_view summary;
        int first_rc = txn->get(dbs.claim_summaries, first, summary);
        if (first_rc != MDB_SUCCESS && first_rc != MDB_NOTFOUND) return fail(lmdb_err("get first summary", first_rc));
        int last_rc = txn->get(dbs.claim_summaries, last, summary);
        if (last_rc != MDB_SUCCESS && last_rc != MDB_NOTFOUND) return fail(lmdb_err("get last summary", last_rc));
        if (first_rc == MDB_SUCCESS && last_rc == MDB_SUCCESS) return 0;
    }

    std::uint64_t total = 0;
    std::string resume;
    for (;;) {
        PendingSummaries batch;
        std::string plain;
        ClaimFields fields;
        Claim claim;
        {
            auto txn = Txn::begin(e, false, "begin_read");
            if (!txn) return fail(txn.error());
            auto cur = Cursor::open(*txn, dbs.claims, "range claims");
            if (!cur) return fail(cur.error());
            std::string_view k, v;
            int rc = seek(*cur, resume, k, v);
            while (batch.size() < kBatch) {
                if (rc == MDB_NOTFOUND) break;
                if (rc != MDB_SUCCESS) return fail(lmdb_err("read claim", rc));
                resume = key_after(k);
                if (read_fields(v, plain, claim, fields)) batch.add(k, fields);
                if (batch.size() < kBatch) rc = cur->get(MDB_NEXT, k, v);
            }
        }
        if (batch.empty()) break;
        auto w = Txn::begin(e, true, "begin_write");
        if (!w) return fail(w.error());
        if (auto s = batch.put_all(*w, dbs.claim_summaries); !s) return fail(s.error());
        if (auto s = w->commit("commit"); !s) return fail(s.error());
        total += batch.size();
        if (batch.size() < kBatch) break;
    }
    return total;
}

Result<std::uint64_t> LmdbBackend::backfill_analytics_counters() {
    MDB_env* e = guard_short();
    if (read_only) return fail(VeltorError::read_only());
    {
        auto txn = Txn::begin(e, false, "begin_read");
        if (!txn) return fail(txn.error());
        auto filled = table_has_entries(*txn, dbs.entity_pred_counts);
        if (!filled) return fail(filled.error());
        if (*filled) return 0;
    }

    std::uint64_t total = 0;
    std::string resume;
    for (;;) {
        std::vector<ClaimSummary> batch;
        {
            auto txn = Txn::begin(e, false, "begin_read");
            if (!txn) return fail(txn.error());
            auto cur = Cursor::open(*txn, dbs.claim_summaries, "range summaries");
            if (!cur) return fail(cur.error());
            std::string_view k, v;
            int rc = seek(*cur, resume, k, v);
            while (batch.size() < kBatch) {
                if (rc == MDB_NOTFOUND) break;
                if (rc != MDB_SUCCESS) return fail(lmdb_err("read summary", rc));
                resume = key_after(k);
                if (auto s = decode_summary(v)) batch.push_back(std::move(*s));
                if (batch.size() < kBatch) rc = cur->get(MDB_NEXT, k, v);
            }
        }
        if (batch.empty()) break;
        auto w = Txn::begin(e, true, "begin_write");
        if (!w) return fail(w.error());
        for (const ClaimSummary& s : batch) {
            bool distinct = s.object_id != s.subject_id;
            if (auto r = increment_counter(*w, dbs.entity_pred_counts, join_key(s.subject_id, s.predicate_id)); !r)
                return fail(r.error());
            if (distinct)
                if (auto r = increment_counter(*w, dbs.entity_pred_counts, object_pred_key(s)); !r)
                    return fail(r.error());
            if (auto r = increment_conf_counter(*w, dbs.entity_src_counts, join_key(s.subject_id, s.source_id),
                                                s.confidence);
                !r)
                return fail(r.error());
            if (distinct)
                if (auto r = increment_conf_counter(*w, dbs.entity_src_counts, object_src_key(s), s.confidence); !r)
                    return fail(r.error());
            if (auto r = increment_conf_counter(*w, dbs.pred_pair_counts, pair_key(s), s.confidence); !r)
                return fail(r.error());
        }
        if (auto s = w->commit("commit"); !s) return fail(s.error());
        total += batch.size();
        if (batch.size() < kBatch) break;
    }
    return total;
}

}  // namespace veltor::lmdb
