// Every method of the class, one function each, in the class's method order.
// Each follows the frame of frame.h; store_type.cpp lists them.
#pragma once

#include "python/frame.h"

namespace veltor::py {

// Adding a method means adding its name here and defining a function of that name in
// veltor::py::method. Every listed name gets a declaration below, so a listed name with no
// definition is an unresolved symbol wherever it is referenced.
#define VELTOR_PY_METHODS(X)                                                                                     \
    X(in_memory) X(open_read_only) X(compact) X(schema_version) X(is_read_only) X(close) X(checkpoint)          \
    X(enter) X(exit) X(register_vocabulary) X(register_predicate) X(register_payload_schema)                    \
    X(get_registered_vocabularies) X(get_predicate_constraints) X(get_payload_schemas) X(resolve)               \
    X(get_alias_group) X(resolve_readonly) X(get_alias_group_readonly) X(warm_caches) X(upsert_entity)          \
    X(update_display_name) X(get_entity) X(list_entities) X(count_entities) X(insert_claim)                      \
    X(insert_claims_batch) X(claim_exists) X(get_claim) X(claims_by_content_id) X(claims_for)                   \
    X(claims_for_with_inverse) X(transitive_closure) X(corroboration_count) X(get_claim_provenance_chain)       \
    X(all_claims) X(count_claims) X(claims_by_source_id) X(claims_by_predicate_id) X(neighbors) X(bfs_claims)   \
    X(path_exists) X(get_adjacency_list) X(compute_betweenness_centrality) X(claims_in_range)                   \
    X(most_recent_claims) X(search_entities) X(stats) X(reader_check) X(reader_info) X(insert_bulk)             \
    X(upsert_entities_batch) X(retract_claim) X(retract_source) X(outgoing_causal_edges) X(predict_causal)      \
    X(rebuild_causal_adj) X(clear_aliases) X(purge_source) X(update_claim_status) X(update_claim_status_batch)  \
    X(set_include_retracted) X(set_namespace_filter) X(get_namespace_filter) X(raw_query)                       \
    X(backfill_pred_id_counts) X(backfill_claim_summaries) X(backfill_analytics_counters) X(set_bulk_load_mode) \
    X(rebuild_counters) X(merge_from) X(predicate_counts) X(source_id_counts) X(find_contradictions)            \
    X(gap_analysis) X(entity_predicate_counts) X(entity_source_counts) X(find_single_source_entities)          \
    X(insert_claim_dicts)

namespace method {
// Each declaration uses CPython's signature for METH_FASTCALL | METH_KEYWORDS entries: self, a C
// array of positional arguments, their count, and a tuple of keyword names or null.
#define VELTOR_PY_DECLARE(n) PyObject* n(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
VELTOR_PY_METHODS(VELTOR_PY_DECLARE)
#undef VELTOR_PY_DECLARE
}  // namespace method

// The class object, made ready on first use; nullptr with an error set.
PyTypeObject* ready_store_type();

// tp_new of the class: QuarnStore(db_path).
PyObject* store_new(PyTypeObject* type, PyObject* args, PyObject* kwargs);

}  // namespace veltor::py
