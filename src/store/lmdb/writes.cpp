#include "store/lmdb/write_path.h"

namespace veltor::lmdb {

Status write_claim_to_txn(const Tables&, Txn&, std::uint64_t, const Claim&, bool) {
    return fail(VeltorError::provenance("not yet available"));
}
Status write_claim_to_txn(const LmdbBackend& b, Txn& txn, std::uint64_t seq, const Claim& c) {
    return write_claim_to_txn(b.dbs, txn, seq, c, !b.bulk_load_mode);
}
Status increment_counter(Txn& txn, MDB_dbi table, std::string_view key) { return increment_counter_by(txn, table, key, 1); }
Status increment_counter_by(Txn&, MDB_dbi, std::string_view, std::uint64_t) { return {}; }
Status increment_conf_counter(Txn&, MDB_dbi, std::string_view, double) { return {}; }
Status write_summary(const Tables&, Txn&, std::uint64_t, const Claim&) { return {}; }
Result<std::uint64_t> reserve_seq(const LmdbBackend& b, const Txn&) { return b.next_seq; }
void apply_alias_predicate(LmdbBackend&, const Claim&) {}
std::expected<ChunkWritten, ChunkFailure> write_claim_chunk(LmdbBackend&, std::span<const Claim>,
                                                            const ClaimFailureSink&) {
    return std::unexpected(ChunkFailure{ChunkFailure::Stage::Begin, EINVAL});
}

bool LmdbBackend::insert_claim(Claim) { return false; }
std::uint64_t LmdbBackend::insert_claims_batch(std::vector<Claim>) { return 0; }
Result<bool> LmdbBackend::update_claim_status(const std::string&, ClaimStatus) { return false; }
Result<std::uint64_t> LmdbBackend::update_claim_status_batch(const std::vector<StatusUpdate>&) { return 0; }

}  // namespace veltor::lmdb
