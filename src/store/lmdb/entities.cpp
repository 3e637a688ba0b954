// Entity records, their type and token indexes, and the ranked name search.
#include "store/lmdb/lmdb_backend.h"

namespace veltor::lmdb {

void LmdbBackend::upsert_entity(const std::string&, const std::string&, const std::string&,
                                const std::optional<StringMap>&, std::int64_t) {}
Status LmdbBackend::upsert_entities_batch(const std::vector<EntityInput>&, std::int64_t) {
    return fail(VeltorError::provenance("not yet available"));
}
std::unordered_map<std::string, EntityTypeName> LmdbBackend::get_entities_batch(const StringList&) const {
    return {};
}
bool LmdbBackend::update_display_name(const std::string&, const std::string&) { return false; }
std::optional<EntitySummary> LmdbBackend::get_entity(const std::string&) const { return std::nullopt; }
std::vector<EntitySummary> LmdbBackend::list_entities(const std::optional<std::string>&, std::uint64_t,
                                                      std::uint64_t, std::uint64_t) const {
    return {};
}
std::uint64_t LmdbBackend::count_entities(const std::optional<std::string>&, std::uint64_t) const { return 0; }
std::vector<EntitySummary> LmdbBackend::search_entities(const std::string&, std::uint64_t) const { return {}; }

}  // namespace veltor::lmdb
