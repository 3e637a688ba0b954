// The class QuarnStore: a static type (so its name carries no module prefix),
// final, without __dict__ or weak references, holding one facade.
#include <new>

#include "python/catalogue.h"

namespace veltor::py {

namespace {

// Filled in by ready_store_type(); a static type lives as long as the process.
PyTypeObject store_type{};

// Dropping an open store without close() still performs close()'s final
// write: registry changes would otherwise be lost with the object. Nothing
// can be raised from here, so a failure goes to the unraisable hook.
void close_for_dealloc(PyObject* self, veltor::QuarnStore& store) {
    PyObject* raised = guarded([&]() -> PyObject* {
        if (store.is_closed()) return py_none();
        auto closed = without_gil([&] { return store.close(); });
        if (!closed) return raise_store_error(PyExc_ValueError, closed.error());
        return py_none();
    });
    if (raised) {
        Py_DECREF(raised);
        return;
    }
    PyErr_WriteUnraisable(self);
}

void store_dealloc(PyObject* self) {
    auto* obj = reinterpret_cast<StoreObject*>(self);
    if (obj->state.store) {
        // An exception pending in the caller must survive the hook.
        Ref pending = take_exception();
        close_for_dealloc(self, *obj->state.store);
        restore_exception(std::move(pending));
    }
    try {
        obj->state.~StoreState();
    } catch (const std::exception& e) {
        raise_internal_fault(e.what());
        PyErr_WriteUnraisable(self);
    }
    Py_TYPE(self)->tp_free(self);
}

PyObject* allocate(PyTypeObject* type, veltor::QuarnStore store) {
    PyObject* self = type->tp_alloc(type, 0);
    if (!self) return nullptr;
    auto* obj = reinterpret_cast<StoreObject*>(self);
    new (&obj->state) StoreState();
    obj->state.store.emplace(std::move(store));
    return self;
}

}  // namespace

PyObject* new_store_object(veltor::QuarnStore store) { return allocate(&store_type, std::move(store)); }

PyObject* method::construct(const Call& call, const std::string& path) {
    return call.answer([&] { return veltor::QuarnStore::open(path); }, [&](veltor::QuarnStore& opened) {
        return allocate(reinterpret_cast<PyTypeObject*>(call.self()), std::move(opened));
    });
}

PyTypeObject* ready_store_type() {
    if (store_type.tp_flags & Py_TPFLAGS_READY) return &store_type;
    Py_SET_REFCNT(reinterpret_cast<PyObject*>(&store_type), 1);
    store_type.tp_name = "QuarnStore";
    store_type.tp_basicsize = sizeof(StoreObject);
    store_type.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE;
    PyMethodDef* methods = store_methods();
    if (!methods) return nullptr;
    store_type.tp_doc = store_class_doc();
    store_type.tp_new = store_new;
    store_type.tp_dealloc = store_dealloc;
    store_type.tp_methods = methods;
    if (PyType_Ready(&store_type) < 0) return nullptr;
    return &store_type;
}

}  // namespace veltor::py
