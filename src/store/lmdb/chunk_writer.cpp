// One write transaction over a chunk of claims. A claim that cannot be
// stored must leave nothing behind while the others of its chunk commit.
// LMDB child transactions give that for free but cost a dirty-list merge
// per claim, so the fast path checks everything that depends on the claim's
// data (key and value sizes, counter values) before its first put and
// keeps counters in memory until the end of the chunk. What gets past that
// check is either a failure of the environment itself (map full, I/O),
// which fails the chunk, or a claim the check did not foresee, which sends
// the chunk back to the child-transaction path.
#include <algorithm>
#include <deque>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "store/lmdb/claim_plan.h"
#include "store/lmdb/env_registry.h"
#include "store/lmdb/key_ids.h"
#include "store/lmdb/keys.h"
#include "store/lmdb/record_pipeline.h"
#include "store/lmdb/sorted_puts.h"
#include "store/lmdb/write_path.h"

namespace veltor::lmdb {
namespace {

// Beyond this many cached counters the cache is written out and restarted,
// which bounds memory for chunks with many distinct entities.
constexpr std::size_t kMaxCachedCounters = 200'000;
// Held-back index entries are written out beyond this many bytes.
constexpr std::size_t kMaxHeldIndexBytes = std::size_t{64} << 20;

struct Counter {
    bool present = false;  // a usable stored (or already incremented) value exists
    bool dirty = false;
    std::uint64_t count = 0;
    double sum = 0.0;
};

// Counter values as the chunk has made them so far, per table.
class CounterCache {
public:
    // The counter under `key`, loaded from `txn` on first use. Fails the way
    // the direct get-then-put increment would for this key.
    Result<Counter*> load(const Txn& txn, const ClaimOp& op, std::size_t max_key) {
        const bool conf = op.kind == ClaimOp::Kind::Conf;
        const char* get_label = conf ? "get conf counter" : "get counter";
        if (op.key.empty()) return fail(lmdb_err(get_label, MDB_BAD_VALSIZE));
        // An over-long key reads as absent; it is the put that refuses it.
        if (op.key.size() > max_key) return fail(lmdb_err(conf ? "put conf counter" : "put counter", MDB_BAD_VALSIZE));

        auto table = table_of(txn, op.dbi, conf ? CounterKind::Confidence : CounterKind::Count);
        if (!table) return fail(lmdb_err(get_label, table.error()));
        Table& t = **table;
        const std::size_t h = KeyIds::hash(op.key);
        if (const std::uint32_t id = t.keys.find(op.key, h); id != KeyIds::kNone) return &t.counters[id];

        Counter c;
        std::string_view stored;
        // Every put to the table since it was found empty went through this
        // cache, so a key the cache lacks is not stored either.
        int rc = t.started_empty ? MDB_NOTFOUND : txn.get(op.dbi, op.key, stored);
        if (rc == MDB_SUCCESS) {
            // A short count fails the claim; a short confidence counter starts afresh.
            auto value = read_counter(t.kind, stored);
            if (!value && !conf)
                return fail(VeltorError::labelled("get counter", "counter value shorter than 8 bytes"));
            if (value) {
                c.present = true;
                c.count = value->count;
                c.sum = value->sum;
            }
        } else if (rc != MDB_NOTFOUND) {
            return fail(lmdb_err(get_label, rc));
        }
        ++size_;
        t.keys.add(op.key, h);
        return &t.counters.emplace_back(c);
    }

    // Exactly the arithmetic of one increment, so the stored bits match.
    static void bump(Counter& c, bool conf, double confidence) {
        if (!c.present) {
            c.present = true;
            c.count = 1;
            c.sum = conf ? confidence : 0.0;
        } else {
            c.count += 1;
            if (conf) c.sum += confidence;
        }
        c.dirty = true;
    }

    std::size_t size() const { return size_; }

    // Writes every changed counter and empties the cache. Returns an LMDB code.
    // Keys go out in order so that consecutive puts land on the same pages;
    // into a table that was empty they are appends, which pack the pages.
    int flush(Txn& txn) {
        std::vector<std::uint32_t> order;
        for (Table& t : tables_) {
            order.clear();
            order.reserve(t.counters.size());
            for (std::uint32_t id = 0; id < t.counters.size(); ++id)
                if (t.counters[id].dirty) order.push_back(id);
            std::sort(order.begin(), order.end(),
                      [&](std::uint32_t a, std::uint32_t b) { return t.keys.key_of(a) < t.keys.key_of(b); });
            for (std::uint32_t id : order) {
                const Counter& c = t.counters[id];
                char buf[16];
                const std::size_t width = put_counter(buf, t.kind, {c.count, c.sum});
                const unsigned flags = t.started_empty ? MDB_APPEND : 0;
                if (int rc = txn.put(t.dbi, t.keys.key_of(id), {buf, width}, flags); rc != MDB_SUCCESS) return rc;
            }
        }
        tables_.clear();
        size_ = 0;
        return MDB_SUCCESS;
    }

private:
    // Keys numbered in arrival order; a counter's id indexes `counters`,
    // whose elements stay put as it grows (the chunk holds pointers to them).
    struct Table {
        MDB_dbi dbi;
        CounterKind kind;
        bool started_empty;  // no entry when the cache took the table on
        KeyIds keys;
        std::deque<Counter> counters;
    };

    // Six counter tables: a scan beats hashing the table handle for every op.
    // A fresh load finds them empty and then reads none of its counters back.
    std::expected<Table*, int> table_of(const Txn& txn, MDB_dbi dbi, CounterKind kind) {
        for (Table& t : tables_)
            if (t.dbi == dbi) return &t;
        MDB_stat st;
        if (int rc = mdb_stat(txn.get(), dbi, &st); rc != MDB_SUCCESS) return std::unexpected(rc);
        return &tables_.emplace_back(Table{dbi, kind, st.ms_entries == 0, {}, {}});
    }

    std::deque<Table> tables_;  // stays put too: see `counters`
    std::size_t size_ = 0;
};

Status check_put(const ClaimOp& op, std::size_t max_key) {
    if (op.key.empty() || op.key.size() > max_key || (op.dup && op.value.size() > max_key))
        return fail(lmdb_err(op.label, MDB_BAD_VALSIZE));
    return {};
}

bool id_stored(const Txn& txn, const LmdbBackend& b, const std::string& claim_id) {
    std::string_view seq;
    return txn.get(b.dbs.claim_id_idx, claim_id, seq) == MDB_SUCCESS;
}

enum class FastOutcome { Committable, Redo, Failed };

// A put that failed: the chunk fails when the storage did, else it is redone
// claim by claim.
FastOutcome after_failed_put(const Txn& txn, int rc) {
    return is_env_failure(rc) || txn.failure() != 0 ? FastOutcome::Failed : FastOutcome::Redo;
}

FastOutcome write_fast(const LmdbBackend& b, Txn& txn, std::span<const Claim> chunk, std::uint64_t& seq,
                       std::vector<std::size_t>& written, std::vector<VeltorError>& failures,
                       std::optional<VeltorError>& failed) {
    const std::size_t max_key = static_cast<std::size_t>(mdb_env_get_maxkeysize(b.guard()));
    const bool with_counters = !state_of(b).bulk_load_mode;
    CounterCache cache;
    SortedPuts held;
    ClaimPlan plan;
    std::vector<std::pair<Counter*, bool>> staged;
    RecordPipeline records(chunk);

    for (std::size_t i = 0; i < chunk.size(); ++i) {
        const Claim& c = chunk[i];
        // A claim already stored is skipped without a word, whatever else is
        // wrong with it; the id put below doubles as that check, so the
        // stored-id lookup is only needed on the failure paths.
        if (auto s = plan.build(b.dbs, seq, c, with_counters, records.take(i)); !s) {
            if (!id_stored(txn, b, c.claim_id)) failures.push_back(s.error());
            continue;
        }
        staged.clear();
        std::optional<VeltorError> invalid;
        for (const ClaimOp& op : plan.ops()) {
            if (op.kind == ClaimOp::Kind::Put) {
                if (auto s = check_put(op, max_key); !s) invalid = s.error();
            } else if (op.kind != ClaimOp::Kind::PutOptional) {
                auto counter = cache.load(txn, op, max_key);
                if (counter)
                    staged.emplace_back(*counter, op.kind == ClaimOp::Kind::Conf);
                else
                    invalid = counter.error();
            }
            if (invalid) break;
        }
        // A lookup that failed for the storage itself is no verdict on the claim.
        if (txn.failure() != 0) return FastOutcome::Failed;
        if (invalid) {
            if (!id_stored(txn, b, c.claim_id)) failures.push_back(std::move(*invalid));
            continue;
        }
        const ClaimOp* id_op = nullptr;
        for (const ClaimOp& op : plan.ops())
            if (op.dbi == b.dbs.claim_id_idx) id_op = &op;
        if (id_op) {
            int rc = txn.put(id_op->dbi, id_op->key, id_op->value, MDB_NOOVERWRITE);
            if (rc == MDB_KEYEXIST) continue;
            if (rc != MDB_SUCCESS) return after_failed_put(txn, rc);
        } else if (id_stored(txn, b, c.claim_id)) {
            continue;
        }
        // Checked once the claim is known to need a number: a chunk of
        // duplicates alone stores nothing and needs none.
        if (seq >= kSeqLimit) {
            failed = seqs_exhausted(b);
            return FastOutcome::Failed;
        }
        for (const ClaimOp& op : plan.ops()) {
            const bool optional = op.kind == ClaimOp::Kind::PutOptional;
            if ((op.kind != ClaimOp::Kind::Put && !optional) || &op == id_op) continue;
            if (op.dup) {
                held.add(op.dbi, op.key, op.value, optional);
            } else if (int rc = put_claim_op(txn, op); rc != MDB_SUCCESS && !optional) {
                return after_failed_put(txn, rc);
            }
        }
        for (auto& [counter, conf] : staged) CounterCache::bump(*counter, conf, plan.confidence());
        written.push_back(i);
        ++seq;
        if (cache.size() > kMaxCachedCounters)
            if (int rc = cache.flush(txn); rc != MDB_SUCCESS) return after_failed_put(txn, rc);
        if (held.bytes() > kMaxHeldIndexBytes)
            if (int rc = txn.note(held.flush(txn.get())); rc != MDB_SUCCESS) return after_failed_put(txn, rc);
    }
    if (int rc = txn.note(held.flush(txn.get())); rc != MDB_SUCCESS) return after_failed_put(txn, rc);
    if (int rc = cache.flush(txn); rc != MDB_SUCCESS) return after_failed_put(txn, rc);
    return txn.failure() != 0 ? FastOutcome::Failed : FastOutcome::Committable;
}

// Returns the failure of the storage that ends the chunk, if any.
std::optional<VeltorError> write_careful(const LmdbBackend& b, Txn& txn, std::span<const Claim> chunk,
                                         std::uint64_t& seq, std::vector<std::size_t>& written,
                                         const ClaimFailureSink& on_failure) {
    for (std::size_t i = 0; i < chunk.size(); ++i) {
        const Claim& c = chunk[i];
        if (id_stored(txn, b, c.claim_id)) continue;
        if (txn.failure() != 0) return b.env_error("write claim", txn.failure());
        if (seq >= kSeqLimit) return seqs_exhausted(b);
        auto child = Txn::try_begin(b.guard(), true, txn.get());
        if (!child) return b.env_error("begin_write", child.error());
        if (auto s = write_claim_to_txn(b, *child, seq, c); !s) {
            if (child->failure() != 0) return b.env_error("write claim", child->failure());
            child->abort();
            on_failure(s.error());
            continue;
        }
        if (int rc = child->commit_rc(); rc != MDB_SUCCESS) return b.env_error("commit", rc);
        written.push_back(i);
        ++seq;
    }
    return std::nullopt;
}

}  // namespace

std::expected<ChunkWritten, ChunkFailure> write_claim_chunk(LmdbBackend& b, std::span<const Claim> chunk,
                                                            const ClaimFailureSink& on_failure, ChunkMode mode) {
    MDB_env* env = b.guard();
    using Stage = ChunkFailure::Stage;
    for (;;) {
        auto txn_or = Txn::try_begin(env, true);
        if (!txn_or) return std::unexpected(ChunkFailure{Stage::Begin, b.env_error("begin_write", txn_or.error())});
        Txn txn = std::move(*txn_or);
        auto first = reserve_seq(b, txn);
        if (!first) return std::unexpected(ChunkFailure{Stage::Begin, std::move(first.error())});
        std::uint64_t seq = *first;
        ChunkWritten out;
        out.first_seq = seq;

        if (mode == ChunkMode::Fast) {
            std::vector<VeltorError> failures;
            std::optional<VeltorError> failed;
            const FastOutcome outcome = write_fast(b, txn, chunk, seq, out.written, failures, failed);
            if (outcome == FastOutcome::Failed) {
                if (!failed) failed = b.env_error("write claim", txn.failure());
                return std::unexpected(ChunkFailure{Stage::Commit, std::move(*failed)});
            }
            if (outcome == FastOutcome::Redo) {
                txn.abort();
                mode = ChunkMode::Careful;
                continue;
            }
            for (const VeltorError& e : failures) on_failure(e);
        } else if (auto failed = write_careful(b, txn, chunk, seq, out.written, on_failure)) {
            return std::unexpected(ChunkFailure{Stage::Commit, std::move(*failed)});
        }

        if (int rc = txn.commit_rc(); rc != MDB_SUCCESS)
            return std::unexpected(ChunkFailure{Stage::Commit, b.env_error("commit", rc)});
        state_of(b).next_seq = seq;
        return out;
    }
}

}  // namespace veltor::lmdb
