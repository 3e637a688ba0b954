// Constructors, lifecycle and store-wide information methods.
#include "python/catalogue.h"

namespace veltor::py::method {

using S = veltor::QuarnStore;

// Not wrapped in call.answer: the new store is built and moved directly into a fresh Python
// object.
PyObject* in_memory(const Call&) { return new_store_object(S::in_memory()); }

PyObject* open_read_only(const Call& call, const std::string& path) {
    // The converter takes the opened store by non-const reference so it can be moved into the new
    // Python object.
    return call.answer([&] { return S::open_read_only(path); }, [](S& opened) {
        return new_store_object(std::move(opened));
    });
}

PyObject* compact(const Call& call, S& s) {
    return call.answer([&] { return s.compact(); }, py_bool);
}

PyObject* schema_version(const Call& call, S& s) {
    return call.answer([&] { return s.schema_version(); }, py_u64);
}

PyObject* is_read_only(const Call&, S& s) { return py_bool(s.is_read_only()); }

PyObject* close(const Call& call, S& s) {
    return call.answer([&] { return s.close(); });
}

PyObject* checkpoint(const Call& call, S& s) {
    return call.answer([&] { return s.checkpoint(); });
}

// Returns self with a new reference, so `with` binds the same store object.
PyObject* enter(const Call& call) { return Py_NewRef(call.self()); }

// What close() does; False lets an exception of the with-block propagate.
PyObject* exit(const Call& call, S& s, PyObject*, PyObject*, PyObject*) {
    // The three exception arguments are ignored. If close fails, that error is raised from
    // __exit__. Otherwise False is returned and any exception from the block continues.
    return call.answer([&] { return s.close(); }, [] { return py_bool(false); });
}

PyObject* warm_caches(const Call&, S&) { return py_none(); }

PyObject* reader_check(const Call& call, S& s) {
    // The string argument is given to call.answer as a prefix for reader_check's error messages.
    return call.answer([&] { return s.reader_check(); }, py_u64, "reader_check failed: ");
}

PyObject* reader_info(const Call&, S& s) {
    auto [used, max] = s.reader_info();
    return py_tuple(py_u64(used), py_u64(max));
}

PyObject* stats(const Call& call, S& s) {
    // Reader slot figures are read separately after stats() succeeds, because StoreStats does not
    // hold them. The result always has exactly seven keys.
    return call.answer([&] { return s.stats(); }, [&](const StoreStats& st) {
        auto [used, max] = s.reader_info();
        return DictBuilder(7)
            .put("total_claims", py_u64(st.total_claims))
            .put("entity_count", py_u64(st.entity_count))
            .put("entity_types", py_count_dict(st.entity_types))
            .put("predicate_types", py_count_dict(st.predicate_types))
            .put("source_types", py_count_dict(st.source_types))
            .put("reader_slots_used", py_u64(used))
            .put("reader_slots_max", py_u64(max))
            .finish();
    });
}

PyObject* raw_query(const Call&, S&, const std::string&, PyObject*) { return PyList_New(0); }

}  // namespace veltor::py::method
