"""Combining shard databases into one, in partition order."""

from __future__ import annotations

import resource
from collections.abc import Sequence

from veltor_quarn._native import combine_databases

# Files a shard keeps open while it is read (data.mdb, lock.mdb), with room to spare.
_FILES_PER_SHARD = 3


def _allow_open_files(shards: int) -> None:
    """Raises the soft limit on open files as far as the hard one allows:
    every shard stays open for the whole combine, and a build of a thousand
    partitions would pass the usual soft limit of 1024."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    want = _FILES_PER_SHARD * shards + 256
    if soft == resource.RLIM_INFINITY or soft >= want:
        return
    resource.setrlimit(resource.RLIMIT_NOFILE, (want if hard == resource.RLIM_INFINITY else min(want, hard), hard))


def _combine(shard_paths: Sequence[str], target_path: str) -> int:
    """Make the new database ``target_path`` out of the shards at
    ``shard_paths``, in the order given, and return the number of claims it
    holds. The shards' sorted tables are merged and appended, not stored
    claim by claim. A claim whose id an earlier shard holds is left out with
    its alias predicate and status change, as a load of the partitions one
    after another leaves it out; entity records merge as upserts do (type
    and name of the first, external ids joined); counters, summaries and
    alias groups are derived from the claims kept."""
    _allow_open_files(len(shard_paths))
    return combine_databases(list(shard_paths), target_path)
