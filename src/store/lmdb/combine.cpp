#include "store/lmdb/combine.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/codec.h"
#include "core/log.h"
#include "store/lmdb/claim_plan.h"
#include "store/lmdb/combine_runs.h"
#include "store/lmdb/counter_tally.h"
#include "store/lmdb/env_registry.h"
#include "store/lmdb/failure.h"
#include "store/lmdb/format.h"
#include "store/lmdb/keys.h"
#include "store/lmdb/meta_state.h"
#include "store/lmdb/rebuild_scan.h"
#include "store/lmdb/tally.h"
#include "store/lmdb/txn.h"
#include "store/lmdb/work_dir.h"

namespace veltor::lmdb {
namespace {

namespace fs = std::filesystem;
using combining::KeyMerge;
using combining::Pairs;
using combining::Run;
using combining::SeqMap;
using combining::Source;
using combining::Writer;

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
        if (!codec::valid_utf8(key))
            return fail(
                VeltorError::labelled(label, "entity id is not valid UTF-8").with_failure(FailureKind::Corruption));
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
        return fail(VeltorError::labelled("combine", "path contains a NUL byte")
                        .with_failure(FailureKind::InvalidArgument, EINVAL));
    std::error_code ec;
    const fs::path final_path = fs::absolute(fs::path(target), ec).lexically_normal();
    if (ec || !final_path.has_filename())
        return fail(VeltorError::provenance("combine: not a database path: " + target)
                        .with_failure(FailureKind::InvalidArgument)
                        .with_path(target));
    if (fs::exists(fs::symlink_status(final_path, ec)))
        return fail(VeltorError::provenance("combine: target exists: " + target)
                        .with_failure(FailureKind::InvalidArgument, EEXIST)
                        .with_path(target));

    std::vector<std::shared_ptr<Environment>> envs;
    std::vector<CombineSource> sources;
    for (const std::string& path : paths) {
        const fs::path dir(path);
        if (path.find('\0') != std::string::npos || !fs::exists(dir / "data.mdb", ec))
            return fail(VeltorError::provenance("combine: source database not found: " + path)
                            .with_failure(FailureKind::NotFound, ENOENT)
                            .with_path(path));
        // Read in place, never written: a source may be a published dataset.
        // One this process has open is joined: a second environment on the
        // file would drop the first one's locks when it closes.
        std::shared_ptr<Environment> env = Environment::find_open(path);
        if (!env) {
            auto opened = Environment::open_for_reading(path, 0, Environment::LockFile::existing_only);
            if (!opened) return fail(opened.error().located("open source LMDB", path));
            env = std::move(*opened);
        }
        // One thread holds one snapshot of an environment at a time.
        if (std::find(envs.begin(), envs.end(), env) != envs.end())
            return fail(VeltorError::provenance("combine: source listed twice: " + path)
                            .with_failure(FailureKind::InvalidArgument)
                            .with_path(path));
        auto tables = open_existing_tables(env->raw());
        if (!tables) return fail(tables.error());
        sources.push_back(CombineSource{env->raw(), *tables});
        envs.push_back(std::move(env));
    }

    fs::create_directories(final_path.parent_path(), ec);
    // Locked while this combine works in it; the ones of killed combines
    // into the same target are removed here.
    auto work_dir = make_work_dir(final_path, "combining");
    if (!work_dir) return fail(work_dir.error());
    const std::string work = work_dir->path();

    auto opened = LmdbBackend::open(work);
    if (!opened) return fail(opened.error());
    auto written = combine_into_empty(**opened, sources, {});
    if (!written) return fail(written.error());
    if (auto s = (*opened)->close(); !s) return fail(s.error());
    opened->reset();
    sources.clear();
    envs.clear();
    if (fs::exists(fs::symlink_status(final_path, ec)))
        return fail(VeltorError::provenance("combine: target appeared while combining: " + target)
                        .with_failure(FailureKind::Busy, EEXIST)
                        .with_path(target));
    fs::rename(work, final_path, ec);
    if (ec)
        return fail(
            located_error("rename combined database", target, ec.message(), failure_of(ec.value()), ec.value()));
    work_dir->keep();
    log::info("combine: wrote " + std::to_string(*written) + " claims from " + std::to_string(paths.size()) +
              " databases into " + target);
    return *written;
}

}  // namespace veltor::lmdb
