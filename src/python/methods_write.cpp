// Claim and entity writes, status changes, retraction and purge.
#include "python/bulk_load.h"
#include "python/catalogue.h"
#include "python/claim_convert.h"

namespace veltor::py::method {

using S = veltor::QuarnStore;

PyObject* insert_claim(const Call& call, S& s, PyObject* obj) {
    // The claim is converted before the store is touched. A conversion failure returns with that
    // error set and writes nothing.
    auto claim = claim_from_py(obj);
    if (!claim) return nullptr;
    return call.answer([&] { return s.insert_claim(std::move(*claim)); }, py_bool);
}

PyObject* insert_claims_batch(const Call& call, S& s, PyObject* list) {
    // The whole list is converted first, so one bad element rejects the batch before any claim is
    // inserted.
    auto claims = claims_from_list(list, claim_from_py);
    if (!claims) return nullptr;
    return call.answer([&] { return s.insert_claims_batch(std::move(*claims)); }, py_u64);
}

PyObject* insert_bulk(const Call& call, S& s, PyObject* entities, PyObject* claim_rows, std::int64_t ts) {
    // Entities are parsed before claim rows, and both before the store call. Either failure leaves
    // the store unchanged.
    auto records = read_entity_batch(entities);
    if (!records) return nullptr;
    auto rows = read_bulk_rows(claim_rows);
    if (!rows) return nullptr;
    return call.answer([&] { return s.insert_bulk(*records, std::move(*rows), ts); }, py_u64);
}

PyObject* upsert_entities_batch(const Call& call, S& s, PyObject* entities, std::int64_t ts) {
    auto records = read_entity_batch(entities);
    if (!records) return nullptr;
    // The converter takes no argument and reports records->size(), the number of entities passed
    // in. It is not a count returned by the store.
    return call.answer([&] { return s.upsert_entities_batch(*records, ts); },
                       [&] { return py_u64(records->size()); });
}

PyObject* upsert_entity(const Call& call, S& s, const std::string& id, const std::string& type,
                        const std::string& name, const std::optional<StringMap>& ext, std::int64_t ts) {
    return call.answer([&] { return s.upsert_entity(id, type, name, ext, ts); });
}

PyObject* update_display_name(const Call& call, S& s, const std::string& id, const std::string& name) {
    return call.answer([&] { return s.update_display_name(id, name); }, py_bool);
}

PyObject* update_claim_status(const Call& call, S& s, const std::string& id, const std::string& status) {
    return call.answer([&] { return s.update_claim_status(id, status); }, py_bool);
}

PyObject* update_claim_status_batch(const Call& call, S& s, const TextPairs::type& pairs) {
    std::vector<StatusUpdate> updates;
    updates.reserve(pairs.size());
    // Every status text is parsed before any update is applied. A batch whose second pair has an
    // unparseable status raises before the first pair is written.
    for (const auto& [id, text] : pairs) {
        auto status = parse_status_batch(text);
        if (!status) {
            // The ValueError carries only the parser's message. If that string cannot be built,
            // the allocation error is left set instead.
            Ref message(py_str(status.error().message()));
            if (message) PyErr_SetObject(PyExc_ValueError, message.get());
            return nullptr;
        }
        updates.emplace_back(id, *status);
    }
    return call.answer([&] { return s.update_claim_status_batch(updates); }, py_u64);
}

PyObject* retract_claim(const Call& call, S& s, const std::string& id) {
    return call.answer([&] { return s.retract_claim(id); }, py_bool);
}

PyObject* retract_source(const Call& call, S& s, const std::string& id) {
    // Returns a list of str built from the store's result.
    return call.answer([&] { return s.retract_source(id); }, py_str_list<StringList>);
}

PyObject* purge_source(const Call& call, S& s, const std::string& id) {
    // Returns the store's count as a Python int.
    return call.answer([&] { return s.purge_source(id); }, py_u64);
}

}  // namespace veltor::py::method
