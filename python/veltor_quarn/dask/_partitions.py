"""What one partition holds, as the records the io loader stores: a list of
claim dicts (a Bag partition), a pandas frame of the flat column set (a
DataFrame partition) or a file path; and the shard a worker builds from it."""

from __future__ import annotations

import os
import shutil
import uuid
from collections.abc import Iterable, Iterator, Mapping
from dataclasses import dataclass
from typing import Any

from veltor_quarn._native import QuarnStore
from veltor_quarn.io import ClaimDefaults, ImportSummary, RecordError, load_records
from veltor_quarn.io._formats import IMPORT_FORMATS, resolve_format
from veltor_quarn.io._import import DEFAULT_CHUNK_SIZE
from veltor_quarn.io._readers import Record, ReadOptions, claim_from_json, open_source, require
from veltor_quarn.io.columns import claim_from_row, resolve_columns

# Left in the shards' directory when the build fails, so that partitions not
# started yet give up at once.
ABANDONED = "abandoned"
# Predicates whose claims change the alias groups when they are written.
@dataclass(frozen=True, slots=True)
class LoadOptions:
    """How records become claims and how they are stored: the options of
    ``veltor_quarn.io.import_claims``, with the timestamp for records
    without one fixed once for every partition."""

    defaults: ClaimDefaults
    keep_ids: bool | None = None
    columns: Mapping[str, str] | None = None
    format: str | None = None
    skip_bad: bool = False
    entities: bool = True
    chunk_size: int = DEFAULT_CHUNK_SIZE
    timestamp: int = 0

    def read_options(self, kind: str) -> ReadOptions:
        # Dumps (claim dicts, the flat columns of a store) keep their ids, as
        # JSON Lines and Parquet files do; everything else is normalised.
        keep = kind in ("jsonl", "parquet", "dicts", "frame") if self.keep_ids is None else self.keep_ids
        return ReadOptions(defaults=self.defaults, normalize=not keep, columns=self.columns)


@dataclass(frozen=True, slots=True)
class ShardReport:
    """One partition's shard: where it is and what loading it did."""

    index: int
    path: str
    summary: ImportSummary


def _frame_records(frame: Any, options: ReadOptions, name: str) -> Iterator[Record]:
    pa = require("pyarrow", "dask", "A Dask DataFrame source")
    header = [str(c) for c in frame.columns]
    index = resolve_columns(header, options.columns, options.defaults, name)
    names = {k: header[i] for k, i in index.items()}
    # Through Arrow, missing cells come out as None and numbers as Python's.
    table = pa.Table.from_pandas(frame[sorted(set(names.values()))], preserve_index=False)
    for line, row in enumerate(table.to_pylist(), 1):
        try:
            yield line, claim_from_row({k: row[v] for k, v in names.items()}, options.defaults, options.normalize)
        except RecordError as e:
            yield line, e


def _dict_records(dicts: Iterable[Any], options: ReadOptions) -> Iterator[Record]:
    for line, d in enumerate(dicts, 1):
        try:
            yield line, claim_from_json(d, options)
        except RecordError as e:
            yield line, e


def partition_name(kind: str, index: int, part: Any) -> str:
    return os.fspath(part) if kind == "paths" else f"partition {index}"


def load_partition(store: QuarnStore, kind: str, index: int, part: Any, options: LoadOptions) -> ImportSummary:
    """Stores one partition's records into ``store`` exactly as
    ``veltor_quarn.io.import_claims`` stores one file."""
    name = partition_name(kind, index, part)
    source = None
    if kind == "paths":
        fmt = resolve_format(part, options.format, IMPORT_FORMATS)
        source = open_source(part, fmt, options.read_options(fmt))
        records: Iterable[Record] = source.records()
    elif kind == "frame":
        records = _frame_records(part, options.read_options(kind), name)
    else:
        records = _dict_records(part, options.read_options(kind))
    try:
        return load_records(store, records, name, skip_bad=options.skip_bad, chunk_size=options.chunk_size,
                            entities=options.entities, timestamp=options.timestamp)
    finally:
        if source is not None:
            source.close()


def build_shard(part: Any, kind: str, index: int, shard_path: str, options: LoadOptions) -> ShardReport:
    """Runs on a worker: builds the shard of one partition. The shard is
    written under a name of its own and renamed into place when complete, so
    a retried task never finds the half shard of a killed attempt."""
    shards = os.path.dirname(shard_path)
    if os.path.exists(os.path.join(shards, ABANDONED)):
        raise RuntimeError(f"partition {index} not built: the build was abandoned")
    work = f"{shard_path}.{uuid.uuid4().hex}"
    # mkdir, unlike the store, makes no parents: an attempt still running
    # after its build was abandoned and cleared away fails here or at the
    # rename, and leaves nothing behind.
    os.mkdir(work)
    try:
        with QuarnStore(work) as store:
            # The shard's counters are never read: the combine recomputes
            # them for the whole database.
            store.set_bulk_load_mode(True)
            summary = load_partition(store, kind, index, part, options)
        shutil.rmtree(shard_path, ignore_errors=True)
        os.rename(work, shard_path)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return ShardReport(index, shard_path, summary)

