#include "store/lmdb/combine.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/codec.h"
#include "core/log.h"
#include "store/lmdb/claim_plan.h"
#include "store/lmdb/counter_tally.h"
#include "store/lmdb/env_registry.h"
#include "store/lmdb/failure.h"
#include "store/lmdb/format.h"
#include "store/lmdb/keys.h"
#include "store/lmdb/meta_state.h"
#include "store/lmdb/rebuild_scan.h"
#include "store/lmdb/tally.h"
#include "store/lmdb/txn.h"

namespace veltor::lmdb {
namespace {

namespace fs = std::filesystem;

// A write transaction is committed once this much has been put into it:
// LMDB keeps a transaction's dirty pages in memory and spills them to the
// file, slowly, past half a gigabyte.
constexpr std::size_t kTxnBytes = std::size_t{192} << 20;

// One write transaction at a time on the target, with one cursor per table
// (LMDB frees a write transaction's cursors when it ends).
class Writer {
public:
    explicit Writer(MDB_env* env) : env_(env) {}

    Status begin() {
        auto txn = Txn::begin(env_, true, "begin_write");
        if (!txn) return fail(txn.error());
        txn_ = std::move(*txn);
        cursors_.clear();
        bytes_ = 0;
        return {};
    }

    // A new key goes in with MDB_APPEND, a further value of the same key of
    // a duplicate-sorted table with MDB_APPENDDUP.
    Status append(MDB_dbi dbi, std::string_view key, std::string_view value, bool more_of_key, const char* label) {
        MDB_cursor* cur = cursor(dbi);
        if (!cur) return fail(lmdb_err(label, open_rc_));
        MDB_val k = to_val(key), v = to_val(value);
        if (int rc = mdb_cursor_put(cur, &k, &v, more_of_key ? MDB_APPENDDUP : MDB_APPEND); rc != MDB_SUCCESS)
            return fail(lmdb_err(label, rc));
        bytes_ += key.size() + value.size() + 16;
        return {};
    }

    Status put(MDB_dbi dbi, std::string_view key, std::string_view value, const char* label) {
        if (int rc = txn_.put(dbi, key, value); rc != MDB_SUCCESS) return fail(lmdb_err(label, rc));
        return {};
    }

    // Called between keys: commits when the transaction has grown large.
    Status maybe_commit() {
        if (bytes_ < kTxnBytes) return {};
        if (auto s = txn_.commit("commit combine"); !s) return s;
        return begin();
    }

    Status commit() { return txn_.commit("commit combine"); }

private:
    MDB_cursor* cursor(MDB_dbi dbi) {
        for (auto& [d, c] : cursors_)
            if (d == dbi) return c;
        MDB_cursor* c = nullptr;
        open_rc_ = mdb_cursor_open(txn_.get(), dbi, &c);
        if (open_rc_ != MDB_SUCCESS) return nullptr;
        cursors_.emplace_back(dbi, c);
        return c;
    }

    MDB_env* env_;
    Txn txn_;
    std::vector<std::pair<MDB_dbi, MDB_cursor*>> cursors_;
    std::size_t bytes_ = 0;
    int open_rc_ = MDB_SUCCESS;
};

// A source's claims that are kept, by their old sequence numbers (ascending),
// and the first new number they get: the i-th kept claim gets base + i.
struct SeqMap {
    std::vector<std::uint64_t> kept;
    std::uint64_t base = 0;
    bool contiguous = true;

    std::optional<std::uint64_t> operator()(std::uint64_t old) const {
        if (kept.empty() || old < kept.front() || old > kept.back()) return std::nullopt;
        if (contiguous) return base + (old - kept.front());
        auto it = std::lower_bound(kept.begin(), kept.end(), old);
        if (it == kept.end() || *it != old) return std::nullopt;
        return base + static_cast<std::uint64_t>(it - kept.begin());
    }
};

struct Source {
    const CombineSource* src;
    Txn txn;  // one snapshot for the whole combine
    std::vector<std::uint64_t> dropped;  // old numbers of claims an earlier one shadows
    SeqMap map;
    // Every claim number from 0 on is a kept claim: none left out, purged or
    // unreadable, so the source's own indexes hold exactly what its kept
    // claims made.
    bool exact = true;
};

// One source's cursor over a table, at the key it has reached.
struct Run {
    std::size_t src;
    MDB_cursor* cur = nullptr;
    std::string_view key;
    bool done = false;
};

std::string_view view_of(const MDB_val& v) { return to_sv(v); }

int step(Run& r, MDB_cursor_op op) {
    MDB_val k, v;
    int rc = mdb_cursor_get(r.cur, &k, &v, op);
    if (rc == MDB_SUCCESS) r.key = view_of(k);
    if (rc == MDB_NOTFOUND) r.done = true;
    return rc == MDB_NOTFOUND ? MDB_SUCCESS : rc;
}

// Walks a table of every source in key order. For each key, `on_key(key,
// holders)` is given the runs holding it in source order; `values(run, fn)`
// calls fn for each of a run's values of the current key, in stored order.
class KeyMerge {
public:
    KeyMerge(std::vector<Source>& sources, MDB_dbi Tables::*table, bool dup) : dup_(dup) {
        for (std::size_t i = 0; i < sources.size(); ++i) {
            Run r{i, nullptr, {}, false};
            // A table an older build did not make holds nothing.
            if (sources[i].src->dbs.*table == kAbsentTable) continue;
            rc_ = mdb_cursor_open(sources[i].txn.get(), sources[i].src->dbs.*table, &r.cur);
            if (rc_ != MDB_SUCCESS) return;
            runs_.push_back(r);
        }
    }
    ~KeyMerge() {
        for (Run& r : runs_)
            if (r.cur) mdb_cursor_close(r.cur);
    }
    KeyMerge(const KeyMerge&) = delete;
    KeyMerge& operator=(const KeyMerge&) = delete;

    template <class OnKey>
    Status run(const char* label, OnKey&& on_key) {
        if (rc_ != MDB_SUCCESS) return fail(lmdb_err(label, rc_));
        std::vector<std::size_t> heap;
        for (std::size_t i = 0; i < runs_.size(); ++i) {
            if (int rc = step(runs_[i], MDB_FIRST); rc != MDB_SUCCESS) return fail(lmdb_err(label, rc));
            if (!runs_[i].done) heap.push_back(i);
        }
        // A min-heap on (key, source).
        auto after = [&](std::size_t a, std::size_t b) {
            const int c = runs_[a].key.compare(runs_[b].key);
            return c != 0 ? c > 0 : a > b;
        };
        std::make_heap(heap.begin(), heap.end(), after);
        std::vector<Run*> holders;
        while (!heap.empty()) {
            holders.clear();
            std::pop_heap(heap.begin(), heap.end(), after);
            holders.push_back(&runs_[heap.back()]);
            heap.pop_back();
            const std::string_view key = holders.front()->key;
            while (!heap.empty() && runs_[heap.front()].key == key) {
                std::pop_heap(heap.begin(), heap.end(), after);
                holders.push_back(&runs_[heap.back()]);
                heap.pop_back();
            }
            if (auto s = on_key(key, std::span<Run* const>(holders)); !s) return s;
            for (Run* r : holders) {
                if (int rc = step(*r, dup_ ? MDB_NEXT_NODUP : MDB_NEXT); rc != MDB_SUCCESS)
                    return fail(lmdb_err(label, rc));
                if (!r->done) {
                    heap.push_back(static_cast<std::size_t>(r - runs_.data()));
                    std::push_heap(heap.begin(), heap.end(), after);
                }
            }
        }
        return {};
    }

    // The run's values of its current key; leaves the cursor on the key.
    template <class Fn>
    Status values(Run& r, const char* label, Fn&& fn) {
        MDB_val k, v;
        int rc = mdb_cursor_get(r.cur, &k, &v, dup_ ? MDB_FIRST_DUP : MDB_GET_CURRENT);
        while (rc == MDB_SUCCESS) {
            if (auto s = fn(view_of(v)); !s) return s;
            if (!dup_) return {};
            rc = mdb_cursor_get(r.cur, &k, &v, MDB_NEXT_DUP);
        }
        if (rc != MDB_NOTFOUND) return fail(lmdb_err(label, rc));
        return {};
    }

private:
    bool dup_;
    int rc_ = MDB_SUCCESS;
    std::vector<Run> runs_;
};

// (key, value) pairs gathered in memory, written in order, each once.
class Pairs {
public:
    void add(std::string_view key, std::string_view value) {
        items_.push_back({bytes_.size(), static_cast<std::uint32_t>(key.size()), static_cast<std::uint32_t>(value.size())});
        bytes_.append(key).append(value);
    }

    Status write(Writer& w, MDB_dbi dbi, const char* label) {
        auto key = [&](const Item& i) { return std::string_view(bytes_.data() + i.at, i.key_len); };
        auto value = [&](const Item& i) { return std::string_view(bytes_.data() + i.at + i.key_len, i.value_len); };
        std::sort(items_.begin(), items_.end(), [&](const Item& a, const Item& b) {
            const int c = key(a).compare(key(b));
            return c != 0 ? c < 0 : value(a) < value(b);
        });
        const Item* prev = nullptr;
        for (const Item& i : items_) {
            const bool same_key = prev && key(*prev) == key(i);
            if (same_key && value(*prev) == value(i)) continue;
            if (!same_key)
                if (auto s = w.maybe_commit(); !s) return s;
            if (auto s = w.append(dbi, key(i), value(i), same_key, label); !s) return s;
            prev = &i;
        }
        return {};
    }

private:
    struct Item {
        std::size_t at;
        std::uint32_t key_len, value_len;
    };
    std::string bytes_;
    std::vector<Item> items_;
};

// What a claim write puts into adjacency_idx and causal_adj (ClaimPlan).
void graph_entries(const ClaimFields& f, Pairs& adjacency, Pairs& causal, std::string& scratch) {
    if (f.object_id.size() > kIndexedIdMax) return;
    if (f.object_id != f.subject_id) {
        adjacency.add(f.subject_id, f.object_id);
        adjacency.add(f.object_id, f.subject_id);
    }
    if (is_causal_adj_predicate(f.predicate_id)) {
        scratch.assign(f.subject_id).push_back(kSep);
        scratch.append(f.predicate_id);
        if (scratch.size() <= kIndexedIdMax && storable_key(scratch) && storable_key(f.object_id))
            causal.add(scratch, f.object_id);
    }
}

bool read_fields(std::string_view value, std::string& plain, Claim& claim, ClaimFields& out) {
    if (scan_stored_claim(value, plain, out)) return true;
    if (!decompress_claim_into(value, claim)) return false;
    out = fields_of(claim);
    return true;
}

// Which claims of each source an earlier claim shadows: the later holders
// of every claim id.
Status find_shadowed(std::vector<Source>& sources) {
    if (sources.size() < 2) return {};
    KeyMerge ids(sources, &Tables::claim_id_idx, false);
    Status s = ids.run("read claim_id_idx", [&](std::string_view, std::span<Run* const> holders) -> Status {
        for (std::size_t i = 1; i < holders.size(); ++i) {
            Run& r = *holders[i];
            auto got = ids.values(r, "read claim_id_idx", [&](std::string_view v) -> Status {
                if (v.size() == 8) sources[r.src].dropped.push_back(get_be64(v.data()));
                return {};
            });
            if (!got) return got;
        }
        return {};
    });
    for (Source& src : sources) std::sort(src.dropped.begin(), src.dropped.end());
    return s;
}

struct ClaimsPass {
    Tallies tallies;
    // The graph entries of the kept claims, gathered only when some source's
    // own graph tables cannot be taken as they stand.
    bool gather = false;
    Pairs adjacency, causal;
    std::uint64_t written = 0;
};

// Whether, as far as can be told before reading its claims, a source's
// indexes hold exactly what its claims made: nothing shadowed, and its
// claims numbered 0, 1, 2, ... up to the last number it ever gave out.
bool looks_exact(const Source& src) {
    if (!src.dropped.empty() || src.src->dbs.claims == kAbsentTable || src.src->dbs.meta_blobs == kAbsentTable)
        return false;
    MDB_stat st;
    if (src.txn.stat(src.src->dbs.claims, st) != MDB_SUCCESS) return false;
    return st.ms_entries == claims_end(src.txn, src.src->dbs);
}

// The graph entries of the kept claims, read again: for when a source
// turned out inexact only while its claims were copied (an unreadable one).
Status gather_graph(std::vector<Source>& sources, ClaimsPass& pass) {
    std::string plain, scratch;
    Claim claim;
    ClaimFields fields;
    for (Source& src : sources) {
        if (src.src->dbs.claims == kAbsentTable) continue;
        auto cur = Cursor::open(src.txn, src.src->dbs.claims, "range source claims");
        if (!cur) return fail(cur.error());
        std::string_view k, v;
        int rc = cur->get(MDB_FIRST, k, v);
        for (; rc == MDB_SUCCESS; rc = cur->get(MDB_NEXT, k, v))
            if (k.size() == 8 && src.map(get_be64(k.data())) && read_fields(v, plain, claim, fields))
                if (pass.gather) graph_entries(fields, pass.adjacency, pass.causal, scratch);
        if (rc != MDB_NOTFOUND) return fail(lmdb_err("read source claim", rc));
    }
    pass.gather = true;
    return {};
}

// Copies the kept claims in their new order, with their summaries, and
// tallies what the counters and graph indexes need.
Status copy_claims(Writer& w, const Tables& out, std::vector<Source>& sources, std::uint64_t first_seq,
                   ClaimsPass& pass) {
    std::string plain, summary, scratch;
    Claim claim;
    ClaimFields fields;
    std::uint64_t next = first_seq;
    for (Source& src : sources) {
        src.map.base = next;
        if (src.src->dbs.claims == kAbsentTable) continue;
        auto cur = Cursor::open(src.txn, src.src->dbs.claims, "range source claims");
        if (!cur) return fail(cur.error());
        std::size_t skip = 0;  // into src.dropped
        std::uint64_t expect = 0;
        std::string_view k, v;
        int rc = cur->get(MDB_FIRST, k, v);
        for (; rc == MDB_SUCCESS; rc = cur->get(MDB_NEXT, k, v)) {
            if (k.size() != 8) {
                src.exact = false;
                continue;
            }
            const std::uint64_t old = get_be64(k.data());
            while (skip < src.dropped.size() && src.dropped[skip] < old) ++skip;
            if (skip < src.dropped.size() && src.dropped[skip] == old) {
                src.exact = false;
                continue;
            }
            if (!read_fields(v, plain, claim, fields)) {
                src.exact = false;
                continue;
            }
            if (old != expect++) src.exact = false;
            if (next >= kSeqLimit) return fail(VeltorError::labelled("combine", "sequence numbers exhausted"));
            const std::string key = be64(next++);
            if (auto s = w.maybe_commit(); !s) return s;
            if (auto s = w.append(out.claims, key, v, false, "put claims"); !s) return s;
            summary.clear();
            append_summary_fields(fields, summary);
            if (auto s = w.append(out.claim_summaries, key, summary, false, "put claim_summaries"); !s) return s;
            pass.tallies.add(fields);
            if (pass.gather) graph_entries(fields, pass.adjacency, pass.causal, scratch);
            if (!src.map.kept.empty() && old != src.map.kept.back() + 1) src.map.contiguous = false;
            src.map.kept.push_back(old);
        }
        if (rc != MDB_NOTFOUND) return fail(lmdb_err("read source claim", rc));
        // Numbers given out past the last claim belonged to purged claims,
        // whose index entries stay behind.
        std::string_view stored;
        if (src.src->dbs.meta_blobs != kAbsentTable &&
            src.txn.get(src.src->dbs.meta_blobs, kNextSeqKey, stored) == MDB_SUCCESS && stored.size() >= 8 &&
            get_le64(stored.data()) > expect)
            src.exact = false;
    }
    pass.written = next - first_seq;
    return {};
}

// Tables whose values are claim numbers: each source's values renumbered,
// one source after another (their new numbers ascend in that order).
Status merge_seq_table(Writer& w, const Tables& out, std::vector<Source>& sources, MDB_dbi Tables::*table,
                       const char* label) {
    KeyMerge m(sources, table, true);
    return m.run(label, [&](std::string_view key, std::span<Run* const> holders) -> Status {
        bool more = false;
        if (auto s = w.maybe_commit(); !s) return s;
        for (Run* r : holders) {
            const SeqMap& map = sources[r->src].map;
            auto s = m.values(*r, label, [&](std::string_view v) -> Status {
                if (v.size() != 8) return {};
                auto now = map(get_be64(v.data()));
                if (!now) return {};
                if (auto put = w.append(out.*table, key, be64(*now), more, label); !put) return put;
                more = true;
                return {};
            });
            if (!s) return s;
        }
        return {};
    });
}

// A claim id goes to its first holder, when that claim was kept.
Status merge_claim_ids(Writer& w, const Tables& out, std::vector<Source>& sources) {
    const char* label = "put claim_id_idx";
    KeyMerge m(sources, &Tables::claim_id_idx, false);
    return m.run(label, [&](std::string_view key, std::span<Run* const> holders) -> Status {
        Run& first = *holders.front();
        return m.values(first, label, [&](std::string_view v) -> Status {
            if (v.size() != 8) return {};
            auto now = sources[first.src].map(get_be64(v.data()));
            if (!now) return {};
            if (auto s = w.maybe_commit(); !s) return s;
            return w.append(out.claim_id_idx, key, be64(*now), false, label);
        });
    });
}

// A status change goes with the claim it belongs to: kept only from the
// source whose claim was kept.
Status merge_overrides(Writer& w, const Tables& out, std::vector<Source>& sources,
                       std::unordered_set<std::string>& tombstoned, std::uint64_t& moved) {
    const char* label = "read source override";
    KeyMerge m(sources, &Tables::status_overrides, false);
    return m.run(label, [&](std::string_view key, std::span<Run* const> holders) -> Status {
        for (Run* r : holders) {
            const Source& src = sources[r->src];
            std::string_view seq;
            if (src.src->dbs.claim_id_idx == kAbsentTable ||
                src.txn.get(src.src->dbs.claim_id_idx, key, seq) != MDB_SUCCESS || seq.size() != 8 ||
                !src.map(get_be64(seq.data())))
                continue;
            return m.values(*r, label, [&](std::string_view v) -> Status {
                if (v.empty()) return {};
                const auto code = static_cast<unsigned char>(v[0]);
                const char byte = static_cast<char>(code < kClaimStatusCount ? code : 0);
                if (static_cast<unsigned char>(byte) == static_cast<unsigned char>(ClaimStatus::Tombstoned))
                    tombstoned.emplace(key);
                ++moved;
                if (auto s = w.maybe_commit(); !s) return s;
                return w.append(out.status_overrides, key, std::string_view(&byte, 1), false, "put status");
            });
        }
        return {};
    });
}

// A duplicate-sorted table whose values are strings: the union of the
// sources' values under each key, less those `keep(source, value)` refuses.
// `written(key, n)` learns how many values each key got.
template <class Keep, class Written>
Status merge_string_table(Writer& w, const Tables& out, std::vector<Source>& sources, MDB_dbi Tables::*table,
                          const char* label, Keep&& keep, Written&& written) {
    KeyMerge m(sources, table, true);
    std::vector<std::string_view> values;
    return m.run(label, [&](std::string_view key, std::span<Run* const> holders) -> Status {
        values.clear();
        for (Run* r : holders) {
            auto s = m.values(*r, label, [&](std::string_view v) -> Status {
                if (keep(r->src, v)) values.push_back(v);
                return {};
            });
            if (!s) return s;
        }
        if (holders.size() > 1) {
            std::sort(values.begin(), values.end());
            values.erase(std::unique(values.begin(), values.end()), values.end());
        }
        if (auto s = w.maybe_commit(); !s) return s;
        for (std::size_t i = 0; i < values.size(); ++i)
            if (auto s = w.append(out.*table, key, values[i], i > 0, label); !s) return s;
        if (!values.empty()) written(key, values.size());
        return {};
    });
}

// Tables whose values are entity ids made by claims: taken from the sources
// as they stand when each holds exactly what its kept claims made, else
// made again from the kept claims.
Status merge_graph_table(Writer& w, const Tables& out, std::vector<Source>& sources, MDB_dbi Tables::*table,
                         Pairs& derived, const char* label) {
    if (std::any_of(sources.begin(), sources.end(), [](const Source& s) { return !s.exact; }))
        return derived.write(w, out.*table, label);
    return merge_string_table(
        w, out, sources, table, label, [](std::size_t, std::string_view) { return true; },
        [](std::string_view, std::size_t) {});
}

// Entity records merged as the batch upsert merges them: the first
// readable record of an id, with the external ids of the later ones joined
// in. The type and token index entries are those of the record that won
// (its source's own), the entries of the others left out; the type counter
// counts the type index.
Status merge_entities(Writer& w, const Tables& out, std::vector<Source>& sources, const CombineOptions& options,
                      Tally& type_counts) {
    const char* label = "read source entity";
    // Per source, the ids whose record another source's won (ascending).
    std::vector<std::vector<std::string_view>> shadowed(sources.size());
    KeyMerge m(sources, &Tables::entities, false);
    Status s = m.run(label, [&](std::string_view key, std::span<Run* const> holders) -> Status {
        if (!codec::valid_utf8(key)) return fail(VeltorError::labelled(label, "entity id is not valid UTF-8"));
        if (key.size() > kIndexedIdMax) {
            for (Run* r : holders) shadowed[r->src].push_back(key);
            return {};
        }
        if (auto c = w.maybe_commit(); !c) return c;
        if (holders.size() == 1 && !options.entity_created_at) {
            return m.values(*holders.front(), label, [&](std::string_view v) {
                return w.append(out.entities, key, v, false, "put entity");
            });
        }
        std::optional<EntityData> merged;
        for (Run* r : holders) {
            bool won = false;
            auto got = m.values(*r, label, [&](std::string_view v) -> Status {
                auto rec = decode_entity(v);
                if (!rec) return {};
                if (!merged) {
                    merged = std::move(*rec);
                    won = true;
                } else {
                    for (auto& [k, x] : rec->external_ids) merged->external_ids.insert_or_assign(k, std::move(x));
                }
                return {};
            });
            if (!got) return got;
            if (!won) shadowed[r->src].push_back(key);
        }
        if (!merged) return {};
        if (options.entity_created_at) merged->created_at = *options.entity_created_at;
        return w.append(out.entities, key, encode_entity(*merged), false, "put entity");
    });
    if (!s) return s;
    auto kept = [&](std::size_t src, std::string_view id) {
        return !std::binary_search(shadowed[src].begin(), shadowed[src].end(), id);
    };
    if (auto t = merge_string_table(w, out, sources, &Tables::entity_type_idx, "put entity_type_idx", kept,
                                    [&](std::string_view type, std::size_t n) {
                                        for (std::size_t i = 0; i < n; ++i) type_counts.add(type);
                                    });
        !t)
        return t;
    return merge_string_table(w, out, sources, &Tables::text_idx, "put text_idx", kept,
                              [](std::string_view, std::size_t) {});
}

Status write_tallies(Writer& w, const Tables& out, Tallies& t) {
    char value[16];
    for (std::size_t i = 0; i < std::size(kCounterTables); ++i) {
        const CounterTableDef& table = kCounterTables[i];
        Status s;
        (t.*kTallyOf[i]).for_each_sorted([&](std::string_view k, std::uint64_t count, double sum) {
            // Keys LMDB cannot hold are left out, as the counter rebuild leaves them.
            if (!s || !storable_key(k)) return;
            if (s = w.maybe_commit(); !s) return;
            const std::size_t width = put_counter(value, table.kind, {count, sum});
            s = w.append(out.*table.handle, k, std::string_view(value, width), false, "put counter");
        });
        if (!s) return s;
    }
    return {};
}

constexpr MDB_dbi Tables::*kSeqTables[] = {
    &Tables::content_id_idx, &Tables::entity_claims_idx, &Tables::timestamp_idx, &Tables::source_idx,
    &Tables::predicate_idx,  &Tables::namespace_idx,     &Tables::project_idx,
};

std::string hidden_sibling(const fs::path& target) {
    std::random_device rd;
    std::uniform_int_distribution<unsigned long long> pick;
    char tail[17];
    std::snprintf(tail, sizeof tail, "%016llx", pick(rd));
    return (target.parent_path() / ("." + target.filename().string() + ".combining-" + tail)).string();
}

}  // namespace

Result<bool> holds_nothing(const LmdbBackend& b) {
    auto txn = Txn::begin(b.guard(), false, "begin_read");
    if (!txn) return fail(txn.error());
    for (const TableDef& def : kTables) {
        if (def.handle == &Tables::meta_blobs) continue;
        MDB_stat st;
        if (int rc = txn->stat(b.dbs.*def.handle, st); rc != MDB_SUCCESS) return fail(lmdb_err("stat", rc));
        if (st.ms_entries != 0) return false;
    }
    return true;
}

Result<std::uint64_t> combine_into_empty(LmdbBackend& b, std::span<const CombineSource> inputs,
                                         const CombineOptions& options) {
    BackendState& state = state_of(b);
    const Tables& out = b.dbs;
    std::vector<Source> sources;
    sources.reserve(inputs.size());
    for (const CombineSource& in : inputs) {
        auto txn = Txn::begin(in.env, false, "begin_read source");
        if (!txn) return fail(txn.error());
        sources.push_back(Source{&in, std::move(*txn), {}, {}, true});
    }
    std::uint64_t first_seq = state.next_seq;
    {
        auto txn = Txn::begin(b.guard(), false, "begin_read");
        if (!txn) return fail(txn.error());
        first_seq = std::max(first_seq, claims_end(*txn, out));
    }

    if (auto s = find_shadowed(sources); !s) return fail(s.error());
    Writer w(b.guard());
    if (auto s = w.begin(); !s) return fail(s.error());
    ClaimsPass pass;
    pass.gather = !std::all_of(sources.begin(), sources.end(), looks_exact);
    if (auto s = copy_claims(w, out, sources, first_seq, pass); !s) return fail(s.error());
    const bool exact = std::all_of(sources.begin(), sources.end(), [](const Source& s) { return s.exact; });
    if (!exact && !pass.gather)
        if (auto s = gather_graph(sources, pass); !s) return fail(s.error());
    if (auto s = merge_claim_ids(w, out, sources); !s) return fail(s.error());
    for (auto table : kSeqTables)
        if (auto s = merge_seq_table(w, out, sources, table, "put index"); !s) return fail(s.error());
    if (auto s = merge_graph_table(w, out, sources, &Tables::adjacency_idx, pass.adjacency, "put adjacency_idx"); !s)
        return fail(s.error());
    if (auto s = merge_graph_table(w, out, sources, &Tables::causal_adj, pass.causal, "put causal_adj"); !s)
        return fail(s.error());
    std::unordered_set<std::string> tombstoned;
    std::uint64_t moved = 0;
    if (auto s = merge_overrides(w, out, sources, tombstoned, moved); !s) return fail(s.error());
    if (auto s = merge_entities(w, out, sources, options, pass.tallies.entity_type); !s) return fail(s.error());
    if (auto s = write_tallies(w, out, pass.tallies); !s) return fail(s.error());
    const std::uint64_t end = first_seq + pass.written;
    if (auto s = w.put(out.meta_blobs, kNextSeqKey, le64(end), "put next_seq"); !s) return fail(s.error());
    if (auto s = w.commit(); !s) return fail(s.error());
    sources.clear();  // the source snapshots end here

    state.next_seq = std::max(state.next_seq, end);
    for (const std::string& id : tombstoned) state.tombstoned.insert(id);
    // The alias groups are replayed from the stored alias claims, in their
    // new order, as every open does.
    state.aliases_dirty = true;
    state.alias_seqs_applied.clear();
    if (auto s = flush_meta_state(b); !s) return fail(s.error());
    if (moved != 0) log::info("combine: transferred " + std::to_string(moved) + " status overrides");
    return pass.written;
}

Result<std::uint64_t> combine_databases(const std::vector<std::string>& paths, const std::string& target) {
    if (target.find('\0') != std::string::npos)
        return fail(VeltorError::labelled("combine", "path contains a NUL byte"));
    std::error_code ec;
    const fs::path final_path = fs::absolute(fs::path(target), ec).lexically_normal();
    if (ec || !final_path.has_filename())
        return fail(VeltorError::provenance("combine: not a database path: " + target));
    if (fs::exists(fs::symlink_status(final_path, ec)))
        return fail(VeltorError::provenance("combine: target exists: " + target));

    std::vector<std::shared_ptr<Environment>> envs;
    std::vector<CombineSource> sources;
    for (const std::string& path : paths) {
        const fs::path dir(path);
        if (path.find('\0') != std::string::npos || !fs::exists(dir / "data.mdb", ec))
            return fail(VeltorError::provenance("combine: source database not found: " + path));
        // Read in place, never written: a source may be a published dataset.
        // One this process has open is joined: a second environment on the
        // file would drop the first one's locks when it closes.
        std::shared_ptr<Environment> env = Environment::find_open(path);
        if (!env) {
            auto opened = Environment::open_for_reading(path, 0, Environment::LockFile::existing_only);
            if (!opened) return fail(located_error("open source LMDB", path, opened.error().cause()));
            env = std::move(*opened);
        }
        // One thread holds one snapshot of an environment at a time.
        if (std::find(envs.begin(), envs.end(), env) != envs.end())
            return fail(VeltorError::provenance("combine: source listed twice: " + path));
        auto tables = open_existing_tables(env->raw());
        if (!tables) return fail(tables.error());
        sources.push_back(CombineSource{env->raw(), *tables});
        envs.push_back(std::move(env));
    }

    fs::create_directories(final_path.parent_path(), ec);
    const std::string work = hidden_sibling(final_path);
    struct Cleanup {
        std::string dir;
        ~Cleanup() {
            std::error_code ignored;
            if (!dir.empty()) fs::remove_all(dir, ignored);
        }
    } cleanup{work};

    auto opened = LmdbBackend::open(work);
    if (!opened) return fail(opened.error());
    auto written = combine_into_empty(**opened, sources, {});
    if (!written) return fail(written.error());
    if (auto s = (*opened)->close(); !s) return fail(s.error());
    opened->reset();
    sources.clear();
    envs.clear();
    if (fs::exists(fs::symlink_status(final_path, ec)))
        return fail(VeltorError::provenance("combine: target appeared while combining: " + target));
    fs::rename(work, final_path, ec);
    if (ec) return fail(located_error("rename combined database", target, ec.message()));
    cleanup.dir.clear();
    log::info("combine: wrote " + std::to_string(*written) + " claims from " + std::to_string(paths.size()) +
              " databases into " + target);
    return *written;
}

}  // namespace veltor::lmdb
