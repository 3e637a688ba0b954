// Claim lookups, entity lookups and alias resolution. An in-memory store lends
// the claims of its lists instead of copying them, which is safe because the
// shared borrow keeps every writer out until the list has been converted.
#include "python/claim_convert.h"
#include "python/methods.h"

namespace veltor::py::method {

using S = veltor::QuarnStore;

namespace {

PyObject* ids_to_list(const StringList& ids) { return py_str_list(ids); }

}  // namespace

PyObject* claim_exists(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature<Str> sig("QuarnStore.claim_exists", req<Str>("claim_id"));
    return run<Access::Shared>(self, sig, args, nargs, kwnames,
                               [](S& s, const std::string& id) { return or_raise(s.claim_exists(id), py_bool); });
}

PyObject* get_claim(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature<Str> sig("QuarnStore.get_claim", req<Str>("claim_id"));
    return run<Access::Shared>(self, sig, args, nargs, kwnames, [](S& s, const std::string& id) {
        return or_raise(s.get_claim(id), [](const std::optional<Claim>& claim) {
            return claim ? claim_to_dict(*claim) : py_none();
        });
    });
}

PyObject* claims_by_content_id(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature<Str> sig("QuarnStore.claims_by_content_id", req<Str>("content_id"));
    return run<Access::Shared>(self, sig, args, nargs, kwnames, [](S& s, const std::string& id) {
        return or_raise(s.claims_by_content_id(id), claims_to_list);
    });
}

PyObject* claims_for(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature<Str, OptStr, OptStr, F64, U64> sig(
        "QuarnStore.claims_for", req<Str>("entity_id"), opt<OptStr>("predicate_type", std::nullopt),
        opt<OptStr>("source_type", std::nullopt), opt<F64>("min_confidence", 0.0), opt<U64>("limit", 0));
    return run<Access::Shared>(self, sig, args, nargs, kwnames,
                               [](S& s, const std::string& id, const std::optional<std::string>& pred_type,
                                  const std::optional<std::string>& src_type, double min_conf, std::uint64_t limit) {
                                   auto claims = without_gil(
                                       [&] { return s.claims_for(id, pred_type, src_type, min_conf, limit); });
                                   return or_raise(claims, claims_to_list);
                               });
}

PyObject* claims_for_with_inverse(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature<Str, OptStr, OptStr, F64, Bool> sig(
        "QuarnStore.claims_for_with_inverse", req<Str>("entity_id"), req<OptStr>("predicate_type"),
        req<OptStr>("source_type"), req<F64>("min_confidence"), req<Bool>("include_inverse"));
    return run<Access::Shared>(self, sig, args, nargs, kwnames,
                               [](S& s, const std::string& id, const std::optional<std::string>& pred_type,
                                  const std::optional<std::string>& src_type, double min_conf, bool inverse) {
                                   auto claims = without_gil([&] {
                                       return s.claims_for_with_inverse(id, pred_type, src_type, min_conf, inverse);
                                   });
                                   return or_raise(claims, claims_to_list);
                               });
}

PyObject* corroboration_count(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature<Str> sig("QuarnStore.corroboration_count", req<Str>("content_id"));
    return run<Access::Shared>(self, sig, args, nargs, kwnames,
                               [](S& s, const std::string& id) { return or_raise(s.corroboration_count(id), py_u64); });
}

PyObject* get_claim_provenance_chain(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature<Str> sig("QuarnStore.get_claim_provenance_chain", req<Str>("claim_id"));
    return run<Access::Shared>(self, sig, args, nargs, kwnames, [](S& s, const std::string& id) {
        return or_raise(s.get_claim_provenance_chain(id), ids_to_list);
    });
}

PyObject* all_claims(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature<U64, U64> sig("QuarnStore.all_claims", opt<U64>("offset", 0), opt<U64>("limit", 0));
    return run<Access::Shared>(self, sig, args, nargs, kwnames, [](S& s, std::uint64_t offset, std::uint64_t limit) {
        return or_raise(s.all_claims(offset, limit), claims_to_list);
    });
}

PyObject* count_claims(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature<> sig("QuarnStore.count_claims");
    return run<Access::Shared>(self, sig, args, nargs, kwnames,
                               [](S& s) { return or_raise(s.count_claims(), py_u64); });
}

PyObject* claims_by_source_id(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature<Str> sig("QuarnStore.claims_by_source_id", req<Str>("source_id"));
    return run<Access::Shared>(self, sig, args, nargs, kwnames, [](S& s, const std::string& id) {
        return or_raise(s.claims_by_source_id(id), claims_to_list);
    });
}

PyObject* claims_by_predicate_id(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature<Str> sig("QuarnStore.claims_by_predicate_id", req<Str>("predicate_id"));
    return run<Access::Shared>(self, sig, args, nargs, kwnames, [](S& s, const std::string& id) {
        return or_raise(s.claims_by_predicate_id(id), claims_to_list);
    });
}

PyObject* claims_in_range(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature<I64, I64> sig("QuarnStore.claims_in_range", req<I64>("min_ts"), req<I64>("max_ts"));
    return run<Access::Shared>(self, sig, args, nargs, kwnames, [](S& s, std::int64_t lo, std::int64_t hi) {
        auto claims = without_gil([&] { return s.claims_in_range(lo, hi); });
        return or_raise(claims, claims_to_list);
    });
}

PyObject* most_recent_claims(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature<U64> sig("QuarnStore.most_recent_claims", req<U64>("n"));
    return run<Access::Shared>(self, sig, args, nargs, kwnames, [](S& s, std::uint64_t n) {
        return or_raise(s.most_recent_claims(n), claims_to_list);
    });
}

PyObject* get_entity(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature<Str> sig("QuarnStore.get_entity", req<Str>("entity_id"));
    return run<Access::Shared>(self, sig, args, nargs, kwnames, [](S& s, const std::string& id) {
        return or_raise(s.get_entity(id), [](const std::optional<EntitySummary>& entity) {
            return entity ? entity_summary_to_dict(*entity) : py_none();
        });
    });
}

PyObject* list_entities(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature<OptStr, U64, U64, U64> sig("QuarnStore.list_entities",
                                                      opt<OptStr>("entity_type", std::nullopt),
                                                      opt<U64>("min_claims", 0), opt<U64>("offset", 0),
                                                      opt<U64>("limit", 0));
    return run<Access::Shared>(self, sig, args, nargs, kwnames,
                               [](S& s, const std::optional<std::string>& type, std::uint64_t min_claims,
                                  std::uint64_t offset, std::uint64_t limit) {
                                   return or_raise(s.list_entities(type, min_claims, offset, limit),
                                                   entity_summaries_to_list);
                               });
}

PyObject* count_entities(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature<OptStr, U64> sig("QuarnStore.count_entities", opt<OptStr>("entity_type", std::nullopt),
                                            opt<U64>("min_claims", 0));
    return run<Access::Shared>(self, sig, args, nargs, kwnames,
                               [](S& s, const std::optional<std::string>& type, std::uint64_t min_claims) {
                                   return or_raise(s.count_entities(type, min_claims), py_u64);
                               });
}

PyObject* search_entities(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature<Str, U64> sig("QuarnStore.search_entities", req<Str>("query"), opt<U64>("top_k", 10));
    return run<Access::Shared>(self, sig, args, nargs, kwnames, [](S& s, const std::string& q, std::uint64_t k) {
        return or_raise(s.search_entities(q, k), entity_summaries_to_list);
    });
}

PyObject* resolve(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature<Str> sig("QuarnStore.resolve", req<Str>("entity_id"));
    return run<Access::Exclusive>(self, sig, args, nargs, kwnames,
                                  [](S& s, const std::string& id) { return py_str(s.resolve(id)); });
}

PyObject* get_alias_group(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature<Str> sig("QuarnStore.get_alias_group", req<Str>("entity_id"));
    return run<Access::Exclusive>(self, sig, args, nargs, kwnames,
                                  [](S& s, const std::string& id) { return py_str_set(s.get_alias_group(id)); });
}

PyObject* resolve_readonly(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature<Str> sig("QuarnStore.resolve_readonly", req<Str>("entity_id"));
    return run<Access::Shared>(self, sig, args, nargs, kwnames,
                               [](S& s, const std::string& id) { return py_str(s.resolve_readonly(id)); });
}

PyObject* get_alias_group_readonly(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature<Str> sig("QuarnStore.get_alias_group_readonly", req<Str>("entity_id"));
    return run<Access::Shared>(self, sig, args, nargs, kwnames, [](S& s, const std::string& id) {
        return py_str_set(s.get_alias_group_readonly(id));
    });
}

}  // namespace veltor::py::method
