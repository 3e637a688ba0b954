#include "store/lmdb/lmdb_backend.h"

namespace veltor::lmdb {

CountMap LmdbBackend::predicate_counts() const { return {}; }
CountMap LmdbBackend::source_id_counts() const { return {}; }
std::vector<Contradiction> LmdbBackend::find_contradictions(const std::string&, const std::string&) const {
    return {};
}
std::vector<EntityGap> LmdbBackend::gap_analysis(const std::string&, const StringList&, std::uint64_t) const {
    return {};
}
std::vector<PredicateCount> LmdbBackend::entity_predicate_counts(const std::string&) const { return {}; }
std::vector<SourceCount> LmdbBackend::entity_source_counts(const std::string&) const { return {}; }
StringList LmdbBackend::find_single_source_entities(std::uint64_t) const { return {}; }

}  // namespace veltor::lmdb
