// Claim and entity summary -> Python dicts. This runs once per returned claim,
// so keys are interned once and every dict is allocated at its final size.
#include <exception>

#include "core/json.h"
#include "python/claim_convert.h"
#include "python/names.h"

namespace veltor::py {

namespace {

// Most texts in a claim are short and ASCII; the empty text is a shared object.
inline PyObject* text(const std::string& s) {
    if (s.empty()) return PyUnicode_New(0, 0);
    return py_str(s);
}

inline PyObject* optional_text(const std::optional<std::string>& s) { return s ? text(*s) : py_none(); }

PyObject* text_map(const StringMap& map) {
    DictBuilder d(static_cast<Py_ssize_t>(map.size()));
    for (const auto& [k, v] : map) {
        Ref key(text(k));
        if (!key) return nullptr;
        d.put(key.get(), text(v));
    }
    return d.finish();
}

PyObject* entity_dict(const EntityRef& e) {
    return DictBuilder(4)
        .put(names.id, text(e.id))
        .put(names.entity_type, text(e.entity_type))
        .put(names.display_name, text(e.display_name))
        .put(names.external_ids, text_map(e.external_ids))
        .finish();
}

PyObject* predicate_dict(const PredicateRef& p) {
    return DictBuilder(2).put(names.id, text(p.id)).put(names.predicate_type, text(p.predicate_type)).finish();
}

PyObject* provenance_dict(const Provenance& p) {
    return DictBuilder(10)
        .put(names.source_type, text(p.source_type))
        .put(names.source_id, text(p.source_id))
        .put(names.method, optional_text(p.method))
        .put(names.chain, py_str_list(p.chain))
        .put(names.model_version, optional_text(p.model_version))
        .put(names.organization, optional_text(p.organization))
        .put(names.project, optional_text(p.project))
        .put(names.agent_id, optional_text(p.agent_id))
        .put(names.source_version, optional_text(p.source_version))
        .put(names.labels, text_map(p.labels))
        .finish();
}

PyObject* payload_dict(const std::optional<Payload>& payload) {
    if (!payload) return py_none();
    std::string data;
    try {
        data = json_to_string(payload->data);
    } catch (const std::exception& e) {
        std::string message = std::string("payload serialization error: ") + e.what();
        Ref py_message(py_str(message));
        if (py_message) PyErr_SetObject(PyExc_ValueError, py_message.get());
        return nullptr;
    }
    return DictBuilder(2).put(names.schema_ref, text(payload->schema_ref)).put(names.data_json, text(data)).finish();
}

PyObject* status_text(ClaimStatus s) {
    auto i = static_cast<std::uint32_t>(s);
    if (i >= kClaimStatusCount) return py_str("unknown");
    return Py_NewRef(names.status_names[i]);
}

}  // namespace

PyObject* claim_to_dict(const Claim& c) {
    return DictBuilder(12)
        .put(names.claim_id, text(c.claim_id))
        .put(names.content_id, text(c.content_id))
        .put(names.subject, entity_dict(c.subject))
        .put(names.predicate, predicate_dict(c.predicate))
        .put(names.object, entity_dict(c.object))
        .put(names.confidence, py_f64(c.confidence))
        .put(names.provenance, provenance_dict(c.provenance))
        .put(names.payload, payload_dict(c.payload))
        .put(names.timestamp, py_i64(c.timestamp))
        .put(names.status, status_text(c.status))
        .put(names.namespace_, text(c.namespace_))
        .put(names.expires_at, py_i64(c.expires_at))
        .finish();
}

PyObject* claims_to_list(const ClaimList& claims) {
    return py_list_of(claims.size(), [&](std::size_t i) { return claim_to_dict(claims[i]); });
}

PyObject* entity_summary_to_dict(const EntitySummary& s) {
    return DictBuilder(5)
        .put(names.id, text(s.id))
        .put(names.name, text(s.name))
        .put(names.entity_type, text(s.entity_type))
        .put(names.external_ids, text_map(s.external_ids))
        .put(names.claim_count, py_u64(s.claim_count))
        .finish();
}

PyObject* entity_summaries_to_list(const std::vector<EntitySummary>& summaries) {
    return py_list_of(summaries.size(), [&](std::size_t i) { return entity_summary_to_dict(summaries[i]); });
}

}  // namespace veltor::py
