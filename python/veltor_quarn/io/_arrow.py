"""The flat column set as Arrow record batches (pyarrow, the [arrow] extra)."""

from __future__ import annotations

from collections.abc import Collection, Iterable, Iterator, Mapping
from itertools import islice
from typing import Any

from veltor_quarn._native import ClaimStream, QuarnStore
from veltor_quarn.io._readers import require
from veltor_quarn.io.columns import FLAT_COLUMNS, claim_to_values

_NUMBER_TYPES = {"confidence": "float64", "timestamp": "int64", "expires_at": "int64"}


def arrow_schema() -> Any:
    """Every flat column as text except confidence (float64), timestamp and
    expires_at (int64); the JSON columns hold JSON text."""
    pa = require("pyarrow", "arrow", "Arrow and Parquet")
    return pa.schema([(name, getattr(pa, _NUMBER_TYPES.get(name, "string"))()) for name in FLAT_COLUMNS])


def batches(claims: Iterable[Mapping[str, Any]], size: int) -> Iterator[list[Mapping[str, Any]]]:
    it = iter(claims)
    while chunk := list(islice(it, size)):
        yield chunk


def record_batches(claims: Iterable[Mapping[str, Any]], batch_size: int = 10_000) -> Iterator[Any]:
    """Claim dicts as record batches of the flat column set, ``batch_size``
    claims each, so only one batch is held at a time."""
    pa = require("pyarrow", "arrow", "Arrow and Parquet")
    schema = arrow_schema()
    for chunk in batches(claims, batch_size):
        columns = zip(*(claim_to_values(c) for c in chunk))
        yield pa.record_batch([pa.array(col, type=f.type) for col, f in zip(columns, schema)], schema=schema)


def filter_list(value: str | Collection[str] | None) -> list[str] | None:
    """A filter of one value or several as the engine takes it."""
    if value is None:
        return None
    return [value] if isinstance(value, str) else list(value)


def claim_stream(
    store: QuarnStore,
    *,
    namespace: str | Collection[str] | None = None,
    predicate: str | Collection[str] | None = None,
    status: str | Collection[str] | None = None,
    batch_size: int = 65536,
    start: int = 0,
    stop: int | None = None,
) -> ClaimStream:
    """``store.arrow_claims`` with the filters of ``select_claims`` applied
    by the engine."""
    return store.arrow_claims(batch_size, start, stop, filter_list(namespace), filter_list(predicate),
                              filter_list(status))


def plain_batches(stream: Any) -> Iterator[Any]:
    """The record batches of a native claim stream in the schema of
    ``arrow_schema()``: the dictionary-encoded status made plain text, as
    the files and frames made before the engine wrote Arrow have it."""
    pa = require("pyarrow", "arrow", "Arrow and Parquet")
    schema = arrow_schema()
    status = schema.get_field_index("status")
    for batch in pa.RecordBatchReader.from_stream(stream):
        columns = batch.columns
        columns[status] = columns[status].dictionary_decode()
        yield pa.record_batch(columns, schema=schema)


def plain_table(stream: Any) -> Any:
    """The whole of a native claim stream as a table of ``arrow_schema()``."""
    pa = require("pyarrow", "arrow", "Arrow and Parquet")
    return pa.Table.from_batches(plain_batches(stream), schema=arrow_schema())
