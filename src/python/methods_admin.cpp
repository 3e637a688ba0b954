// Registries, read settings and maintenance.
#include <exception>

#include "core/json.h"
#include "python/claim_convert.h"
#include "python/methods.h"

namespace veltor::py::method {

using S = veltor::QuarnStore;

namespace {

// json.dumps, then the store's reader; the reader's message alone on failure.
std::optional<Json> json_from_py(PyObject* value) {
    auto text = dict_to_json_string(value);
    if (!text) return std::nullopt;
    auto parsed = json_parse(*text);
    if (!parsed) {
        Ref message(py_str(parsed.error().message()));
        if (message) PyErr_SetObject(PyExc_ValueError, message.get());
        return std::nullopt;
    }
    return std::move(*parsed);
}

// Each document written by the store's writer and read back by json.loads.
PyObject* json_map_to_dict(const JsonMap& map) {
    Ref d(PyDict_New());
    if (!d) return nullptr;
    for (const auto& [id, doc] : map) {
        std::string text;
        try {
            text = json_to_string(doc);
        } catch (const std::exception& e) {
            Ref message(py_str(std::string("JSON serialization error: ") + e.what()));
            if (message) PyErr_SetObject(PyExc_ValueError, message.get());
            return nullptr;
        }
        Ref key(py_str(id));
        if (!key || !dict_put(d.get(), key.get(), json_loads(text))) return nullptr;
    }
    return d.release();
}

// A dict of str to non-str sequences of str; anything else gives nullopt.
std::optional<Vocabulary> vocabulary_from_py(PyObject* obj) {
    if (!PyDict_Check(obj)) return std::nullopt;
    Vocabulary vocab;
    // Snapshot: converting a sequence may run Python code that changes the dict.
    Ref items(PyDict_Items(obj));
    if (!items) return std::nullopt;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
        PyObject* pair = PyList_GET_ITEM(items.get(), i);
        std::string key;
        StringList values;
        if (!text_of(PyTuple_GET_ITEM(pair, 0), key) || !StrList::convert(PyTuple_GET_ITEM(pair, 1), values))
            return std::nullopt;
        if (key == "entity_types")
            vocab.entity_types = std::move(values);
        else if (key == "predicate_types")
            vocab.predicate_types = std::move(values);
        else if (key == "source_types")
            vocab.source_types = std::move(values);
    }
    return vocab;
}

}  // namespace

PyObject* register_vocabulary(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature<Str, Any> sig("QuarnStore.register_vocabulary", req<Str>("namespace"), req<Any>("vocab"));
    return run<Access::Exclusive>(self, sig, args, nargs, kwnames, [](S& s, const std::string& ns, PyObject* obj) {
        auto vocab = vocabulary_from_py(obj);
        if (!vocab) PyErr_Clear();
        s.register_vocabulary(ns, vocab.value_or(Vocabulary{}));
        return py_none();
    });
}

PyObject* register_predicate(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature<Str, Any> sig("QuarnStore.register_predicate", req<Str>("predicate_id"),
                                         req<Any>("constraints"));
    return run<Access::Exclusive>(self, sig, args, nargs, kwnames,
                                  [](S& s, const std::string& id, PyObject* obj) -> PyObject* {
                                      auto doc = json_from_py(obj);
                                      if (!doc) return nullptr;
                                      s.register_predicate(id, *doc);
                                      return py_none();
                                  });
}

PyObject* register_payload_schema(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature<Str, Any> sig("QuarnStore.register_payload_schema", req<Str>("schema_id"),
                                         req<Any>("schema"));
    return run<Access::Exclusive>(self, sig, args, nargs, kwnames,
                                  [](S& s, const std::string& id, PyObject* obj) -> PyObject* {
                                      auto doc = json_from_py(obj);
                                      if (!doc) return nullptr;
                                      s.register_payload_schema(id, *doc);
                                      return py_none();
                                  });
}

PyObject* get_registered_vocabularies(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature<> sig("QuarnStore.get_registered_vocabularies");
    return run<Access::Shared>(self, sig, args, nargs, kwnames, [](S& s) {
        return py_dict_of(s.registered_vocabularies(), [](const Vocabulary& v) -> PyObject* {
            return DictBuilder(3)
                .put("entity_types", py_str_list(v.entity_types))
                .put("predicate_types", py_str_list(v.predicate_types))
                .put("source_types", py_str_list(v.source_types))
                .finish();
        });
    });
}

PyObject* get_predicate_constraints(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature<> sig("QuarnStore.get_predicate_constraints");
    return run<Access::Shared>(self, sig, args, nargs, kwnames,
                               [](S& s) { return json_map_to_dict(s.get_predicate_constraints()); });
}

PyObject* get_payload_schemas(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature<> sig("QuarnStore.get_payload_schemas");
    return run<Access::Shared>(self, sig, args, nargs, kwnames,
                               [](S& s) { return json_map_to_dict(s.get_payload_schemas()); });
}

PyObject* set_include_retracted(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature<Bool> sig("QuarnStore.set_include_retracted", req<Bool>("include"));
    return run<Access::Exclusive>(self, sig, args, nargs, kwnames, [](S& s, bool on) {
        s.set_include_retracted(on);
        return py_none();
    });
}

PyObject* set_namespace_filter(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature<StrList> sig("QuarnStore.set_namespace_filter", req<StrList>("namespaces"));
    return run<Access::Exclusive>(self, sig, args, nargs, kwnames, [](S& s, StringList& namespaces) {
        s.set_namespace_filter(std::move(namespaces));
        return py_none();
    });
}

PyObject* get_namespace_filter(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature<> sig("QuarnStore.get_namespace_filter");
    return run<Access::Shared>(self, sig, args, nargs, kwnames,
                               [](S& s) { return py_str_list(s.namespace_filter()); });
}

PyObject* set_bulk_load_mode(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature<Bool> sig("QuarnStore.set_bulk_load_mode", req<Bool>("enabled"));
    return run<Access::Exclusive>(self, sig, args, nargs, kwnames, [](S& s, bool on) {
        s.set_bulk_load_mode(on);
        return py_none();
    });
}

namespace {

// Maintenance methods: a store error is a RuntimeError with its display text.
PyObject* count_or_raise(const Result<std::uint64_t>& r) {
    if (!r) return raise_store_error(PyExc_RuntimeError, r.error());
    return py_u64(*r);
}

PyObject* none_or_raise(const Status& r) {
    if (!r) return raise_store_error(PyExc_RuntimeError, r.error());
    return py_none();
}

}  // namespace

PyObject* rebuild_causal_adj(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature<> sig("QuarnStore.rebuild_causal_adj");
    return run<Access::Exclusive>(self, sig, args, nargs, kwnames,
                                  [](S& s) { return count_or_raise(s.rebuild_causal_adj()); });
}

PyObject* clear_aliases(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature<> sig("QuarnStore.clear_aliases");
    return run<Access::Exclusive>(self, sig, args, nargs, kwnames,
                                  [](S& s) { return none_or_raise(s.clear_aliases()); });
}

PyObject* backfill_pred_id_counts(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature<> sig("QuarnStore.backfill_pred_id_counts");
    return run<Access::Exclusive>(self, sig, args, nargs, kwnames,
                                  [](S& s) { return count_or_raise(s.backfill_pred_id_counts()); });
}

PyObject* backfill_claim_summaries(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature<> sig("QuarnStore.backfill_claim_summaries");
    return run<Access::Exclusive>(self, sig, args, nargs, kwnames,
                                  [](S& s) { return count_or_raise(s.backfill_claim_summaries()); });
}

PyObject* backfill_analytics_counters(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature<> sig("QuarnStore.backfill_analytics_counters");
    return run<Access::Exclusive>(self, sig, args, nargs, kwnames,
                                  [](S& s) { return count_or_raise(s.backfill_analytics_counters()); });
}

PyObject* rebuild_counters(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature<> sig("QuarnStore.rebuild_counters");
    return run<Access::Exclusive>(self, sig, args, nargs, kwnames,
                                  [](S& s) { return none_or_raise(s.rebuild_counters()); });
}

PyObject* merge_from(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature<Str> sig("QuarnStore.merge_from", req<Str>("source_path"));
    return run<Access::Exclusive>(self, sig, args, nargs, kwnames,
                                  [](S& s, const std::string& path) { return count_or_raise(s.merge_from(path)); });
}

}  // namespace veltor::py::method
