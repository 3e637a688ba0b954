#include "store/lmdb/env.h"
#include "store/lmdb/lmdb_backend.h"

namespace veltor::lmdb {

Result<std::unique_ptr<LmdbBackend>> LmdbBackend::open(const std::string&) {
    return fail(VeltorError::provenance("not yet available"));
}
Result<std::unique_ptr<LmdbBackend>> LmdbBackend::open_read_only(const std::string&) {
    return fail(VeltorError::provenance("not yet available"));
}
LmdbBackend::~LmdbBackend() = default;
Status LmdbBackend::close() { env.reset(); return {}; }
Status LmdbBackend::flush_in_memory_state() { return {}; }
Result<bool> LmdbBackend::compact() { return false; }
std::uint32_t LmdbBackend::schema_version() const { return 2; }
Result<std::uint32_t> LmdbBackend::reader_check() const { return 0u; }
std::pair<std::uint32_t, std::uint32_t> LmdbBackend::reader_info() const { return {0, 0}; }
StoreStats LmdbBackend::stats() const { return {}; }
MDB_env* LmdbBackend::guard() const {
    if (!env) throw InternalFault(kGuardMessage);
    return env->raw();
}
MDB_env* LmdbBackend::guard_short() const {
    if (!env) throw InternalFault(kGuardMessageShort);
    return env->raw();
}

}  // namespace veltor::lmdb
