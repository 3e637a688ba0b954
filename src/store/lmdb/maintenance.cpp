#include "store/lmdb/lmdb_backend.h"

namespace veltor::lmdb {

Result<std::uint64_t> LmdbBackend::purge_source(const std::string&) { return fail(VeltorError::provenance("not ready")); }
Status LmdbBackend::clear_aliases() { return fail(VeltorError::provenance("not ready")); }
Result<std::uint64_t> LmdbBackend::merge_from(const std::string&) { return fail(VeltorError::provenance("not ready")); }

}  // namespace veltor::lmdb
