// Graph walks over the adjacency and causal indexes.
#include "store/lmdb/lmdb_backend.h"

namespace veltor::lmdb {

StringList LmdbBackend::neighbors(const std::string&) const { return {}; }
std::vector<ClaimWithDepth> LmdbBackend::bfs_claims(const std::string&, std::uint32_t) const { return {}; }
bool LmdbBackend::path_exists(const std::string&, const std::string&, std::uint32_t) const { return false; }
AdjacencyMap LmdbBackend::get_adjacency_list() const { return {}; }
std::vector<CausalEdge> LmdbBackend::outgoing_causal_edges(const std::string&, const StringSet&) const { return {}; }
std::vector<ClosureEntry> LmdbBackend::transitive_closure(const std::string&, const StringSet&,
                                                          std::uint32_t) const {
    return {};
}
Result<std::uint64_t> LmdbBackend::rebuild_causal_adj() { return 0; }

}  // namespace veltor::lmdb
