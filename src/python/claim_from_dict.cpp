// Claim dict -> Claim: the inverse of claim_to_dict, for loading claims that
// were read back from files (JSON Lines, tables) without first building a
// claim object per dict. Keys mirror the attributes of claim_from_py and are
// as strict or as lenient as they are there; a missing required key raises
// KeyError with its dotted path ("provenance.source_id").
#include <string>
#include <utility>

#include "python/catalogue.h"
#include "python/claim_convert.h"
#include "python/convert.h"
#include "python/names.h"

namespace veltor::py {

namespace {

std::string path_of(const char* parent, PyObject* key) {
    const char* k = PyUnicode_AsUTF8(key);
    std::string path = parent && *parent ? std::string(parent) + "." : std::string();
    return path + (k ? k : "?");
}

// Borrowed value under key, or nullptr: with an error set when the key is
// required (KeyError naming its path) or the lookup failed, without one
// when an optional key is absent.
PyObject* lookup(PyObject* dict, PyObject* key, const char* parent, bool required) {
    PyObject* value = PyDict_GetItemWithError(dict, key);
    if (!value && !PyErr_Occurred() && required) {
        Ref path(py_str(path_of(parent, key)));
        if (path) PyErr_SetObject(PyExc_KeyError, path.get());
    }
    return value;
}

bool type_error(const char* parent, PyObject* key, PyObject* value, const char* expected) {
    std::string path = path_of(parent, key);
    PyErr_Format(PyExc_TypeError, "claim field '%s' must be %s, not %s", path.c_str(), expected,
                 Py_TYPE(value)->tp_name);
    return false;
}

PyObject* required_dict(PyObject* dict, PyObject* key, const char* parent) {
    PyObject* value = lookup(dict, key, parent, true);
    if (value && !PyDict_Check(value)) {
        type_error(parent, key, value, "a dict");
        return nullptr;
    }
    return value;
}

bool required_text(PyObject* dict, PyObject* key, const char* parent, std::string& out) {
    PyObject* value = lookup(dict, key, parent, true);
    if (!value) return false;
    if (!PyUnicode_Check(value)) return type_error(parent, key, value, "str");
    return text_of(value, out);
}

// Absent, None or not a str gives nullopt, as for a lenient attribute.
bool lenient_text(PyObject* dict, PyObject* key, std::optional<std::string>& out) {
    PyObject* value = lookup(dict, key, nullptr, false);
    if (!value) return !PyErr_Occurred();
    out.reset();
    std::string s;
    if (PyUnicode_Check(value)) {
        if (text_of(value, s))
            out = std::move(s);
        else
            PyErr_Clear();
    }
    return true;
}

template <class Conv>
bool required_number(PyObject* dict, PyObject* key, typename Conv::type& out) {
    PyObject* value = lookup(dict, key, nullptr, true);
    return value && Conv::convert(value, out);
}

bool read_entity(PyObject* claim, PyObject* key, EntityRef& out) {
    PyObject* e = required_dict(claim, key, nullptr);
    if (!e) return false;
    const char* where = PyUnicode_AsUTF8(key);
    if (!required_text(e, names.id, where, out.id) || !required_text(e, names.entity_type, where, out.entity_type))
        return false;
    std::optional<std::string> display;
    if (!lenient_text(e, names.display_name, display)) return false;
    out.display_name = display.value_or(std::string());
    PyObject* ext = lookup(e, names.external_ids, where, false);
    if (!ext && PyErr_Occurred()) return false;
    out.external_ids = extract_string_dict(ext);
    return true;
}

bool read_predicate(PyObject* claim, PredicateRef& out) {
    PyObject* p = required_dict(claim, names.predicate, nullptr);
    return p && required_text(p, names.id, "predicate", out.id) &&
           required_text(p, names.predicate_type, "predicate", out.predicate_type);
}

bool read_provenance(PyObject* claim, Provenance& out) {
    PyObject* p = required_dict(claim, names.provenance, nullptr);
    if (!p || !required_text(p, names.source_type, "provenance", out.source_type) ||
        !required_text(p, names.source_id, "provenance", out.source_id))
        return false;
    if (!lenient_text(p, names.method, out.method)) return false;
    PyObject* chain = lookup(p, names.chain, nullptr, false);
    if (!chain && PyErr_Occurred()) return false;
    out.chain.clear();
    if (chain && !StrList::convert(chain, out.chain)) {
        PyErr_Clear();
        out.chain.clear();
    }
    if (!lenient_text(p, names.model_version, out.model_version) ||
        !lenient_text(p, names.organization, out.organization) || !lenient_text(p, names.project, out.project) ||
        !lenient_text(p, names.agent_id, out.agent_id) || !lenient_text(p, names.source_version, out.source_version))
        return false;
    PyObject* labels = lookup(p, names.labels, nullptr, false);
    if (!labels && PyErr_Occurred()) return false;
    out.labels = strict_labels(labels);
    return true;
}

// None or absent gives no payload; otherwise schema_ref and the JSON text
// under data_json, read with the store's own JSON reader.
bool read_payload(PyObject* claim, std::optional<Payload>& out) {
    out.reset();
    PyObject* payload = lookup(claim, names.payload, nullptr, false);
    if (!payload) return !PyErr_Occurred();
    if (payload == Py_None) return true;
    if (!PyDict_Check(payload)) return type_error(nullptr, names.payload, payload, "None or a dict");
    Payload result;
    std::string text;
    if (!required_text(payload, names.schema_ref, "payload", result.schema_ref) ||
        !required_text(payload, names.data_json, "payload", text))
        return false;
    if (!payload_data_from_text(text, result.data)) return false;
    out = std::move(result);
    return true;
}

bool read_status(PyObject* claim, ClaimStatus& out) {
    std::string text;
    return required_text(claim, names.status, nullptr, text) && status_from_text(text, out);
}

bool read_namespace_and_expiry(PyObject* claim, Claim& out) {
    PyObject* ns = lookup(claim, names.namespace_, nullptr, false);
    if (!ns && PyErr_Occurred()) return false;
    PyObject* expires = lookup(claim, names.expires_at, nullptr, false);
    if (!expires && PyErr_Occurred()) return false;
    lenient_namespace_and_expiry(ns, expires, out);
    return true;
}

}  // namespace

// Reads the keys in the order claim_from_py reads the attributes.
std::optional<Claim> claim_from_dict(PyObject* obj) {
    if (!PyDict_Check(obj)) {
        PyErr_Format(PyExc_TypeError, "claim must be a dict, not %s", Py_TYPE(obj)->tp_name);
        return std::nullopt;
    }
    Claim c;
    if (!required_text(obj, names.claim_id, nullptr, c.claim_id) ||
        !required_text(obj, names.content_id, nullptr, c.content_id) ||
        !required_number<F64>(obj, names.confidence, c.confidence) ||
        !required_number<I64>(obj, names.timestamp, c.timestamp) || !read_entity(obj, names.subject, c.subject) ||
        !read_predicate(obj, c.predicate) || !read_entity(obj, names.object, c.object) ||
        !read_provenance(obj, c.provenance) || !read_payload(obj, c.payload) || !read_status(obj, c.status) ||
        !read_namespace_and_expiry(obj, c))
        return std::nullopt;
    return c;
}

namespace method {

PyObject* insert_claim_dicts(const Call& call, veltor::QuarnStore& s, PyObject* list) {
    auto claims = claims_from_list(list, claim_from_dict);
    if (!claims) return nullptr;
    return call.answer([&] { return s.insert_claims_batch(std::move(*claims)); }, py_u64);
}

}  // namespace method

}  // namespace veltor::py
