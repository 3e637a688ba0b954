"""Combining shard databases into one, in partition order."""

from __future__ import annotations

from collections.abc import Sequence

from veltor_quarn._native import combine_databases


def _combine(shard_paths: Sequence[str], target_path: str) -> int:
    """Make the new database ``target_path`` out of the shards at
    ``shard_paths``, in the order given, and return the number of claims it
    holds. The shards' sorted tables are merged and appended, not stored
    claim by claim. A claim whose id an earlier shard holds is left out with
    its alias predicate and status change, as a load of the partitions one
    after another leaves it out; entity records merge as upserts do (type
    and name of the first, external ids joined); counters, summaries and
    alias groups are derived from the claims kept."""
    return combine_databases(list(shard_paths), target_path)
