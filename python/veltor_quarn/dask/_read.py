"""Stored claims as a Dask DataFrame of the flat column set."""

from __future__ import annotations

import contextlib
import os
import threading
from collections.abc import Iterator, Sequence
from typing import Any

from veltor_quarn._native import QuarnStore
from veltor_quarn.io._arrow import arrow_schema, plain_table
from veltor_quarn.io._formats import StrPath
from veltor_quarn.io._readers import require

DEFAULT_BATCH_SIZE = 10_000


def _empty_frame() -> Any:
    return arrow_schema().empty_table().to_pandas()


# Stores opened for the partitions running in this process, with how many
# use each. Partitions of one database run side by side in threads; an open
# that meets another thread's close of the same path fails, so a store stays
# open while any partition reads it and opens and closes happen one at a time.
_readers_lock = threading.Lock()
_readers: dict[tuple[str, bool], list[Any]] = {}


@contextlib.contextmanager
def _reader(path: str, include_retracted: bool) -> Iterator[QuarnStore]:
    key = (path, include_retracted)
    with _readers_lock:
        entry = _readers.get(key)
        if entry is None:
            store = QuarnStore.open_read_only(path)
            store.set_include_retracted(include_retracted)
            entry = _readers[key] = [store, 0]
        entry[1] += 1
    try:
        yield entry[0]
    finally:
        with _readers_lock:
            entry[1] -= 1
            if entry[1] == 0:
                del _readers[key]
                entry[0].close()


def _read_range(span: tuple[str, int, int], batch_size: int, include_retracted: bool) -> Any:
    """One partition: the claims of one database between two positions, as a
    pandas frame of the flat column set."""
    require("pyarrow", "dask", "veltor_quarn.dask")
    path, start, stop = span
    with _reader(path, include_retracted) as store:
        table = plain_table(store.arrow_claims(batch_size, start, stop))
    return table.to_pandas()


def read_claims(
    db_paths: StrPath | Sequence[StrPath],
    *,
    batch_size: int = DEFAULT_BATCH_SIZE,
    partition_size: int | None = None,
    include_retracted: bool = True,
) -> Any:
    """The claims of one database or several as a Dask DataFrame of the flat
    column set (``veltor_quarn.io.FLAT_COLUMNS``; confidence float64,
    timestamp and expires_at int64, the rest text).

    Each database gives one partition, or with ``partition_size`` one per
    range of that many positions of ``iter_claims``; a partition is read on
    a worker as the record batches the engine writes
    (``QuarnStore.arrow_claims``), ``batch_size`` claims each. Nothing
    is read here but each database's end position: claims stored after the
    call are not part of the frame. Retracted claims are included (their
    ``status`` says so) unless ``include_retracted`` is false. Workers must
    see the databases at the same paths."""
    dd = require("dask.dataframe", "dask", "veltor_quarn.dask")
    if batch_size < 1:
        raise ValueError("batch_size must be at least 1")
    if partition_size is not None and partition_size < 1:
        raise ValueError("partition_size must be at least 1")
    paths = [db_paths] if isinstance(db_paths, (str, os.PathLike)) else list(db_paths)
    if not paths:
        raise ValueError("read_claims() needs at least one database path")
    spans: list[tuple[str, int, int]] = []
    for p in paths:
        path = os.path.abspath(os.fspath(p))
        with QuarnStore.open_read_only(path) as store:
            end = store.end_position()
        step = partition_size or max(end, 1)
        spans.extend((path, start, min(start + step, end)) for start in range(0, max(end, 1), step))
    return dd.from_map(_read_range, spans, batch_size=batch_size, include_retracted=include_retracted,
                       meta=_empty_frame(), divisions=[None] * (len(spans) + 1), label="read-claims",
                       enforce_metadata=False)
