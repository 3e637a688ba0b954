"""Claims as the data structures of other Python tools: networkx graphs,
Arrow tables and pandas data frames.

    from veltor_quarn.interop import to_networkx, to_pandas

    graph = to_networkx(store, predicate="inhibits")   # one edge per claim
    frame = to_pandas(store)                            # one row per claim

networkx, pyarrow, pandas and polars are optional (extras ``[networkx]``,
``[arrow]``, ``[pandas]``, ``[polars]``); each is imported when its function
is called. Every function reads the store one batch at a time, under the
store's read settings: ``to_networkx`` through ``iter_claims``, the frames
through the engine's Arrow stream (``QuarnStore.arrow_claims``).
"""

from __future__ import annotations

from collections.abc import Iterator, Mapping
from typing import Any

from veltor_quarn._native import QuarnStore
from veltor_quarn.checks import claim_dict_problem
from veltor_quarn.io import (
    ClaimDefaults,
    ImportSummary,
    RecordError,
    load_records,
    select_claims,
)
from veltor_quarn.io._arrow import claim_stream, plain_table
from veltor_quarn.io._export import DEFAULT_BATCH_SIZE, Filter
from veltor_quarn.io._graph_formats import (
    FLAT_EDGE_ATTRIBUTES,
    FLAT_NODE_ATTRIBUTES,
    flat_graph,
)
from veltor_quarn.io._ids import IdVariants
from veltor_quarn.io._readers import require
from veltor_quarn.io.columns import claim_from_row, payload_json

__all__ = [
    "EDGE_ATTRIBUTES",
    "FLAT_EDGE_ATTRIBUTES",
    "FLAT_NODE_ATTRIBUTES",
    "NODE_ATTRIBUTES",
    "from_networkx",
    "to_arrow",
    "to_networkx",
    "to_pandas",
    "to_polars",
]

# Rows per record batch the engine writes.
ARROW_BATCH_SIZE = 65536

# The attributes of an edge: every field of the claim, the predicate
# flattened to its id and type; "subject" and "object" are the claim's own
# entity dicts (the nodes carry the entity records).
EDGE_ATTRIBUTES = (
    "claim_id",
    "content_id",
    "subject",
    "object",
    "predicate",
    "predicate_type",
    "confidence",
    "provenance",
    "payload",
    "timestamp",
    "status",
    "namespace",
    "expires_at",
)
NODE_ATTRIBUTES = ("entity_type", "display_name", "external_ids", "claim_count")


def _edge_attributes(c: Mapping[str, Any]) -> dict[str, Any]:
    return {
        "claim_id": c["claim_id"],
        "content_id": c["content_id"],
        "subject": c["subject"],
        "object": c["object"],
        "predicate": c["predicate"]["id"],
        "predicate_type": c["predicate"]["predicate_type"],
        "confidence": c["confidence"],
        "provenance": c["provenance"],
        "payload": c["payload"],
        "timestamp": c["timestamp"],
        "status": c["status"],
        "namespace": c["namespace"],
        "expires_at": c["expires_at"],
    }


def to_networkx(
    store: QuarnStore,
    *,
    namespace: Filter = None,
    predicate: Filter = None,
    status: Filter = None,
    entities: bool = True,
    batch_size: int = DEFAULT_BATCH_SIZE,
    flat: bool = False,
) -> Any:
    """A ``networkx.MultiDiGraph`` with one edge per claim, from subject to
    object, keyed by claim id and carrying ``EDGE_ATTRIBUTES``. Filters take
    one value or several (``select_claims``). Nodes carry ``entity_type``,
    ``display_name`` and ``external_ids`` from the entity record where the
    store has one (with ``entities``, plus its ``claim_count``), else from
    the claim that named them first.

    Those attributes hold dicts (``provenance``, ``subject``) and ``None``
    (no payload), which ``networkx.write_graphml`` and ``write_gexf``
    refuse. ``flat=True`` gives flat, typed attributes instead
    (``FLAT_EDGE_ATTRIBUTES``, ``FLAT_NODE_ATTRIBUTES``: texts, numbers,
    JSON text for the maps), the graph the GraphML, GEXF, Cytoscape and DOT
    exports write; ``from_networkx`` reads either kind back."""
    claims = select_claims(store, namespace=namespace, predicate=predicate, status=status, batch_size=batch_size)
    if flat:
        return flat_graph(claims, store.get_entity if entities else None)
    nx = require("networkx", "networkx", "to_networkx")
    graph = nx.MultiDiGraph()
    for c in claims:
        s, o = c["subject"], c["object"]
        for end in (s, o):
            if end["id"] not in graph:
                graph.add_node(end["id"], entity_type=end["entity_type"], display_name=end["display_name"],
                               external_ids=end["external_ids"])
        graph.add_edge(s["id"], o["id"], key=c["claim_id"], **_edge_attributes(c))
    if entities:
        for node, attrs in graph.nodes(data=True):
            record = store.get_entity(node)
            if record is not None:
                attrs.update(entity_type=record["entity_type"], display_name=record["name"],
                             external_ids=record["external_ids"], claim_count=record["claim_count"])
    return graph


def _edge_records(graph: Any, defaults: ClaimDefaults, normalize: bool, confidence_attr: str,
                  variants: IdVariants) -> Iterator[tuple[int, Any]]:
    multi = graph.is_multigraph()
    edges = graph.edges(keys=True, data=True) if multi else ((u, v, None, d) for u, v, d in graph.edges(data=True))
    for n, (u, v, key, attrs) in enumerate(edges, 1):
        # A graph of to_networkx's dict attributes, or of flat ones.
        prov = attrs.get("provenance")
        if not isinstance(prov, dict):
            prov = {"source_type": attrs.get("source_type"), "source_id": attrs.get("source_id")}
            extra = attrs.get("provenance_extra")
        else:
            extra = {k: v for k, v in prov.items() if k not in ("source_type", "source_id")}
        payload = attrs.get("payload")
        if not isinstance(payload, dict):
            schema, data = attrs.get("payload_schema"), attrs.get("payload_data")
        else:
            schema = payload.get("schema_ref")
            data = payload.get("data_json") or payload_json(payload.get("data"))
        # The claim's own entity dicts where the edge has them, else the nodes'.
        su = attrs.get("subject") or graph.nodes[u]
        sv = attrs.get("object") or graph.nodes[v]
        row = {
            "claim_id": attrs.get("claim_id", key if isinstance(key, str) else None),
            "content_id": attrs.get("content_id"),
            "subject_id": str(u),
            "subject_type": su.get("entity_type"),
            "subject_name": su.get("display_name"),
            "subject_external_ids": su.get("external_ids"),
            "predicate_id": attrs.get("predicate"),
            "predicate_type": attrs.get("predicate_type"),
            "object_id": str(v),
            "object_type": sv.get("entity_type"),
            "object_name": sv.get("display_name"),
            "object_external_ids": sv.get("external_ids"),
            "confidence": attrs.get(confidence_attr),
            "source_type": prov.get("source_type"),
            "source_id": prov.get("source_id"),
            "provenance_extra": extra,
            "timestamp": attrs.get("timestamp"),
            "status": attrs.get("status"),
            "namespace": attrs.get("namespace"),
            "expires_at": attrs.get("expires_at"),
            "payload_schema": schema,
            "payload_data": data,
        }
        try:
            claim = claim_from_row(row, defaults, normalize, variants)
        except RecordError as e:
            yield n, RecordError(f"edge {u!r} -> {v!r}: {e}")
            continue
        # Checked here as well as by the loader, to say which edge it is.
        problem = claim_dict_problem(claim)
        yield n, claim if problem is None else RecordError(f"edge {u!r} -> {v!r}: {problem}")


def from_networkx(
    graph: Any,
    store: QuarnStore,
    *,
    defaults: ClaimDefaults | None = None,
    keep_ids: bool = False,
    skip_bad: bool = False,
    entities: bool = True,
    chunk_size: int = 20_000,
    confidence_attr: str = "confidence",
) -> ImportSummary:
    """Store one claim per edge of ``graph`` (any networkx graph; edges of an
    undirected one as networkx lists them). Edge attributes named as in
    ``EDGE_ATTRIBUTES`` or ``FLAT_EDGE_ATTRIBUTES`` become the claim's
    fields, node attributes ``entity_type``, ``display_name`` and
    ``external_ids`` its ends'; ``defaults`` fills the rest, so a plain graph
    needs at least ``ClaimDefaults(source_id=..., predicate=...)``.

    The confidence comes from the edge attribute ``confidence_attr``
    (``"confidence"``), never from another one such as ``weight``, which in
    most graphs is no probability: pass ``confidence_attr="weight"`` to
    take it. Node ids become text with ``str`` and are normalised, as every
    importer does, so that lookups find them (the text as given becomes the
    display name where a node has none); ``keep_ids=True`` stores them as
    they are, as for a graph made by ``to_networkx`` from a store whose ids
    are not normalised. Ids that differ but normalise to one are counted in
    the summary's ``case_variants``. Bad edges, those that fail the checks
    of ``Claim.new`` among them, are reported as for a file (numbered from
    1, in edge order): they raise ``BadLineError``, or with ``skip_bad`` are
    counted and left out."""
    variants = IdVariants()
    records = _edge_records(graph, defaults or ClaimDefaults(), not keep_ids, confidence_attr, variants)
    return load_records(store, records, "<networkx graph>", skip_bad=skip_bad, chunk_size=chunk_size,
                        entities=entities, variants=variants)


def to_arrow(
    store: QuarnStore,
    *,
    namespace: Filter = None,
    predicate: Filter = None,
    status: Filter = None,
    batch_size: int = ARROW_BATCH_SIZE,
) -> Any:
    """A ``pyarrow.Table`` of the flat column set (``veltor_quarn.io.columns``),
    one row per claim: the engine writes the record batches
    (``QuarnStore.arrow_claims``, filters applied there), no dict is made.
    ``status`` is plain text here; ``pyarrow.table(store.arrow_claims())``
    keeps it dictionary-encoded."""
    require("pyarrow", "arrow", "to_arrow")
    return plain_table(claim_stream(store, namespace=namespace, predicate=predicate, status=status,
                                    batch_size=batch_size))


def to_pandas(
    store: QuarnStore,
    *,
    namespace: Filter = None,
    predicate: Filter = None,
    status: Filter = None,
    batch_size: int = ARROW_BATCH_SIZE,
) -> Any:
    """A ``pandas.DataFrame`` of the flat column set, one row per claim (by
    way of ``to_arrow``)."""
    require("pandas", "pandas", "to_pandas")
    return to_arrow(store, namespace=namespace, predicate=predicate, status=status, batch_size=batch_size).to_pandas()


def to_polars(
    store: QuarnStore,
    *,
    namespace: Filter = None,
    predicate: Filter = None,
    status: Filter = None,
    batch_size: int = ARROW_BATCH_SIZE,
) -> Any:
    """A ``polars.DataFrame`` of the flat column set, one row per claim, taken
    from the engine's Arrow stream without pyarrow; ``status`` as text, as
    in ``to_arrow``."""
    pl = require("polars", "polars", "to_polars")
    frame = pl.DataFrame(claim_stream(store, namespace=namespace, predicate=predicate, status=status,
                                      batch_size=batch_size))
    return frame.with_columns(pl.col("status").cast(pl.String))
