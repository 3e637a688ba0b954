"""The flat column set as Arrow record batches (pyarrow, the [arrow] extra)."""

from __future__ import annotations

from collections.abc import Iterable, Iterator, Mapping
from itertools import islice
from typing import Any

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
