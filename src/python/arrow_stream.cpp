// QuarnStore.arrow_claims, arrow_claims_for, arrow_bfs_claims,
// arrow_entities and arrow_aliases: Arrow C streams whose batches the engine
// writes straight from its claims (arrow_batch.h).
//
// A stream is read by its consumer (pyarrow, polars, DuckDB), often from a
// thread of its own and without the interpreter lock. So a batch is built
// without touching a Python object: the store's borrow state is atomic, and
// each batch takes a shared borrow of its own for the reads it makes, as an
// iter_claims batch does, leaving the store free for writers in between. The
// stream holds a reference to its store, so the store outlives it; a store
// closed meanwhile, a borrow refused or a failed read end the stream with an
// error the consumer raises. Only the last release of the stream, which
// drops that reference, takes the interpreter lock.
#include "python/arrow_stream.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "python/arrow_batch.h"
#include "python/catalogue.h"

namespace veltor::py {

namespace {

constexpr std::uint64_t kNoStop = UINT64_MAX;
constexpr const char* kClosed = "the store is closed: a stream reads from an open store; reopen it and ask it for a new stream";

enum class Kind { Claims, ClaimsFor, Bfs, Entities, Aliases };

struct StreamError {
    int code;
    std::string message;
};
using Step = std::expected<void, StreamError>;

// The engine-side filters of arrow_claims; an empty optional lets anything through.
struct ClaimFilter {
    std::optional<std::vector<std::string>> namespaces, predicates;
    std::uint32_t statuses = ~0u;  // bit i: status i is kept

    static bool within(const std::optional<std::vector<std::string>>& list, const std::string& value) {
        return !list || std::find(list->begin(), list->end(), value) != list->end();
    }
    bool passes(const Claim& c) const {
        return (statuses >> static_cast<std::uint32_t>(c.status) & 1u) != 0 && within(namespaces, c.namespace_) &&
               within(predicates, c.predicate.id);
    }
};

struct StreamCore {
    PyObject* store = nullptr;  // a strong reference, dropped with the lock held
    Kind kind = Kind::Claims;
    ArrowSchema schema{};
    std::uint64_t batch_size = 0;
    // arrow_claims: the scan and its filters.
    std::uint64_t resume = 0;
    std::uint64_t stop = kNoStop;
    ClaimFilter filter;
    // arrow_claims_for: the ids still to look up.
    std::vector<std::string> ids;
    std::size_t next_id = 0;
    // arrow_bfs_claims.
    std::string entity;
    std::uint32_t max_depth = 0;
    // The answers read whole on the first batch, handed out in slices.
    bool loaded = false;
    std::vector<ClaimWithDepth> walk;
    std::vector<EntitySummary> entities;
    std::vector<std::string> roots;
    std::vector<std::pair<std::string, std::string>> members;
    std::size_t next_row = 0;
    std::uint64_t rows_out = 0;

    bool finished = false;
    std::atomic<std::uint64_t> position{0};
    std::string error;  // the last failure, for get_last_error

    StreamCore() = default;
    StreamCore(const StreamCore&) = delete;
    StreamCore& operator=(const StreamCore&) = delete;
    ~StreamCore() {
        if (schema.release != nullptr) schema.release(&schema);
        if (store == nullptr) return;
        // A consumer may release the stream from any thread, or at exit once
        // the interpreter is gone; then the reference is left.
#if PY_VERSION_HEX >= 0x030D0000
        if (!Py_IsInitialized() || Py_IsFinalizing()) return;
#else
        if (!Py_IsInitialized() || _Py_IsFinalizing()) return;
#endif
        PyGILState_STATE gil = PyGILState_Ensure();
        Py_DECREF(store);
        PyGILState_Release(gil);
    }
};

using CoreRef = std::shared_ptr<StreamCore>;

// The flat set with a column before it or after it.
std::vector<arrow::ColumnSpec> flat_with(std::optional<arrow::ColumnSpec> before,
                                         std::optional<arrow::ColumnSpec> after) {
    auto flat = arrow::flat_columns();
    std::vector<arrow::ColumnSpec> out;
    if (before) out.push_back(*before);
    out.insert(out.end(), flat.begin(), flat.end());
    if (after) out.push_back(*after);
    return out;
}

std::span<const arrow::ColumnSpec> columns_of(Kind kind) {
    static const std::vector<arrow::ColumnSpec> claims_for =
        flat_with(arrow::ColumnSpec{"query_id", arrow::ColumnType::Text}, std::nullopt);
    static const std::vector<arrow::ColumnSpec> bfs =
        flat_with(std::nullopt, arrow::ColumnSpec{"depth", arrow::ColumnType::I32});
    switch (kind) {
        case Kind::Claims: return arrow::flat_columns();
        case Kind::ClaimsFor: return claims_for;
        case Kind::Bfs: return bfs;
        case Kind::Entities: return arrow::entity_columns();
        case Kind::Aliases: return arrow::alias_columns();
    }
    return {};
}

// Releases the interpreter lock for a batch when the consumer called with
// it held, so that other Python threads run meanwhile; a consumer's own
// thread holds nothing to release.
class LockOffIfHeld {
public:
    LockOffIfHeld() {
        PyThreadState* mine = PyGILState_GetThisThreadState();
#if PY_VERSION_HEX >= 0x030D0000
        PyThreadState* current = PyThreadState_GetUnchecked();
#else
        PyThreadState* current = _PyThreadState_UncheckedGet();
#endif
        if (mine != nullptr && mine == current) saved_ = PyEval_SaveThread();
    }
    ~LockOffIfHeld() {
        if (saved_ != nullptr) PyEval_RestoreThread(saved_);
    }
    LockOffIfHeld(const LockOffIfHeld&) = delete;
    LockOffIfHeld& operator=(const LockOffIfHeld&) = delete;

private:
    PyThreadState* saved_ = nullptr;
};

// Runs f(store) under a shared borrow taken without the interpreter lock;
// refused, as a method's would be, while a modifying call runs.
template <class F>
Step with_store(StreamCore& s, F&& f) {
    StoreState& state = state_of(s.store);
    auto& borrow = state.borrow;
    std::int64_t cur = borrow.load(std::memory_order_relaxed);
    do {
        if (cur < 0)
            return std::unexpected(StreamError{
                EBUSY, "Already mutably borrowed: a modifying call on the store was running when the stream read"});
    } while (!borrow.compare_exchange_weak(cur, cur + 1, std::memory_order_acquire));
    struct Release {
        std::atomic<std::int64_t>& b;
        ~Release() { b.fetch_sub(1, std::memory_order_release); }
    } release{borrow};
    if (!state.store || state.store->is_closed()) return std::unexpected(StreamError{EINVAL, kClosed});
    return f(static_cast<const veltor::QuarnStore&>(*state.store));
}

StreamError read_failure(const VeltorError& e) { return StreamError{EIO, e.display()}; }
StreamError row_failure(const VeltorError& e) { return StreamError{EINVAL, e.message()}; }

// Appends claims of the scan until the batch is full or the scan ends.
Step fill_claims(StreamCore& s, arrow::BatchBuilder& b) {
    while (!s.finished && static_cast<std::uint64_t>(b.rows()) < s.batch_size) {
        const std::uint64_t limit = s.batch_size - static_cast<std::uint64_t>(b.rows());
        Step step = with_store(s, [&](const veltor::QuarnStore& store) -> Step {
            std::optional<VeltorError> bad;
            auto stretch = store.visit_claims(s.resume, s.stop, limit, [&](const Claim& c, std::uint64_t) {
                if (bad || !s.filter.passes(c)) return;
                if (auto added = b.append_claim(0, c); !added) bad = std::move(added.error());
            });
            if (!stretch) return std::unexpected(read_failure(stretch.error()));
            if (bad) return std::unexpected(row_failure(*bad));
            if (stretch->visited == 0) s.finished = true;
            s.resume = stretch->next;
            return {};
        });
        if (!step) return step;
    }
    s.position.store(s.resume, std::memory_order_relaxed);
    return {};
}

// Appends whole answers of the next ids until the batch is full.
Step fill_claims_for(StreamCore& s, arrow::BatchBuilder& b) {
    while (s.next_id < s.ids.size() && static_cast<std::uint64_t>(b.rows()) < s.batch_size) {
        const std::string& id = s.ids[s.next_id];
        Step step = with_store(s, [&](const veltor::QuarnStore& store) -> Step {
            auto claims = store.claims_for(id, std::nullopt, std::nullopt, 0.0, 0);
            if (!claims) return std::unexpected(read_failure(claims.error()));
            for (const Claim& c : *claims) {
                b[0].text(id);
                if (auto added = b.append_claim(1, c); !added) return std::unexpected(row_failure(added.error()));
            }
            return {};
        });
        if (!step) return step;
        ++s.next_id;
    }
    s.finished = s.next_id == s.ids.size();
    return {};
}

// The answers read whole: loaded on the first batch, handed out in slices.
Step load(StreamCore& s) {
    return with_store(s, [&](const veltor::QuarnStore& store) -> Step {
        if (s.loaded) return {};  // the store is still checked on every batch
        s.loaded = true;
        switch (s.kind) {
            case Kind::Bfs: {
                auto walk = store.bfs_claims(s.entity, s.max_depth);
                if (!walk) return std::unexpected(read_failure(walk.error()));
                s.walk = std::move(*walk);
                break;
            }
            case Kind::Entities: {
                auto entities = store.list_entities(std::nullopt, 0, 0, 0);
                if (!entities) return std::unexpected(read_failure(entities.error()));
                s.entities = std::move(*entities);
                s.roots.reserve(s.entities.size());
                for (const EntitySummary& e : s.entities) s.roots.push_back(store.resolve_readonly(e.id));
                break;
            }
            case Kind::Aliases: {
                const UnionFind& table = store.alias_table();
                for (const auto& [root, group] : table.groups) {
                    if (group.size() < 2) continue;
                    for (const std::string& member : group) s.members.emplace_back(table.find_readonly(member), member);
                }
                std::sort(s.members.begin(), s.members.end());
                break;
            }
            case Kind::Claims:
            case Kind::ClaimsFor: break;
        }
        return {};
    });
}

Step fill_loaded(StreamCore& s, arrow::BatchBuilder& b) {
    if (Step loaded = load(s); !loaded) return loaded;
    const std::size_t total = s.kind == Kind::Bfs        ? s.walk.size()
                              : s.kind == Kind::Entities ? s.entities.size()
                                                         : s.members.size();
    const std::size_t end = s.next_row + std::min<std::uint64_t>(s.batch_size, total - s.next_row);
    for (std::size_t i = s.next_row; i < end; ++i) {
        if (s.kind == Kind::Bfs) {
            if (auto added = b.append_claim(0, s.walk[i].claim); !added)
                return std::unexpected(row_failure(added.error()));
            b[arrow::flat_columns().size()].i32(static_cast<std::int32_t>(s.walk[i].depth));
        } else if (s.kind == Kind::Entities) {
            b.append_entity(s.entities[i], s.roots[i]);
        } else {
            b[0].text(s.members[i].second);
            b[1].text(s.members[i].first);
        }
    }
    s.next_row = end;
    if (end == total) {
        s.finished = true;
        std::vector<ClaimWithDepth>().swap(s.walk);
        std::vector<EntitySummary>().swap(s.entities);
        std::vector<std::string>().swap(s.roots);
        std::vector<std::pair<std::string, std::string>>().swap(s.members);
    }
    return {};
}

// The next batch into `out`, or the end (out->release left null).
Step next_batch(StreamCore& s, ArrowArray* out) {
    if (s.finished) {
        // Checked still, so that a stream read to its end after its store
        // was closed says so rather than ending quietly.
        return with_store(s, [](const veltor::QuarnStore&) -> Step { return {}; });
    }
    arrow::BatchBuilder b(columns_of(s.kind));
    Step filled = s.kind == Kind::Claims      ? fill_claims(s, b)
                  : s.kind == Kind::ClaimsFor ? fill_claims_for(s, b)
                                              : fill_loaded(s, b);
    if (!filled) return filled;
    if (b.rows() == 0) return {};
    if (auto done = b.finish(s.schema, out); !done) return std::unexpected(row_failure(done.error()));
    s.rows_out += static_cast<std::uint64_t>(b.rows());
    if (s.kind != Kind::Claims) s.position.store(s.rows_out, std::memory_order_relaxed);
    return {};
}

// ---- The C stream callbacks ----

StreamCore& core_of(ArrowArrayStream* stream) { return **static_cast<CoreRef*>(stream->private_data); }

int stream_get_schema(ArrowArrayStream* stream, ArrowSchema* out) {
    StreamCore& s = core_of(stream);
    const int rc = ArrowSchemaDeepCopy(&s.schema, out);
    if (rc != NANOARROW_OK) s.error = "the stream's schema could not be copied";
    return rc;
}

int stream_get_next(ArrowArrayStream* stream, ArrowArray* out) {
    StreamCore& s = core_of(stream);
    out->release = nullptr;
    LockOffIfHeld unlocked;
    try {
        Step step = next_batch(s, out);
        if (step) return 0;
        s.error = std::move(step.error().message);
        return step.error().code;
    } catch (const std::bad_alloc&) {
        s.error = "out of memory while building a batch";
        return ENOMEM;
    } catch (const std::exception& e) {
        s.error = e.what();
        return EINVAL;
    } catch (...) {
        s.error = "unknown C++ exception while building a batch";
        return EINVAL;
    }
}

const char* stream_get_last_error(ArrowArrayStream* stream) {
    const std::string& e = core_of(stream).error;
    return e.empty() ? nullptr : e.c_str();
}

void stream_release(ArrowArrayStream* stream) {
    delete static_cast<CoreRef*>(stream->private_data);
    stream->private_data = nullptr;
    stream->release = nullptr;
}

// ---- The Python type ----

struct StreamObject {
    PyObject_HEAD
    CoreRef core;
    bool exported;
};

PyTypeObject stream_type{};

StreamObject* stream_of(PyObject* self) { return reinterpret_cast<StreamObject*>(self); }

void stream_capsule_free(PyObject* capsule) {
    auto* stream = static_cast<ArrowArrayStream*>(PyCapsule_GetPointer(capsule, "arrow_array_stream"));
    if (stream == nullptr) {
        PyErr_WriteUnraisable(capsule);
        return;
    }
    if (stream->release != nullptr) stream->release(stream);
    std::free(stream);
}

void schema_capsule_free(PyObject* capsule) {
    auto* schema = static_cast<ArrowSchema*>(PyCapsule_GetPointer(capsule, "arrow_schema"));
    if (schema == nullptr) {
        PyErr_WriteUnraisable(capsule);
        return;
    }
    if (schema->release != nullptr) schema->release(schema);
    std::free(schema);
}

// The store's own state, read with the lock held.
bool store_is_open(const StreamCore& s) {
    const StoreState& state = state_of(s.store);
    return state.store && !state.store->is_closed();
}

PyObject* schema_capsule(const StreamCore& s) {
    auto* schema = static_cast<ArrowSchema*>(std::calloc(1, sizeof(ArrowSchema)));
    if (schema == nullptr) return PyErr_NoMemory();
    if (ArrowSchemaDeepCopy(&s.schema, schema) != NANOARROW_OK) {
        std::free(schema);
        return PyErr_NoMemory();
    }
    PyObject* capsule = PyCapsule_New(schema, "arrow_schema", schema_capsule_free);
    if (capsule == nullptr) {
        schema->release(schema);
        std::free(schema);
    }
    return capsule;
}

PyObject* stream_arrow_c_schema(PyObject* self, PyObject*) {
    return guarded([&]() -> PyObject* { return schema_capsule(*stream_of(self)->core); });
}

// The requested schema is not followed: a consumer gets the stream's own
// (the interface leaves that to the producer).
PyObject* stream_arrow_c_stream(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* names[] = {"requested_schema", nullptr};
    PyObject* requested = Py_None;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|O:__arrow_c_stream__", const_cast<char**>(names), &requested))
        return nullptr;
    StreamObject* obj = stream_of(self);
    if (obj->exported) {
        PyErr_SetString(PyExc_RuntimeError,
                        "this stream was handed over already: a stream is read once; ask the store for a new one");
        return nullptr;
    }
    if (!store_is_open(*obj->core)) {
        PyErr_SetString(PyExc_RuntimeError, kClosed);
        return nullptr;
    }
    return guarded([&]() -> PyObject* {
        auto* stream = static_cast<ArrowArrayStream*>(std::calloc(1, sizeof(ArrowArrayStream)));
        if (stream == nullptr) return PyErr_NoMemory();
        stream->get_schema = stream_get_schema;
        stream->get_next = stream_get_next;
        stream->get_last_error = stream_get_last_error;
        stream->release = stream_release;
        stream->private_data = new CoreRef(obj->core);
        PyObject* capsule = PyCapsule_New(stream, "arrow_array_stream", stream_capsule_free);
        if (capsule == nullptr) {
            stream->release(stream);
            std::free(stream);
            return nullptr;
        }
        obj->exported = true;
        return capsule;
    });
}

PyObject* stream_position(PyObject* self, void*) {
    return py_u64(stream_of(self)->core->position.load(std::memory_order_relaxed));
}

void stream_dealloc(PyObject* self) {
    stream_of(self)->core.~CoreRef();
    Py_TYPE(self)->tp_free(self);
}

PyMethodDef stream_methods[] = {
    {"__arrow_c_stream__", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(stream_arrow_c_stream)),
     METH_VARARGS | METH_KEYWORDS,
     "__arrow_c_stream__($self, /, requested_schema=None)\n--\n\nThe stream as an \"arrow_array_stream\" PyCapsule; "
     "a stream is handed over once."},
    {"__arrow_c_schema__", stream_arrow_c_schema, METH_NOARGS,
     "__arrow_c_schema__($self, /)\n--\n\nThe schema of the batches as an \"arrow_schema\" PyCapsule."},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef stream_getset[] = {
    {"position", stream_position, nullptr, doc::claim_stream_position, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// A new stream of `kind` over the call's store; set(core) fills in its
// parameters. nullptr with an error set.
template <class Set>
PyObject* new_stream(const Call& call, Kind kind, std::uint64_t batch_size, Set&& set) {
    if (batch_size == 0) {
        PyErr_SetString(PyExc_ValueError, "batch_size must be positive");
        return nullptr;
    }
    PyTypeObject* type = ready_claim_stream_type();
    if (!type) return nullptr;
    auto core = std::make_shared<StreamCore>();
    core->kind = kind;
    core->batch_size = batch_size;
    if (auto made = arrow::make_schema(columns_of(kind), &core->schema); !made) {
        PyErr_SetString(PyExc_RuntimeError, made.error().message().c_str());
        return nullptr;
    }
    set(*core);
    core->store = Py_NewRef(call.self());
    if (!store_is_open(*core)) {
        PyErr_SetString(PyExc_RuntimeError, kClosed);
        return nullptr;
    }
    PyObject* self = type->tp_alloc(type, 0);
    if (!self) return nullptr;
    new (&stream_of(self)->core) CoreRef(std::move(core));
    stream_of(self)->exported = false;
    return self;
}

constexpr std::uint64_t kLoadedBatch = 65536;

}  // namespace

PyTypeObject* ready_claim_stream_type() {
    if (stream_type.tp_flags & Py_TPFLAGS_READY) return &stream_type;
    Py_SET_REFCNT(reinterpret_cast<PyObject*>(&stream_type), 1);
    stream_type.tp_name = "veltor_quarn._native.ClaimStream";
    stream_type.tp_basicsize = sizeof(StreamObject);
    stream_type.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE | Py_TPFLAGS_DISALLOW_INSTANTIATION;
    stream_type.tp_doc = doc::claim_stream;
    stream_type.tp_dealloc = stream_dealloc;
    stream_type.tp_methods = stream_methods;
    stream_type.tp_getset = stream_getset;
    if (PyType_Ready(&stream_type) < 0) return nullptr;
    return &stream_type;
}

namespace method {

PyObject* arrow_claims(const Call& call, veltor::QuarnStore&, std::uint64_t batch_size, std::uint64_t start,
                       const std::optional<std::uint64_t>& stop,
                       const std::optional<std::vector<std::string>>& namespaces,
                       const std::optional<std::vector<std::string>>& predicates,
                       const std::optional<std::vector<std::string>>& statuses) {
    return new_stream(call, Kind::Claims, batch_size, [&](StreamCore& s) {
        s.resume = start;
        s.position.store(start);
        s.stop = stop.value_or(kNoStop);
        s.filter.namespaces = namespaces;
        s.filter.predicates = predicates;
        if (statuses) {
            // A name that is no status keeps nothing, as a filter on the dicts would.
            s.filter.statuses = 0;
            for (const std::string& name : *statuses)
                if (auto parsed = parse_status_strict(name)) s.filter.statuses |= 1u << static_cast<std::uint32_t>(*parsed);
        }
    });
}

PyObject* arrow_claims_for(const Call& call, veltor::QuarnStore&, const std::vector<std::string>& entity_ids) {
    return new_stream(call, Kind::ClaimsFor, kLoadedBatch, [&](StreamCore& s) {
        s.ids = entity_ids;
        s.finished = entity_ids.empty();
    });
}

PyObject* arrow_bfs_claims(const Call& call, veltor::QuarnStore&, const std::string& entity_id,
                           std::uint32_t max_depth) {
    return new_stream(call, Kind::Bfs, kLoadedBatch, [&](StreamCore& s) {
        s.entity = entity_id;
        s.max_depth = max_depth;
    });
}

PyObject* arrow_entities(const Call& call, veltor::QuarnStore&) {
    return new_stream(call, Kind::Entities, kLoadedBatch, [](StreamCore&) {});
}

PyObject* arrow_aliases(const Call& call, veltor::QuarnStore&) {
    return new_stream(call, Kind::Aliases, kLoadedBatch, [](StreamCore&) {});
}

}  // namespace method

}  // namespace veltor::py
