"""SQL over a store's claims with DuckDB (the ``[sql]`` extra).

    from veltor_quarn.sql import query

    query(store, "SELECT predicate_id, count(*) AS n FROM claims GROUP BY ALL ORDER BY n DESC").df()

Three views are there to query:

============  ================================================================
``claims``    one row per claim, the flat column set
              (``veltor_quarn.io.FLAT_COLUMNS``) under the store's read
              settings; ``status`` is dictionary-encoded (compare it with text
              as usual)
``entities``  one row per entity record: ``id``, ``entity_type``, ``name``,
              ``external_ids`` (JSON text), ``claim_count``, ``alias_root``
``aliases``   one row per member of an alias group of two or more entities:
              ``entity_id``, ``alias_root``
============  ================================================================

Each view reads a fresh Arrow stream of the engine (``QuarnStore.arrow_*``)
every time DuckDB scans it: nothing is copied into DuckDB first, a query
sees the store as it is when it runs, and memory stays at a batch per scan
plus what the query itself keeps. The store must stay open until the result
has been read.
"""

from __future__ import annotations

from collections.abc import Callable, Mapping, Sequence
from typing import Any

from veltor_quarn._native import ClaimStream, QuarnStore
from veltor_quarn.io._readers import require

__all__ = ["VIEWS", "connect", "query"]

# The view names and the stream each one reads.
VIEWS: dict[str, Callable[[QuarnStore], ClaimStream]] = {
    "claims": lambda store: store.arrow_claims(),
    "entities": lambda store: store.arrow_entities(),
    "aliases": lambda store: store.arrow_aliases(),
}


class _FreshStream:
    """A view's source for DuckDB: each scan asks for a new stream, since a
    stream is read once."""

    def __init__(self, store: QuarnStore, make: Callable[[QuarnStore], ClaimStream]):
        self._store, self._make = store, make

    def __arrow_c_schema__(self) -> object:
        return self._make(self._store).__arrow_c_schema__()

    def __arrow_c_stream__(self, requested_schema: object | None = None) -> object:
        return self._make(self._store).__arrow_c_stream__(requested_schema)


def connect(store: QuarnStore, connection: Any = None) -> Any:
    """A DuckDB connection (a new in-memory one, or ``connection``) with the
    views ``claims``, ``entities`` and ``aliases`` of ``store`` registered,
    for several queries or for joining the claims with tables of your own."""
    duckdb = require("duckdb", "sql", "veltor_quarn.sql")
    con = connection if connection is not None else duckdb.connect()
    for name, make in VIEWS.items():
        con.register(name, _FreshStream(store, make))
    return con


def query(store: QuarnStore, sql: str, params: Sequence[Any] | Mapping[str, Any] | None = None) -> Any:
    """Run ``sql`` over the views of ``store`` and return the DuckDB relation:
    ``.fetchall()``, ``.arrow()``, ``.df()`` (pandas), ``.pl()`` (polars) or
    ``.write_parquet(path)`` read it. ``params`` fills ``?`` or ``$name``
    placeholders."""
    return connect(store).sql(sql, params=params)
