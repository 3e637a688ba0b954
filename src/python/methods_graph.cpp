// Graph traversal, causal algorithms and analytics.
#include "python/claim_convert.h"
#include "python/methods.h"

namespace veltor::py::method {

using S = veltor::QuarnStore;

namespace {

PyObject* ids_to_list(const StringList& ids) { return py_str_list(ids); }
PyObject* counts_to_dict(const CountMap& counts) { return py_count_dict(counts); }

}  // namespace

PyObject* neighbors(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature<Str> sig("QuarnStore.neighbors", req<Str>("entity_id"));
    return run<Access::Shared>(self, sig, args, nargs, kwnames,
                               [](S& s, const std::string& id) {
        return or_raise(s.neighbors(id), ids_to_list);
    });
}

PyObject* bfs_claims(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature<Str, Depth> sig("QuarnStore.bfs_claims", req<Str>("entity_id"), opt<Depth>("max_depth", 2));
    return run<Access::Shared>(self, sig, args, nargs, kwnames, [](S& s, const std::string& id, std::uint32_t depth) {
        auto found = without_gil([&] { return s.bfs_claims(id, depth); });
        return or_raise(found, [](const std::vector<ClaimWithDepth>& hits) { return claims_with_depth_to_list(hits); });
    });
}

PyObject* path_exists(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature<Str, Str, Depth> sig("QuarnStore.path_exists", req<Str>("entity_a"), req<Str>("entity_b"),
                                                opt<Depth>("max_depth", 3));
    return run<Access::Shared>(self, sig, args, nargs, kwnames,
                               [](S& s, const std::string& a, const std::string& b, std::uint32_t depth) {
                                   return or_raise(without_gil([&] { return s.path_exists(a, b, depth); }), py_bool);
                               });
}

PyObject* get_adjacency_list(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature<> sig("QuarnStore.get_adjacency_list");
    return run<Access::Shared>(self, sig, args, nargs, kwnames, [](S& s) {
        return or_raise(s.get_adjacency_list(), [](const AdjacencyMap& adjacency) {
            return py_dict_of(adjacency, [](const StringSet& set) { return py_str_set(set); });
        });
    });
}

PyObject* compute_betweenness_centrality(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                         PyObject* kwnames) {
    static const Signature<U64, U64, Bool, U64> sig(
        "QuarnStore.compute_betweenness_centrality", opt<U64>("sample_size", 200), opt<U64>("seed", 42),
        opt<Bool>("adaptive", true), opt<U64>("max_nodes", 10000));
    return run<Access::Shared>(
        self, sig, args, nargs, kwnames,
        [](S& s, std::uint64_t sample, std::uint64_t seed, bool adaptive, std::uint64_t max_nodes) {
            auto scores = without_gil([&] { return s.compute_betweenness_centrality(sample, seed, adaptive, max_nodes); });
            return or_raise(scores, [](const std::unordered_map<std::string, double>& found) {
                return py_dict_of(found, [](double v) { return py_f64(v); });
            });
        });
}

PyObject* outgoing_causal_edges(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature<Str, StrSet> sig("QuarnStore.outgoing_causal_edges", req<Str>("entity_id"),
                                            req<StrSet>("causal_predicates"));
    return run<Access::Shared>(self, sig, args, nargs, kwnames, [](S& s, const std::string& id, const StringSet& preds) {
        return or_raise(s.outgoing_causal_edges(id, preds), [](const std::vector<CausalEdge>& edges) {
            return py_list_of(edges.size(), [&](std::size_t i) {
                const auto& e = edges[i];
                return py_tuple(py_str(e.target), py_str(e.predicate), py_f64(e.confidence));
            });
        });
    });
}

PyObject* transitive_closure(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature<Str, StrSet, Depth> sig("QuarnStore.transitive_closure", req<Str>("entity_id"),
                                                   req<StrSet>("causal_predicates"), req<Depth>("max_depth"));
    return run<Access::Shared>(
        self, sig, args, nargs, kwnames, [](S& s, const std::string& id, const StringSet& preds, std::uint32_t depth) {
            auto closure = without_gil([&] { return s.transitive_closure(id, preds, depth); });
            return or_raise(closure, [](const std::vector<ClosureEntry>& reached) {
                return py_list_of(reached.size(), [&](std::size_t i) {
                    const auto& e = reached[i];
                    return py_tuple(py_str(e.target), py_str(e.predicate), py_u64(e.depth), py_f64(e.confidence));
                });
            });
        });
}

PyObject* predict_causal(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature<Str, StrSet, Composition, Opposites, U64, U64, U64> sig(
        "QuarnStore.predict_causal", req<Str>("entity_id"), req<StrSet>("causal_predicates"),
        req<Composition>("composition"), req<Opposites>("opposites"), req<U64>("max_intermediaries"),
        req<U64>("min_paths"), req<U64>("hub_max_claims"));
    return run<Access::Shared>(self, sig, args, nargs, kwnames,
                               [](S& s, const std::string& id, const StringSet& preds, const CompositionTable& comp,
                                  const OppositesTable& opp, std::uint64_t max_inter, std::uint64_t min_paths,
                                  std::uint64_t hub_max) {
                                   auto found = s.predict_causal(id, preds, comp, opp, max_inter, min_paths, hub_max);
                                   return or_raise(found, [](const std::vector<Prediction>& predictions) {
                                       return py_list_of(predictions.size(), [&](std::size_t i) {
                                           const auto& p = predictions[i];
                                           return py_tuple(py_str(p.target), py_str(p.predicate),
                                                           py_u64(p.supporting), py_u64(p.opposing),
                                                           py_bool(p.is_gap), py_u64(p.intermediaries));
                                       });
                                   });
                               });
}

PyObject* predicate_counts(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature<> sig("QuarnStore.predicate_counts");
    return run<Access::Shared>(self, sig, args, nargs, kwnames,
                               [](S& s) { return or_raise(s.predicate_counts(), counts_to_dict); });
}

PyObject* source_id_counts(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature<> sig("QuarnStore.source_id_counts");
    return run<Access::Shared>(self, sig, args, nargs, kwnames,
                               [](S& s) { return or_raise(s.source_id_counts(), counts_to_dict); });
}

PyObject* find_contradictions(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature<Str, Str> sig("QuarnStore.find_contradictions", req<Str>("pred_a"), req<Str>("pred_b"));
    return run<Access::Shared>(self, sig, args, nargs, kwnames, [](S& s, const std::string& a, const std::string& b) {
        return or_raise(s.find_contradictions(a, b), [](const std::vector<Contradiction>& found) {
            return py_list_of(found.size(), [&](std::size_t i) {
                const auto& c = found[i];
                return py_tuple(py_str(c.subject), py_str(c.object), py_u64(c.count_a), py_u64(c.count_b),
                                py_f64(c.avg_conf_a), py_f64(c.avg_conf_b));
            });
        });
    });
}

PyObject* gap_analysis(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature<Str, StrList, U64> sig("QuarnStore.gap_analysis", req<Str>("entity_type"),
                                                  req<StrList>("expected_predicates"), opt<U64>("limit", 0));
    return run<Access::Shared>(
        self, sig, args, nargs, kwnames,
        [](S& s, const std::string& type, const StringList& expected, std::uint64_t limit) {
            return or_raise(s.gap_analysis(type, expected, limit), [](const std::vector<EntityGap>& gaps) {
                return py_list_of(gaps.size(), [&](std::size_t i) {
                    return py_tuple(py_str(gaps[i].entity_id), py_str_list(gaps[i].missing));
                });
            });
        });
}

PyObject* entity_predicate_counts(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature<Str> sig("QuarnStore.entity_predicate_counts", req<Str>("entity_id"));
    return run<Access::Shared>(self, sig, args, nargs, kwnames, [](S& s, const std::string& id) {
        return or_raise(s.entity_predicate_counts(id), [](const std::vector<PredicateCount>& counts) {
            return py_list_of(counts.size(), [&](std::size_t i) {
                return py_tuple(py_str(counts[i].predicate), py_u64(counts[i].count));
            });
        });
    });
}

PyObject* entity_source_counts(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature<Str> sig("QuarnStore.entity_source_counts", req<Str>("entity_id"));
    return run<Access::Shared>(self, sig, args, nargs, kwnames, [](S& s, const std::string& id) {
        return or_raise(s.entity_source_counts(id), [](const std::vector<SourceCount>& counts) {
            return py_list_of(counts.size(), [&](std::size_t i) {
                const auto& c = counts[i];
                return py_tuple(py_str(c.source_id), py_u64(c.count), py_f64(c.avg_confidence));
            });
        });
    });
}

PyObject* find_single_source_entities(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature<U64> sig("QuarnStore.find_single_source_entities", opt<U64>("min_claims", 5));
    return run<Access::Shared>(self, sig, args, nargs, kwnames, [](S& s, std::uint64_t min_claims) {
        return or_raise(s.find_single_source_entities(min_claims), ids_to_list);
    });
}

}  // namespace veltor::py::method
