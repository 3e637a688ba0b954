// Maintenance that changes stored data outside the append-only claim path:
// physically purging a source, rebuilding the alias groups from the stored
// same_as claims, and merging another database directory into this one.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "core/log.h"
#include "store/lmdb/combine.h"
#include "store/lmdb/env_registry.h"
#include "store/lmdb/format.h"
#include "store/lmdb/keys.h"
#include "store/lmdb/lmdb_backend.h"
#include "store/lmdb/meta_state.h"
#include "store/lmdb/read_path.h"
#include "store/lmdb/txn.h"
#include "store/lmdb/write_path.h"

namespace veltor::lmdb {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kPurgeSlice = 10'000;
constexpr std::size_t kMergeClaimBatch = 100'000;
constexpr std::size_t kMergeEntityBatch = 10'000;
constexpr std::uint64_t kGiB = 1ull << 30;
constexpr unsigned kLmdbDefaultReaders = 126;

// Records the highest sequence number ever given out. A purge can delete the
// newest claims; without this, a reopen would derive next_seq from the
// remaining claims and hand out numbers that the purged claims' index
// entries (left in place) still point to, so unrelated claims would surface
// under the purged source, its entities and its predicates.
Status persist_next_seq(Txn& txn, const Tables& dbs, std::uint64_t floor) {
    std::string_view stored;
    if (txn.get(dbs.meta_blobs, kNextSeqKey, stored) == MDB_SUCCESS && stored.size() >= 8)
        floor = std::max(floor, get_le64(stored.data()));
    if (int rc = txn.put(dbs.meta_blobs, kNextSeqKey, le64(floor)); rc != MDB_SUCCESS)
        return fail(lmdb_err("put next_seq", rc));
    return {};
}

// Source map size: half again the data file once that passes about 1 GiB.
std::size_t source_map_size(const fs::path& dir) {
    std::error_code ec;
    std::uint64_t size = fs::file_size(dir / "data.mdb", ec);
    std::uint64_t want = kGiB;
    if (!ec && size <= UINT64_MAX / 3 && size * 3 > 2147483649ull) want = size + size / 2;
    return static_cast<std::size_t>((want + kGiB - 1) / kGiB * kGiB);
}

std::int64_t now_seconds() {
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    return std::max<std::int64_t>(0, secs.count());
}

std::string key_after(std::string_view k) {
    std::string next(k);
    next.push_back('\0');
    return next;
}

// Copies the source's entity records into `target` through the batch upsert.
Status merge_entities(LmdbBackend& target, MDB_env* src, const Tables& st) {
    auto txn = Txn::begin(src, false, "begin_read source");
    if (!txn) return fail(txn.error());
    auto cur = Cursor::open(*txn, st.entities, "iter source entities");
    if (!cur) return fail(cur.error());
    std::vector<EntityInput> batch;
    const std::int64_t ts = now_seconds();
    std::string_view k, v;
    int rc = cur->get(MDB_FIRST, k, v);
    for (; rc == MDB_SUCCESS; rc = cur->get(MDB_NEXT, k, v)) {
        if (!valid_utf8(k))
            return fail(VeltorError::labelled("read source entity", "entity id is not valid UTF-8")
                            .with_failure(FailureKind::Corruption));
        auto e = decode_entity(v);
        if (!e) continue;
        batch.push_back({std::string(k), std::move(e->entity_type), std::move(e->display_name),
                         std::move(e->external_ids)});
        if (batch.size() == kMergeEntityBatch) {
            if (auto s = target.upsert_entities_batch(batch, ts); !s) return s;
            batch.clear();
        }
    }
    if (rc != MDB_NOTFOUND) return fail(lmdb_err("read source entity", rc));
    if (!batch.empty())
        if (auto s = target.upsert_entities_batch(batch, ts); !s) return s;
    return {};
}

// Copies the source's claims into `target`; returns the number written.
Result<std::uint64_t> merge_claims(LmdbBackend& target, MDB_env* src, const Tables& st) {
    std::uint64_t total = 0;
    std::string resume;
    for (;;) {
        std::vector<Claim> batch;
        {
            auto txn = Txn::begin(src, false, "begin_read source");
            if (!txn) return fail(txn.error());
            auto cur = Cursor::open(*txn, st.claims, "range source claims");
            if (!cur) return fail(cur.error());
            std::string_view k = resume, v;
            int rc = resume.empty() ? cur->get(MDB_FIRST, k, v) : cur->get(MDB_SET_RANGE, k, v);
            while (batch.size() < kMergeClaimBatch) {
                if (rc == MDB_NOTFOUND) break;
                if (rc != MDB_SUCCESS) return fail(lmdb_err("read source claim", rc));
                resume = key_after(k);
                if (auto c = decompress_claim(v)) batch.push_back(std::move(*c));
                if (batch.size() < kMergeClaimBatch) rc = cur->get(MDB_NEXT, k, v);
            }
        }
        if (batch.empty()) break;

        auto report = [](const VeltorError& e) { std::cerr << "[merge_from] write_claim failed: " << e.display() << '\n'; };
        auto written = write_claim_chunk(target, batch, report);
        if (!written) {
            bool begin = written.error().stage == ChunkFailure::Stage::Begin;
            const VeltorError& cause = written.error().error;
            return fail(VeltorError::labelled(begin ? "begin_write target" : "commit merge", cause.message())
                            .with_failure(cause.failure(), cause.sys_errno())
                            .with_path(cause.path()));
        }
        // Alias predicates apply even to claims this store already held, in
        // the order of the batch.
        std::size_t next_written = 0;
        for (std::size_t i = 0; i < batch.size(); ++i) {
            if (next_written < written->written.size() && written->written[next_written] == i) {
                note_alias_claim(target, batch[i], written->first_seq + next_written);
                ++next_written;
            } else {
                note_alias_extra(target, batch[i]);
            }
        }
        total += written->written.size();
        if (batch.size() < kMergeClaimBatch) break;
    }
    return total;
}

// The source's status overrides for claims this store holds.
Result<std::vector<StatusUpdate>> source_overrides(const LmdbBackend& target, MDB_env* src, const Tables& st) {
    std::vector<StatusUpdate> found;
    auto txn = Txn::begin(src, false, "begin_read source overrides");
    if (!txn) return fail(txn.error());
    auto cur = Cursor::open(*txn, st.status_overrides, "iter source status_overrides");
    if (!cur) return fail(cur.error());
    std::string_view k, v;
    int rc = cur->get(MDB_FIRST, k, v);
    for (; rc == MDB_SUCCESS; rc = cur->get(MDB_NEXT, k, v)) {
        if (v.empty()) continue;
        auto code = static_cast<unsigned char>(v[0]);
        std::string claim_id(k);
        auto exists = target.claim_exists(claim_id);
        if (!exists) return fail(exists.error());
        if (!*exists) continue;
        found.emplace_back(std::move(claim_id), code < kClaimStatusCount ? ClaimStatus(code) : ClaimStatus::Active);
    }
    if (rc != MDB_NOTFOUND) return fail(lmdb_err("read source override", rc));
    return found;
}

}  // namespace

Result<std::uint64_t> LmdbBackend::purge_source(const std::string& source_id) {
    MDB_env* e = guard_short();
    if (read_only) return fail(VeltorError::read_only());

    std::vector<std::uint64_t> seqs;
    {
        auto txn = Txn::begin(e, false, "purge read_txn");
        if (!txn) return fail(txn.error());
        auto cur = Cursor::open(*txn, dbs.source_idx, "purge source_idx iter");
        if (!cur) return fail(cur.error());
        std::string_view k = source_id, v;
        int rc = source_id.empty() ? MDB_NOTFOUND : cur->get(MDB_SET_KEY, k, v);
        if (rc != MDB_SUCCESS && rc != MDB_NOTFOUND) return fail(lmdb_err("purge source_idx iter", rc));
        for (; rc == MDB_SUCCESS; rc = cur->get(MDB_NEXT_DUP, k, v))
            if (v.size() == 8) seqs.push_back(get_be64(v.data()));
        if (rc != MDB_NOTFOUND) return fail(lmdb_err("purge source_idx item", rc));
    }
    if (seqs.empty()) return 0;

    std::uint64_t deleted = 0;
    bool same_as_gone = false;
    const std::uint64_t highest = *std::max_element(seqs.begin(), seqs.end());
    const std::uint64_t past_highest = highest == UINT64_MAX ? UINT64_MAX : highest + 1;  // never wraps to 0
    for (std::size_t at = 0; at < seqs.size(); at += kPurgeSlice) {
        auto txn = Txn::begin(e, true, "purge write_txn");
        if (!txn) return fail(txn.error());
        const std::size_t end = std::min(seqs.size(), at + kPurgeSlice);
        for (std::size_t i = at; i < end; ++i) {
            auto claim = load_claim_by_seq(*this, *txn, seqs[i]);
            if (!claim) continue;
            const std::string key = be64(seqs[i]);
            txn->del(dbs.claims, key);
            // Only the id's own entry: never unlink a claim stored under another seq.
            std::string_view mapped;
            if (txn->get(dbs.claim_id_idx, claim->claim_id, mapped) == MDB_SUCCESS && mapped == key)
                txn->del(dbs.claim_id_idx, claim->claim_id);
            txn->del(dbs.claim_summaries, key);
            ++deleted;
            if (claim->predicate.id == kSameAs) same_as_gone = true;
        }
        if (auto s = persist_next_seq(*txn, dbs, std::max(next_seq, past_highest)); !s) return fail(s.error());
        if (auto s = txn->commit("purge commit"); !s) return fail(s.error());
    }

    if (same_as_gone) {
        log::info("purge_source: same_as claims purged, rebuilding aliases");
        if (auto s = clear_aliases(); !s) return fail(s.error());
    }
    return deleted;
}

// The rebuilt groups are stored with the mark at the end of the claims, so
// later replays start after every claim the rebuild has seen: the
// not_same_as claims it leaves out stay left out.
Status LmdbBackend::clear_aliases() {
    guard_short();
    if (read_only) return fail(VeltorError::read_only());
    return flush_meta_state(*this, AliasRebuild::FromSameAs);
}

Result<std::uint64_t> LmdbBackend::merge_from(const std::string& source_path) {
    guard_short();
    if (read_only)
        return fail(VeltorError::provenance("cannot merge into a read-only store").with_failure(FailureKind::ReadOnly));

    const fs::path dir(source_path);
    std::error_code ec;
    // A NUL would cut the path short below this point and name another directory.
    if (source_path.find('\0') != std::string::npos || !fs::exists(dir, ec) || !fs::exists(dir / "data.mdb", ec))
        return fail(VeltorError::provenance("merge_from: source database not found: " + source_path)
                        .with_failure(FailureKind::NotFound, ENOENT)
                        .with_path(source_path));

    EnvOptions options;
    options.map_size = source_map_size(dir);
    options.max_dbs = 32;
    options.max_readers = kLmdbDefaultReaders;
    // Shared through the process-wide registry: merging a directory this
    // process already has open (this very store, say) is refused rather
    // than opening a second environment on the same file.
    auto opened = Environment::open(source_path, options);
    if (!opened) {
        return fail(opened.error().located("open source LMDB", source_path));
    }
    std::shared_ptr<Environment> src = std::move(*opened);

    // Every table is created where missing, as a store opening it would.
    auto tables = create_tables(src->raw());
    if (!tables) return fail(tables.error());
    // Into an empty store the tables are merged as sorted runs instead: the
    // same result, written several times faster.
    auto empty = holds_nothing(*this);
    if (!empty) return fail(empty.error());
    if (*empty) {
        const CombineSource one{src->raw(), *tables};
        auto total = combine_into_empty(*this, std::span(&one, 1), {.entity_created_at = now_seconds()});
        if (!total) return fail(total.error());
        src.reset();
        log::info("merge_from: merged " + std::to_string(*total) + " claims from " + source_path);
        return *total;
    }
    if (auto s = merge_entities(*this, src->raw(), *tables); !s) return fail(s.error());
    auto total = merge_claims(*this, src->raw(), *tables);
    if (!total) return fail(total.error());

    auto overrides = source_overrides(*this, src->raw(), *tables);
    if (!overrides) return fail(overrides.error());
    if (!overrides->empty()) {
        auto applied = update_claim_status_batch(*overrides);
        if (!applied) return fail(applied.error());
        log::info("merge_from: transferred " + std::to_string(*applied) + " status overrides");
    }
    if (auto s = flush_in_memory_state(); !s) return fail(s.error());

    src.reset();  // the last holder: the source environment closes here
    log::info("merge_from: merged " + std::to_string(*total) + " claims from " + source_path);
    return *total;
}

}  // namespace veltor::lmdb
