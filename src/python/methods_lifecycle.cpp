// Constructors, lifecycle and store-wide information methods.
#include "python/methods.h"

namespace veltor::py::method {

namespace {
const Signature<> kNoArgs_in_memory("QuarnStore.in_memory");
}

PyObject* in_memory(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return run_unborrowed(kNoArgs_in_memory, args, nargs, kwnames,
                          [] { return new_store_object(veltor::QuarnStore::in_memory()); });
}

PyObject* open_read_only(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature<Str> sig("QuarnStore.open_read_only", req<Str>("db_path"));
    return run_unborrowed(sig, args, nargs, kwnames, [](const std::string& path) -> PyObject* {
        auto opened = veltor::QuarnStore::open_read_only(path);
        if (!opened) return raise_store_error(PyExc_RuntimeError, opened.error());
        return new_store_object(std::move(*opened));
    });
}

PyObject* compact(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature<> sig("QuarnStore.compact");
    return run<Access::Exclusive>(self, sig, args, nargs, kwnames, [](veltor::QuarnStore& s) -> PyObject* {
        auto freed = s.compact();
        if (!freed) return raise_store_error(PyExc_RuntimeError, freed.error());
        return py_bool(*freed);
    });
}

PyObject* schema_version(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature<> sig("QuarnStore.schema_version");
    return run<Access::Shared>(self, sig, args, nargs, kwnames,
                               [](veltor::QuarnStore& s) { return or_raise(s.schema_version(), py_u64); });
}

PyObject* is_read_only(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature<> sig("QuarnStore.is_read_only");
    return run<Access::Shared>(self, sig, args, nargs, kwnames,
                               [](veltor::QuarnStore& s) { return py_bool(s.is_read_only()); });
}

namespace {

// close() and __exit__ do the same thing.
PyObject* close_store(veltor::QuarnStore& s) {
    auto closed = without_gil([&] { return s.close(); });
    if (!closed) return raise_store_error(PyExc_ValueError, closed.error());
    return py_none();
}

}  // namespace

PyObject* close(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature<> sig("QuarnStore.close");
    return run<Access::Exclusive>(self, sig, args, nargs, kwnames, close_store);
}

PyObject* checkpoint(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature<> sig("QuarnStore.checkpoint");
    return run<Access::Exclusive>(self, sig, args, nargs, kwnames, [](veltor::QuarnStore& s) -> PyObject* {
        auto done = without_gil([&] { return s.checkpoint(); });
        if (!done) return raise_store_error(PyExc_ValueError, done.error());
        return py_none();
    });
}

PyObject* enter(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature<> sig("QuarnStore.__enter__");
    return run_unborrowed(sig, args, nargs, kwnames, [self] { return Py_NewRef(self); });
}

PyObject* exit(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature<Any, Any, Any> sig("QuarnStore.__exit__", req<Any>("_exc_type"), req<Any>("_exc_val"),
                                              req<Any>("_exc_tb"));
    return run<Access::Exclusive>(self, sig, args, nargs, kwnames,
                                  [](veltor::QuarnStore& s, PyObject*, PyObject*, PyObject*) -> PyObject* {
                                      PyObject* closed = close_store(s);
                                      if (!closed) return nullptr;
                                      Py_DECREF(closed);
                                      return py_bool(false);
                                  });
}

PyObject* warm_caches(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature<> sig("QuarnStore.warm_caches");
    return run<Access::Shared>(self, sig, args, nargs, kwnames, [](veltor::QuarnStore&) { return py_none(); });
}

PyObject* reader_check(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature<> sig("QuarnStore.reader_check");
    return run<Access::Shared>(self, sig, args, nargs, kwnames, [](veltor::QuarnStore& s) -> PyObject* {
        auto freed = s.reader_check();
        if (!freed) return raise_store_error(PyExc_ValueError, freed.error(), "reader_check failed: ");
        return py_u64(*freed);
    });
}

PyObject* reader_info(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature<> sig("QuarnStore.reader_info");
    return run<Access::Shared>(self, sig, args, nargs, kwnames, [](veltor::QuarnStore& s) {
        auto [used, max] = s.reader_info();
        return py_tuple(py_u64(used), py_u64(max));
    });
}

PyObject* stats(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature<> sig("QuarnStore.stats");
    return run<Access::Shared>(self, sig, args, nargs, kwnames, [](veltor::QuarnStore& s) -> PyObject* {
        auto read = s.stats();
        if (!read) return raise_store_error(PyExc_RuntimeError, read.error());
        const StoreStats& st = *read;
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

PyObject* raw_query(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const Signature<Str, OptDict> sig("QuarnStore.raw_query", req<Str>("_query"),
                                             opt<OptDict>("_params", nullptr));
    return run<Access::Shared>(self, sig, args, nargs, kwnames,
                               [](veltor::QuarnStore&, const std::string&, PyObject*) { return PyList_New(0); });
}

}  // namespace veltor::py::method
