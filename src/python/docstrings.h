// Docstrings in the text-signature convention: the signature line, "--", an
// empty line, then the description. inspect.signature reads the first line.
#pragma once

namespace veltor::py::doc {

inline constexpr char native_module[] =
    "Native core of veltor_quarn: the QuarnStore class and the entity-id normalisation its lookups use.";
inline constexpr char normalize_entity_id[] =
    "normalize_entity_id($module, entity_id)\n--\n\n"
    "Return entity_id in the canonical form every lookup of the store compares against:\n"
    "compatibility-decomposed (NFKD), invisible format characters removed, lower-cased,\n"
    "whitespace runs collapsed to one blank, ten Greek letters spelled out.";

inline constexpr char store_class[] = "QuarnStore(db_path)\n--\n\n";

inline constexpr char in_memory[] = "in_memory()\n--\n\nCreate an in-memory store (no persistence).";
inline constexpr char open_read_only[] =
    "open_read_only(db_path)\n--\n\n"
    "Open a database in native read-only mode (no WAL recovery, no write lock).\n"
    "Multiple readers can coexist with a single writer.";
inline constexpr char compact[] =
    "compact($self)\n--\n\nCompact the database file, reclaiming free pages.\n"
    "Returns True if compaction freed any space.";
inline constexpr char schema_version[] = "schema_version($self)\n--\n\nReturn the schema version of this database.";
inline constexpr char is_read_only[] =
    "is_read_only($self)\n--\n\nReturns True if this store was opened in read-only mode.";
inline constexpr char close[] = "close($self)\n--\n\n";
inline constexpr char checkpoint[] =
    "checkpoint($self)\n--\n\nWrite a full checkpoint without closing. Flushes WAL to .veltor file.";
inline constexpr char enter[] = "__enter__($self)\n--\n\n";
inline constexpr char exit[] = "__exit__($self, _exc_type, _exc_val, _exc_tb)\n--\n\n";
inline constexpr char register_vocabulary[] = "register_vocabulary($self, namespace, vocab)\n--\n\n";
inline constexpr char register_predicate[] = "register_predicate($self, predicate_id, constraints)\n--\n\n";
inline constexpr char register_payload_schema[] = "register_payload_schema($self, schema_id, schema)\n--\n\n";
inline constexpr char get_registered_vocabularies[] = "get_registered_vocabularies($self)\n--\n\n";
inline constexpr char get_predicate_constraints[] = "get_predicate_constraints($self)\n--\n\n";
inline constexpr char get_payload_schemas[] = "get_payload_schemas($self)\n--\n\n";
inline constexpr char resolve[] = "resolve($self, entity_id)\n--\n\n";
inline constexpr char get_alias_group[] = "get_alias_group($self, entity_id)\n--\n\n";
inline constexpr char resolve_readonly[] =
    "resolve_readonly($self, entity_id)\n--\n\n"
    "Read-only resolve \u2014 no path compression, safe for concurrent reads.";
inline constexpr char get_alias_group_readonly[] =
    "get_alias_group_readonly($self, entity_id)\n--\n\nRead-only equivalent of `get_alias_group`.";
inline constexpr char warm_caches[] = "warm_caches($self)\n--\n\n";
inline constexpr char upsert_entity[] =
    "upsert_entity($self, entity_id, entity_type, display_name=\"\", external_ids=None, timestamp=0)\n--\n\n";
inline constexpr char update_display_name[] =
    "update_display_name($self, entity_id, new_display)\n--\n\n"
    "Update display_name for an existing entity. Returns true if updated.";
inline constexpr char get_entity[] = "get_entity($self, entity_id)\n--\n\n";
inline constexpr char list_entities[] =
    "list_entities($self, entity_type=None, min_claims=0, offset=0, limit=0)\n--\n\n";
inline constexpr char count_entities[] = "count_entities($self, entity_type=None, min_claims=0)\n--\n\n";
inline constexpr char insert_claim[] = "insert_claim($self, claim)\n--\n\n";
inline constexpr char insert_claims_batch[] =
    "insert_claims_batch($self, claims)\n--\n\n"
    "Batch insert multiple claims in a single LMDB transaction.\n"
    "Accepts a list of Python Claim objects (same format as insert_claim).\n"
    "Returns the number of claims inserted.";
inline constexpr char claim_exists[] = "claim_exists($self, claim_id)\n--\n\n";
inline constexpr char get_claim[] =
    "get_claim($self, claim_id)\n--\n\nGet a single claim by ID. Returns None if not found.";
inline constexpr char claims_by_content_id[] = "claims_by_content_id($self, content_id)\n--\n\n";
inline constexpr char claims_for[] =
    "claims_for($self, entity_id, predicate_type=None, source_type=None, min_confidence=0.0, limit=0)\n--\n\n";
inline constexpr char claims_for_with_inverse[] =
    "claims_for_with_inverse($self, entity_id, predicate_type, source_type, min_confidence, include_inverse)\n"
    "--\n\nGet claims for an entity, optionally including inverse-derived claims.";
inline constexpr char transitive_closure[] =
    "transitive_closure($self, entity_id, causal_predicates, max_depth)\n--\n\n"
    "Compute transitive closure over causal predicates.\n"
    "Returns list of (target_entity_id, composed_predicate, depth, confidence).";
inline constexpr char corroboration_count[] =
    "corroboration_count($self, content_id)\n--\n\nGet corroboration count for a content_id.";
inline constexpr char get_claim_provenance_chain[] = "get_claim_provenance_chain($self, claim_id)\n--\n\n";
inline constexpr char all_claims[] = "all_claims($self, offset=0, limit=0)\n--\n\n";
inline constexpr char count_claims[] = "count_claims($self)\n--\n\n";
inline constexpr char claims_by_source_id[] = "claims_by_source_id($self, source_id)\n--\n\n";
inline constexpr char claims_by_predicate_id[] = "claims_by_predicate_id($self, predicate_id)\n--\n\n";
inline constexpr char neighbors[] =
    "neighbors($self, entity_id)\n--\n\n"
    "Get neighbor entity IDs from adjacency index \u2014 no claim materialization.";
inline constexpr char bfs_claims[] = "bfs_claims($self, entity_id, max_depth=2)\n--\n\n";
inline constexpr char path_exists[] = "path_exists($self, entity_a, entity_b, max_depth=3)\n--\n\n";
inline constexpr char get_adjacency_list[] = "get_adjacency_list($self)\n--\n\n";
inline constexpr char compute_betweenness_centrality[] =
    "compute_betweenness_centrality($self, sample_size=200, seed=42, adaptive=True, max_nodes=10000)\n--\n\n"
    "Compute Brandes betweenness centrality natively inside the extension.";
inline constexpr char claims_in_range[] = "claims_in_range($self, min_ts, max_ts)\n--\n\n";
inline constexpr char most_recent_claims[] = "most_recent_claims($self, n)\n--\n\n";
inline constexpr char search_entities[] = "search_entities($self, query, top_k=10)\n--\n\n";
inline constexpr char stats[] = "stats($self)\n--\n\n";
inline constexpr char reader_check[] =
    "reader_check($self)\n--\n\n"
    "Prune reader slots left behind by dead processes (killed, out of memory,\n"
    "evicted containers). Without periodic cleanup the shared reader table fills\n"
    "up and new opens fail with MDB_READERS_FULL. This runs automatically on\n"
    "every QuarnStore open; it is exposed for operators who run it on a timer\n"
    "in long-lived services. Returns the number of stale slots freed; does\n"
    "nothing for in-memory stores.";
inline constexpr char reader_info[] =
    "reader_info($self)\n--\n\n"
    "Current reader-slot occupancy as (used, max). `used` includes\n"
    "live *and* stale slots \u2014 call `reader_check()` first to prune\n"
    "stale entries if you want a live-only count.";
inline constexpr char insert_bulk[] =
    "insert_bulk($self, entities, claim_rows, timestamp)\n--\n\n"
    "Batch-insert entities and claims from pre-computed Python data.\n"
    "entities: {entity_id: (entity_type, display_name, ext_ids_json)}\n"
    "claim_rows: list of 16-element tuples in the bulk loader format.\n"
    "Avoids building a Python claim object per row: all data is extracted in\n"
    "one pass before anything is inserted. Returns the number of claims inserted.";
inline constexpr char upsert_entities_batch[] =
    "upsert_entities_batch($self, entities, timestamp)\n--\n\n"
    "Register entities without inserting claims. Phase 1 of a two-phase bulk\n"
    "load: register entities first, then call insert_bulk() with entities={}\n"
    "and let the store find display names in its own indexes.\n"
    "Accepts the same dict format as insert_bulk:\n"
    "{entity_id: (entity_type, display_name, ext_ids_json)}.";
inline constexpr char retract_claim[] =
    "retract_claim($self, claim_id)\n--\n\n"
    "Retract a claim by ID (set status to Tombstoned).\n"
    "Returns True if the claim existed, False otherwise.";
inline constexpr char retract_source[] =
    "retract_source($self, source_id)\n--\n\n"
    "Retract all claims from a source. Returns list of retracted claim IDs.";
inline constexpr char outgoing_causal_edges[] =
    "outgoing_causal_edges($self, entity_id, causal_predicates)\n--\n\n"
    "Get outgoing causal edges for an entity \u2014 lightweight, returns\n"
    "list of (target_entity_id, predicate_id, confidence) tuples.\n"
    "Only returns claims where entity_id is the SUBJECT and predicate is causal.";
inline constexpr char predict_causal[] =
    "predict_causal($self, entity_id, causal_predicates, composition, opposites, max_intermediaries, min_paths, "
    "hub_max_claims)\n--\n\n"
    "Run the whole two-hop causal composition prediction natively: a two-hop\n"
    "breadth-first search with predicate composition, skipping hub entities and\n"
    "dropping contradictory legs. Returns a list of\n"
    "(target_id, predicate, supporting, opposing, is_gap, intermediaries).";
inline constexpr char rebuild_causal_adj[] =
    "rebuild_causal_adj($self)\n--\n\n"
    "Rebuild the causal_adj index from existing claims.\n"
    "One-time operation for databases created before the index existed.";
inline constexpr char clear_aliases[] =
    "clear_aliases($self)\n--\n\n"
    "Reset the union-find alias table and rebuild from remaining same_as claims.\n"
    "Call after purge_source() when same_as claims were purged.";
inline constexpr char purge_source[] =
    "purge_source($self, source_id)\n--\n\n"
    "Physically delete all claims from a source_id from all indexes.\n"
    "Unlike retract_source() which tombstones (preserving append-only),\n"
    "this removes data permanently. Returns the number of claims deleted.\n"
    "Call compact() afterwards to reclaim disk space.";
inline constexpr char update_claim_status[] =
    "update_claim_status($self, claim_id, status)\n--\n\n"
    "Update the status of a claim by string name.\n"
    "Accepted values: active, archived, tombstoned or retracted,\n"
    "provenance_degraded or degraded.";
inline constexpr char update_claim_status_batch[] =
    "update_claim_status_batch($self, updates)\n--\n\n"
    "Batch-update claim statuses. Each element is (claim_id, status_string).\n"
    "Returns the number of claims actually updated.";
inline constexpr char set_include_retracted[] =
    "set_include_retracted($self, include)\n--\n\n"
    "Set whether query methods include retracted (Tombstoned) claims.";
inline constexpr char set_namespace_filter[] =
    "set_namespace_filter($self, namespaces)\n--\n\n"
    "Set the namespace filter. Empty list = no filter (all namespaces visible).";
inline constexpr char get_namespace_filter[] =
    "get_namespace_filter($self)\n--\n\nGet the current namespace filter.";
inline constexpr char raw_query[] = "raw_query($self, _query, _params=None)\n--\n\n";
inline constexpr char backfill_pred_id_counts[] =
    "backfill_pred_id_counts($self)\n--\n\n"
    "Backfill pred_id_counts counter table for existing databases.\n"
    "Scans PREDICATE_IDX once and persists counts. Only needed once per DB.";
inline constexpr char backfill_claim_summaries[] =
    "backfill_claim_summaries($self)\n--\n\n"
    "Backfill claim_summaries table for existing databases.\n"
    "Builds lightweight summaries (~200 bytes each) for fast analytics queries.\n"
    "Auto-triggered on schema upgrade, but can be called manually.";
inline constexpr char backfill_analytics_counters[] =
    "backfill_analytics_counters($self)\n--\n\n"
    "Backfill analytics counter tables for sub-second analytics on large databases.\n"
    "Populates entity_pred_counts, entity_src_counts, and pred_pair_counts from claim_summaries.\n"
    "Must be called after backfill_claim_summaries. Returns number of claims processed.";
inline constexpr char set_bulk_load_mode[] =
    "set_bulk_load_mode($self, enabled)\n--\n\n"
    "Enable or disable bulk load mode. Skips analytics counters during insert\n"
    "for ~2.5\u00d7 throughput. Call rebuild_counters() after loading is complete.";
inline constexpr char rebuild_counters[] =
    "rebuild_counters($self)\n--\n\n"
    "Rebuild all analytics counters and claim_summaries from the claims table.\n"
    "Call after bulk loading/merging with bulk_load_mode enabled.";
inline constexpr char merge_from[] =
    "merge_from($self, source_path)\n--\n\n"
    "Merge all claims and entities from another LMDB database into this store.\n"
    "Runs entirely inside the extension for maximum throughput.\n"
    "Returns the number of merged claims.";
inline constexpr char predicate_counts[] =
    "predicate_counts($self)\n--\n\nCount claims per predicate_id. Returns dict {predicate_id: count}.";
inline constexpr char source_id_counts[] =
    "source_id_counts($self)\n--\n\nCount claims per source_id. Returns dict {source_id: count}.";
inline constexpr char find_contradictions[] =
    "find_contradictions($self, pred_a, pred_b)\n--\n\n"
    "Find contradictions: (subject, object) pairs under both pred_a and pred_b.\n"
    "Returns list of (subject_id, object_id, count_a, count_b, avg_conf_a, avg_conf_b).";
inline constexpr char gap_analysis[] =
    "gap_analysis($self, entity_type, expected_predicates, limit=0)\n--\n\n"
    "Gap analysis: entities of a type missing expected predicates.\n"
    "Returns list of (entity_id, [missing_pred_ids]).";
inline constexpr char entity_predicate_counts[] =
    "entity_predicate_counts($self, entity_id)\n--\n\n"
    "Get predicate_id \u2192 count for a single entity.\n"
    "Returns list of (predicate_id, count) sorted by count desc.";
inline constexpr char entity_source_counts[] =
    "entity_source_counts($self, entity_id)\n--\n\n"
    "Get source_id \u2192 (count, avg_confidence) for a single entity.\n"
    "Returns list of (source_id, count, avg_confidence) sorted by count desc.";
inline constexpr char find_single_source_entities[] =
    "find_single_source_entities($self, min_claims=5)\n--\n\n"
    "Find entities with exactly one distinct source and at least min_claims claims.\n"
    "Returns a list of entity ID strings. Runs as a single scan inside the\n"
    "extension, with no round trip per entity.";

// Streaming and checking, beside the class's original methods.
inline constexpr char iter_claims[] =
    "iter_claims($self, batch_size=10000, start=0, stop=None)\n--\n\n"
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
inline constexpr char end_position[] =
    "end_position($self)\n--\n\n"
    "One past the last stored position (claim sequence number in a database,\n"
    "claim-log position in memory; 0 without claims). The range\n"
    "[0, end_position()) covers every claim: split it into ranges to read them\n"
    "with iter_claims(start=..., stop=...) in parallel.";
inline constexpr char claim_iterator[] =
    "Iterator over claim dicts returned by QuarnStore.iter_claims(); reads one\n"
    "batch at a time. `position` is the position to pass as start= to resume\n"
    "after the last claim returned.";
inline constexpr char claim_iterator_position[] =
    "Where a resumed iteration should start: one past the position of the last\n"
    "claim returned (once exhausted, one past the last position examined).";
inline constexpr char check_database[] =
    "check_database(path, max_problems=100)\n--\n\n"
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
inline constexpr char insert_claim_dicts[] =
    "insert_claim_dicts($self, claims)\n--\n\n"
    "Batch insert claims given as dicts of the shape get_claim returns (the payload\n"
    "as schema_ref and data_json text). Keys are as required as the attributes\n"
    "insert_claim reads; a missing required key raises KeyError naming it.\n"
    "Same batch rules as insert_claims_batch: every dict is converted before\n"
    "anything is stored, duplicate claim ids are left out. Returns the number\n"
    "of claims inserted. A storage failure raises RuntimeError saying how many\n"
    "claims were committed before the failing chunk; those stay committed.";

}  // namespace veltor::py::doc
