// The catalogue: one row per Python method of the native module, the single
// place that says what the method is called, how it takes its receiver,
// whether the interpreter lock is released while the facade works, which
// exception class carries a store error, its docstring and its parameters
// with their converters (convert.h) and defaults. The method tables, the
// signature lines of the docstrings and the argument binding are all made
// from these rows (method_table.cpp, frame.h).
//
// Columns: body, Python name, access, lock, store failure, docstring body,
// parameters. `body` names the function that implements the method,
// declared below in namespace method with the C++ types of the row's
// parameters; a docstring body longer than a few words lives in
// docstrings.h. A method is added with one row here and one function; the
// Python suite checks the stub (_native.pyi) against the rows.
#pragma once

#include "python/arrow_docstrings.h"
#include "python/docstrings.h"
#include "python/frame.h"

// QuarnStore(db_path): the class's constructor; the class docstring is its.
#define VELTOR_QUARN_CONSTRUCTOR(X) X(construct, "QuarnStore", Static, Held, ValueError, "", req<Path>("db_path"))

// The class's methods, in the order the class defines them.
#define VELTOR_QUARN_METHODS(X)                                                                                        \
    X(in_memory, "in_memory", Static, Held, Never, doc::in_memory)                                                     \
    X(open_read_only, "open_read_only", Static, Held, RuntimeError, doc::open_read_only, req<Path>("db_path"))         \
    X(compact, "compact", Exclusive, Held, RuntimeError, doc::compact)                                                 \
    X(schema_version, "schema_version", Shared, Held, Never, doc::schema_version)                                      \
    X(is_read_only, "is_read_only", Shared, Held, Never, doc::is_read_only)                                            \
    X(close, "close", Exclusive, Released, ValueError, "")                                                             \
    X(checkpoint, "checkpoint", Exclusive, Released, ValueError, doc::checkpoint)                                      \
    X(enter, "__enter__", Unborrowed, Held, Never, "")                                                                 \
    X(exit, "__exit__", Exclusive, Released, ValueError, "", req<Any>("_exc_type"), req<Any>("_exc_val"),              \
      req<Any>("_exc_tb"))                                                                                             \
    X(register_vocabulary, "register_vocabulary", Exclusive, Held, Never, "", req<Str>("namespace"),                   \
      req<Any>("vocab"))                                                                                               \
    X(register_predicate, "register_predicate", Exclusive, Held, Never, "", req<Str>("predicate_id"),                  \
      req<Any>("constraints"))                                                                                         \
    X(register_payload_schema, "register_payload_schema", Exclusive, Held, Never, "", req<Str>("schema_id"),           \
      req<Any>("schema"))                                                                                              \
    X(get_registered_vocabularies, "get_registered_vocabularies", Shared, Held, Never, "")                             \
    X(get_predicate_constraints, "get_predicate_constraints", Shared, Held, Never, "")                                 \
    X(get_payload_schemas, "get_payload_schemas", Shared, Held, Never, "")                                             \
    X(resolve, "resolve", Exclusive, Held, Never, "", req<Str>("entity_id"))                                           \
    X(get_alias_group, "get_alias_group", Exclusive, Held, Never, "", req<Str>("entity_id"))                           \
    X(resolve_readonly, "resolve_readonly", Shared, Held, Never, doc::resolve_readonly, req<Str>("entity_id"))         \
    X(get_alias_group_readonly, "get_alias_group_readonly", Shared, Held, Never, doc::get_alias_group_readonly,        \
      req<Str>("entity_id"))                                                                                           \
    X(warm_caches, "warm_caches", Shared, Held, Never, "")                                                             \
    X(upsert_entity, "upsert_entity", Exclusive, Held, Never, "", req<Str>("entity_id"), req<Str>("entity_type"),      \
      opt<Str>("display_name", "\"\""), opt<OptStrMap>("external_ids", "None"), opt<I64>("timestamp", "0"))            \
    X(update_display_name, "update_display_name", Exclusive, Held, Never, doc::update_display_name,                    \
      req<Str>("entity_id"), req<Str>("new_display"))                                                                  \
    X(get_entity, "get_entity", Shared, Held, Never, "", req<Str>("entity_id"))                                        \
    X(list_entities, "list_entities", Shared, Held, Never, "", opt<OptStr>("entity_type", "None"),                     \
      opt<U64>("min_claims", "0"), opt<U64>("offset", "0"), opt<U64>("limit", "0"))                                    \
    X(count_entities, "count_entities", Shared, Held, Never, "", opt<OptStr>("entity_type", "None"),                   \
      opt<U64>("min_claims", "0"))                                                                                     \
    X(insert_claim, "insert_claim", Exclusive, Held, Never, "", req<Any>("claim"))                                     \
    X(insert_claims_batch, "insert_claims_batch", Exclusive, Released, Never, doc::insert_claims_batch,                \
      req<List>("claims"))                                                                                             \
    X(claim_exists, "claim_exists", Shared, Held, Never, "", req<Str>("claim_id"))                                     \
    X(get_claim, "get_claim", Shared, Held, Never, doc::get_claim, req<Str>("claim_id"))                               \
    X(claims_by_content_id, "claims_by_content_id", Shared, Held, Never, "", req<Str>("content_id"))                   \
    X(claims_for, "claims_for", Shared, Released, Never, "", req<Str>("entity_id"),                                    \
      opt<OptStr>("predicate_type", "None"), opt<OptStr>("source_type", "None"), opt<F64>("min_confidence", "0.0"),    \
      opt<U64>("limit", "0"))                                                                                          \
    X(claims_for_with_inverse, "claims_for_with_inverse", Shared, Released, Never, doc::claims_for_with_inverse,       \
      req<Str>("entity_id"), req<OptStr>("predicate_type"), req<OptStr>("source_type"), req<F64>("min_confidence"),    \
      req<Bool>("include_inverse"))                                                                                    \
    X(transitive_closure, "transitive_closure", Shared, Released, Never, doc::transitive_closure,                      \
      req<Str>("entity_id"), req<StrSet>("causal_predicates"), req<Depth>("max_depth"))                                \
    X(corroboration_count, "corroboration_count", Shared, Held, Never, doc::corroboration_count,                       \
      req<Str>("content_id"))                                                                                          \
    X(get_claim_provenance_chain, "get_claim_provenance_chain", Shared, Held, Never, "", req<Str>("claim_id"))         \
    X(all_claims, "all_claims", Shared, Held, Never, "", opt<U64>("offset", "0"), opt<U64>("limit", "0"))              \
    X(count_claims, "count_claims", Shared, Held, Never, "")                                                           \
    X(claims_by_source_id, "claims_by_source_id", Shared, Held, Never, "", req<Str>("source_id"))                      \
    X(claims_by_predicate_id, "claims_by_predicate_id", Shared, Held, Never, "", req<Str>("predicate_id"))             \
    X(neighbors, "neighbors", Shared, Held, Never, doc::neighbors, req<Str>("entity_id"))                              \
    X(bfs_claims, "bfs_claims", Shared, Released, Never, "", req<Str>("entity_id"), opt<Depth>("max_depth", "2"))      \
    X(path_exists, "path_exists", Shared, Released, Never, "", req<Str>("entity_a"), req<Str>("entity_b"),             \
      opt<Depth>("max_depth", "3"))                                                                                    \
    X(shortest_path, "shortest_path", Shared, Released, Never, doc::shortest_path, req<Str>("from_id"),                \
      req<Str>("to_id"), opt<Depth>("max_depth", "3"), opt<Bool>("directed", "True"))                                  \
    X(get_adjacency_list, "get_adjacency_list", Shared, Held, Never, "")                                               \
    X(compute_betweenness_centrality, "compute_betweenness_centrality", Shared, Released, Never,                       \
      doc::compute_betweenness_centrality, opt<U64>("sample_size", "200"), opt<U64>("seed", "42"),                     \
      opt<Bool>("adaptive", "True"), opt<U64>("max_nodes", "10000"))                                                   \
    X(claims_in_range, "claims_in_range", Shared, Released, Never, "", req<I64>("min_ts"), req<I64>("max_ts"))         \
    X(most_recent_claims, "most_recent_claims", Shared, Held, Never, "", req<U64>("n"))                                \
    X(search_entities, "search_entities", Shared, Held, Never, "", req<Str>("query"), opt<U64>("top_k", "10"))         \
    X(stats, "stats", Shared, Held, Never, "")                                                                         \
    X(reader_check, "reader_check", Shared, Held, ValueError, doc::reader_check)                                       \
    X(reader_info, "reader_info", Shared, Held, Never, doc::reader_info)                                               \
    X(insert_bulk, "insert_bulk", Exclusive, Held, RuntimeError, doc::insert_bulk, req<Dict>("entities"),              \
      req<List>("claim_rows"), req<I64>("timestamp"))                                                                  \
    X(upsert_entities_batch, "upsert_entities_batch", Exclusive, Held, RuntimeError, doc::upsert_entities_batch,       \
      req<Dict>("entities"), req<I64>("timestamp"))                                                                    \
    X(retract_claim, "retract_claim", Exclusive, Held, RuntimeError, doc::retract_claim, req<Str>("claim_id"))         \
    X(retract_source, "retract_source", Exclusive, Held, RuntimeError, doc::retract_source, req<Str>("source_id"))     \
    X(outgoing_causal_edges, "outgoing_causal_edges", Shared, Held, Never, doc::outgoing_causal_edges,                 \
      req<Str>("entity_id"), req<StrSet>("causal_predicates"))                                                         \
    X(predict_causal, "predict_causal", Shared, Held, Never, doc::predict_causal, req<Str>("entity_id"),               \
      req<StrSet>("causal_predicates"), req<Composition>("composition"), req<Opposites>("opposites"),                  \
      req<U64>("max_intermediaries"), req<U64>("min_paths"), req<U64>("hub_max_claims"))                               \
    X(rebuild_causal_adj, "rebuild_causal_adj", Exclusive, Held, RuntimeError, doc::rebuild_causal_adj)                \
    X(clear_aliases, "clear_aliases", Exclusive, Held, RuntimeError, doc::clear_aliases)                               \
    X(purge_source, "purge_source", Exclusive, Held, RuntimeError, doc::purge_source, req<Str>("source_id"))           \
    X(update_claim_status, "update_claim_status", Exclusive, Held, RuntimeError, doc::update_claim_status,             \
      req<Str>("claim_id"), req<Str>("status"))                                                                        \
    X(update_claim_status_batch, "update_claim_status_batch", Exclusive, Held, RuntimeError,                           \
      doc::update_claim_status_batch, req<TextPairs>("updates"))                                                       \
    X(set_include_retracted, "set_include_retracted", Exclusive, Held, Never, doc::set_include_retracted,              \
      req<Bool>("include"))                                                                                            \
    X(set_namespace_filter, "set_namespace_filter", Exclusive, Held, Never, doc::set_namespace_filter,                 \
      req<StrList>("namespaces"))                                                                                      \
    X(get_namespace_filter, "get_namespace_filter", Shared, Held, Never, doc::get_namespace_filter)                    \
    X(raw_query, "raw_query", Shared, Held, Never, "", req<Str>("_query"), opt<OptDict>("_params", "None"))            \
    X(backfill_pred_id_counts, "backfill_pred_id_counts", Exclusive, Held, RuntimeError,                               \
      doc::backfill_pred_id_counts)                                                                                    \
    X(backfill_claim_summaries, "backfill_claim_summaries", Exclusive, Held, RuntimeError,                             \
      doc::backfill_claim_summaries)                                                                                   \
    X(backfill_analytics_counters, "backfill_analytics_counters", Exclusive, Held, RuntimeError,                       \
      doc::backfill_analytics_counters)                                                                                \
    X(set_bulk_load_mode, "set_bulk_load_mode", Exclusive, Held, Never, doc::set_bulk_load_mode,                       \
      req<Bool>("enabled"))                                                                                            \
    X(rebuild_counters, "rebuild_counters", Exclusive, Held, RuntimeError, doc::rebuild_counters)                      \
    X(merge_from, "merge_from", Exclusive, Held, RuntimeError, doc::merge_from, req<Path>("source_path"))              \
    X(predicate_counts, "predicate_counts", Shared, Held, Never, doc::predicate_counts)                                \
    X(source_id_counts, "source_id_counts", Shared, Held, Never, doc::source_id_counts)                                \
    X(find_contradictions, "find_contradictions", Shared, Held, Never, doc::find_contradictions, req<Str>("pred_a"),   \
      req<Str>("pred_b"))                                                                                              \
    X(gap_analysis, "gap_analysis", Shared, Held, Never, doc::gap_analysis, req<Str>("entity_type"),                   \
      req<StrList>("expected_predicates"), opt<U64>("limit", "0"))                                                     \
    X(entity_predicate_counts, "entity_predicate_counts", Shared, Held, Never, doc::entity_predicate_counts,           \
      req<Str>("entity_id"))                                                                                           \
    X(entity_source_counts, "entity_source_counts", Shared, Held, Never, doc::entity_source_counts,                    \
      req<Str>("entity_id"))                                                                                           \
    X(find_single_source_entities, "find_single_source_entities", Shared, Held, Never,                                 \
      doc::find_single_source_entities, opt<U64>("min_claims", "5"))                                                   \
    X(iter_claims, "iter_claims", Shared, Held, Never, doc::iter_claims, opt<U64>("batch_size", "10000"),              \
      opt<U64>("start", "0"), opt<OptU64>("stop", "None"))                                                             \
    X(iter_claims_jsonl, "iter_claims_jsonl", Shared, Held, Never, doc::iter_claims_jsonl,                             \
      opt<U64>("batch_size", "10000"), opt<U64>("start", "0"), opt<OptU64>("stop", "None"))                            \
    X(end_position, "end_position", Shared, Held, Never, doc::end_position)                                            \
    X(insert_claim_dicts, "insert_claim_dicts", Exclusive, Released, RuntimeError, doc::insert_claim_dicts,            \
      req<List>("claims"))                                                                                             \
    VELTOR_ARROW_METHODS(X)

// The Arrow streams (arrow_stream.cpp).
#define VELTOR_ARROW_METHODS(X)                                                                                        \
    X(arrow_claims, "arrow_claims", Shared, Held, Never, doc::arrow_claims, opt<U64>("batch_size", "65536"),           \
      opt<U64>("start", "0"), opt<OptU64>("stop", "None"), opt<OptStrList>("namespaces", "None"),                      \
      opt<OptStrList>("predicates", "None"), opt<OptStrList>("statuses", "None"))                                      \
    X(arrow_entities, "arrow_entities", Shared, Held, Never, doc::arrow_entities)                                      \
    X(arrow_aliases, "arrow_aliases", Shared, Held, Never, doc::arrow_aliases)                                         \
    X(arrow_claims_for, "arrow_claims_for", Shared, Held, Never, doc::arrow_claims_for, req<StrList>("entity_ids"))    \
    X(arrow_bfs_claims, "arrow_bfs_claims", Shared, Held, Never, doc::arrow_bfs_claims, req<Str>("entity_id"),         \
      opt<Depth>("max_depth", "2"))

// The module's functions.
#define VELTOR_MODULE_FUNCTIONS(X)                                                                                     \
    X(normalize_entity_id, "normalize_entity_id", Module, Held, Never, doc::normalize_entity_id,                       \
      req<Str>("entity_id"))                                                                                           \
    X(check_database, "check_database", Static, Released, RuntimeError, doc::check_database, req<Path>("path"),        \
      opt<U64>("max_problems", "100"))                                                                                  \
    X(combine_databases, "combine_databases", Static, Released, RuntimeError, doc::combine_databases,                  \
      req<PathList>("source_paths"), req<Path>("target_path"))                                                         \
    X(claim_key_problem, "claim_key_problem", Module, Held, Never, doc::claim_key_problem, req<Any>("claim"))          \
    X(entity_key_problem, "entity_key_problem", Module, Held, Never, doc::entity_key_problem, req<Str>("entity_id"),   \
      req<Str>("entity_type"))

namespace veltor::py {

namespace rows {

// Each row becomes an inline constexpr variable in namespace rows, named by the row's body column,
// so rows::resolve or rows::enter can be named at compile time. The access, lock and failure
// columns are bare enumerator names qualified here, so "Shared" becomes Access::Shared and a
// misspelt one fails to compile. Method's template arguments are deduced from the parameter
// descriptors that follow the RowInfo. __VA_OPT__ adds the separating comma only when the row has
// parameters, so a row with none, such as in_memory, expands to Method{RowInfo{...}} without a
// trailing comma.
#define VELTOR_ROW(owner, fn, pyname, access, lock, fails, docstring, ...)                                       \
    inline constexpr Method fn{RowInfo{owner, pyname, Access::access, Lock::lock, Fails::fails, docstring}      \
                                   __VA_OPT__(, ) __VA_ARGS__};
// Class rows carry "QuarnStore" as their owner. That includes the Arrow rows, which
// VELTOR_QUARN_METHODS pulls in through VELTOR_ARROW_METHODS. That macro is defined after the one
// that names it, which works because a macro's body is expanded only where it is used, here.
#define VELTOR_CLASS_ROW(...) VELTOR_ROW("QuarnStore", __VA_ARGS__)
// Free rows carry a null owner. These are the module functions and also the constructor row, which
// tp_new reaches through store_new rather than through the class's method table.
#define VELTOR_FREE_ROW(...) VELTOR_ROW(nullptr, __VA_ARGS__)
// Expansion order is the constructor, then the class methods in catalogue order, then the module
// functions, each X call yielding one variable. The three helper macros are undefined straight
// afterwards so they do not leak into files that include this header. The Python name is a
// separate column from the variable name, as with enter and "__enter__", so only the string
// decides what Python sees.
VELTOR_QUARN_CONSTRUCTOR(VELTOR_FREE_ROW)
VELTOR_QUARN_METHODS(VELTOR_CLASS_ROW)
VELTOR_MODULE_FUNCTIONS(VELTOR_FREE_ROW)
#undef VELTOR_FREE_ROW
#undef VELTOR_CLASS_ROW
#undef VELTOR_ROW

}  // namespace rows

// The function type of a row's body: the call, the store when the row
// borrows it, then one argument per parameter.
template <class M, bool Borrowed>
struct BodyOf;
// In the borrowing form, the body receives the call, then a QuarnStore reference, then one Arg per
// parameter in row order. For the resolve row, with one req<Str> parameter, this gives
// PyObject*(const Call&, veltor::QuarnStore&, Arg<C>) with C deduced from that descriptor. Which
// rows take this form is decided by borrows() on the row's access column, not by the row itself.
template <class... C>
struct BodyOf<Method<C...>, true> {
    using type = PyObject*(const Call&, veltor::QuarnStore&, Arg<C>...);
};
// In the non-borrowing form, the store reference is dropped and only the call and the arguments
// remain. The primary template is declared but never defined, so passing anything other than an
// unqualified Method here stops compilation with an incomplete-type error instead of producing a
// wrong signature.
template <class... C>
struct BodyOf<Method<C...>, false> {
    using type = PyObject*(const Call&, Arg<C>...);
};

namespace method {

// A function is declared by naming a function type, so "type fn;" declares method::fn with exactly
// the row's signature. remove_cvref_t is needed because decltype of the constexpr variable is
// const Method<...>, which neither specialization matches; without it the incomplete primary
// template would be chosen. borrows must be usable in a constant expression, since its result is a
// template argument. The trailing ... swallows the columns after the body name.
#define VELTOR_DECLARE_BODY(fn, ...) \
    BodyOf<std::remove_cvref_t<decltype(rows::fn)>, borrows(rows::fn.info.access)>::type fn;
// Every row gets its declaration here, so a new method needs only its row plus a definition whose
// parameter types match exactly. A definition whose parameters differ is a separate overload, so
// the declared function stays undefined and any use of it fails at link time.
VELTOR_QUARN_CONSTRUCTOR(VELTOR_DECLARE_BODY)
VELTOR_QUARN_METHODS(VELTOR_DECLARE_BODY)
VELTOR_MODULE_FUNCTIONS(VELTOR_DECLARE_BODY)
#undef VELTOR_DECLARE_BODY

}  // namespace method

// The tables made from the rows, built on first use; nullptr with an error
// set. Each lives as long as the process.
PyMethodDef* store_methods();
// The free-function table is built from VELTOR_MODULE_FUNCTIONS, as store_methods is from the
// class rows. On a null return a Python exception is already set, so a caller such as module
// initialisation only has to propagate the failure.
PyMethodDef* module_functions();
// The class docstring: the constructor's signature line and body.
const char* store_class_doc();
// tp_new of the class: the constructor's row over a tuple and a dict.
PyObject* store_new(PyTypeObject* type, PyObject* args, PyObject* kwargs);

}  // namespace veltor::py
