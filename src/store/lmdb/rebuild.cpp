#include "store/lmdb/lmdb_backend.h"

namespace veltor::lmdb {

Status LmdbBackend::rebuild_counters() { return fail(VeltorError::provenance("not ready")); }
Result<std::uint64_t> LmdbBackend::backfill_pred_id_counts() { return fail(VeltorError::provenance("not ready")); }
Result<std::uint64_t> LmdbBackend::backfill_claim_summaries() { return fail(VeltorError::provenance("not ready")); }
Result<std::uint64_t> LmdbBackend::backfill_analytics_counters() {
    return fail(VeltorError::provenance("not ready"));
}

}  // namespace veltor::lmdb
