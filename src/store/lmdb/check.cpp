// The consistency check. The expected index entries of a claim come from the
// ClaimPlan the write path follows, and those of an entity from the entity
// write path's token list, so the check knows no key rule of its own; the
// counters are compared with the counter rebuild's tally.
//
// Memory: the claims are walked once and not kept. Per claim the check holds
// its sequence number, one byte per sequence-number index (how many of the
// claim's entries were found there) and a hash per adjacency entry, which is
// what lets each index be walked once afterwards to find entries no claim
// accounts for. Only the claims with such surplus entries are read again.
// The largest part is the counter tally, one entry per distinct counter key,
// as in the counter rebuild.
#include "store/lmdb/check.h"
#include "store/lmdb/check_internal.h"

#include <algorithm>
#include <cerrno>
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>
#include <unordered_set>

#include "store/lmdb/claim_plan.h"
#include "store/lmdb/counter_tally.h"
#include "store/lmdb/data_file.h"
#include "store/lmdb/entity_index.h"
#include "store/lmdb/env_registry.h"
#include "store/lmdb/failure.h"
#include "store/lmdb/format.h"
#include "store/lmdb/keys.h"
#include "store/lmdb/meta_state.h"
#include "store/lmdb/read_path.h"
#include "store/lmdb/schema.h"
#include "store/lmdb/txn.h"

namespace veltor::lmdb {
namespace {

namespace fs = std::filesystem;
using check_detail::MapSpan;
using check_detail::Problems;

std::string in_quotes(std::string_view s) { return "'" + std::string(s) + "'"; }

std::uint64_t text_hash(std::string_view s) { return std::hash<std::string_view>{}(s); }

std::uint64_t pair_hash(std::string_view a, std::string_view b) {
    const std::uint64_t ha = text_hash(a);
    return text_hash(b) ^ (ha * 0x9E3779B97F4A7C15ULL + 0x632BE59BD9B4E019ULL + (ha << 6) + (ha >> 2));
}

// ---------------------------------------------------------------- opening

bool path_exists(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

Result<std::shared_ptr<Environment>> open_for_check(const std::string& path) {
    const fs::path dir(path);
    if (path.find('\0') != std::string::npos || !path_exists(dir / "data.mdb"))
        return fail(VeltorError::provenance("database not found: " + path)
                        .with_failure(FailureKind::NotFound, ENOENT)
                        .with_path(path));
    if (data_file_empty(path)) return fail(empty_data_file(path));
    // A second environment on a file this process has open would drop the
    // first one's locks when it closes: join it instead.
    if (auto env = Environment::find_open(path)) return env;
    // Map size 0: the size recorded in the file.
    auto env = Environment::open_for_reading(path, 0, Environment::LockFile::existing_only);
    if (!env) return fail(env.error().located("open read-only LMDB", path));
    return std::move(*env);
}

// Opens the 24 tables by name inside `txn`; the missing ones are reported.
bool open_tables(const Txn& txn, Tables& dbs, CheckReport& report,
                 const std::function<void(const char*, int)>& missing) {
    bool all = true;
    for (const TableDef& def : kTables) {
        MDB_dbi dbi = 0;
        if (int rc = mdb_dbi_open(txn.get(), def.name, def.dup ? MDB_DUPSORT : 0, &dbi); rc != MDB_SUCCESS) {
            missing(def.name, rc);
            report.tables.emplace_back(def.name, 0);
            all = false;
            continue;
        }
        dbs.*def.handle = dbi;
        MDB_stat st{};
        report.tables.emplace_back(def.name, mdb_stat(txn.get(), dbi, &st) == MDB_SUCCESS ? st.ms_entries : 0);
    }
    return all;
}

// ---------------------------------------------------------------- bookkeeping

// The sequence numbers of the claim records, ascending, and the ordinal of
// each (its place among them).
class ClaimSeqs {
public:
    void add(std::uint64_t seq) { seqs_.push_back(seq); }
    std::size_t size() const { return seqs_.size(); }

    // After the last add: a direct table when the numbers are dense enough.
    void index() {
        if (seqs_.empty() || seqs_.size() >= kNone || seqs_.back() >= 2 * seqs_.size() + 4096) return;
        direct_.assign(seqs_.back() + 1, kNone);
        for (std::size_t i = 0; i < seqs_.size(); ++i) direct_[seqs_[i]] = static_cast<std::uint32_t>(i);
    }

    std::optional<std::size_t> find(std::uint64_t seq) const {
        if (!direct_.empty()) {
            if (seq >= direct_.size() || direct_[seq] == kNone) return std::nullopt;
            return direct_[seq];
        }
        auto it = std::lower_bound(seqs_.begin(), seqs_.end(), seq);
        if (it == seqs_.end() || *it != seq) return std::nullopt;
        return static_cast<std::size_t>(it - seqs_.begin());
    }

private:
    static constexpr std::uint32_t kNone = UINT32_MAX;
    std::vector<std::uint64_t> seqs_;
    std::vector<std::uint32_t> direct_;
};

struct IndexDef {
    const char* name;
    MDB_dbi Tables::*table;
};

// Indexes whose values are claim sequence numbers.
constexpr IndexDef kSeqIndexes[] = {
    {"claim_id_idx", &Tables::claim_id_idx},   {"content_id_idx", &Tables::content_id_idx},
    {"entity_claims_idx", &Tables::entity_claims_idx}, {"timestamp_idx", &Tables::timestamp_idx},
    {"source_idx", &Tables::source_idx},       {"predicate_idx", &Tables::predicate_idx},
    {"namespace_idx", &Tables::namespace_idx}, {"project_idx", &Tables::project_idx},
};
constexpr std::size_t kSeqIndexCount = std::size(kSeqIndexes);

// Indexes whose values are entity ids, shared by every claim of the pair.
constexpr IndexDef kPairIndexes[] = {
    {"adjacency_idx", &Tables::adjacency_idx},
    {"causal_adj", &Tables::causal_adj},
};
constexpr std::size_t kPairIndexCount = std::size(kPairIndexes);

// ---------------------------------------------------------------- the check

class Checker {
public:
    Checker(const Txn& txn, const Tables& dbs, CheckReport& report, Problems& problems)
        : txn_(txn), dbs_(dbs), report_(report), problems_(problems) {}

    void run() {
        check_meta();
        check_overrides();
        check_entities();
        check_claims();
        claims_.index();
        for (std::size_t i = 0; i < kSeqIndexCount; ++i) check_seq_index(i);
        for (std::size_t i = 0; i < kPairIndexCount; ++i) check_pair_index(i);
        check_summary_keys();
        claims_ = ClaimSeqs{};
        std::vector<bool>().swap(undecodable_);
        check_entity_indexes();
        check_counters();
    }

private:
    const char* name_of(MDB_dbi dbi) const {
        for (const TableDef& def : kTables)
            if (dbs_.*def.handle == dbi) return def.name;
        return "";
    }

    // Keys as a reader would quote them: numbers for the 8-byte number keys.
    std::string key_text(MDB_dbi dbi, std::string_view key) const {
        if (key.size() == 8 && (dbi == dbs_.claims || dbi == dbs_.claim_summaries))
            return std::to_string(get_be64(key.data()));
        if (key.size() == 8 && dbi == dbs_.timestamp_idx)
            return std::to_string(static_cast<std::int64_t>(get_be64(key.data())));
        return std::string(key);
    }

    void problem(std::string_view kind, MDB_dbi dbi, std::string_view key, std::string detail) {
        problems_.add(kind, name_of(dbi), key_text(dbi, key), std::move(detail));
    }

    // fn(key, value) for every entry (every duplicate too). A walk that LMDB
    // cannot finish is a damaged table.
    template <class Fn>
    void walk(MDB_dbi dbi, Fn&& fn) {
        auto cur = Cursor::open(txn_, dbi, "cursor");
        if (!cur) {
            problems_.add("unreadable_table", name_of(dbi), "", cur.error().message());
            return;
        }
        std::string_view k, v;
        int rc = cur->get(MDB_FIRST, k, v);
        for (; rc == MDB_SUCCESS; rc = cur->get(MDB_NEXT, k, v)) {
            map_.add(v);
            fn(k, v);
        }
        if (rc != MDB_NOTFOUND) problems_.add("unreadable_table", name_of(dbi), "", mdb_strerror(rc));
        map_.release();
    }

    bool has_pair(MDB_dbi dbi, std::string_view key, std::string_view value) {
        auto it = lookups_.find(dbi);
        if (it == lookups_.end()) {
            auto cur = Cursor::open(txn_, dbi, "cursor");
            if (!cur) return false;
            it = lookups_.emplace(dbi, std::move(*cur)).first;
        }
        MDB_val k = to_val(key), v = to_val(value);
        if (mdb_cursor_get(it->second.get(), &k, &v, MDB_GET_BOTH) != MDB_SUCCESS) return false;
        map_.add(to_sv(v));
        return true;
    }

    std::optional<std::size_t> seq_slot(MDB_dbi dbi) const {
        for (std::size_t i = 0; i < kSeqIndexCount; ++i)
            if (dbs_.*kSeqIndexes[i].table == dbi) return i;
        return std::nullopt;
    }

    std::optional<std::size_t> pair_slot(MDB_dbi dbi) const {
        for (std::size_t i = 0; i < kPairIndexCount; ++i)
            if (dbs_.*kPairIndexes[i].table == dbi) return i;
        return std::nullopt;
    }

    // ------------------------------------------------------------ records

    void check_meta() {
        walk(dbs_.meta_blobs, [&](std::string_view k, std::string_view v) {
            std::optional<std::string> error;
            if (k == kSchemaKey && v.size() < 4) error = "shorter than 4 bytes";
            if (k == kNextSeqKey && v.size() < 8) error = "shorter than 8 bytes";
            if (k == kAliasesSeqKey && v.size() < 16) error = "shorter than 16 bytes";
            if (k == kAliasesKey)
                if (auto d = decode_aliases(v); !d) error = d.error().message();
            if (k == kMetadataKey)
                if (auto d = decode_metadata(v); !d) error = d.error().message();
            if (error) problem("undecodable_record", dbs_.meta_blobs, k, *error);
        });
    }

    void check_overrides() {
        walk(dbs_.status_overrides, [&](std::string_view k, std::string_view v) {
            if (!valid_utf8(k)) return problem("bad_key", dbs_.status_overrides, k, "claim id is not UTF-8");
            if (v.empty() || static_cast<unsigned char>(v[0]) >= kClaimStatusCount)
                problem("undecodable_record", dbs_.status_overrides, k, "not a claim status");
        });
    }

    void check_entities() {
        walk(dbs_.entities, [&](std::string_view k, std::string_view v) {
            if (!valid_utf8(k)) return problem("bad_key", dbs_.entities, k, "entity id is not UTF-8");
            auto rec = decode_entity(v);
            if (!rec) return problem("undecodable_record", dbs_.entities, k, rec.error().message());
            if (rec->id != k) problem("record_mismatch", dbs_.entities, k, "the record holds the id " + in_quotes(rec->id));
            tallies_.entity_type.add(rec->entity_type);
            if (storable_key(rec->entity_type) && !has_pair(dbs_.entity_type_idx, rec->entity_type, k))
                problem("missing_index_entry", dbs_.entity_type_idx, rec->entity_type,
                        "entity " + in_quotes(k) + " has no entry here");
            for (const std::string& token : index_tokens(rec->display_name, k))
                if (!has_pair(dbs_.text_idx, token, k))
                    problem("missing_index_entry", dbs_.text_idx, token, "entity " + in_quotes(k) + " has no entry here");
        });
    }

    // ------------------------------------------------------------ claims

    void check_claims() {
        Claim claim;  // reused: the decoder refills its buffers
        walk(dbs_.claims, [&](std::string_view k, std::string_view v) {
            if (k.size() != 8) return problem("bad_key", dbs_.claims, k, "not an 8-byte sequence number");
            const std::uint64_t seq = get_be64(k.data());
            const std::size_t ord = claims_.size();
            claims_.add(seq);
            ++report_.claims;
            for (auto& found : found_) found.push_back(0);
            auto decoded = decompress_claim_into(v, claim);
            undecodable_.push_back(!decoded);
            if (!decoded) return problem("undecodable_record", dbs_.claims, k, decoded.error().message());
            tallies_.add(fields_of(claim));
            check_claim_entries(seq, ord, claim);
            check_summary(k, claim);
        });
    }

    void check_claim_entries(std::uint64_t seq, std::size_t ord, const Claim& claim) {
        if (auto built = plan_.build(dbs_, seq, claim, false); !built)
            return problem("undecodable_record", dbs_.claims, be64(seq), built.error().message());
        for (const ClaimOp& op : plan_.ops()) {
            if (op.dbi == dbs_.claims || !storable_key(op.key) || (op.dup && !storable_key(op.value))) continue;
            std::string_view mapped;
            const bool found = op.dup ? has_pair(op.dbi, op.key, op.value)
                                      : txn_.get(op.dbi, op.key, mapped) == MDB_SUCCESS && mapped == op.value;
            if (auto slot = seq_slot(op.dbi)) {
                if (found) ++found_[*slot][ord];
            } else if (auto pair = pair_slot(op.dbi)) {
                pair_hashes_[*pair].push_back(pair_hash(op.key, op.value));
            }
            if (found) continue;
            std::string detail = "claim " + in_quotes(claim.claim_id) + " (sequence number " + std::to_string(seq) + ") ";
            if (!op.dup && mapped.size() == 8)
                detail += "is not the one its entry names: that is sequence number " +
                          std::to_string(get_be64(mapped.data()));
            else if (pair_slot(op.dbi))
                detail += "has no entry naming " + in_quotes(op.value);
            else
                detail += "has no entry here";
            problem("missing_index_entry", op.dbi, op.key, std::move(detail));
        }
    }

    void check_summary(std::string_view seq_key, const Claim& claim) {
        std::string_view stored;
        const int rc = txn_.get(dbs_.claim_summaries, seq_key, stored);
        if (rc == MDB_NOTFOUND) {
            ++missing_summaries_;
            return;
        }
        if (rc != MDB_SUCCESS) return problem("undecodable_record", dbs_.claim_summaries, seq_key, mdb_strerror(rc));
        auto summary = decode_summary(stored);
        if (!summary) return problem("undecodable_record", dbs_.claim_summaries, seq_key, summary.error().message());
        // Compared as encodings, so that equal NaN confidences compare equal.
        expected_summary_.clear();
        append_summary_of(claim, expected_summary_);
        if (encode_summary(*summary) != expected_summary_)
            problem("record_mismatch", dbs_.claim_summaries, seq_key,
                    "does not match its claim " + in_quotes(claim.claim_id));
    }

    // ------------------------------------------------------------ indexes

    // The keys the write path puts into `dbi` for the claim under `seq`, and
    // its id; the last answer is kept, since surplus entries of one claim
    // tend to come together.
    struct Carried {
        std::uint64_t seq = 0;
        MDB_dbi dbi = 0;
        bool valid = false;
        std::string claim_id;
        std::vector<std::string> keys;
    };

    const Carried& carried(std::uint64_t seq, MDB_dbi dbi) {
        if (carried_.valid && carried_.seq == seq && carried_.dbi == dbi) return carried_;
        carried_ = Carried{seq, dbi, true, {}, {}};
        if (auto claim = load_claim(seq); claim && plan_.build(dbs_, seq, *claim, false)) {
            carried_.claim_id = claim->claim_id;
            for (const ClaimOp& op : plan_.ops())
                if (op.dbi == dbi) carried_.keys.emplace_back(op.key);
        }
        return carried_;
    }

    std::optional<Claim> load_claim(std::uint64_t seq) {
        std::string_view stored;
        if (txn_.get(dbs_.claims, be64(seq), stored) != MDB_SUCCESS) return std::nullopt;
        auto claim = decompress_claim(stored);
        if (!claim) return std::nullopt;
        return std::move(*claim);
    }

    // Every entry must name a claim; per claim, entries beyond those its
    // forward check found are surplus, and those whose key the claim does
    // not carry are reported.
    void check_seq_index(std::size_t slot) {
        const IndexDef& def = kSeqIndexes[slot];
        const MDB_dbi dbi = dbs_.*def.table;
        const bool id_index = dbi == dbs_.claim_id_idx;
        std::vector<std::uint8_t> seen(claims_.size(), 0);
        std::uint64_t leftovers = 0;
        // The claim an entry names, unless it names none or one that does
        // not decode (reported with the claim).
        auto claim_of = [&](std::string_view v) -> std::optional<std::size_t> {
            if (v.size() != 8) return std::nullopt;
            auto ord = claims_.find(get_be64(v.data()));
            if (ord && undecodable_[*ord]) return std::nullopt;
            return ord;
        };
        walk(dbi, [&](std::string_view k, std::string_view v) {
            if (v.size() != 8) return problem("undecodable_record", dbi, k, "the value is not an 8-byte sequence number");
            if (auto ord = claim_of(v)) {
                if (seen[*ord] < UINT8_MAX) ++seen[*ord];
                return;
            }
            const std::uint64_t seq = get_be64(v.data());
            if (claims_.find(seq)) return;
            // Purging a source removes the claim and its id entry only.
            if (id_index) {
                problem("dangling_index_entry", dbi, k, "names sequence number " + std::to_string(seq) + ", which holds no claim");
                return;
            }
            ++leftovers;
            if (dbi == dbs_.entity_claims_idx) purged_entities_.insert(text_hash(k));
        });
        if (leftovers != 0) report_.leftovers.emplace_back(def.name, leftovers);

        bool surplus = false;
        for (std::size_t i = 0; i < seen.size(); ++i) {
            seen[i] = seen[i] > found_[slot][i];
            surplus = surplus || seen[i];
        }
        std::vector<std::uint8_t>().swap(found_[slot]);
        if (!surplus) return;
        walk(dbi, [&](std::string_view k, std::string_view v) {
            auto ord = claim_of(v);
            if (!ord || !seen[*ord]) return;
            const Carried& c = carried(get_be64(v.data()), dbi);
            if (std::find(c.keys.begin(), c.keys.end(), k) != c.keys.end()) return;
            problem("dangling_index_entry", dbi, k,
                    "names claim " + in_quotes(c.claim_id) + " (sequence number " + std::to_string(c.seq) +
                        "), which does not carry this key");
        });
    }

    // Every entry must be stated by a claim, or be left over from purged ones.
    void check_pair_index(std::size_t slot) {
        const MDB_dbi dbi = dbs_.*kPairIndexes[slot].table;
        std::vector<std::uint64_t>& expected = pair_hashes_[slot];
        std::sort(expected.begin(), expected.end());
        expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
        std::uint64_t leftovers = 0;
        walk(dbi, [&](std::string_view k, std::string_view v) {
            if (std::binary_search(expected.begin(), expected.end(), pair_hash(k, v))) return;
            std::string_view owner = k;  // causal keys are subject, separator, predicate
            if (dbi == dbs_.causal_adj) owner = k.substr(0, std::min(k.size(), k.rfind(kSep)));
            if (purged_entities_.contains(text_hash(owner))) {
                ++leftovers;
                return;
            }
            problem("dangling_index_entry", dbi, k, "no claim links it to " + in_quotes(v));
        });
        std::vector<std::uint64_t>().swap(expected);
        if (leftovers != 0) report_.leftovers.emplace_back(kPairIndexes[slot].name, leftovers);
    }

    void check_summary_keys() {
        walk(dbs_.claim_summaries, [&](std::string_view k, std::string_view) {
            if (k.size() != 8) return problem("bad_key", dbs_.claim_summaries, k, "not an 8-byte sequence number");
            if (!claims_.find(get_be64(k.data())))
                problem("record_mismatch", dbs_.claim_summaries, k, "a summary of no stored claim");
        });
    }

    // Type entries must name an entity of that type; token entries an
    // existing entity (an entity keeps the tokens of earlier display names).
    void check_entity_indexes() {
        auto entity = [&](std::string_view id) -> std::optional<EntityData> {
            std::string_view stored;
            if (!storable_key(id) || txn_.get(dbs_.entities, id, stored) != MDB_SUCCESS) return std::nullopt;
            auto rec = decode_entity(stored);
            if (!rec) return std::nullopt;
            return std::move(*rec);
        };
        walk(dbs_.entity_type_idx, [&](std::string_view k, std::string_view v) {
            auto rec = entity(v);
            if (!rec)
                problem("dangling_index_entry", dbs_.entity_type_idx, k, "names " + in_quotes(v) + ", which has no record");
            else if (rec->entity_type != k)
                problem("dangling_index_entry", dbs_.entity_type_idx, k,
                        "names " + in_quotes(v) + ", whose type is " + in_quotes(rec->entity_type));
        });
        walk(dbs_.text_idx, [&](std::string_view k, std::string_view v) {
            if (!entity(v)) problem("dangling_index_entry", dbs_.text_idx, k, "names " + in_quotes(v) + ", which has no record");
        });
    }

    // ------------------------------------------------------------ counters

    void check_counters();

    const Txn& txn_;
    const Tables& dbs_;
    CheckReport& report_;
    Problems& problems_;

    ClaimPlan plan_;
    Tallies tallies_;
    ClaimSeqs claims_;
    std::vector<bool> undecodable_;                             // per claim ordinal
    std::array<std::vector<std::uint8_t>, kSeqIndexCount> found_;  // per index, per claim ordinal
    std::array<std::vector<std::uint64_t>, kPairIndexCount> pair_hashes_;
    std::unordered_set<std::uint64_t> purged_entities_;  // hashes of entity ids with entries of purged claims
    std::map<MDB_dbi, Cursor> lookups_;
    MapSpan map_;
    std::string expected_summary_;
    Carried carried_;
    std::uint64_t missing_summaries_ = 0;
    std::uint64_t lagging_counters_ = 0;
};

void Checker::check_counters() {
    // Bulk-load mode stores claims without their summaries and counts: claims
    // without a summary are its mark, and then counters that fall short are
    // expected, not damage.
    const bool stale = missing_summaries_ != 0;
    for (std::size_t i = 0; i < std::size(kCounterTables); ++i) {
        const CounterTableDef& table = kCounterTables[i];
        check_detail::compare_counter_table(txn_, dbs_.*table.handle, table, tallies_.*kTallyOf[i], stale, problems_,
                                            lagging_counters_);
        tallies_.*kTallyOf[i] = Tally{};  // the largest tallies come last
    }
    if (!stale) return;
    problems_.add("counters_stale", "claim_summaries", "",
                  std::to_string(missing_summaries_) + " claims have no summary and " +
                      std::to_string(lagging_counters_) +
                      " counter entries fall short of a fresh tally, as loading in bulk-load mode leaves them: "
                      "run rebuild_counters to bring the summaries and counters up to date");
}

}  // namespace

Result<CheckReport> check_database(const std::string& path, std::uint64_t max_problems) {
    auto env = open_for_check(path);
    if (!env) return fail(std::move(env.error()));
    auto txn = Txn::try_begin((*env)->raw(), false);
    if (!txn) {
        (*env)->check_fatal();
        return fail(located_error("begin_read", path, txn.error()));
    }

    CheckReport report;
    Problems problems(report, max_problems);
    Tables dbs;
    const bool complete = open_tables(*txn, dbs, report, [&](const char* name, int rc) {
        problems.add("missing_table", name, "",
                     rc == MDB_NOTFOUND ? "the database has no such table" : std::string("cannot open: ") + mdb_strerror(rc));
    });
    // Cross-checks need every table; a database missing one is reported as such.
    if (complete) Checker(*txn, dbs, report, problems).run();
    report.ok = report.problem_count == 0;
    return report;
}

}  // namespace veltor::lmdb
