// Claim lookups and the read primitives shared with the other read paths.
#include "store/lmdb/read_path.h"

namespace veltor::lmdb {

std::optional<std::uint64_t> seq_of_claim_id(const LmdbBackend&, const Txn&, std::string_view) { return std::nullopt; }
std::optional<Claim> load_claim_by_seq(const LmdbBackend&, const Txn&, std::uint64_t) { return std::nullopt; }
bool passes_read_filter(const LmdbBackend&, const Claim&) { return false; }
void present_status(const LmdbBackend&, Claim&) {}
bool filter_and_present(const LmdbBackend&, Claim&) { return false; }
void collect_seqs(const Txn&, MDB_dbi, std::string_view, std::vector<std::uint64_t>&) {}
std::uint64_t count_values(const Txn&, MDB_dbi, std::string_view) { return 0; }
ClaimList claims_for_entities(const LmdbBackend&, const Txn&, const StringSet&) { return {}; }
StringSet neighbors_in(const LmdbBackend&, const Txn&, std::string_view) { return {}; }
std::optional<ClaimSummary> load_summary_by_seq(const LmdbBackend&, const Txn&, std::uint64_t) { return std::nullopt; }
std::optional<std::uint64_t> read_count(const Txn&, MDB_dbi, std::string_view) { return std::nullopt; }
CountMap read_counts(const Txn&, MDB_dbi) { return {}; }
ClaimList claims_by_str_index(const LmdbBackend&, MDB_dbi, std::string_view) { return {}; }

std::optional<Claim> LmdbBackend::get_claim(const std::string&) const { return std::nullopt; }
bool LmdbBackend::claim_exists(const std::string&) const { return false; }
std::uint64_t LmdbBackend::count_claims() const { return 0; }
ClaimList LmdbBackend::all_claims(std::uint64_t, std::uint64_t) const { return {}; }
ClaimList LmdbBackend::claims_for(const std::string&, const std::optional<std::string>&,
                                  const std::optional<std::string>&, double, std::uint64_t) const {
    return {};
}
ClaimList LmdbBackend::claims_for_with_inverse(const std::string&, const std::optional<std::string>&,
                                               const std::optional<std::string>&, double, bool) const {
    return {};
}
ClaimList LmdbBackend::claims_by_content_id(const std::string&) const { return {}; }
ClaimList LmdbBackend::claims_by_source_id(const std::string&) const { return {}; }
ClaimList LmdbBackend::claims_by_predicate_id(const std::string&) const { return {}; }
ClaimList LmdbBackend::claims_in_range(std::int64_t, std::int64_t) const { return {}; }
ClaimList LmdbBackend::most_recent_claims(std::uint64_t) const { return {}; }
std::uint32_t LmdbBackend::corroboration_count(const std::string&) const { return 1; }
StringList LmdbBackend::get_claim_provenance_chain(const std::string&) const { return {}; }

}  // namespace veltor::lmdb
