// Registries, read settings and maintenance.
#include <exception>

#include "core/json.h"
#include "python/catalogue.h"
#include "python/claim_convert.h"

namespace veltor::py::method {

using S = veltor::QuarnStore;

namespace {

// json.dumps, then the store's reader; the reader's message alone on failure.
std::optional<Json> json_from_py(PyObject* value) {
    // When conversion to JSON text fails, the caller sees nullopt and returns nullptr, so the
    // error raised by that step is the one Python gets.
    auto text = dict_to_json_string(value);
    if (!text) return std::nullopt;
    auto parsed = json_parse(*text);
    // A parse failure becomes a ValueError holding only the parser's message. If building that
    // message string fails, the allocation error stays set instead.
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
    // Each document gets its own serialisation and json.loads, so the caller receives fresh Python
    // objects on every call rather than shared ones.
    for (const auto& [id, doc] : map) {
        std::string text;
        try {
            // json_to_string may throw. Catching here keeps the C++ exception from unwinding into
            // the interpreter and turns it into a ValueError.
            text = json_to_string(doc);
        } catch (const std::exception& e) {
            Ref message(py_str(std::string("JSON serialization error: ") + e.what()));
            if (message) PyErr_SetObject(PyExc_ValueError, message.get());
            return nullptr;
        }
        Ref key(py_str(id));
        // If any key or value fails, the whole dict is abandoned and Ref drops the partially
        // filled result.
        if (!key || !dict_put(d.get(), key.get(), json_loads(text))) return nullptr;
    }
    return d.release();
}

// A dict of str to non-str sequences of str; anything else gives nullopt.
std::optional<Vocabulary> vocabulary_from_py(PyObject* obj) {
    // Returns nullopt with no Python error set. register_vocabulary clears errors either way, so
    // that case and a failed element conversion end the same.
    if (!PyDict_Check(obj)) return std::nullopt;
    Vocabulary vocab;
    // Snapshot: converting a sequence may run Python code that changes the dict.
    Ref items(PyDict_Items(obj));
    if (!items) return std::nullopt;
    // The size is read from the snapshot list, so Python code run during conversion cannot change
    // the iteration count.
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
        PyObject* pair = PyList_GET_ITEM(items.get(), i);
        std::string key;
        StringList values;
        // One bad key or value rejects the whole vocabulary, even when the other pairs are valid.
        if (!text_of(PyTuple_GET_ITEM(pair, 0), key) || !StrList::convert(PyTuple_GET_ITEM(pair, 1), values))
            return std::nullopt;
        // Keys other than these three are ignored. Any of the three that is absent keeps
        // Vocabulary's default value.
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

PyObject* register_vocabulary(const Call&, S& s, const std::string& ns, PyObject* obj) {
    // Any invalid input is swallowed: the error is cleared and an empty Vocabulary is registered
    // under ns. For example, passing a list instead of a dict succeeds and returns None.
    auto vocab = vocabulary_from_py(obj);
    if (!vocab) PyErr_Clear();
    s.register_vocabulary(ns, vocab.value_or(Vocabulary{}));
    return py_none();
}

PyObject* register_predicate(const Call&, S& s, const std::string& id, PyObject* obj) {
    // Unlike register_vocabulary, a conversion failure here propagates to Python and nothing is
    // registered.
    auto doc = json_from_py(obj);
    if (!doc) return nullptr;
    s.register_predicate(id, *doc);
    return py_none();
}

PyObject* register_payload_schema(const Call&, S& s, const std::string& id, PyObject* obj) {
    auto doc = json_from_py(obj);
    if (!doc) return nullptr;
    s.register_payload_schema(id, *doc);
    return py_none();
}

PyObject* get_registered_vocabularies(const Call&, S& s) {
    return py_dict_of(s.registered_vocabularies(), [](const Vocabulary& v) -> PyObject* {
        // The capacity of 3 matches the three keys put below.
        return DictBuilder(3)
            .put("entity_types", py_str_list(v.entity_types))
            .put("predicate_types", py_str_list(v.predicate_types))
            .put("source_types", py_str_list(v.source_types))
            .finish();
    });
}

PyObject* get_predicate_constraints(const Call&, S& s) { return json_map_to_dict(s.get_predicate_constraints()); }

PyObject* get_payload_schemas(const Call&, S& s) { return json_map_to_dict(s.get_payload_schemas()); }

PyObject* set_include_retracted(const Call&, S& s, bool on) {
    s.set_include_retracted(on);
    return py_none();
}

PyObject* set_namespace_filter(const Call&, S& s, const StringList& namespaces) {
    s.set_namespace_filter(namespaces);
    return py_none();
}

PyObject* get_namespace_filter(const Call&, S& s) { return py_str_list(s.namespace_filter()); }

PyObject* set_bulk_load_mode(const Call&, S& s, bool on) {
    s.set_bulk_load_mode(on);
    return py_none();
}

// call.answer receives the store call and, where a value is returned to Python, a converter for
// it. Here the count becomes a Python int.
PyObject* rebuild_causal_adj(const Call& call, S& s) {
    return call.answer([&] { return s.rebuild_causal_adj(); }, py_u64);
}

PyObject* clear_aliases(const Call& call, S& s) {
    return call.answer([&] { return s.clear_aliases(); });
}

PyObject* backfill_pred_id_counts(const Call& call, S& s) {
    return call.answer([&] { return s.backfill_pred_id_counts(); }, py_u64);
}

PyObject* backfill_claim_summaries(const Call& call, S& s) {
    return call.answer([&] { return s.backfill_claim_summaries(); }, py_u64);
}

PyObject* backfill_analytics_counters(const Call& call, S& s) {
    return call.answer([&] { return s.backfill_analytics_counters(); }, py_u64);
}

PyObject* rebuild_counters(const Call& call, S& s) {
    return call.answer([&] { return s.rebuild_counters(); });
}

PyObject* merge_from(const Call& call, S& s, const std::string& path) {
    // The path is passed straight to the store, and the count it returns becomes a Python int.
    return call.answer([&] { return s.merge_from(path); }, py_u64);
}

}  // namespace veltor::py::method
