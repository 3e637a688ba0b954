"""Claims as graph files for graph tools: GraphML and GEXF (networkx's
writers; Gephi, Cytoscape, yEd read them), Cytoscape JSON (``.cyjs``) and
DOT (Graphviz, through pydot).

The graph is a directed multigraph with one edge per claim and flat,
typed attributes only, so every writer and viewer takes it:

- nodes: ``label`` (the display name), ``display_name``, ``entity_type``,
  ``external_ids`` (JSON text, empty when none) and, for entities with a
  record, ``claim_count``;
- edges: ``label`` (the predicate, for viewers), ``claim_id``,
  ``content_id``, ``predicate``, ``predicate_type``, ``confidence``
  (float), ``source_type``, ``source_id``, ``status``, ``namespace``,
  ``timestamp`` and ``expires_at`` (integers), ``provenance_extra``,
  ``payload_schema`` and ``payload_data`` (texts, empty when none).

Files name each node by its id as its source spelled it (``BRCA1`` for an id
stored as ``brca1`` from a file that wrote ``BRCA1``); ``from_networkx``
normalises them back. The whole graph is built in memory before it is
written.
"""

from __future__ import annotations

from collections.abc import Callable, Iterable, Mapping
from typing import IO, Any

import orjson

from veltor_quarn.io._ids import WrittenIds
from veltor_quarn.io._readers import require
from veltor_quarn.io.columns import claim_to_row

__all__ = ["FLAT_EDGE_ATTRIBUTES", "FLAT_NODE_ATTRIBUTES", "GRAPH_FORMATS", "flat_graph", "write_graph"]

GRAPH_FORMATS = ("graphml", "gexf", "cyjs", "dot")
FLAT_NODE_ATTRIBUTES = ("label", "display_name", "entity_type", "external_ids", "claim_count")
FLAT_EDGE_ATTRIBUTES = (
    "label",
    "claim_id",
    "content_id",
    "predicate",
    "predicate_type",
    "confidence",
    "source_type",
    "source_id",
    "status",
    "namespace",
    "timestamp",
    "expires_at",
    "provenance_extra",
    "payload_schema",
    "payload_data",
)
# Flat columns that become edge attributes of another name, or none.
_EDGE_FROM_COLUMN = {"predicate_id": "predicate"}
_NOT_ON_EDGES = frozenset({"subject_id", "subject_type", "subject_name", "object_id", "object_type", "object_name",
                           "subject_external_ids", "object_external_ids"})

Lookup = Callable[[str], Mapping[str, Any] | None]


def _node_attributes(end: Mapping[str, Any], record: Mapping[str, Any] | None) -> dict[str, Any]:
    if record is not None:
        name, etype, ext = record["name"], record["entity_type"], record["external_ids"]
    else:
        name, etype, ext = end["display_name"], end["entity_type"], end["external_ids"]
    attrs = {
        "label": name or end["id"],
        "display_name": name or "",
        "entity_type": etype,
        "external_ids": orjson.dumps(ext).decode() if ext else "",
    }
    if record is not None:
        attrs["claim_count"] = int(record["claim_count"])
    return attrs


def edge_attributes(claim: Mapping[str, Any]) -> dict[str, Any]:
    """A claim's flat, typed edge attributes (no dicts, no None)."""
    attrs: dict[str, Any] = {"label": claim["predicate"]["id"]}
    for column, value in claim_to_row(claim).items():
        if column not in _NOT_ON_EDGES:
            attrs[_EDGE_FROM_COLUMN.get(column, column)] = "" if value is None else value
    return attrs


def flat_graph(claims: Iterable[Mapping[str, Any]], lookup: Lookup | None = None, *, written: bool = False,
               tick: Callable[[int], Any] | None = None) -> Any:
    """A ``networkx.MultiDiGraph`` of flat attributes, one edge per claim
    keyed by claim id. Nodes are keyed by stored id, or with ``written`` by
    the id as its source spelled it (the stored id where two entities would
    share a spelling). ``lookup`` gives an entity's record (``get_entity``)."""
    nx = require("networkx", "networkx", "Graph files")
    graph = nx.MultiDiGraph()
    spelled = WrittenIds()
    keys: dict[str, str] = {}
    taken: set[str] = set()

    def node(end: Mapping[str, Any]) -> str:
        key = keys.get(end["id"])
        if key is not None:
            return key
        key = spelled(end) if written else end["id"]
        if key in taken:
            key = end["id"]
        keys[end["id"]] = key
        taken.add(key)
        graph.add_node(key, **_node_attributes(end, lookup(end["id"]) if lookup else None))
        return key

    for c in claims:
        graph.add_edge(node(c["subject"]), node(c["object"]), key=c["claim_id"], **edge_attributes(c))
        if tick is not None:
            tick(1)
    return graph


def write_graph(graph: Any, out: IO[bytes], fmt: str) -> None:
    """Writes a flat graph in one of ``GRAPH_FORMATS``."""
    nx = require("networkx", "networkx", "Graph files")
    if fmt == "graphml":
        nx.write_graphml(graph, out)
    elif fmt == "gexf":
        nx.write_gexf(graph, out)
    elif fmt == "cyjs":
        out.write(orjson.dumps(nx.cytoscape_data(graph)) + b"\n")
    elif fmt == "dot":
        pydot = require("pydot", "graph", "DOT files")
        # pydot leaves "GO:0008150" unquoted, and DOT reads the colon as a
        # port: every node name is quoted by pydot's own rule.
        quoted = nx.relabel_nodes(graph, {n: pydot.core.make_quoted(str(n)) for n in graph})
        out.write(nx.nx_pydot.to_pydot(quoted).to_string().encode("utf-8"))
    else:
        raise ValueError(f"not a graph format: {fmt}")
