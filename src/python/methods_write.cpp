// Claim and entity writes, status changes, retraction and purge.
#include <algorithm>

#include "python/bulk_load.h"
#include "python/claim_convert.h"
#include "python/methods.h"

namespace veltor::py::method {

using S = veltor::QuarnStore;

PyObject* insert_claim(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature<Any> sig("QuarnStore.insert_claim", req<Any>("claim"));
    return run<Access::Exclusive>(self, sig, args, nargs, kwnames, [](S& s, PyObject* obj) -> PyObject* {
        auto claim = claim_from_py(obj);
        if (!claim) return nullptr;
        return or_raise(s.insert_claim(std::move(*claim)), py_bool);
    });
}

PyObject* insert_claims_batch(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature<List> sig("QuarnStore.insert_claims_batch", req<List>("claims"));
    return run<Access::Exclusive>(self, sig, args, nargs, kwnames, [](S& s, PyObject* list) -> PyObject* {
        std::vector<Claim> claims;
        claims.reserve(static_cast<std::size_t>(PyList_GET_SIZE(list)));
        // Attribute reads may run Python code that changes the list.
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
            Ref item = Ref::borrowed(PyList_GET_ITEM(list, i));
            auto claim = claim_from_py(item.get());
            if (!claim) return nullptr;
            claims.push_back(std::move(*claim));
        }
        auto inserted = without_gil([&] { return s.insert_claims_batch(std::move(claims)); });
        return or_raise(inserted, py_u64);
    });
}

PyObject* insert_bulk(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature<Dict, List, I64> sig("QuarnStore.insert_bulk", req<Dict>("entities"),
                                                req<List>("claim_rows"), req<I64>("timestamp"));
    return run<Access::Exclusive>(
        self, sig, args, nargs, kwnames, [](S& s, PyObject* entities, PyObject* rows_list, std::int64_t ts) -> PyObject* {
            auto batch = read_entity_batch(entities);
            if (!batch) return nullptr;
            auto rows = read_bulk_rows(rows_list);
            if (!rows) return nullptr;
            if (!batch->records.empty()) {
                auto done = s.upsert_entities_batch(batch->records, ts);
                if (!done) return raise_store_error(PyExc_RuntimeError, done.error());
            }
            // Entities not given here are looked up in the store, once each.
            StringList missing;
            for (const auto& r : *rows)
                for (const std::string* id : {&r.subject, &r.object})
                    if (!batch->lookup.contains(*id)) missing.push_back(*id);
            std::sort(missing.begin(), missing.end());
            missing.erase(std::unique(missing.begin(), missing.end()), missing.end());
            if (!missing.empty()) {
                auto found = s.get_entities_batch(missing);
                if (!found) return raise_store_error(PyExc_RuntimeError, found.error());
                for (auto& [id, entity] : *found) batch->lookup.insert_or_assign(id, entity);
            }
            std::vector<Claim> claims;
            claims.reserve(rows->size());
            for (auto& r : *rows) claims.push_back(claim_from_row(std::move(r), batch->lookup));
            return or_raise(s.insert_claims_batch(std::move(claims)), py_u64);
        });
}

PyObject* upsert_entities_batch(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature<Dict, I64> sig("QuarnStore.upsert_entities_batch", req<Dict>("entities"),
                                          req<I64>("timestamp"));
    return run<Access::Exclusive>(self, sig, args, nargs, kwnames,
                                  [](S& s, PyObject* entities, std::int64_t ts) -> PyObject* {
                                      auto batch = read_entity_batch(entities);
                                      if (!batch) return nullptr;
                                      auto done = s.upsert_entities_batch(batch->records, ts);
                                      if (!done) return raise_store_error(PyExc_RuntimeError, done.error());
                                      return py_u64(batch->records.size());
                                  });
}

PyObject* upsert_entity(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature<Str, Str, Str, OptStrMap, I64> sig(
        "QuarnStore.upsert_entity", req<Str>("entity_id"), req<Str>("entity_type"), opt<Str>("display_name", ""),
        opt<OptStrMap>("external_ids", std::nullopt), opt<I64>("timestamp", 0));
    return run<Access::Exclusive>(self, sig, args, nargs, kwnames,
                                  [](S& s, const std::string& id, const std::string& type, const std::string& name,
                                     const std::optional<StringMap>& ext, std::int64_t ts) {
                                      return none_or_raise(s.upsert_entity(id, type, name, ext, ts));
                                  });
}

PyObject* update_display_name(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature<Str, Str> sig("QuarnStore.update_display_name", req<Str>("entity_id"),
                                         req<Str>("new_display"));
    return run<Access::Exclusive>(self, sig, args, nargs, kwnames,
                                  [](S& s, const std::string& id, const std::string& name) {
                                      return or_raise(s.update_display_name(id, name), py_bool);
                                  });
}

PyObject* update_claim_status(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature<Str, Str> sig("QuarnStore.update_claim_status", req<Str>("claim_id"), req<Str>("status"));
    return run<Access::Exclusive>(self, sig, args, nargs, kwnames,
                                  [](S& s, const std::string& id, const std::string& status) -> PyObject* {
                                      auto updated = s.update_claim_status(id, status);
                                      if (!updated) return raise_store_error(PyExc_RuntimeError, updated.error());
                                      return py_bool(*updated);
                                  });
}

PyObject* update_claim_status_batch(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature<TextPairs> sig("QuarnStore.update_claim_status_batch", req<TextPairs>("updates"));
    return run<Access::Exclusive>(
        self, sig, args, nargs, kwnames, [](S& s, const TextPairs::type& pairs) -> PyObject* {
            std::vector<StatusUpdate> updates;
            updates.reserve(pairs.size());
            for (const auto& [id, text] : pairs) {
                auto status = parse_status_batch(text);
                if (!status) {
                    Ref message(py_str(status.error().message()));
                    if (message) PyErr_SetObject(PyExc_ValueError, message.get());
                    return nullptr;
                }
                updates.emplace_back(id, *status);
            }
            auto updated = s.update_claim_status_batch(updates);
            if (!updated) return raise_store_error(PyExc_RuntimeError, updated.error());
            return py_u64(*updated);
        });
}

PyObject* retract_claim(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature<Str> sig("QuarnStore.retract_claim", req<Str>("claim_id"));
    return run<Access::Exclusive>(self, sig, args, nargs, kwnames, [](S& s, const std::string& id) -> PyObject* {
        auto found = s.retract_claim(id);
        if (!found) return raise_store_error(PyExc_RuntimeError, found.error());
        return py_bool(*found);
    });
}

PyObject* retract_source(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature<Str> sig("QuarnStore.retract_source", req<Str>("source_id"));
    return run<Access::Exclusive>(self, sig, args, nargs, kwnames, [](S& s, const std::string& id) -> PyObject* {
        auto ids = s.retract_source(id);
        if (!ids) return raise_store_error(PyExc_RuntimeError, ids.error());
        return py_str_list(*ids);
    });
}

PyObject* purge_source(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature<Str> sig("QuarnStore.purge_source", req<Str>("source_id"));
    return run<Access::Exclusive>(self, sig, args, nargs, kwnames, [](S& s, const std::string& id) -> PyObject* {
        auto deleted = s.purge_source(id);
        if (!deleted) return raise_store_error(PyExc_RuntimeError, deleted.error());
        return py_u64(*deleted);
    });
}

}  // namespace veltor::py::method
