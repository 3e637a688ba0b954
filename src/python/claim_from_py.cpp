// Python claim object -> Claim. Attributes are read in a fixed order and the
// first failure wins, so callers see the earliest problem of their object.
#include <utility>

#include "core/json.h"
#include "python/claim_convert.h"
#include "python/convert.h"
#include "python/names.h"

namespace veltor::py {

namespace {

// A required attribute: a missing one raises AttributeError unchanged.
Ref attr(PyObject* obj, PyObject* name) { return Ref(PyObject_GetAttr(obj, name)); }

// An attribute that may be missing: empty Ref and no error when it is;
// errors other than AttributeError propagate (ok set to false).
Ref optional_attr(PyObject* obj, PyObject* name, bool& ok) {
    // Only AttributeError counts as absence, and it is cleared. ok is only ever set to false and
    // never back to true, so the caller must start it at true and check it after each call.
    Ref value(PyObject_GetAttr(obj, name));
    if (!value) {
        if (PyErr_ExceptionMatches(PyExc_AttributeError))
            PyErr_Clear();
        else
            ok = false;
    }
    return value;
}

bool required_text(PyObject* obj, PyObject* name, std::string& out) {
    Ref value = attr(obj, name);
    // A missing attribute keeps its AttributeError. There is no str check here, unlike the dict
    // reader, so a value of the wrong type fails with whatever error text_of sets.
    return value && text_of(value.get(), out);
}

// The attribute must exist; a value that is not a str gives nullopt.
bool lenient_text(PyObject* obj, PyObject* name, std::optional<std::string>& out) {
    Ref value = attr(obj, name);
    if (!value) return false;
    // Reset first, so a non-str value leaves nullopt rather than a value left over from before.
    out.reset();
    if (PyUnicode_Check(value.get())) {
        std::string s;
        if (text_of(value.get(), s))
            out = std::move(s);
        else
            PyErr_Clear();  // a str that is not valid UTF-8 counts as not convertible
    }
    return true;
}

bool read_entity(PyObject* claim, PyObject* name, EntityRef& out) {
    Ref entity = attr(claim, name);
    if (!entity) return false;
    PyObject* e = entity.get();
    // id and entity_type are required. A display_name that exists but is not a str becomes ""
    // through value_or.
    if (!required_text(e, names.id, out.id) || !required_text(e, names.entity_type, out.entity_type)) return false;
    std::optional<std::string> display;
    if (!lenient_text(e, names.display_name, display)) return false;
    out.display_name = display.value_or(std::string());
    // The external_ids attribute must exist, but its value is lenient: None or a non-dict gives an
    // empty map.
    Ref ext = attr(e, names.external_ids);
    if (!ext) return false;
    out.external_ids = extract_string_dict(ext.get());
    return true;
}

bool read_predicate(PyObject* claim, PredicateRef& out) {
    Ref pred = attr(claim, names.predicate);
    return pred && required_text(pred.get(), names.id, out.id) &&
           required_text(pred.get(), names.predicate_type, out.predicate_type);
}

// A sequence of str that is not itself a str; anything else gives empty.
std::vector<std::string> lenient_chain(PyObject* value) {
    std::vector<std::string> chain;
    // convert may already have pushed some items before it failed, so the vector is emptied again.
    if (!StrList::convert(value, chain)) {
        PyErr_Clear();
        chain.clear();
    }
    return chain;
}

bool read_provenance(PyObject* claim, Provenance& out) {
    Ref prov = attr(claim, names.provenance);
    if (!prov) return false;
    PyObject* p = prov.get();
    if (!required_text(p, names.source_type, out.source_type) || !required_text(p, names.source_id, out.source_id))
        return false;
    if (!lenient_text(p, names.method, out.method)) return false;
    Ref chain = attr(p, names.chain);
    if (!chain) return false;
    out.chain = lenient_chain(chain.get());
    if (!lenient_text(p, names.model_version, out.model_version) ||
        !lenient_text(p, names.organization, out.organization) || !lenient_text(p, names.project, out.project) ||
        !lenient_text(p, names.agent_id, out.agent_id) || !lenient_text(p, names.source_version, out.source_version))
        return false;
    // labels is the only provenance attribute that may be missing. A missing one gives nullptr,
    // which strict_labels turns into an empty map.
    bool ok = true;
    Ref labels = optional_attr(p, names.labels, ok);
    if (!ok) return false;
    out.labels = strict_labels(labels.get());
    return true;
}

bool read_payload(PyObject* claim, std::optional<Payload>& out) {
    Ref payload = attr(claim, names.payload);
    if (!payload) return false;
    out.reset();
    // A None payload means no payload, and the reset above clears any earlier one.
    if (payload.get() == Py_None) return true;
    Payload result;
    if (!required_text(payload.get(), names.schema_ref, result.schema_ref)) return false;
    Ref data = attr(payload.get(), names.data);
    if (!data) return false;
    // data goes through json.dumps and then through json_parse, so the store gets its own Json
    // value. A value json.dumps cannot serialise fails with that module's error.
    std::optional<std::string> text = dict_to_json_string(data.get());
    if (!text) return false;
    if (!payload_data_from_text(*text, result.data)) return false;
    out = std::move(result);
    return true;
}

bool read_status(PyObject* claim, ClaimStatus& out) {
    Ref status = attr(claim, names.status);
    if (!status) return false;
    std::string text;
    // The status is read through its value attribute, not as the object itself.
    return required_text(status.get(), names.value, text) && status_from_text(text, out);
}

bool read_namespace_and_expiry(PyObject* claim, Claim& out) {
    bool ok = true;
    Ref ns = optional_attr(claim, names.namespace_, ok);
    if (!ok) return false;
    Ref expires = optional_attr(claim, names.expires_at, ok);
    if (!ok) return false;
    lenient_namespace_and_expiry(ns.get(), expires.get(), out);
    return true;
}

}  // namespace

bool payload_data_from_text(const std::string& text, Json& out) {
    auto parsed = json_parse(text);
    if (!parsed) {
        // For example, the text "{" gives a ValueError of "invalid payload JSON: " followed by the
        // parser's message.
        std::string message = "invalid payload JSON: " + parsed.error().message();
        PyErr_SetString(PyExc_ValueError, message.c_str());
        return false;
    }
    out = std::move(*parsed);
    return true;
}

bool status_from_text(const std::string& text, ClaimStatus& out) {
    auto parsed = parse_status_strict(text);
    if (!parsed) {
        // For example, "bogus" gives a ValueError of "invalid claim status: bogus". If py_str
        // fails, its own error is left set instead.
        std::string message = "invalid claim status: " + text;
        Ref py_message(py_str(message));
        if (py_message) PyErr_SetObject(PyExc_ValueError, py_message.get());
        return false;
    }
    out = *parsed;
    return true;
}

void lenient_namespace_and_expiry(PyObject* ns, PyObject* expires, Claim& out) {
    // A namespace that is not a str leaves out.namespace_ as it was. A str that cannot be decoded
    // clears it to "".
    if (ns && PyUnicode_Check(ns) && !text_of(ns, out.namespace_)) {
        PyErr_Clear();
        out.namespace_.clear();
    }
    // Any value I64 cannot convert, None or "soon" for example, gives 0.
    if (expires && !I64::convert(expires, out.expires_at)) {
        PyErr_Clear();
        out.expires_at = 0;
    }
}

StringMap strict_labels(PyObject* value) {
    StringMap labels;
    // All or nothing: one key or value that is not a str drops the whole map, so {"a": "x", "b":
    // 1} gives {}.
    if (!value || !PyDict_Check(value)) return labels;
    Py_ssize_t pos = 0;
    PyObject *k = nullptr, *v = nullptr;
    while (PyDict_Next(value, &pos, &k, &v)) {
        std::string key, text;
        if (!PyUnicode_Check(k) || !PyUnicode_Check(v) || !text_of(k, key) || !text_of(v, text)) {
            PyErr_Clear();
            return {};
        }
        labels.insert_or_assign(std::move(key), std::move(text));
    }
    return labels;
}

std::optional<Claim> claim_from_py(PyObject* obj) {
    Claim c;
    Ref confidence, timestamp;
    // Read order: claim_id, content_id, confidence, timestamp, subject, predicate, object,
    // provenance, payload, status, then namespace and expiry. Each step is tried only if the one
    // before succeeded.
    if (!required_text(obj, names.claim_id, c.claim_id) || !required_text(obj, names.content_id, c.content_id))
        return std::nullopt;
    // confidence and timestamp are required, and F64 and I64 both convert and check the type; the
    // error of whichever fails stays set.
    if (!(confidence = attr(obj, names.confidence)) || !F64::convert(confidence.get(), c.confidence))
        return std::nullopt;
    if (!(timestamp = attr(obj, names.timestamp)) || !I64::convert(timestamp.get(), c.timestamp))
        return std::nullopt;
    if (!read_entity(obj, names.subject, c.subject) || !read_predicate(obj, c.predicate) ||
        !read_entity(obj, names.object, c.object) || !read_provenance(obj, c.provenance) ||
        !read_payload(obj, c.payload) || !read_status(obj, c.status) || !read_namespace_and_expiry(obj, c))
        return std::nullopt;
    return c;
}

StringMap extract_string_dict(PyObject* obj) {
    StringMap map;
    // Unlike strict_labels, a bad entry is skipped on its own and the rest are kept.
    if (!obj || !PyDict_Check(obj)) return map;
    // str() may run Python code that changes the dict, so the entries that
    // need it are held and converted after the walk.
    std::vector<std::pair<std::string, Ref>> deferred;
    Py_ssize_t pos = 0;
    PyObject *k = nullptr, *v = nullptr;
    while (PyDict_Next(obj, &pos, &k, &v)) {
        std::string key;
        if (!PyUnicode_Check(k) || !text_of(k, key)) {
            PyErr_Clear();
            continue;
        }
        if (PyUnicode_Check(v)) {
            std::string text;
            if (text_of(v, text))
                map.insert_or_assign(std::move(key), std::move(text));
            else
                PyErr_Clear();
        } else {
            // The held reference keeps the value alive even if a later str() call removes it from
            // the dict.
            deferred.emplace_back(std::move(key), Ref::borrowed(v));
        }
    }
    // For example, {"n": 3} gives {"n": "3"}. An entry whose str() fails is dropped and its error
    // cleared.
    for (auto& [key, value] : deferred) {
        Ref text(PyObject_Str(value.get()));
        std::string s;
        if (text && text_of(text.get(), s))
            map.insert_or_assign(std::move(key), std::move(s));
        else
            PyErr_Clear();
    }
    return map;
}

std::optional<std::string> dict_to_json_string(PyObject* value) {
    // The import is looked up on every call. Once the module is loaded, sys.modules answers it
    // without loading it again.
    Ref json(PyImport_ImportModule("json"));
    if (!json) return std::nullopt;
    // The method name is interned once and kept for the life of the process.
    static PyObject* dumps = PyUnicode_InternFromString("dumps");
    if (!dumps) return std::nullopt;
    Ref text(PyObject_CallMethodOneArg(json.get(), dumps, value));
    if (!text) return std::nullopt;
    std::string out;
    if (!text_of(text.get(), out)) return std::nullopt;
    return out;
}

PyObject* json_loads(const std::string& text) {
    Ref json(PyImport_ImportModule("json"));
    if (!json) return nullptr;
    Ref arg(py_str(text));
    if (!arg) return nullptr;
    static PyObject* loads = PyUnicode_InternFromString("loads");
    if (!loads) return nullptr;
    // Returns a new reference, or nullptr with the error from json.loads, such as a
    // JSONDecodeError for text that is not valid JSON.
    return PyObject_CallMethodOneArg(json.get(), loads, arg.get());
}

std::optional<std::vector<Claim>> claims_from_list(PyObject* list, std::optional<Claim> (*read)(PyObject*)) {
    std::vector<Claim> claims;
    // The reserve uses the size at the start, and the loop condition follows the size as it
    // changes.
    claims.reserve(static_cast<std::size_t>(PyList_GET_SIZE(list)));
    // Reading an item may run Python code (an attribute, a key's __eq__) that
    // changes the list, so its size is read again on every step and each
    // item is held while it is read.
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
        Ref item = Ref::borrowed(PyList_GET_ITEM(list, i));
        auto claim = read(item.get());
        // The first item that fails ends the read, and the claims read so far are dropped, so a
        // caller such as insert_claim_dicts never gets part of a list.
        if (!claim) return std::nullopt;
        claims.push_back(std::move(*claim));
    }
    return claims;
}

}  // namespace veltor::py
