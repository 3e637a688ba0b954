// Claim lookups of the persistent backend: by id, by entity (through alias
// groups), by string index, by time range and by recency.
#include <climits>
#include <cstdint>
#include <optional>

#include "core/normalization.h"
#include "store/inverse_claims.h"
#include "store/lmdb/keys.h"
#include "store/lmdb/read_path.h"

namespace veltor::lmdb {

// Finds the sequence number through the claim id index, loads that record, then overlays the
// status. A byte in status_overrides replaces the stored status, and an in-memory tombstone wins
// over both. An unknown id or a record that fails to load gives an empty optional, not an error.
Result<std::optional<Claim>> LmdbBackend::get_claim(const std::string& claim_id) const {
    return read_op_into<std::optional<Claim>>(*this, "get_claim", [&](const Txn& txn, std::optional<Claim>& found) {
        auto seq = seq_of_claim_id(*this, txn, claim_id);
        if (!seq) return;
        Claim& claim = found.emplace();
        if (!load_claim_into(*this, txn, *seq, claim)) {
            // Reset so that a failed load reports the claim as not found.
            found.reset();
            return;
        }
        // Unlike the lists, a single fetch shows every stored status change.
        std::string_view v;
        if (txn.get(dbs.status_overrides, claim_id, v) == MDB_SUCCESS && !v.empty()) {
            const auto idx = static_cast<unsigned char>(v[0]);
            // A byte below kClaimStatusCount is cast straight to the status. A byte at or above it
            // falls back to Active instead of becoming an out-of-range enum value.
            claim.status = idx < kClaimStatusCount ? static_cast<ClaimStatus>(idx) : ClaimStatus::Active;
        }
        if (tombstoned.contains(claim_id)) claim.status = ClaimStatus::Tombstoned;
    });
}

// Checks the id index only, so a tombstoned claim still counts as existing. A key that
// storable_key rejects cannot have been stored, so it answers false without a lookup. merge_from
// relies on this to choose which source overrides apply.
Result<bool> LmdbBackend::claim_exists(const std::string& claim_id) const {
    return read_op(*this, "claim_exists", [&](const Txn& txn) {
        if (!storable_key(claim_id)) return false;
        std::string_view v;
        return txn.get(dbs.claim_id_idx, claim_id, v) == MDB_SUCCESS;
    });
}

// Takes the entry count from the table's statistics instead of walking it. If the stat call fails
// the count is 0, not an error.
Result<std::uint64_t> LmdbBackend::count_claims() const {
    return read_op(*this, "count_claims", [&](const Txn& txn) -> std::uint64_t {
        MDB_stat st;
        if (txn.stat(dbs.claims, st) != MDB_SUCCESS) return 0;
        return st.ms_entries;
    });
}

// Walks the claims table in key order. The offset skips only claims that pass the filter: with
// offset 2 and limit 3, the first two passing claims are dropped and the walk stops once three
// more are kept.
Result<ClaimList> LmdbBackend::all_claims(std::uint64_t offset, std::uint64_t limit, const ReadOptions& read) const {
    const ClaimFilter shown = filter(read);
    return read_op(*this, "all_claims", [&](const Txn& txn) {
        ClaimList out;
        auto cur = Cursor::open(txn, dbs.claims, "cursor");
        if (!cur) return out;
        std::uint64_t skipped = 0;
        std::string_view k, v;
        for (int rc = cur->get(MDB_FIRST, k, v); rc == MDB_SUCCESS; rc = cur->get(MDB_NEXT, k, v)) {
            const bool kept = append_claim(txn, v, out, [&](Claim& c) {
                if (!shown.passes(c)) return false;
                if (skipped < offset) {
                    ++skipped;
                    return false;
                }
                present_status(shown, c);
                return true;
            });
            // Tested only after a kept claim, so skipped or filtered records never end the walk,
            // and a limit of 0 never does.
            if (kept && limit != 0 && out.size() >= limit) break;
        }
        return out;
    });
}

Result<ClaimList> LmdbBackend::claims_for(const std::string& entity_id,
                                          const std::optional<std::string>& predicate_type,
                                          const std::optional<std::string>& source_type, double min_confidence,
                                          std::uint64_t limit, const ReadOptions& read) const {
    guard();
    const ClaimFilter shown = filter(read);
    // The group get_group_readonly gives, read in place rather than copied:
    // most lookups are of genes whose group holds a dozen symbols.
    const std::string key = normalize_entity_id(aliases_.find_readonly(normalize_entity_id(entity_id)));
    // The id is normalized, mapped to its alias root and normalized again. The root of that key
    // then selects the group. An entity with no group is searched as a one-member set holding its
    // own key.
    const auto group = aliases_.groups.find(aliases_.find_readonly(key));
    std::optional<StringSet> alone;
    if (group == aliases_.groups.end()) alone.emplace(StringSet{key});
    const StringSet& members = alone ? *alone : group->second;

    return read_op(*this, "claims_for", [&](const Txn& txn) {
        const std::vector<std::uint64_t> seqs = entity_seqs(*this, txn, members);
        ClaimList out;
        // Reserves the smaller of limit and the candidate count, with 0 meaning unlimited. For
        // example, limit 5 over 40 candidates reserves 5, and limit 0 reserves 40.
        out.reserve(limit != 0 && limit < seqs.size() ? limit : seqs.size());
        ClaimReader reader(*this, txn);
        for (std::uint64_t s : seqs) {
            const bool kept = reader.append(s, out, [&](Claim& c) {
                if (!shown.passes(c)) return false;
                if (predicate_type && *predicate_type != c.predicate.predicate_type) return false;
                if (source_type && *source_type != c.provenance.source_type) return false;
                // A NaN never passes (the in-memory store keeps it).
                if (!(c.confidence >= min_confidence)) return false;
                present_status(shown, c);
                return true;
            });
            if (kept && limit != 0 && out.size() >= limit) break;
        }
        return out;
    });
}

Result<ClaimList> LmdbBackend::claims_for_with_inverse(const std::string& entity_id,
                                                       const std::optional<std::string>& predicate_type,
                                                       const std::optional<std::string>& source_type,
                                                       double min_confidence, bool include_inverse,
                                                       const ReadOptions& read) const {
    // A limit of 0 is passed here, so inverse claims are added to the complete list. A failed
    // lookup is returned as it is, with nothing added.
    auto listed = claims_for(entity_id, predicate_type, source_type, min_confidence, 0, read);
    // The inverse claims are keyed by the alias root of the normalized id.
    if (listed && include_inverse) append_inverse_claims(*listed, aliases_.find_readonly(normalize_entity_id(entity_id)));
    return listed;
}

Result<ClaimList> LmdbBackend::claims_by_content_id(const std::string& content_id, const ReadOptions& read) const {
    return claims_by_str_index(*this, dbs.content_id_idx, content_id, "claims_by_content_id", read);
}

Result<ClaimList> LmdbBackend::claims_by_source_id(const std::string& source_id, const ReadOptions& read) const {
    return claims_by_str_index(*this, dbs.source_idx, source_id, "claims_by_source_id", read);
}

Result<ClaimList> LmdbBackend::claims_by_predicate_id(const std::string& predicate_id,
                                                      const ReadOptions& read) const {
    return claims_by_str_index(*this, dbs.predicate_idx, predicate_id, "claims_by_predicate_id", read);
}

Result<ClaimList> LmdbBackend::claims_in_range(std::int64_t min_ts, std::int64_t max_ts,
                                               const ReadOptions& read) const {
    const ClaimFilter shown = filter(read);
    return read_op(*this, "claims_in_range", [&](const Txn& txn) {
        ClaimList out;
        // The keys are raw two's-complement patterns, so the walk follows byte
        // order: with a negative bound it is not the numeric range.
        const std::string lo = timestamp_key(min_ts);
        const std::string hi = timestamp_key(max_ts);
        // When the lower key sorts after the upper one nothing can match, so the empty list is
        // returned before a cursor is opened.
        if (lo > hi) return out;
        auto cur = Cursor::open(txn, dbs.timestamp_idx, "cursor");
        if (!cur) return out;
        std::vector<std::uint64_t> seqs;
        std::string_view k = lo, v;
        // MDB_SET_RANGE places the cursor at the first key not below lo, and the walk includes
        // keys equal to hi. All sequence numbers are collected before any claim record is read.
        for (int rc = cur->get(MDB_SET_RANGE, k, v); rc == MDB_SUCCESS; rc = cur->get(MDB_NEXT, k, v)) {
            if (k > std::string_view(hi)) break;
            // Values that are not 8 bytes are skipped instead of being read as a sequence number.
            if (v.size() == 8) seqs.push_back(get_be64(v.data()));
        }
        out.reserve(seqs.size());
        ClaimReader reader(*this, txn);
        for (std::uint64_t s : seqs) reader.append(s, out, [&](Claim& c) { return filter_and_present(shown, c); });
        return out;
    });
}

Result<ClaimList> LmdbBackend::most_recent_claims(std::uint64_t n, const ReadOptions& read) const {
    const ClaimFilter shown = filter(read);
    guard();
    // Without this check, the break test below would fire only after the first kept claim,
    // returning one claim for an n of 0.
    if (n == 0) return ClaimList{};
    return read_op(*this, "most_recent_claims", [&](const Txn& txn) {
        ClaimList out;
        auto cur = Cursor::open(txn, dbs.claims, "cursor");
        if (!cur) return out;
        std::string_view k, v;
        // MDB_LAST and then MDB_PREV walk from the highest sequence key down.
        for (int rc = cur->get(MDB_LAST, k, v); rc == MDB_SUCCESS; rc = cur->get(MDB_PREV, k, v)) {
            if (append_claim(txn, v, out, [&](Claim& c) { return filter_and_present(shown, c); }) && out.size() >= n)
                break;
        }
        return out;
    });
}

Result<std::uint32_t> LmdbBackend::corroboration_count(const std::string& content_id) const {
    return read_op(*this, "corroboration_count", [&](const Txn& txn) {
        const std::uint64_t n = count_values(txn, dbs.content_id_idx, content_id);
        // Clamps instead of letting the cast wrap: a count of 2^32 would otherwise become 0.
        return n > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(n);
    });
}

Result<StringList> LmdbBackend::get_claim_provenance_chain(const std::string& claim_id) const {
    // Neither the tombstone set nor any read filter is consulted, so a retracted claim still gives
    // its chain.
    return read_op(*this, "get_claim_provenance_chain", [&](const Txn& txn) -> StringList {
        auto seq = seq_of_claim_id(*this, txn, claim_id);
        if (!seq) return {};
        auto c = load_claim_by_seq(*this, txn, *seq);
        if (!c) return {};
        return std::move(c->provenance.chain);
    });
}

}  // namespace veltor::lmdb
