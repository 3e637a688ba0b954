// QuarnStore.iter_claims and iter_claims_jsonl, their iterators, and
// QuarnStore.end_position. Each batch is read under its own shared borrow
// with the interpreter lock released, so that between batches the store is
// free for writers and other threads. The dict iterator holds one batch of
// claim dicts, converted like all_claims (one list, the collector paused,
// repeated texts shared). The JSON Lines iterator writes each claim's line
// as the scan hands it over (visit_claims), the lock still released, and
// returns the batch as one bytes object: no dict is made, no claim list is
// gathered, and a file write in another thread runs meanwhile.
#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "core/claim_json.h"
#include "python/catalogue.h"
#include "python/claim_convert.h"
#include "python/claim_iterator.h"

namespace veltor::py {

namespace {

constexpr std::uint64_t kNoStop = UINT64_MAX;

// What an iterator returns: one claim dict at a time, or a batch's claims
// as one bytes object of JSON lines.
enum class Form { Dicts, Lines };

struct IterState {
    Ref store;                             // the QuarnStore, kept alive
    Ref batch;                             // the current batch: its claim dicts, or its lines until returned
    std::string lines;                     // the lines being written, reused from batch to batch
    Form form = Form::Dicts;
    std::vector<std::uint64_t> positions;  // the position of each
    std::uint64_t last = 0;                // the position of the batch's last claim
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
PyTypeObject lines_iterator_type{};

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
    std::optional<VeltorError> unwritable;
    ClaimBatch dicts;  // the claims of the dict form
    auto read = without_gil([&]() -> Result<ScanStretch> {
        if (it.form == Form::Dicts) {
            auto batch = store.claims_batch(start, stop, limit);
            if (!batch) return std::unexpected(std::move(batch.error()));
            dicts = std::move(*batch);
            return ScanStretch{dicts.claims.size(), dicts.positions.empty() ? 0 : dicts.positions.back(), dicts.next};
        }
        it.lines.clear();
        return store.visit_claims(start, stop, limit, [&](const Claim& c, std::uint64_t) {
            if (unwritable) return;
            if (auto written = append_claim_json_line(it.lines, c); !written) unwritable = written.error();
        });
    });
    if (!read) {
        raise_store_error(PyExc_RuntimeError, read.error());
        return false;
    }
    if (unwritable) {
        Ref message(py_str(unwritable->message()));
        if (message) PyErr_SetObject(PyExc_ValueError, message.get());
        return false;
    }
    if (read->visited == 0) {
        it.exhausted = true;
        it.position = read->next;
        std::string().swap(it.lines);
        return true;
    }
    // Lent claims of the dict form stay valid while the borrow keeps writers out.
    Ref batch(it.form == Form::Lines
                  ? PyBytes_FromStringAndSize(it.lines.data(), static_cast<Py_ssize_t>(it.lines.size()))
                  : claims_to_list(dicts.claims));
    if (!batch) return false;
    it.batch = std::move(batch);
    it.positions = std::move(dicts.positions);
    it.last = read->last;
    it.resume = read->next;
    return true;
}

PyObject* iterator_next(PyObject* self) {
    IterState& it = iter_state(self);
    return guarded([&]() -> PyObject* {
        if (it.form == Form::Lines) {
            if (it.exhausted || !read_batch(it) || it.exhausted) return nullptr;
            it.position = it.last + 1;
            return it.batch.release();
        }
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

PyTypeObject* ready_type(PyTypeObject& type, const char* name, const char* doc) {
    if (type.tp_flags & Py_TPFLAGS_READY) return &type;
    Py_SET_REFCNT(reinterpret_cast<PyObject*>(&type), 1);
    type.tp_name = name;
    type.tp_basicsize = sizeof(IteratorObject);
    type.tp_flags =
        Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_IMMUTABLETYPE | Py_TPFLAGS_DISALLOW_INSTANTIATION;
    type.tp_doc = doc;
    type.tp_dealloc = iterator_dealloc;
    type.tp_traverse = iterator_traverse;
    type.tp_clear = iterator_clear;
    type.tp_iter = PyObject_SelfIter;
    type.tp_iternext = iterator_next;
    type.tp_getset = iterator_getset;
    if (PyType_Ready(&type) < 0) return nullptr;
    return &type;
}

PyObject* new_iterator(const Call& call, Form form, std::uint64_t batch_size, std::uint64_t start,
                       const std::optional<std::uint64_t>& stop) {
    if (batch_size == 0) {
        PyErr_SetString(PyExc_ValueError, "batch_size must be positive");
        return nullptr;
    }
    PyTypeObject* type = form == Form::Lines ? ready_claim_jsonl_iterator_type() : ready_claim_iterator_type();
    if (!type) return nullptr;
    PyObject* self = type->tp_alloc(type, 0);
    if (!self) return nullptr;
    IterState& it = *new (&reinterpret_cast<IteratorObject*>(self)->state) IterState();
    it.store = Ref::borrowed(call.self());
    it.form = form;
    it.batch_size = batch_size;
    it.resume = start;
    it.position = start;
    it.stop = stop.value_or(kNoStop);
    return self;
}

}  // namespace

PyTypeObject* ready_claim_iterator_type() {
    return ready_type(iterator_type, "veltor_quarn._native.ClaimIterator", doc::claim_iterator);
}

PyTypeObject* ready_claim_jsonl_iterator_type() {
    return ready_type(lines_iterator_type, "veltor_quarn._native.ClaimJsonlIterator", doc::claim_jsonl_iterator);
}

namespace method {

PyObject* iter_claims(const Call& call, veltor::QuarnStore&, std::uint64_t batch_size, std::uint64_t start,
                      const std::optional<std::uint64_t>& stop) {
    return new_iterator(call, Form::Dicts, batch_size, start, stop);
}

PyObject* iter_claims_jsonl(const Call& call, veltor::QuarnStore&, std::uint64_t batch_size, std::uint64_t start,
                            const std::optional<std::uint64_t>& stop) {
    return new_iterator(call, Form::Lines, batch_size, start, stop);
}

PyObject* end_position(const Call& call, veltor::QuarnStore& s) {
    return call.answer([&] { return s.end_position(); }, py_u64);
}

}  // namespace method

}  // namespace veltor::py
