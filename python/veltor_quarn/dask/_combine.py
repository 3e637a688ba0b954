"""Combining shard databases into one, in partition order."""

from __future__ import annotations

from collections.abc import Sequence

from veltor_quarn._native import QuarnStore


def _combine(shard_paths: Sequence[str], target_path: str) -> int:
    """Merge the shards at ``shard_paths`` into the database at
    ``target_path`` (created when missing), in the order given, and return
    the number of claims written. A claim whose id the target or an earlier
    shard already holds is left out: the first wins. Entity records merge as
    upserts do (type and name of the first, external ids joined), status
    changes follow their claims, and the counters are recomputed for the
    whole database at the end.

    The caller keeps one case away from here: a left-out claim is still
    applied to the alias groups, and its status change still lands on the
    claim that won, so a shard holding a duplicate of an alias claim or of a
    retracted one is stored from its records instead (see ``build``)."""
    written = 0
    with QuarnStore(target_path) as target:
        # Counters written claim by claim are most of the cost of a write;
        # one recount at the end gives the same tables.
        target.set_bulk_load_mode(True)
        for path in shard_paths:
            written += target.merge_from(path)
        target.set_bulk_load_mode(False)
        target.rebuild_counters()
    return written
