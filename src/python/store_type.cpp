// The class QuarnStore: a static type (so its name carries no module prefix),
// final, without __dict__ or weak references, holding one facade.
#include <new>
#include <vector>

#include "python/claim_iterator.h"
#include "python/docstrings.h"
#include "python/methods.h"

namespace veltor::py {

namespace {

// Filled in by ready_store_type(); a static type lives as long as the process.
PyTypeObject store_type{};

constexpr int kFast = METH_FASTCALL | METH_KEYWORDS;

#define ROW(name) {#name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(method::name)), kFast, doc::name}
#define ROW_AS(pyname, name, flags) \
    {pyname, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(method::name)), flags, doc::name}

// In the order the class defines its methods.
PyMethodDef store_methods[] = {
    ROW_AS("in_memory", in_memory, kFast | METH_STATIC),
    ROW_AS("open_read_only", open_read_only, kFast | METH_STATIC),
    ROW(compact),
    ROW(schema_version),
    ROW(is_read_only),
    ROW(close),
    ROW(checkpoint),
    ROW_AS("__enter__", enter, kFast),
    ROW_AS("__exit__", exit, kFast),
    ROW(register_vocabulary),
    ROW(register_predicate),
    ROW(register_payload_schema),
    ROW(get_registered_vocabularies),
    ROW(get_predicate_constraints),
    ROW(get_payload_schemas),
    ROW(resolve),
    ROW(get_alias_group),
    ROW(resolve_readonly),
    ROW(get_alias_group_readonly),
    ROW(warm_caches),
    ROW(upsert_entity),
    ROW(update_display_name),
    ROW(get_entity),
    ROW(list_entities),
    ROW(count_entities),
    ROW(insert_claim),
    ROW(insert_claims_batch),
    ROW(claim_exists),
    ROW(get_claim),
    ROW(claims_by_content_id),
    ROW(claims_for),
    ROW(claims_for_with_inverse),
    ROW(transitive_closure),
    ROW(corroboration_count),
    ROW(get_claim_provenance_chain),
    ROW(all_claims),
    ROW(count_claims),
    ROW(claims_by_source_id),
    ROW(claims_by_predicate_id),
    ROW(neighbors),
    ROW(bfs_claims),
    ROW(path_exists),
    ROW(get_adjacency_list),
    ROW(compute_betweenness_centrality),
    ROW(claims_in_range),
    ROW(most_recent_claims),
    ROW(search_entities),
    ROW(stats),
    ROW(reader_check),
    ROW(reader_info),
    ROW(insert_bulk),
    ROW(upsert_entities_batch),
    ROW(retract_claim),
    ROW(retract_source),
    ROW(outgoing_causal_edges),
    ROW(predict_causal),
    ROW(rebuild_causal_adj),
    ROW(clear_aliases),
    ROW(purge_source),
    ROW(update_claim_status),
    ROW(update_claim_status_batch),
    ROW(set_include_retracted),
    ROW(set_namespace_filter),
    ROW(get_namespace_filter),
    ROW(raw_query),
    ROW(backfill_pred_id_counts),
    ROW(backfill_claim_summaries),
    ROW(backfill_analytics_counters),
    ROW(set_bulk_load_mode),
    ROW(rebuild_counters),
    ROW(merge_from),
    ROW(predicate_counts),
    ROW(source_id_counts),
    ROW(find_contradictions),
    ROW(gap_analysis),
    ROW(entity_predicate_counts),
    ROW(entity_source_counts),
    ROW(find_single_source_entities),
    // Beyond the original catalogue.
    ROW(iter_claims),
    ROW(end_position),
    ROW(insert_claim_dicts),
    {nullptr, nullptr, 0, nullptr},
};

#undef ROW
#undef ROW_AS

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

PyObject* store_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    static const Signature<Str> sig("QuarnStore", req<Str>("db_path"));
    // tp_new receives a tuple and a dict; the binder takes the vectorcall form.
    std::vector<PyObject*> flat;
    Py_ssize_t nargs = PyTuple_GET_SIZE(args);
    for (Py_ssize_t i = 0; i < nargs; ++i) flat.push_back(PyTuple_GET_ITEM(args, i));
    Ref kwnames;
    if (kwargs && PyDict_GET_SIZE(kwargs) > 0) {
        kwnames = Ref(PyTuple_New(PyDict_GET_SIZE(kwargs)));
        if (!kwnames) return nullptr;
        Py_ssize_t pos = 0, k = 0;
        PyObject *key = nullptr, *value = nullptr;
        while (PyDict_Next(kwargs, &pos, &key, &value)) {
            PyTuple_SET_ITEM(kwnames.get(), k++, Py_NewRef(key));
            flat.push_back(value);
        }
    }
    return run_unborrowed(sig, flat.data(), nargs, kwnames.get(), [&](const std::string& path) -> PyObject* {
        auto opened = veltor::QuarnStore::open(path);
        if (!opened) return raise_store_error(PyExc_ValueError, opened.error());
        return allocate(type, std::move(*opened));
    });
}

PyTypeObject* ready_store_type() {
    if (store_type.tp_flags & Py_TPFLAGS_READY) return &store_type;
    Py_SET_REFCNT(reinterpret_cast<PyObject*>(&store_type), 1);
    store_type.tp_name = "QuarnStore";
    store_type.tp_basicsize = sizeof(StoreObject);
    store_type.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE;
    store_type.tp_doc = doc::store_class;
    store_type.tp_new = store_new;
    store_type.tp_dealloc = store_dealloc;
    store_type.tp_methods = store_methods;
    if (PyType_Ready(&store_type) < 0) return nullptr;
    return &store_type;
}

}  // namespace veltor::py
