// Graph traversal, causal algorithms and analytics.
#include "python/catalogue.h"
#include "python/claim_convert.h"

namespace veltor::py::method {

using S = veltor::QuarnStore;

PyObject* neighbors(const Call& call, S& s, const std::string& id) {
    // The template argument is spelled out so that the converter names one specific function
    // rather than an undeduced template.
    return call.answer([&] { return s.neighbors(id); }, py_str_list<StringList>);
}

PyObject* bfs_claims(const Call& call, S& s, const std::string& id, std::uint32_t depth) {
    // The depth bound goes to the store unchanged. claims_with_depth_to_list converts the store's
    // result.
    return call.answer([&] { return s.bfs_claims(id, depth); }, claims_with_depth_to_list);
}

PyObject* path_exists(const Call& call, S& s, const std::string& a, const std::string& b, std::uint32_t depth) {
    return call.answer([&] { return s.path_exists(a, b, depth); }, py_bool);
}

PyObject* shortest_path(const Call& call, S& s, const std::string& from, const std::string& to, std::uint32_t depth,
                        bool directed) {
    // depth and directed go to the store unchanged. Only the converter below is specific to this
    // binding.
    return call.answer([&] { return s.shortest_path(from, to, depth, directed); },
                       [](const std::optional<EvidencePath>& found) -> PyObject* {
                           // No path found gives None rather than an empty dict.
                           if (!found) return py_none();
                           // "path" lists the ids. "hops" holds one claim list per entry of
                           // found->hops, in the same order.
                           return DictBuilder(2)
                               .put("path", py_str_list(found->path))
                               .put("hops", py_list_of(found->hops.size(),
                                                       [&](std::size_t i) { return claims_to_list(found->hops[i]); }))
                               .finish();
                       });
}

PyObject* get_adjacency_list(const Call& call, S& s) {
    // Each id maps to a Python set of the ids adjacent to it in the store's map.
    return call.answer([&] { return s.get_adjacency_list(); }, [](const AdjacencyMap& adjacency) {
        return py_dict_of(adjacency, [](const StringSet& set) { return py_str_set(set); });
    });
}

PyObject* compute_betweenness_centrality(const Call& call, S& s, std::uint64_t sample, std::uint64_t seed,
                                         bool adaptive, std::uint64_t max_nodes) {
    // sample, seed, adaptive and max_nodes pass through unchanged. The result maps each id to its
    // score as a Python float.
    return call.answer([&] { return s.compute_betweenness_centrality(sample, seed, adaptive, max_nodes); },
                       [](const std::unordered_map<std::string, double>& found) {
                           return py_dict_of(found, [](double v) { return py_f64(v); });
                       });
}

PyObject* outgoing_causal_edges(const Call& call, S& s, const std::string& id, const StringSet& preds) {
    // Each edge becomes a 3-tuple (target, predicate, confidence). Only the edge and its weight
    // are exposed, not the source id.
    return call.answer([&] { return s.outgoing_causal_edges(id, preds); }, [](const std::vector<CausalEdge>& edges) {
        return py_list_of(edges.size(), [&](std::size_t i) {
            const auto& e = edges[i];
            return py_tuple(py_str(e.target), py_str(e.predicate), py_f64(e.confidence));
        });
    });
}

PyObject* transitive_closure(const Call& call, S& s, const std::string& id, const StringSet& preds,
                             std::uint32_t depth) {
    // Each reached entry becomes a 4-tuple (target, predicate, depth, confidence). Depth sits
    // before confidence, so the layout differs from outgoing_causal_edges.
    return call.answer([&] { return s.transitive_closure(id, preds, depth); },
                       [](const std::vector<ClosureEntry>& reached) {
                           return py_list_of(reached.size(), [&](std::size_t i) {
                               const auto& e = reached[i];
                               return py_tuple(py_str(e.target), py_str(e.predicate), py_u64(e.depth),
                                               py_f64(e.confidence));
                           });
                       });
}

PyObject* predict_causal(const Call& call, S& s, const std::string& id, const StringSet& preds,
                         const CompositionTable& comp, const OppositesTable& opp, std::uint64_t max_inter,
                         std::uint64_t min_paths, std::uint64_t hub_max) {
    // The composition and opposites tables and the three numeric limits are handed to the store as
    // decoded.
    return call.answer([&] { return s.predict_causal(id, preds, comp, opp, max_inter, min_paths, hub_max); },
                       [](const std::vector<Prediction>& predictions) {
                           return py_list_of(predictions.size(), [&](std::size_t i) {
                               const auto& p = predictions[i];
                               // Tuple layout: (target, predicate, supporting, opposing, is_gap,
                               // intermediaries). Python callers unpack by position, so reordering
                               // breaks them.
                               return py_tuple(py_str(p.target), py_str(p.predicate), py_u64(p.supporting),
                                               py_u64(p.opposing), py_bool(p.is_gap), py_u64(p.intermediaries));
                           });
                       });
}

PyObject* predicate_counts(const Call& call, S& s) {
    // The count map becomes a dict of predicate to int.
    return call.answer([&] { return s.predicate_counts(); }, py_count_dict<CountMap>);
}

PyObject* source_id_counts(const Call& call, S& s) {
    return call.answer([&] { return s.source_id_counts(); }, py_count_dict<CountMap>);
}

PyObject* find_contradictions(const Call& call, S& s, const std::string& a, const std::string& b) {
    // The subject and object pair is tagged with the claim count and average confidence seen for a
    // and for b: (subject, object, count_a, count_b, avg_conf_a, avg_conf_b).
    return call.answer([&] { return s.find_contradictions(a, b); }, [](const std::vector<Contradiction>& found) {
        return py_list_of(found.size(), [&](std::size_t i) {
            const auto& c = found[i];
            return py_tuple(py_str(c.subject), py_str(c.object), py_u64(c.count_a), py_u64(c.count_b),
                            py_f64(c.avg_conf_a), py_f64(c.avg_conf_b));
        });
    });
}

PyObject* gap_analysis(const Call& call, S& s, const std::string& type, const StringList& expected,
                       std::uint64_t limit) {
    // Each gap becomes (entity_id, missing), where missing is a list of names drawn from the
    // store's result.
    return call.answer([&] { return s.gap_analysis(type, expected, limit); }, [](const std::vector<EntityGap>& gaps) {
        return py_list_of(gaps.size(), [&](std::size_t i) {
            return py_tuple(py_str(gaps[i].entity_id), py_str_list(gaps[i].missing));
        });
    });
}

PyObject* entity_predicate_counts(const Call& call, S& s, const std::string& id) {
    // One (predicate, count) tuple per entry, kept in the store's order.
    return call.answer([&] { return s.entity_predicate_counts(id); }, [](const std::vector<PredicateCount>& counts) {
        return py_list_of(counts.size(), [&](std::size_t i) {
            return py_tuple(py_str(counts[i].predicate), py_u64(counts[i].count));
        });
    });
}

PyObject* entity_source_counts(const Call& call, S& s, const std::string& id) {
    // One (source_id, count, avg_confidence) tuple per entry, kept in the store's order.
    return call.answer([&] { return s.entity_source_counts(id); }, [](const std::vector<SourceCount>& counts) {
        return py_list_of(counts.size(), [&](std::size_t i) {
            const auto& c = counts[i];
            return py_tuple(py_str(c.source_id), py_u64(c.count), py_f64(c.avg_confidence));
        });
    });
}

PyObject* find_single_source_entities(const Call& call, S& s, std::uint64_t min_claims) {
    // min_claims goes to the store unchanged, and the matching ids come back as a list of str.
    return call.answer([&] { return s.find_single_source_entities(min_claims); }, py_str_list<StringList>);
}

}  // namespace veltor::py::method
