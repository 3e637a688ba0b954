"""Writing claims to files: JSON Lines, CSV, TSV, RDF (N-Triples, N-Quads,
Turtle, RDF/XML), Parquet and graph files (GraphML, GEXF, Cytoscape JSON,
DOT)."""

from __future__ import annotations

import csv
import io
import queue
import threading
from collections.abc import Callable, Collection, Iterable, Iterator, Mapping
from typing import IO, Any
import orjson
from tqdm import tqdm  # type: ignore[import-untyped]

from veltor_quarn._native import QuarnStore
from veltor_quarn.io._arrow import arrow_schema, batches, claim_stream, plain_batches, record_batches
from veltor_quarn.io._formats import EXPORT_FORMATS, StrPath, cyclic_gc_paused, output, resolve_format, write_all
from veltor_quarn.io._graph_formats import GRAPH_FORMATS, Lookup, flat_graph, write_graph
from veltor_quarn.io._rdf import write_rdf
from veltor_quarn.io._readers import DEFAULT_BASE_IRI, require
from veltor_quarn.io.columns import FLAT_COLUMNS, claim_to_values

__all__ = ["ENTITY_FORMATS", "entity_records", "export_claims", "select_claims", "write_claims"]

DEFAULT_BATCH_SIZE = 10_000
# Formats that carry entity records beside the claims.
ENTITY_FORMATS = frozenset({"jsonl", "nq", "ttl", "rdfxml"})
_ENTITY_PAGE = 50_000

Filter = str | Collection[str] | None
Tick = Callable[[int], Any]


def _as_set(value: Filter) -> frozenset[str] | None:
    if value is None:
        return None
    return frozenset([value] if isinstance(value, str) else value)


def select_claims(
    store: QuarnStore,
    *,
    namespace: Filter = None,
    predicate: Filter = None,
    status: Filter = None,
    batch_size: int = DEFAULT_BATCH_SIZE,
) -> Iterator[Mapping[str, Any]]:
    """Every claim dict of ``store`` in storage order through
    ``iter_claims`` (one batch held at a time, under the store's read
    settings), optionally only those whose namespace, predicate id or status
    is the one given or one of several given."""
    claims = store.iter_claims(batch_size=batch_size)
    namespaces, predicates, statuses = _as_set(namespace), _as_set(predicate), _as_set(status)
    if namespaces is None and predicates is None and statuses is None:
        return claims
    return (
        c
        for c in claims
        if (namespaces is None or c["namespace"] in namespaces)
        and (predicates is None or c["predicate"]["id"] in predicates)
        and (statuses is None or c["status"] in statuses)
    )


class _WriteBehind:
    """Writes blocks from a thread while the caller builds the next one: a
    file write releases the interpreter lock, so the two overlap."""

    def __init__(self, out: IO[bytes]):
        self.out = out
        self.blocks: queue.Queue[bytes | None] = queue.Queue(maxsize=2)
        self.error: BaseException | None = None
        self.thread = threading.Thread(target=self._run, name="quarn-export-writer", daemon=True)
        self.thread.start()

    def _run(self) -> None:
        while (block := self.blocks.get()) is not None:
            if self.error is None:
                try:
                    write_all(self.out, block)
                except BaseException as e:  # handed to the caller's thread
                    self.error = e

    def write(self, block: bytes) -> None:
        if self.error is not None:
            raise self.error
        self.blocks.put(block)

    def close(self) -> None:
        self.blocks.put(None)
        self.thread.join()
        if self.error is not None:
            raise self.error


class _StoreLines:
    """The JSON Lines of a whole store, written by the store itself
    (``iter_claims_jsonl``): the same bytes as the claim dicts through
    orjson, without making the dicts."""

    def __init__(self, store: QuarnStore, batch_size: int):
        self.store, self.batch_size = store, batch_size


def _jsonl_blocks(claims: Iterable[Mapping[str, Any]] | _StoreLines) -> Iterator[tuple[bytes, int]]:
    """Blocks of JSON lines with the number of lines in each."""
    if isinstance(claims, _StoreLines):
        # A newline inside a JSON text is escaped: each one ends a line.
        for block in claims.store.iter_claims_jsonl(batch_size=claims.batch_size):
            yield block, block.count(b"\n")
        return
    dumps, option = orjson.dumps, orjson.OPT_APPEND_NEWLINE
    for chunk in batches(claims, DEFAULT_BATCH_SIZE):
        yield b"".join([dumps(c, option=option) for c in chunk]), len(chunk)


def _write_jsonl(claims: Iterable[Mapping[str, Any]] | _StoreLines, out: IO[bytes], tick: Tick, *,
                 entities: Iterable[Mapping[str, Any]] = (), **_: Any) -> int:
    n = 0
    behind = _WriteBehind(out)
    try:
        # Entity records first: an import then knows them before the claims.
        for chunk in batches(entities, DEFAULT_BATCH_SIZE):
            behind.write(b"".join([orjson.dumps({"entity": e}, option=orjson.OPT_APPEND_NEWLINE) for e in chunk]))
        for block, lines in _jsonl_blocks(claims):
            behind.write(block)
            n += lines
            tick(lines)
    finally:
        behind.close()
    return n


def _write_delimited(claims: Iterable[Mapping[str, Any]], out: IO[bytes], tick: Tick, *, delimiter: str,
                     **_: Any) -> int:
    text = io.TextIOWrapper(out, encoding="utf-8", newline="", write_through=True)
    try:
        writer = csv.writer(text, delimiter=delimiter, lineterminator="\n")
        writer.writerow(FLAT_COLUMNS)
        n = 0
        for chunk in batches(claims, DEFAULT_BATCH_SIZE):
            writer.writerows([claim_to_values(c) for c in chunk])
            n += len(chunk)
            tick(len(chunk))
        return n
    finally:
        text.detach()


def _write_rdf(claims: Iterable[Mapping[str, Any]], out: IO[bytes], tick: Tick, *, base_iri: str, fmt: str,
               entities: Iterable[Mapping[str, Any]] = (), hint: Any = None, **_: Any) -> int:
    # Plain N-Triples stay one triple per active claim; the other RDF
    # formats describe every claim and entity record as well.
    return write_rdf(claims, out, tick, fmt=fmt, base_iri=base_iri, reify=fmt != "nt", entities=entities, hint=hint)


def _write_graph(claims: Iterable[Mapping[str, Any]], out: IO[bytes], tick: Tick, *, fmt: str,
                 lookup: Lookup | None = None, **_: Any) -> int:
    graph = flat_graph(claims, lookup, written=True, tick=tick)
    write_graph(graph, out, fmt)
    return int(graph.number_of_edges())


class _StoreBatches:
    """The record batches of a store's claims, written by the engine
    (``arrow_claims``, the filters applied there): the same rows as the
    claim dicts make, without making them."""

    def __init__(self, store: QuarnStore, batch_size: int, namespace: Filter, predicate: Filter, status: Filter):
        self.stream = claim_stream(store, namespace=namespace, predicate=predicate, status=status,
                                   batch_size=batch_size)


def _write_parquet(claims: Iterable[Mapping[str, Any]] | _StoreBatches, out: IO[bytes], tick: Tick,
                   **_: Any) -> int:
    pq = require("pyarrow.parquet", "arrow", "Parquet")
    n = 0
    made = plain_batches(claims.stream) if isinstance(claims, _StoreBatches) else record_batches(claims,
                                                                                                   DEFAULT_BATCH_SIZE)
    with pq.ParquetWriter(out, arrow_schema()) as writer:
        for batch in made:
            writer.write_batch(batch)
            n += batch.num_rows
            tick(batch.num_rows)
    return n


_WRITERS: dict[str, tuple[Callable[..., int], dict[str, Any]]] = {
    "jsonl": (_write_jsonl, {}),
    "csv": (_write_delimited, {"delimiter": ","}),
    "tsv": (_write_delimited, {"delimiter": "\t"}),
    "nt": (_write_rdf, {"fmt": "nt"}),
    "nq": (_write_rdf, {"fmt": "nq"}),
    "ttl": (_write_rdf, {"fmt": "ttl"}),
    "rdfxml": (_write_rdf, {"fmt": "rdfxml"}),
    "parquet": (_write_parquet, {}),
    **{fmt: (_write_graph, {"fmt": fmt}) for fmt in GRAPH_FORMATS},
}


def entity_records(store: QuarnStore) -> Iterator[dict[str, Any]]:
    """Every entity record of ``store`` as an entity dict (``id``,
    ``entity_type``, ``display_name``, ``external_ids``), a page at a time."""
    offset = 0
    while True:
        page = store.list_entities(None, 0, offset, _ENTITY_PAGE)
        for e in page:
            yield {"id": e["id"], "entity_type": e["entity_type"], "display_name": e["name"],
                   "external_ids": e["external_ids"]}
        if len(page) < _ENTITY_PAGE:
            return
        offset += len(page)


def write_claims(
    claims: Iterable[Mapping[str, Any]],
    dest: StrPath,
    format: str | None = None,
    *,
    base_iri: str = DEFAULT_BASE_IRI,
    progress: bool | None = False,
    total: int | None = None,
) -> int:
    """Write claim dicts to ``dest`` (a path, or ``-`` for standard output)
    in ``format`` (default: from the extension) and return how many were
    written. JSON Lines holds one claim dict per line; CSV and TSV the flat
    column set with a header; Parquet the flat column set with typed
    number columns; N-Triples one triple per active claim, each id as its
    source spelled it, the end of an IRI under ``base_iri`` (percent-encoded
    where an IRI needs it) unless it is an IRI itself; Turtle, N-Quads and
    RDF/XML those triples and an ``rdf:Statement`` per claim with its
    fields (see ``veltor_quarn.io._rdf``); GraphML, GEXF, Cytoscape JSON and
    DOT a graph of flat attributes (see ``veltor_quarn.io._graph_formats``)."""
    return _write(claims, dest, resolve_format(dest, format, EXPORT_FORMATS), base_iri=base_iri, progress=progress,
                  total=total)


def _write(
    claims: Iterable[Mapping[str, Any]] | _StoreLines | _StoreBatches,
    dest: StrPath,
    fmt: str,
    *,
    base_iri: str,
    progress: bool | None,
    total: int | None,
    entities: Iterable[Mapping[str, Any]] = (),
    lookup: Lookup | None = None,
    hint: Lookup | None = None,
) -> int:
    writer, options = _WRITERS[fmt]
    with output(dest) as out, cyclic_gc_paused(), tqdm(total=total, unit="claims", unit_scale=True, leave=False,
                                                       disable=None if progress is None else not progress) as bar:
        return writer(claims, out, bar.update, base_iri=base_iri, entities=entities, lookup=lookup, hint=hint,
                      **options)


def export_claims(
    store: QuarnStore,
    dest: StrPath,
    format: str | None = None,
    *,
    namespace: Filter = None,
    predicate: Filter = None,
    status: Filter = None,
    base_iri: str = DEFAULT_BASE_IRI,
    batch_size: int = DEFAULT_BATCH_SIZE,
    progress: bool | None = False,
    entities: bool | None = None,
) -> int:
    """Write every claim of ``store`` (or those the filters of
    ``select_claims`` keep) to ``dest`` with ``write_claims``, streaming
    through ``iter_claims`` (JSON Lines and Parquet: through the lines and
    record batches the engine writes). The store's read settings apply: call
    ``store.set_include_retracted(True)`` first to include retracted
    claims. Returns the number of claims written.

    Entity records: JSON Lines, Turtle, N-Quads and RDF/XML carry every
    entity record of the store beside the claims (JSON Lines as lines
    ``{"entity": {...}}`` before the claims), so importing the file gives
    back the same entity table. ``entities=None`` writes them when no
    filter is given; ``True`` or ``False`` decides. Graph files take node
    attributes from the records either way."""
    fmt = resolve_format(dest, format, EXPORT_FORMATS)
    unfiltered = namespace is None and predicate is None and status is None
    if entities and fmt not in ENTITY_FORMATS:
        raise ValueError(f"{fmt} files carry no entity records; choose one of {', '.join(sorted(ENTITY_FORMATS))}")
    records = entity_records(store) if fmt in ENTITY_FORMATS and (unfiltered if entities is None else entities) else ()
    claims: Iterable[Mapping[str, Any]] | _StoreLines | _StoreBatches
    if fmt == "jsonl" and namespace is None and predicate is None and status is None:
        claims = _StoreLines(store, batch_size)
    elif fmt == "parquet":
        claims = _StoreBatches(store, batch_size, namespace, predicate, status)
    else:
        claims = select_claims(store, namespace=namespace, predicate=predicate, status=status, batch_size=batch_size)
    total = store.count_claims() if progress is not False else None
    return _write(claims, dest, fmt, base_iri=base_iri, progress=progress, total=total, entities=records,
                  lookup=store.get_entity, hint=lambda eid: _claim_end(store, eid))


def _claim_end(store: QuarnStore, entity_id: str) -> Mapping[str, Any] | None:
    """An end of a claim about ``entity_id`` that is that very entity."""
    for c in store.claims_for(entity_id, None, None, 0.0, 8):
        for end in (c["subject"], c["object"]):
            if end["id"] == entity_id:
                return end
    return None
