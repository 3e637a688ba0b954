"""get_claim and claims_for on an already loaded database, side by side with
SQLite over the same rows, without the loads of bench/compare.py: for
working on the lookup path, where a run of compare.py would spend most of
its time loading.

    python bench/lookup_reads.py --store DIR [--pubmed] [--cache DIR]
        [--sqlite FILE] [--repeats 5] [--lookups 2000] [--floor]

DIR is a store the demo loaded (examples/go_demo.py, with --pubmed for the
2.37M-claim option); it is opened read-only. The SQLite peer is built from
the same rows into FILE when FILE does not exist yet (kept for the next run)
or into a temporary file. The lookups and the peer are compare.py's (the
same samples, answers checked equal), taken in A B A B turns; each figure
is a median of wall seconds and, beside it, of the process's CPU seconds,
which a machine busy with other work disturbs less. --floor adds the same
lookups on the in-memory store (equal dicts, no file read) and a second
round of every side with the collector off.
"""

from __future__ import annotations

import argparse
import contextlib
import gc
import os
import sqlite3
import statistics
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "examples"))
sys.path.insert(0, str(Path(__file__).resolve().parent))

import go_demo  # noqa: E402
import peers  # noqa: E402
from compare import by_claim_id, collector_off, memory_load, same, samples  # noqa: E402
from veltor_quarn import QuarnStore  # noqa: E402


def main() -> None:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--store", required=True, help="a loaded store, opened read-only")
    ap.add_argument("--pubmed", action="store_true", help="the store holds the PubMed option's rows")
    ap.add_argument("--cache", default=str(ROOT / "demo_cache"), help="the demo's download cache")
    ap.add_argument("--sqlite", default=None, help="the SQLite peer's file, built when missing")
    ap.add_argument("--repeats", type=int, default=5)
    ap.add_argument("--lookups", type=int, default=2000)
    ap.add_argument("--floor", action="store_true", help="also the in-memory store and the collector off")
    args = ap.parse_args()

    go_path, gene_path = go_demo.fetch(Path(args.cache).resolve())
    entities, rows = go_demo.build_entities_and_rows(go_path, gene_path, args.pubmed, derived=True)
    sql_file = Path(args.sqlite) if args.sqlite else Path(tempfile.mkdtemp(prefix="veltor_lookups_")) / "s.db"
    if not sql_file.exists():
        peers.sqlite_load(sql_file, entities, rows)
    store = QuarnStore.open_read_only(args.store)
    sql = peers.SqlReader(sqlite3.connect(sql_file))
    claim_ids, ents = samples(rows, entities, args.lookups)
    mem = memory_load(entities, rows) if args.floor else None
    del rows
    print(f"{store.count_claims():,} claims, load {os.getloadavg()[0]:.2f}", flush=True)

    for method, keys, passes in (("get_claim", claim_ids, 5), ("claims_for", ents, 1)):
        sides = {"store": store, "SQLite": sql, **({"memory": mem} if mem else {})}
        for mode in ("collector on", "collector off") if args.floor else ("collector on",):
            runs = turns(args.repeats, passes, mode == "collector off",
                         {k: (lambda r: lambda: [getattr(r, method)(k) for k in keys])(r) for k, r in sides.items()})
            answers = {k: a for k, (_, _, a) in runs.items()}
            if method == "claims_for":
                answers = {k: [by_claim_id(c) for c in a] for k, a in answers.items()}
            for k in answers:
                same(f"{method} vs {k}", answers["store"], answers[k])
            wall = {k: w for k, (w, _, _) in runs.items()}
            cpu = {k: c for k, (_, c, _) in runs.items()}
            label = f"{method} x{len(keys)}"
            if method == "claims_for":
                label += f" ({sum(map(len, answers['store'])):,} claims)"
            figures = "  ".join(f"{k} {wall[k] * 1e3:7.1f} ms (cpu {cpu[k] * 1e3:7.1f})" for k in sides)
            print(f"{label}, {mode}: {figures}   SQLite/store wall x{wall['SQLite'] / wall['store']:.2f}"
                  f" cpu x{cpu['SQLite'] / cpu['store']:.2f}   load {os.getloadavg()[0]:.2f}", flush=True)
    store.close()


def turns(repeats: int, passes: int, collector_off_: bool, sides: dict) -> dict:
    """Each side's median wall and CPU seconds per pass and its last answer,
    the sides taking turns; `passes` calls of a side are timed as one run."""
    wall: dict = {k: [] for k in sides}
    cpu: dict = {k: [] for k in sides}
    last: dict = {}
    for _ in range(repeats):
        for k, fn in sides.items():
            last[k] = None  # the previous answer is let go before the next run
            gc.collect()
            with collector_off() if collector_off_ else contextlib.nullcontext():
                w, c = time.perf_counter(), time.process_time()
                for _ in range(passes):
                    last[k] = fn()
                w, c = time.perf_counter() - w, time.process_time() - c
            wall[k].append(w / passes)
            cpu[k].append(c / passes)
    return {k: (statistics.median(wall[k]), statistics.median(cpu[k]), last[k]) for k in sides}


if __name__ == "__main__":
    main()
