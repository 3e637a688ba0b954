"""A database built from partitions on a Dask cluster: one shard per
partition on the workers, combined in partition order on the caller's side,
renamed into place only when complete."""

from __future__ import annotations

import dataclasses
import os
import time
from collections.abc import Mapping, Sequence
from dataclasses import dataclass, field
from typing import Any

from veltor_quarn._leftovers import locked_work_dir
from veltor_quarn.dask._combine import _combine
from veltor_quarn.dask._partitions import ABANDONED, LoadOptions, ShardReport, build_shard
from veltor_quarn.io import BadLine, ClaimDefaults
from veltor_quarn.io._formats import StrPath
from veltor_quarn.io._import import DEFAULT_CHUNK_SIZE, counted
from veltor_quarn.io._readers import require


@dataclass(slots=True)
class BuildSummary:
    """What ``build`` did. ``read`` counts the records that became claims in
    the shards, ``inserted`` the claims the database holds, ``skipped`` the
    bad records left out (with ``skip_bad``). ``shard_seconds`` adds up the
    workers' time per partition, ``build_seconds`` is the wall time of that
    phase and ``combine_seconds`` of the combine."""

    db_path: str
    partitions: int = 0
    read: int = 0
    inserted: int = 0
    skipped: int = 0
    bad_lines: list[BadLine] = field(default_factory=list)
    shard_seconds: float = 0.0
    build_seconds: float = 0.0
    combine_seconds: float = 0.0

    def describe(self) -> str:
        seconds = self.build_seconds + self.combine_seconds
        rate = self.inserted / seconds if seconds > 0 else 0.0
        text = (
            f"{counted(self.inserted, 'claim')} stored in {self.db_path} from "
            f"{counted(self.partitions, 'partition')} in {seconds:.1f} s ({rate:,.0f} claims/s): "
            f"shards {self.build_seconds:.1f} s, combine {self.combine_seconds:.1f} s"
        )
        if self.skipped:
            text += f"; {counted(self.skipped, 'bad line')} skipped"
        return text


def _partitions(source: Any) -> tuple[str, list[Any]]:
    """The kind of the source and its partitions: delayed lists of claim
    dicts, delayed pandas frames, or file paths."""
    if isinstance(source, (str, os.PathLike)):
        return "paths", [os.path.abspath(source)]
    bag = require("dask.bag", "dask", "veltor_quarn.dask")
    dataframe = require("dask.dataframe", "dask", "veltor_quarn.dask")
    if isinstance(source, bag.Bag):
        return "dicts", list(source.to_delayed())
    if isinstance(source, dataframe.DataFrame):
        return "frame", list(source.to_delayed())
    if isinstance(source, Sequence) and all(isinstance(p, (str, os.PathLike)) for p in source):
        # Workers need not share the caller's working directory.
        return "paths", [os.path.abspath(p) for p in source]
    raise TypeError(
        f"build() takes a Dask Bag of claim dicts, a Dask DataFrame of the flat column set or a list of file paths, "
        f"not {type(source).__name__}"
    )


def _compute(client: Any, *tasks: Any) -> tuple[Any, ...]:
    dask = require("dask", "dask", "veltor_quarn.dask")
    return tuple(dask.compute(*tasks, scheduler=client) if client is not None else dask.compute(*tasks))


def _build_shards(client: Any, tasks: list[Any], shards: str) -> list[ShardReport]:
    """Runs the shard tasks. When one fails on a cluster, the partitions not
    started give up and those running are waited for, so that none of them
    writes into the build's directory after it is removed."""
    if not (hasattr(client, "compute") and hasattr(client, "gather")):
        return list(_compute(client, *tasks))
    futures = client.compute(tasks)
    try:
        return list(client.gather(futures))
    except Exception:
        with open(os.path.join(shards, ABANDONED), "w"):
            pass
        require("distributed", "dask", "veltor_quarn.dask").wait(futures)
        raise


def build(
    source: Any,
    db_path: StrPath,
    *,
    client: Any = None,
    format: str | None = None,
    keep_ids: bool | None = None,
    skip_bad: bool = False,
    columns: Mapping[str, str] | None = None,
    defaults: ClaimDefaults | None = None,
    entities: bool = True,
    chunk_size: int = DEFAULT_CHUNK_SIZE,
) -> BuildSummary:
    """Build the database ``db_path`` from partitioned claims on a Dask cluster.

    ``source`` is a Dask Bag of claim dicts (whole or partial, as JSON Lines
    holds them), a Dask DataFrame of the flat column set of
    ``veltor_quarn.io.columns``, or a list of JSON Lines, Parquet (or CSV,
    TSV, N-Triples) files, one partition per file. Each partition is stored
    on a worker into a shard database of its own, exactly as
    ``veltor_quarn.io.import_claims`` stores a file; the shards are then
    combined, in partition order, into ``db_path``. ``client`` is the
    ``distributed.Client`` to run on (default: Dask's current scheduler).
    The other options are those of ``import_claims``; a timestamp for
    records without one is fixed once for all partitions.

    The database holds what one process storing the partitions one after
    another would hold: the same claim dicts, alias groups, entity records
    and counters. A claim id repeated across partitions is kept from the
    first partition that has it, with its alias predicate and retraction;
    the repeats are left out with theirs. Sequence numbers (the positions
    of ``iter_claims``) may differ from such a load.

    Shards and the database are built in a directory beside ``db_path``
    (``.NAME.building-*``) and renamed to ``db_path`` only when complete, so
    a failed build (a bad record without ``skip_bad``, a killed worker after
    Dask's retries) raises and leaves nothing at ``db_path``. The directory
    is locked while the build runs; one that a killed build left is removed
    by the next build of ``db_path``, and listed by ``quarn check``. Workers and the
    caller must see the same file system. Raises ``FileExistsError`` when
    ``db_path`` exists."""
    db_path = os.path.abspath(os.fspath(db_path))
    if os.path.lexists(db_path):
        raise FileExistsError(f"{db_path} exists; build() makes a new database")
    kind, parts = _partitions(source)
    now = int(time.time())
    defaults = defaults or ClaimDefaults()
    if defaults.timestamp is None:
        defaults = dataclasses.replace(defaults, timestamp=now)
    if chunk_size < 1:
        raise ValueError("chunk_size must be at least 1")
    options = LoadOptions(defaults=defaults, keep_ids=keep_ids, columns=columns, format=format, skip_bad=skip_bad,
                          entities=entities, chunk_size=chunk_size, timestamp=now)
    os.makedirs(os.path.dirname(db_path), exist_ok=True)
    summary = BuildSummary(db_path=db_path, partitions=len(parts))
    # Locked while the build runs: the leftovers of killed builds are removed here.
    with locked_work_dir(db_path) as work:
        delayed = require("dask", "dask", "veltor_quarn.dask").delayed
        started = time.perf_counter()
        shards = os.path.join(work, "shards")
        os.mkdir(shards)
        tasks = [
            delayed(build_shard, pure=False)(part, kind, i, os.path.join(shards, f"{i:06d}"), options)
            for i, part in enumerate(parts)
        ]
        reports = _build_shards(client, tasks, shards)
        summary.build_seconds = time.perf_counter() - started
        for r in reports:
            summary.read += r.summary.read
            summary.skipped += r.summary.skipped
            summary.shard_seconds += r.summary.seconds
            summary.bad_lines.extend(r.summary.bad_lines)
        started = time.perf_counter()
        target = os.path.join(work, "db")
        summary.inserted = _combine([r.path for r in reports], target)
        summary.combine_seconds = time.perf_counter() - started
        if os.path.lexists(db_path):
            raise FileExistsError(f"{db_path} appeared while the build ran")
        os.rename(target, db_path)
    return summary
