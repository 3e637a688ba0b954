"""transitive_closure call by call, store against networkx, on the demo data:
the three seed groups of compare.py's closure rows, on an existing LMDB store
(opened read-only) and on the in-memory store loaded with the same rows, with
floors that bound what one call can cost through the same call frame.

    python bench/closure_calls.py --cache demo_cache [--store DIR] [--repeats 7]

--store defaults to the demo's own database (demo_cache/store, built by
examples/go_demo.py with the derived regulatory claims); the rows rebuilt here
are the same, so networkx holds the same graph. Each line gives the median
microseconds per call over --repeats alternated rounds, and the load average.
"""

from __future__ import annotations

import argparse
import os
import statistics
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "examples"))
sys.path.insert(0, str(Path(__file__).resolve().parent))

import compare  # noqa: E402  (seed groups and the peer are the comparison's)
import go_demo  # noqa: E402
import peers  # noqa: E402
from veltor_quarn import QuarnStore  # noqa: E402

CAUSAL, DEPTH = compare.CAUSAL, compare.CLOSURE_DEPTH
NO_PREDICATE = ["no such predicate"]


def seed_groups(store, rows, entities) -> list[tuple[str, list[str]]]:
    subjects = sorted({r[0] for r in rows if r[4] in CAUSAL})
    chains = [e for e in subjects if store.transitive_closure(e, CAUSAL, DEPTH)]
    causal_anywhere = {r[0] for r in rows if r[4] in peers.INDEXED_CAUSAL | peers.SELF_COMPOSING}
    ents = compare.samples(rows, entities, 2000)[1]
    nothing = [e for e in ents if e not in causal_anywhere]
    return [(f"chain seeds ({len(chains)}) x500", compare.cycle(chains, 500)),
            ("entities with outgoing causal claims x500", subjects[:500]),
            (f"no causal claims ({len(nothing)}) x2000", compare.cycle(nothing, 2000))]


def per_call(fn, seeds, passes=20) -> float:
    start = time.perf_counter()
    for _ in range(passes):
        for e in seeds:
            fn(e)
    return (time.perf_counter() - start) / passes / len(seeds) * 1e6


def main() -> None:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--cache", default=str(ROOT / "demo_cache"))
    ap.add_argument("--store", default=None)
    ap.add_argument("--repeats", type=int, default=7)
    ap.add_argument("--no-memory", action="store_true", help="skip the in-memory store")
    args = ap.parse_args()

    go_path, gene_path = go_demo.fetch(Path(args.cache).resolve())
    entities, rows = go_demo.build_entities_and_rows(go_path, gene_path, False, derived=True)
    store = QuarnStore.open_read_only(args.store or str(Path(args.cache) / "store"))
    # The calls on a freshly opened store one by one: it learns which
    # entities lead nowhere only after about as many claim lookups as that
    # costs, in one slower call.
    groups = seed_groups(store, rows, entities)
    fresh = QuarnStore.open_read_only(args.store or str(Path(args.cache) / "store"))
    times = []
    for e in compare.cycle(groups[2][1], 12000):
        start = time.perf_counter()
        fresh.transitive_closure(e, CAUSAL, DEPTH)
        times.append((time.perf_counter() - start) * 1e6)
    slowest = max(times)
    print(f"fresh store, {len(times)} calls without a chain: median of the first 1000 {statistics.median(times[:1000]):.1f}"
          f" us, of the last 1000 {statistics.median(times[-1000:]):.1f} us; slowest {slowest:.0f} us"
          f" (call {times.index(slowest) + 1})")
    fresh.close()
    g = peers.NxGraphs(rows, CAUSAL)
    stores = [("lmdb", store)]
    if not args.no_memory:
        stores.append(("memory", compare.memory_load(entities, rows)))

    def settled(e):
        return g.closure(e, DEPTH) == g.closure(e, DEPTH, reverse=True)

    for label, seeds in groups:
        for e in seeds[:200]:
            theirs = g.closure(e, DEPTH)
            for name, s in stores:
                ours = s.transitive_closure(e, CAUSAL, DEPTH)
                # The in-memory store keeps each claim's own confidence.
                if name == "lmdb" and settled(e) and sorted(ours) != sorted(theirs):
                    raise SystemExit(f"{label}: {e} differs from networkx")
        sides = [(name, lambda e, s=s: s.transitive_closure(e, CAUSAL, DEPTH)) for name, s in stores]
        sides.append(("networkx", lambda e: g.closure(e, DEPTH)))
        # Floors: the same call frame resolving the id and opening nothing
        # (path_exists of an id to itself), and a read transaction with the
        # one causal-index probe every closure makes (the entity's edges under
        # a predicate no claim has).
        sides.append(("floor: path_exists(e, e, 0)", lambda e: store.path_exists(e, e, 0)))
        sides.append(("floor: txn + one index probe", lambda e: store.outgoing_causal_edges(e, NO_PREDICATE)))
        times: dict[str, list[float]] = {name: [] for name, _ in sides}
        for _ in range(args.repeats):
            for name, fn in sides:
                times[name].append(per_call(fn, seeds))
        print(f"{label}   (load {os.getloadavg()[0]:.2f})")
        for name, t in times.items():
            print(f"  {name:32s} {statistics.median(t):8.2f} us/call")


if __name__ == "__main__":
    main()
