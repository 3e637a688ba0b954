"""Reading a whole store: iter_claims against all_claims, rate and peak memory.

Run: python bench/iter_claims_memory.py [--claims N] [--db DIR] [--batch-size B]
                                          [--backend lmdb|memory] [--jsonl] [--only-iter]

Builds a database of N generated claims (default 500,000; the claims of
bench/py_binding.py) in DIR, or reuses the one there, then reads it whole once
per way, each in a fresh process: iter_claims (one batch of claim dicts held
at a time) and all_claims (one list of every dict). With --backend memory each
process first loads the claims into an in-memory store. Reported per way:
claims per second and the growth of the process's peak resident set over the
read (VmHWM, reset before the read where the kernel allows, else measured
from the process's start). With --jsonl every claim is also written to
/dev/null as a JSON line, as an export does.

The goal: exporting the 2.37M-claim demo store through iter_claims grows the
peak resident set by less than 300 MB.
"""

from __future__ import annotations

import argparse
import gc
import json
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from py_binding import make_claims  # noqa: E402

from veltor_quarn import QuarnStore  # noqa: E402

CHUNK = 50_000


def status_kib(field: str) -> int:
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise RuntimeError(f"no {field} in /proc/self/status")


def reset_peak() -> bool:
    """Sets VmHWM to the current resident set (Linux 4.0 and later)."""
    try:
        with open("/proc/self/clear_refs", "w") as f:
            f.write("5")
        return True
    except OSError:
        return False


def fill(store: QuarnStore, n: int) -> None:
    for start in range(0, n, CHUNK):
        claims = make_claims(min(CHUNK, n - start), hubs=500)
        for i, c in enumerate(claims):
            c.claim_id = f"claim-{start + i:09d}"
            c.object.id = f"target-{start + i}"
        store.insert_claims_batch(claims)


def build(db: str, n: int) -> None:
    store = QuarnStore(db)
    have = store.count_claims()
    if have not in (0, n):
        raise SystemExit(f"{db} holds {have} claims, not {n}: pass another --db")
    if have == 0:
        t0 = time.perf_counter()
        store.set_bulk_load_mode(True)
        fill(store, n)
        store.set_bulk_load_mode(False)
        store.rebuild_counters()
        print(f"built {n} claims in {time.perf_counter() - t0:.1f} s at {db}")
    store.close()


def read(args: argparse.Namespace) -> None:
    """One way, in this process; prints one JSON line for the parent."""
    if args.backend == "memory":
        store = QuarnStore.in_memory()
        fill(store, args.claims)
    else:
        store = QuarnStore.open_read_only(args.db)
    gc.collect()
    before = status_kib("VmRSS")
    baseline = before if reset_peak() else status_kib("VmHWM")
    sink = open(os.devnull, "w") if args.jsonl else None
    n = 0
    t0 = time.perf_counter()
    claims = store.iter_claims(args.batch_size) if args.way == "iter_claims" else store.all_claims()
    for claim in claims:
        n += 1
        if sink:
            sink.write(json.dumps(claim) + "\n")
    del claims
    seconds = time.perf_counter() - t0
    print(json.dumps({"claims": n, "seconds": seconds, "growth_kib": status_kib("VmHWM") - baseline}))


def main() -> None:
    ap = argparse.ArgumentParser()
    ap.add_argument("--claims", type=int, default=500_000)
    ap.add_argument("--db", default=os.path.join(tempfile.gettempdir(), "veltor_iter_claims_bench"))
    ap.add_argument("--batch-size", type=int, default=10_000)
    ap.add_argument("--backend", choices=["lmdb", "memory"], default="lmdb")
    ap.add_argument("--jsonl", action="store_true")
    ap.add_argument("--only-iter", action="store_true", help="skip all_claims (it holds every claim dict at once)")
    ap.add_argument("--way", choices=["iter_claims", "all_claims"], help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.way:
        read(args)
        return
    if args.backend == "lmdb":
        build(args.db, args.claims)
    print(f"{args.claims} claims, {args.backend} backend, batch size {args.batch_size}"
          f"{', each written as a JSON line' if args.jsonl else ''}")
    for way in ("iter_claims",) if args.only_iter else ("iter_claims", "all_claims"):
        cmd = [sys.executable, __file__, "--way", way, "--claims", str(args.claims), "--db", args.db,
               "--batch-size", str(args.batch_size), "--backend", args.backend] + (["--jsonl"] if args.jsonl else [])
        out = json.loads(subprocess.run(cmd, check=True, capture_output=True, text=True).stdout.splitlines()[-1])
        print(f"  {way:<12} {out['claims'] / out['seconds']:>10,.0f} claims/s  "
              f"peak RSS growth {out['growth_kib'] / 1024:8.1f} MB  ({out['claims']} claims, {out['seconds']:.2f} s)")


if __name__ == "__main__":
    main()
