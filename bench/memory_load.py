"""The in-memory store's load against peers that keep the same indexes, on the
demo's claims, without the rest of compare.py.

    python bench/memory_load.py [--repeats 3] [--cache DIR]

Each side runs in a fresh process, the sides taking turns (store, SQLite
:memory:, networkx, plain dicts, store, ...), so a change in the machine's
load hits all of them and no side inherits another's heap. Per side: the
median seconds of the load as compare.py times it (entities, then the claim
rows) and the median growth of the resident set over it. The rows are built
once, before the first run, and handed to every process as a pickle.
"""

from __future__ import annotations

import argparse
import os
import pickle
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent

SIDES = {
    "store": "the in-memory store",
    "sqlite": "SQLite :memory:, same indexes",
    "networkx": "networkx MultiDiGraph, claim attributes",
    "dicts": "plain Python dicts (floor)",
}


def resident_mb() -> float:
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE") / 1e6


def run_side(side: str, data: str) -> None:
    """One load in this process; prints its seconds and resident-set growth."""
    import gc

    sys.path.insert(0, str(HERE))
    import compare
    import peers

    with open(data, "rb") as f:
        entities, rows = pickle.load(f)
    load = {
        "store": lambda: compare.memory_load(entities, rows),
        "sqlite": lambda: peers.sqlite_memory_load(entities, rows),
        "networkx": lambda: peers.nx_memory_graph(entities, rows),
        "dicts": lambda: peers.plain_index(rows),
    }[side]
    gc.collect()
    before = resident_mb()
    start = time.perf_counter()
    loaded = load()
    seconds = time.perf_counter() - start
    print(seconds, resident_mb() - before)
    del loaded


def main() -> None:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--repeats", type=int, default=3)
    ap.add_argument("--cache", default=str(ROOT / "demo_cache"), help="the demo's download cache")
    ap.add_argument("--side", choices=sorted(SIDES), help=argparse.SUPPRESS)
    ap.add_argument("--data", help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.side:
        run_side(args.side, args.data)
        return

    sys.path.insert(0, str(ROOT / "examples"))
    import go_demo

    go_path, gene_path = go_demo.fetch(Path(args.cache).resolve())
    entities, rows = go_demo.build_entities_and_rows(go_path, gene_path, False)
    print(f"data: {len(entities):,} entities, {len(rows):,} claims")
    with tempfile.TemporaryDirectory(prefix="veltor_memload_") as tmp:
        data = str(Path(tmp) / "rows.pickle")
        with open(data, "wb") as f:
            pickle.dump((entities, rows), f, protocol=pickle.HIGHEST_PROTOCOL)
        del entities, rows
        seconds: dict[str, list[float]] = {s: [] for s in SIDES}
        grown: dict[str, list[float]] = {s: [] for s in SIDES}
        loads = []
        for _ in range(args.repeats):
            for side in SIDES:
                loads.append(os.getloadavg()[0])
                out = subprocess.run([sys.executable, __file__, "--side", side, "--data", data],
                                     capture_output=True, text=True, check=True).stdout.split()
                seconds[side].append(float(out[0]))
                grown[side].append(float(out[1]))
    ours = statistics.median(seconds["store"])
    for side, what in SIDES.items():
        t = statistics.median(seconds[side])
        print(f"{what:<42} {t * 1e3:>9.0f} ms  +{statistics.median(grown[side]):>6.0f} MB  "
              f"store x{t / ours:.2f}  runs {[round(s * 1e3) for s in seconds[side]]}")
    print(f"load average (1 min) at each run: {min(loads):.2f} to {max(loads):.2f}, "
          f"median {statistics.median(loads):.2f}, on {os.cpu_count()} cores")


if __name__ == "__main__":
    main()
