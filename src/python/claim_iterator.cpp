// QuarnStore.iter_claims and its iterator, QuarnStore.end_position. The
// iterator holds one batch of claim dicts. Each batch is read under its own
// shared borrow with the interpreter lock released, then converted like
// all_claims (one list, the collector paused, repeated texts shared), so
// that between batches the store is free for writers and other threads.
#include <cstdint>
#include <new>
#include <optional>
#include <vector>

#include "python/catalogue.h"
#include "python/claim_convert.h"
#include "python/claim_iterator.h"

namespace veltor::py {

namespace {

constexpr std::uint64_t kNoStop = UINT64_MAX;

struct IterState {
    Ref store;                             // the QuarnStore, kept alive
    Ref batch;                             // claim dicts of the current batch
    std::vector<std::uint64_t> positions;  // the position of each
    Py_ssize_t index = 0;                  // next dict of the batch to return
    std::uint64_t resume = 0;              // where the next batch starts
    std::uint64_t stop = kNoStop;
    std::uint64_t batch_size = 0;
    std::uint64_t position = 0;  // where a resumed iteration should start
    bool exhausted = false;
    bool reading = false;  // a batch is being read, the interpreter lock released
};

struct IteratorObject {
    PyObject_HEAD
    IterState state;
};

PyTypeObject iterator_type{};

IterState& iter_state(PyObject* self) { return reinterpret_cast<IteratorObject*>(self)->state; }

// Reads the next batch into `it`. False with an error set; the iteration
// can be resumed, the failed batch is read again.
bool read_batch(IterState& it) {
    // Another thread calling next() meanwhile would read the same batch again.
    if (it.reading) {
        PyErr_SetString(PyExc_ValueError, "ClaimIterator already executing");
        return false;
    }
    {
        Ref old = std::move(it.batch);  // never two batches at once
    }
    it.positions.clear();
    it.index = 0;
    StoreState& state = state_of(it.store.get());
    Borrow borrow(state, Access::Shared);
    if (!borrow) return false;
    const veltor::QuarnStore& store = *state.store;
    const std::uint64_t start = it.resume, stop = it.stop, limit = it.batch_size;
    it.reading = true;
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{it.reading};
    auto read = without_gil([&] { return store.claims_batch(start, stop, limit); });
    if (!read) {
        raise_store_error(PyExc_RuntimeError, read.error());
        return false;
    }
    if (read->claims.size() == 0) {
        it.exhausted = true;
        it.position = read->next;
        return true;
    }
    Ref list(claims_to_list(read->claims));
    if (!list) return false;
    it.batch = std::move(list);
    it.positions = std::move(read->positions);
    it.resume = read->next;
    return true;
}

PyObject* iterator_next(PyObject* self) {
    IterState& it = iter_state(self);
    return guarded([&]() -> PyObject* {
        for (;;) {
            if (it.batch && it.index < PyList_GET_SIZE(it.batch.get())) {
                PyObject* claim = PyList_GET_ITEM(it.batch.get(), it.index);
                it.position = it.positions[static_cast<std::size_t>(it.index)] + 1;
                ++it.index;
                return Py_NewRef(claim);
            }
            if (it.exhausted || !read_batch(it)) return nullptr;  // no error set: the end
        }
    });
}

PyObject* get_position(PyObject* self, void*) { return py_u64(iter_state(self).position); }

int iterator_traverse(PyObject* self, visitproc visit, void* arg) {
    IterState& it = iter_state(self);
    Py_VISIT(it.store.get());
    Py_VISIT(it.batch.get());  // the dicts are the caller's to change
    return 0;
}

int iterator_clear(PyObject* self) {
    IterState& it = iter_state(self);
    Ref batch = std::move(it.batch);  // emptied before the references go
    Ref store = std::move(it.store);
    return 0;
}

void iterator_dealloc(PyObject* self) {
    PyObject_GC_UnTrack(self);
    reinterpret_cast<IteratorObject*>(self)->state.~IterState();
    Py_TYPE(self)->tp_free(self);
}

PyGetSetDef iterator_getset[] = {
    {"position", get_position, nullptr, doc::claim_iterator_position, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyObject* new_iterator(PyObject* store, std::uint64_t batch_size, std::uint64_t start, std::uint64_t stop) {
    PyTypeObject* type = ready_claim_iterator_type();
    if (!type) return nullptr;
    PyObject* self = type->tp_alloc(type, 0);
    if (!self) return nullptr;
    IterState& it = *new (&reinterpret_cast<IteratorObject*>(self)->state) IterState();
    it.store = Ref::borrowed(store);
    it.batch_size = batch_size;
    it.resume = start;
    it.position = start;
    it.stop = stop;
    return self;
}

}  // namespace

PyTypeObject* ready_claim_iterator_type() {
    if (iterator_type.tp_flags & Py_TPFLAGS_READY) return &iterator_type;
    Py_SET_REFCNT(reinterpret_cast<PyObject*>(&iterator_type), 1);
    iterator_type.tp_name = "veltor_quarn._native.ClaimIterator";
    iterator_type.tp_basicsize = sizeof(IteratorObject);
    iterator_type.tp_flags =
        Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_IMMUTABLETYPE | Py_TPFLAGS_DISALLOW_INSTANTIATION;
    iterator_type.tp_doc = doc::claim_iterator;
    iterator_type.tp_dealloc = iterator_dealloc;
    iterator_type.tp_traverse = iterator_traverse;
    iterator_type.tp_clear = iterator_clear;
    iterator_type.tp_iter = PyObject_SelfIter;
    iterator_type.tp_iternext = iterator_next;
    iterator_type.tp_getset = iterator_getset;
    if (PyType_Ready(&iterator_type) < 0) return nullptr;
    return &iterator_type;
}

namespace method {

PyObject* iter_claims(const Call& call, veltor::QuarnStore&, std::uint64_t batch_size, std::uint64_t start,
                      const std::optional<std::uint64_t>& stop) {
    if (batch_size == 0) {
        PyErr_SetString(PyExc_ValueError, "batch_size must be positive");
        return nullptr;
    }
    return new_iterator(call.self(), batch_size, start, stop.value_or(kNoStop));
}

PyObject* end_position(const Call& call, veltor::QuarnStore& s) {
    return call.answer([&] { return s.end_position(); }, py_u64);
}

}  // namespace method

}  // namespace veltor::py
