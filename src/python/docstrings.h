// The docstring bodies that catalogue rows (catalogue.h) name, and the
// docstrings of what has no row. A row's docstring is its signature line,
// made from the row, then "--", an empty line and the body: the
// text-signature convention that inspect.signature reads.
#pragma once

namespace veltor::py::doc {

// Each body is an inline constexpr char array, so the header can be included by many sources under
// one definition. Adjacent literals are joined by the compiler, and each "\n" becomes a line break
// in help() output.
inline constexpr char native_module[] =
    "Native core of veltor_quarn: the QuarnStore class and the entity-id normalisation its lookups use.";
// The body lists the normalisation steps, so a change to what the normaliser does needs this text
// changed too.
inline constexpr char normalize_entity_id[] =
    "Return entity_id in the canonical form every lookup of the store compares against:\n"
    "compatibility-decomposed (NFKD), invisible format characters removed, lower-cased,\n"
    "whitespace runs collapsed to one blank, ten Greek letters spelled out.";

// The body names insert_claim, insert_claim_dicts and a MAX_KEY_BYTES attribute, and it promises
// the exact text an insert raises. Renaming any of them, or rewording that ValueError, means
// updating this body.
inline constexpr char claim_key_problem[] =
    "None when every key of claim (a claim object, as insert_claim takes, or a\n"
    "claim dict, as insert_claim_dicts takes) fits what the store can hold;\n"
    "otherwise the text of the ValueError an insert of it raises, naming the\n"
    "field, its length in bytes and the limit. Both stores apply the limit:\n"
    "keys of 1 to MAX_KEY_BYTES bytes, where some keys join two ids.";
// The entity counterpart of claim_key_problem. It names MAX_ENTITY_ID_BYTES and the upsert's
// ValueError text, and must follow changes to either.
inline constexpr char entity_key_problem[] =
    "None when an entity with this id and type can be stored (both 1 to\n"
    "MAX_ENTITY_ID_BYTES bytes); otherwise the text of the ValueError an upsert\n"
    "of it raises.";

// A one-line body like this is all that follows the blank line after the signature.
inline constexpr char in_memory[] = "Create an in-memory store (no persistence).";
// The body promises behaviour of the read-only open path (no recovery, no write lock) that help()
// users rely on.
inline constexpr char open_read_only[] =
    "Open a database in native read-only mode (no WAL recovery, no write lock).\n"
    "Multiple readers can coexist with a single writer.";
// The body promises a bool result, which the row's answer must keep.
inline constexpr char compact[] =
    "Compact the database file, reclaiming free pages.\n"
    "Returns True if compaction freed any space.";
// A single-sentence body; the signature line in front of it comes from the catalogue row.
inline constexpr char schema_version[] = "Return the schema version of this database.";
// Paired with open_read_only, which sets the mode this reports.
inline constexpr char is_read_only[] = "Returns True if this store was opened in read-only mode.";
// The body names a file extension, so it must follow any change to the checkpoint file's name.
inline constexpr char checkpoint[] = "Write a full checkpoint without closing. Flushes WAL to .veltor file.";
inline constexpr char resolve_readonly[] = "Read-only resolve \u2014 no path compression, safe for concurrent reads.";
// Backticks are plain characters here; they only mark the method name for readers of help().
inline constexpr char get_alias_group_readonly[] = "Read-only equivalent of `get_alias_group`.";
// The body promises a boolean result.
inline constexpr char update_display_name[] = "Update display_name for an existing entity. Returns true if updated.";
// The body ties the call to insert_claim's object format, so a change to that format concerns
// both.
inline constexpr char insert_claims_batch[] =
    "Batch insert multiple claims in a single LMDB transaction.\n"
    "Accepts a list of Python Claim objects (same format as insert_claim).\n"
    "Returns the number of claims inserted.";
// The body promises None for an unknown id.
inline constexpr char get_claim[] = "Get a single claim by ID. Returns None if not found.";
// The extra inverse-derived claims are what set this call apart from a plain claim query.
inline constexpr char claims_for_with_inverse[] =
    "Get claims for an entity, optionally including inverse-derived claims.";
// The body fixes the element order of each returned 4-tuple.
inline constexpr char transitive_closure[] =
    "Compute transitive closure over causal predicates.\n"
    "Returns list of (target_entity_id, composed_predicate, depth, confidence).";
// A one-line body; the argument is a content_id, not a claim id.
inline constexpr char corroboration_count[] = "Get corroboration count for a content_id.";
// The body promises that no claim dicts are built for this call.
inline constexpr char neighbors[] = "Get neighbor entity IDs from adjacency index \u2014 no claim materialization.";
// The body fixes the shape of the returned dict and says that the read settings and the directed
// flag decide which claims count.
inline constexpr char shortest_path[] =
    "One shortest path from from_id to to_id (normalised, resolved to alias groups) within\n"
    "max_depth steps, with the claims behind each step; None when there is none.\n"
    "Returns {\"path\": [canonical ids, first to last], \"hops\": [[claim dicts linking\n"
    "path[i] to path[i + 1]], ...]}. Only claims the read settings show count; directed\n"
    "follows claims from subject to object only, otherwise either way.";
// The body names the algorithm, and no signature details appear in it.
inline constexpr char compute_betweenness_centrality[] =
    "Compute Brandes betweenness centrality natively inside the extension.";
// The body explains the reader-table cleanup, that it runs on every open and that in-memory stores
// ignore it, so the count returned is 0 there.
inline constexpr char reader_check[] =
    "Prune reader slots left behind by dead processes (killed, out of memory,\n"
    "evicted containers). Without periodic cleanup the shared reader table fills\n"
    "up and new opens fail with MDB_READERS_FULL. This runs automatically on\n"
    "every QuarnStore open; it is exposed for operators who run it on a timer\n"
    "in long-lived services. Returns the number of stale slots freed; does\n"
    "nothing for in-memory stores.";
// The body points callers to reader_check() for a live-only count, since used includes stale
// slots.
inline constexpr char reader_info[] =
    "Current reader-slot occupancy as (used, max). `used` includes\n"
    "live *and* stale slots \u2014 call `reader_check()` first to prune\n"
    "stale entries if you want a live-only count.";
// The body documents the entity dict shape and the 16-element row format that the bulk converter
// must match.
inline constexpr char insert_bulk[] =
    "Batch-insert entities and claims from pre-computed Python data.\n"
    "entities: {entity_id: (entity_type, display_name, ext_ids_json)}\n"
    "claim_rows: list of 16-element tuples in the bulk loader format.\n"
    "Avoids building a Python claim object per row: all data is extracted in\n"
    "one pass before anything is inserted. Returns the number of claims inserted.";
// Shares insert_bulk's entity dict format, so a change to that format touches both bodies.
inline constexpr char upsert_entities_batch[] =
    "Register entities without inserting claims. Phase 1 of a two-phase bulk\n"
    "load: register entities first, then call insert_bulk() with entities={}\n"
    "and let the store find display names in its own indexes.\n"
    "Accepts the same dict format as insert_bulk:\n"
    "{entity_id: (entity_type, display_name, ext_ids_json)}.";
// The body promises a bool meaning "existed", not "changed".
inline constexpr char retract_claim[] =
    "Retract a claim by ID (set status to Tombstoned).\n"
    "Returns True if the claim existed, False otherwise.";
// The body promises the list of retracted ids, not a count.
inline constexpr char retract_source[] = "Retract all claims from a source. Returns list of retracted claim IDs.";
// The body restricts results to the entity as subject and to causal predicates, and fixes the
// tuple order.
inline constexpr char outgoing_causal_edges[] =
    "Get outgoing causal edges for an entity \u2014 lightweight, returns\n"
    "list of (target_entity_id, predicate_id, confidence) tuples.\n"
    "Only returns claims where entity_id is the SUBJECT and predicate is causal.";
// The body fixes the 6-tuple returned per prediction.
inline constexpr char predict_causal[] =
    "Run the whole two-hop causal composition prediction natively: a two-hop\n"
    "breadth-first search with predicate composition, skipping hub entities and\n"
    "dropping contradictory legs. Returns a list of\n"
    "(target_id, predicate, supporting, opposing, is_gap, intermediaries).";
// The body describes a one-time repair for older databases.
inline constexpr char rebuild_causal_adj[] =
    "Rebuild the causal_adj index from existing claims.\n"
    "One-time operation for databases created before the index existed.";
// The body ties this call to purge_source() when same_as claims were removed.
inline constexpr char clear_aliases[] =
    "Reset the union-find alias table and rebuild from remaining same_as claims.\n"
    "Call after purge_source() when same_as claims were purged.";
// The body contrasts this with retract_source() and points to compact() afterwards.
inline constexpr char purge_source[] =
    "Physically delete all claims from a source_id from all indexes.\n"
    "Unlike retract_source() which tombstones (preserving append-only),\n"
    "this removes data permanently. Returns the number of claims deleted.\n"
    "Call compact() afterwards to reclaim disk space.";
// The body lists the accepted status names, including two aliases (retracted, degraded).
inline constexpr char update_claim_status[] =
    "Update the status of a claim by string name.\n"
    "Accepted values: active, archived, tombstoned or retracted,\n"
    "provenance_degraded or degraded.";
// Each element is a (claim_id, status_string) pair, matching the TextPairs converter.
inline constexpr char update_claim_status_batch[] =
    "Batch-update claim statuses. Each element is (claim_id, status_string).\n"
    "Returns the number of claims actually updated.";
// The setting this changes is the one the query docstrings call the read settings.
inline constexpr char set_include_retracted[] = "Set whether query methods include retracted (Tombstoned) claims.";
// An empty list turns the filter off.
inline constexpr char set_namespace_filter[] =
    "Set the namespace filter. Empty list = no filter (all namespaces visible).";
// Reads back what set_namespace_filter stored.
inline constexpr char get_namespace_filter[] = "Get the current namespace filter.";
// The body describes a one-off backfill for existing databases.
inline constexpr char backfill_pred_id_counts[] =
    "Backfill pred_id_counts counter table for existing databases.\n"
    "Scans PREDICATE_IDX once and persists counts. Only needed once per DB.";
// The body says the backfill runs on schema upgrade and may also be called by hand.
inline constexpr char backfill_claim_summaries[] =
    "Backfill claim_summaries table for existing databases.\n"
    "Builds lightweight summaries (~200 bytes each) for fast analytics queries.\n"
    "Auto-triggered on schema upgrade, but can be called manually.";
// The body requires backfill_claim_summaries first, because the counters are built from
// claim_summaries.
inline constexpr char backfill_analytics_counters[] =
    "Backfill analytics counter tables for sub-second analytics on large databases.\n"
    "Populates entity_pred_counts, entity_src_counts, and pred_pair_counts from claim_summaries.\n"
    "Must be called after backfill_claim_summaries. Returns number of claims processed.";
// The body pairs this mode with rebuild_counters(); check_database reports counters_stale for data
// loaded this way.
inline constexpr char set_bulk_load_mode[] =
    "Enable or disable bulk load mode. Skips analytics counters during insert\n"
    "for ~2.5\u00d7 throughput. Call rebuild_counters() after loading is complete.";
// The follow-up call that set_bulk_load_mode's body points to.
inline constexpr char rebuild_counters[] =
    "Rebuild all analytics counters and claim_summaries from the claims table.\n"
    "Call after bulk loading/merging with bulk_load_mode enabled.";
// The body promises the number of merged claims as the result.
inline constexpr char merge_from[] =
    "Merge all claims and entities from another LMDB database into this store.\n"
    "Runs entirely inside the extension for maximum throughput.\n"
    "Returns the number of merged claims.";
// Returns a dict keyed by predicate id.
inline constexpr char predicate_counts[] = "Count claims per predicate_id. Returns dict {predicate_id: count}.";
// Returns a dict keyed by source id.
inline constexpr char source_id_counts[] = "Count claims per source_id. Returns dict {source_id: count}.";
// The body fixes the 6-tuple order, counts before average confidences.
inline constexpr char find_contradictions[] =
    "Find contradictions: (subject, object) pairs under both pred_a and pred_b.\n"
    "Returns list of (subject_id, object_id, count_a, count_b, avg_conf_a, avg_conf_b).";
// Each result pairs an entity id with its list of missing predicate ids.
inline constexpr char gap_analysis[] =
    "Gap analysis: entities of a type missing expected predicates.\n"
    "Returns list of (entity_id, [missing_pred_ids]).";
// The body promises results sorted by count, highest first.
inline constexpr char entity_predicate_counts[] =
    "Get predicate_id \u2192 count for a single entity.\n"
    "Returns list of (predicate_id, count) sorted by count desc.";
// The same ordering as entity_predicate_counts, with the average confidence added to each tuple.
inline constexpr char entity_source_counts[] =
    "Get source_id \u2192 (count, avg_confidence) for a single entity.\n"
    "Returns list of (source_id, count, avg_confidence) sorted by count desc.";
// The body promises a flat list of ids from a single scan.
inline constexpr char find_single_source_entities[] =
    "Find entities with exactly one distinct source and at least min_claims claims.\n"
    "Returns a list of entity ID strings. Runs as a single scan inside the\n"
    "extension, with no round trip per entity.";

// Streaming and checking, beside the class's original methods.
inline constexpr char iter_claims[] =
    "Iterate over every claim dict in storage order, holding one batch of\n"
    "batch_size claims at a time. Each batch is read in its own snapshot and\n"
    "resumes after the last position read, so memory stays flat and the cost\n"
    "per claim does not grow with the position. Same read filter, status\n"
    "presentation and dict shape as all_claims().\n"
    "Positions are claim sequence numbers (database) or claim-log positions\n"
    "(in memory): start is the first position read, stop (None: no bound) the\n"
    "first position not read; see end_position() for splitting a store into\n"
    "ranges. The iterator's `position` attribute is where a resumed iteration\n"
    "should start.\n"
    "Claims stored while an iteration runs, by this or another process, are\n"
    "returned when the iteration reaches their position before it ends (they\n"
    "are appended after every stored claim); a batch shows the statuses and\n"
    "read settings of the moment it is read. A closed store or a failed read\n"
    "raises at the next batch.";
// The body defines itself by reference to iter_claims(), so any change to that method's filter,
// order or positions needs this text checked too.
inline constexpr char iter_claims_jsonl[] =
    "Iterate over the same claims as iter_claims(batch_size, start, stop) as\n"
    "JSON Lines: each item is a bytes object holding one batch, one line per\n"
    "claim, each line ending in a newline. A line is the claim dict written as\n"
    "orjson.dumps(claim, option=orjson.OPT_APPEND_NEWLINE) writes it, made\n"
    "without the dict, with the interpreter lock released. Same read filter,\n"
    "status presentation, order, positions and behaviour under concurrent\n"
    "writes as iter_claims(); the iterator's `position` is where a resumed\n"
    "iteration should start after the last batch returned.";
// The body gives end_position the same position units as iter_claims' start and stop, which is
// what makes range splitting work.
inline constexpr char end_position[] =
    "One past the last stored position (claim sequence number in a database,\n"
    "claim-log position in memory; 0 without claims). The range\n"
    "[0, end_position()) covers every claim: split it into ranges to read them\n"
    "with iter_claims(start=..., stop=...) in parallel.";
// The type docstring of the iterator behind iter_claims, made ready by ready_claim_iterator_type.
inline constexpr char claim_iterator[] =
    "Iterator over claim dicts returned by QuarnStore.iter_claims(); reads one\n"
    "batch at a time. `position` is the position to pass as start= to resume\n"
    "after the last claim returned.";
// The type docstring of the iterator behind iter_claims_jsonl, made ready by
// ready_claim_jsonl_iterator_type.
inline constexpr char claim_jsonl_iterator[] =
    "Iterator over the JSON Lines batches of QuarnStore.iter_claims_jsonl()\n"
    "(bytes, one line per claim). `position` is the position to pass as\n"
    "start= to resume after the last batch returned.";
// The docstring of the position attribute shared by both iterator types, including its value once
// iteration is exhausted.
inline constexpr char claim_iterator_position[] =
    "Where a resumed iteration should start: one past the position of the last\n"
    "claim returned (once exhausted, one past the last position examined).";
// The body promises a RuntimeError when target_path exists or a source lacks data.mdb, and
// promises the kept-claim count as the result; the answer is converted to int through py_u64.
inline constexpr char combine_databases[] =
    "Make the new database target_path out of the databases at source_paths,\n"
    "table by table, and return the number of claims it holds. It holds what\n"
    "storing the sources' claims one after another would store: a claim id\n"
    "repeated in a later source (or later in one) is left out with its alias\n"
    "effect and status change; entity records merge as upserts do (type, name\n"
    "and creation time of the first, external ids joined); counters, summaries\n"
    "and alias groups are derived from the claims kept. Sequence numbers are\n"
    "given out afresh in that order. The database is built in a hidden\n"
    "directory beside target_path and renamed into place when complete.\n"
    "Raises RuntimeError when target_path exists or a source has no data.mdb.";
// The body lists the result dict's keys and every problem kind, so a new kind or key in the
// checker needs this text updated.
inline constexpr char check_database[] =
    "Check the database directory at path without writing to it (read-only,\n"
    "without a lock file when none can be used). Walks every table in one read\n"
    "snapshot: every record must decode, every claim and entity must have the\n"
    "index entries the write path gives it, every index entry must name a claim\n"
    "or entity that carries its key, summaries must match their claims and the\n"
    "counter tables a fresh tally.\n"
    "Returns {'ok': bool, 'tables': {name: entries}, 'claims': int,\n"
    "'problems': [{'kind', 'table', 'key', 'detail'}, ...] (at most\n"
    "max_problems), 'problem_count': int, 'leftovers': {index: entries}}.\n"
    "Problem kinds: missing_table, unreadable_table, bad_key,\n"
    "undecodable_record, record_mismatch, missing_index_entry,\n"
    "dangling_index_entry, counter_mismatch, and counters_stale (claims loaded\n"
    "in bulk-load mode: run rebuild_counters()). leftovers counts the index\n"
    "entries that purge_source() leaves behind, which readers skip; they are\n"
    "not problems. Raises RuntimeError when the database cannot be opened\n"
    "(a missing directory, a data file cut short, a storage failure).";
// The body ties the dict shape to get_claim's output and the batch rules to insert_claims_batch,
// so changes to either concern this body.
inline constexpr char insert_claim_dicts[] =
    "Batch insert claims given as dicts of the shape get_claim returns (the payload\n"
    "as schema_ref and data_json text). Keys are as required as the attributes\n"
    "insert_claim reads; a missing required key raises KeyError naming it.\n"
    "Same batch rules as insert_claims_batch: every dict is converted before\n"
    "anything is stored, duplicate claim ids are left out. Returns the number\n"
    "of claims inserted. A storage failure raises RuntimeError saying how many\n"
    "claims were committed before the failing chunk; those stay committed.";

}  // namespace veltor::py::doc
