// Docstrings of the Arrow stream methods and of their stream type.
#pragma once

namespace veltor::py::doc {

// The filters here are applied engine-side in fill_claims. A name that is not a status keeps
// nothing, and the position getter reports where to resume.
inline constexpr char arrow_claims[] =
    "Every claim of iter_claims(batch_size, start, stop) as an Arrow stream of\n"
    "record batches of the flat column set (veltor_quarn.io.FLAT_COLUMNS):\n"
    "text as UTF-8 strings, confidence float64, timestamp and expires_at int64,\n"
    "status dictionary-encoded, the JSON columns as JSON text (null where a\n"
    "claim has none). Same read settings, order and positions as iter_claims();\n"
    "each batch is built when the consumer asks for it, in its own snapshot,\n"
    "and only one is held at a time. namespaces, predicates and statuses (None:\n"
    "any) keep only the claims whose namespace, predicate id or status is one\n"
    "of those given. The stream is read by whatever takes the Arrow PyCapsule\n"
    "interface (pyarrow.table(), polars.DataFrame(), DuckDB, pandas 2.2+), once.";
// alias_root is filled from resolve_readonly for each entity, so every entity appears, grouped or
// not.
inline constexpr char arrow_entities[] =
    "Every entity record as an Arrow stream: id, entity_type, name,\n"
    "external_ids (JSON text, null when there are none), claim_count and\n"
    "alias_root (what resolve_readonly(id) answers).";
// Groups of one member are skipped, and rows are sorted by (root, member) pairs.
inline constexpr char arrow_aliases[] =
    "Every member of every alias group of more than one entity as an Arrow\n"
    "stream of (entity_id, alias_root), ordered by root, then id.";
// Each id's whole answer goes into one batch, so a batch may run past batch_size.
inline constexpr char arrow_claims_for[] =
    "claims_for(entity_id) of each of entity_ids as one Arrow stream: a row per\n"
    "(queried id, claim), query_id (the id as given) followed by the flat\n"
    "column set; the same alias groups, read filter and order per entity as\n"
    "claims_for(). The lookups run as the consumer reads the batches.";
// The walk is read in full on the first batch, then handed out in slices.
inline constexpr char arrow_bfs_claims[] =
    "bfs_claims(entity_id, max_depth) as an Arrow stream: the flat column set\n"
    "and a depth column (int32), in the walk's order.";
// The stream holds a strong reference to its store and checks on every batch, including after the
// end, that the store is still open.
inline constexpr char claim_stream[] =
    "A stream of Arrow record batches made by one of QuarnStore's arrow_*\n"
    "methods. It implements the Arrow PyCapsule interface\n"
    "(__arrow_c_stream__, __arrow_c_schema__) and can be handed over once;\n"
    "it keeps its store alive and reads from it as batches are asked for, so a\n"
    "store closed in the meantime fails the next batch with a clear error.";
// For arrow_claims, position is the scan's next resume point. For the other streams it counts the
// rows handed out.
inline constexpr char claim_stream_position[] =
    "For arrow_claims(): where a resumed stream should start (pass it as\n"
    "start=), one past the last position of the batches handed out. For the\n"
    "other streams: the number of rows handed out.";

}  // namespace veltor::py::doc
