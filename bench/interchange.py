"""Getting claims in and out of files, on the demo's real data, side by side.

Run: python bench/interchange.py [--cache DIR] [--rounds N] [--no-pubmed] [--export-only] [--scratch DIR]

Uses the data of examples/go_demo.py (Gene Ontology and human gene
annotation, fetched into the demo's cache on first use) and measures, in one
run:

1. Load: the demo's claims stored from ready insert_bulk tuples against the
   same claims imported from a JSON Lines file with veltor_quarn.io
   (import_claims: parse, insert_claim_dicts, entity records for the claim
   ends). Both sides write the same claims and entity records into a fresh
   database, in chunks of the same size; the rounds alternate A B A B and
   the best of each side is compared. Goal: import at most 1.5 times the
   insert_bulk time.
2. Export: export_claims of the demo store to JSON Lines (the lines
   written by the store, iter_claims_jsonl), in claims per second (goal:
   200,000 or more), to /dev/null and to a file, alternating with the claim
   dicts of iter_claims written through orjson (the way before, the same
   bytes) and with the floors of each (reading and serialising, nothing
   written); beside all_claims() paging the same store in pages of the same
   size (the only way out before iter_claims).
3. Memory: exporting the 2.37M-claim PubMed store (go_demo.py --pubmed)
   through iter_claims, in a fresh process, against all_claims() on the
   572k store; reported as the growth of the process's peak resident set
   (VmHWM, reset at the start where the kernel allows) and the peak growth
   of its anonymous memory (RssAnon, sampled every 20 ms from outside). The
   pages of the mapped database file that a read touches count in VmHWM,
   but they are the page cache's, shared and dropped under pressure; the
   anonymous memory is what the read itself holds. Goal: peak growth under
   300 MB.
"""

from __future__ import annotations

import argparse
import json
import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from collections.abc import Callable
from pathlib import Path

import orjson

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "examples"))
sys.path.insert(0, str(ROOT / "bench"))

import go_demo  # noqa: E402
from iter_claims_memory import reset_peak, status_kib  # noqa: E402

from veltor_quarn import QuarnStore  # noqa: E402
from veltor_quarn.io import export_claims, import_claims, write_claims  # noqa: E402

CHUNK = 20_000
TIMESTAMP = 1_669_161_600


def child_kib(pid: int, field: str) -> int | None:
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def demo_store(cache: Path, pubmed: bool) -> Path:
    """The demo's store, as go_demo.py builds it (reused when present)."""
    go_path, gene_path = go_demo.fetch(cache)
    db = cache / ("store_pubmed" if pubmed else "store")
    marker = db / "loaded.ok"
    if not marker.exists():
        shutil.rmtree(db, ignore_errors=True)
        entities, rows = go_demo.build_entities_and_rows(go_path, gene_path, pubmed)
        with QuarnStore(str(db)) as store:
            go_demo.load(store, entities, rows)
        marker.write_text(f"{len(entities)} entities, {len(rows)} claims\n")
    return db


def bulk_inputs(jsonl: Path) -> list[tuple[dict[str, tuple[str, str, str]], list[tuple[object, ...]]]]:
    """insert_bulk's entity dicts and rows for the claims of the file, chunk
    by chunk: the same claims and entity records the import writes."""
    import orjson

    chunks: list[tuple[dict[str, tuple[str, str, str]], list[tuple[object, ...]]]] = []
    entities: dict[str, tuple[str, str, str]] = {}
    rows: list[tuple[object, ...]] = []
    with jsonl.open("rb") as f:
        for line in f:
            c = orjson.loads(line)
            s, o, p, prov = c["subject"], c["object"], c["predicate"], c["provenance"]
            for end in (s, o):
                entities.setdefault(end["id"], (end["entity_type"], end["display_name"], ""))
            rows.append((s["id"], o["id"], c["claim_id"], c["content_id"], p["id"], p["predicate_type"],
                         c["confidence"], prov["source_type"], prov["source_id"], None, None, None, None, None,
                         c["timestamp"], None))
            if len(rows) == CHUNK:
                chunks.append((entities, rows))
                entities, rows = {}, []
    if rows:
        chunks.append((entities, rows))
    return chunks


def cpu_seconds() -> float:
    usage = resource.getrusage(resource.RUSAGE_SELF)
    return usage.ru_utime + usage.ru_stime


def timed_load(work: Path, load) -> tuple[float, float]:
    """Wall and CPU seconds of one load into a fresh database. The machine
    may be shared: CPU time shows the work done whatever else runs."""
    db = work / "load"
    shutil.rmtree(db, ignore_errors=True)
    store = QuarnStore(str(db))
    start, cpu = time.perf_counter(), cpu_seconds()
    load(store)
    store.close()
    elapsed, cpu = time.perf_counter() - start, cpu_seconds() - cpu
    shutil.rmtree(db, ignore_errors=True)
    return elapsed, cpu


def load_rounds(work: Path, jsonl: Path, rounds: int) -> tuple[list[tuple[float, float]], list[tuple[float, float]], int]:
    chunks = bulk_inputs(jsonl)
    n = sum(len(rows) for _, rows in chunks)

    def bulk(store: QuarnStore) -> None:
        stored = sum(store.insert_bulk(entities, rows, TIMESTAMP) for entities, rows in chunks)
        assert stored == n, stored

    def from_file(store: QuarnStore) -> None:
        summary = import_claims(store, jsonl, chunk_size=CHUNK)
        assert summary.inserted == n, summary

    bulk_times, import_times = [], []
    for r in range(rounds):
        bulk_times.append(timed_load(work, bulk))
        import_times.append(timed_load(work, from_file))
        (bw, bc), (iw, ic) = bulk_times[-1], import_times[-1]
        print(f"  round {r + 1}: insert_bulk {bw:.2f} s ({bc:.2f} s CPU), import JSONL {iw:.2f} s ({ic:.2f} s CPU)",
              flush=True)
    return bulk_times, import_times, n


def export_sides(store: QuarnStore) -> dict[str, Callable[[str], int]]:
    """The ways out to JSON Lines, each writing to a path ("/dev/null" too)."""

    def dict_floor(_: str) -> int:
        dumps, option, n = orjson.dumps, orjson.OPT_APPEND_NEWLINE, 0
        for c in store.iter_claims():
            dumps(c, option=option)
            n += 1
        return n

    def lines_floor(_: str) -> int:
        return sum(block.count(b"\n") for block in store.iter_claims_jsonl())

    return {
        "export_claims (the store's lines)": lambda out: export_claims(store, out, "jsonl"),
        "claim dicts through orjson (before)": lambda out: write_claims(store.iter_claims(), out, "jsonl"),
        "floor: iter_claims + orjson.dumps": dict_floor,
        "floor: iter_claims_jsonl": lines_floor,
    }


def export_rounds(db: Path, work: Path, rounds: int) -> tuple[dict[str, list[float]], list[float], int]:
    """Claims per second of each way out, to /dev/null and to a file, the
    ways alternating within each round; then all_claims paging."""
    store = QuarnStore.open_read_only(str(db))
    n = store.count_claims()
    sides = export_sides(store)
    rates: dict[str, list[float]] = {}
    for _ in range(rounds):
        for name, write in sides.items():
            for dest in ("/dev/null", str(work / "export.jsonl")):
                if name.startswith("floor") and dest != "/dev/null":
                    continue
                start = time.perf_counter()
                assert write(dest) == n
                rates.setdefault(f"{name}, to {'/dev/null' if dest == '/dev/null' else 'a file'}", []).append(
                    n / (time.perf_counter() - start))
                if dest != "/dev/null":
                    Path(dest).unlink()
    pages = []
    for _ in range(rounds):
        start = time.perf_counter()
        offset = 0
        while page := store.all_claims(offset, CHUNK):
            offset += len(page)
        pages.append(n / (time.perf_counter() - start))
    store.close()
    return rates, pages, n


def memory_child(db: str, way: str, out: str) -> None:
    """One read of a whole store in this process; prints one JSON line."""
    store = QuarnStore.open_read_only(db)
    baseline = status_kib("VmRSS") if reset_peak() else status_kib("VmHWM")
    anon_before = status_kib("RssAnon")
    start = time.perf_counter()
    if way == "export":
        n = export_claims(store, out)
    else:
        claims = store.all_claims()
        n = len(claims)
        del claims
    seconds = time.perf_counter() - start
    print(json.dumps({"claims": n, "seconds": seconds, "hwm_growth_kib": status_kib("VmHWM") - baseline,
                      "anon_before_kib": anon_before}))


def memory_run(db: Path, way: str, work: Path) -> dict[str, float]:
    """Runs memory_child, sampling its anonymous memory from here every 20 ms
    (the child may hold its interpreter lock for seconds)."""
    cmd = [sys.executable, __file__, "--memory-child", str(db), way, str(work / "mem.jsonl")]
    child = subprocess.Popen(cmd, stdout=subprocess.PIPE, text=True)
    anon_peak = 0
    while child.poll() is None:
        anon_peak = max(anon_peak, child_kib(child.pid, "RssAnon") or 0)
        time.sleep(0.02)
    assert child.stdout is not None and child.returncode == 0
    result = json.loads(child.stdout.read().splitlines()[-1])
    result["anon_growth_kib"] = anon_peak - result["anon_before_kib"]
    (work / "mem.jsonl").unlink(missing_ok=True)
    return result


def export_report(db: Path, work: Path, rounds: int) -> None:
    print(f"export to JSON Lines: {rounds} rounds, the ways alternating (load average {os.getloadavg()[0]:.2f})")
    rates, pages, n = export_rounds(db, work, rounds)
    for name, r in rates.items():
        print(f"  {name:<58} median {statistics.median(r):>9,.0f} claims/s  (best {max(r):,.0f})")
    print(f"  all_claims paging alone{'':<35} median {statistics.median(pages):>9,.0f} claims/s")
    print(f"  ({n:,} claims; goal: export_claims at 200,000 claims/s or more; "
          f"load average now {os.getloadavg()[0]:.2f})")


def main() -> None:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--cache", default=os.environ.get("VELTOR_DEMO_CACHE", str(ROOT / "demo_cache")))
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--no-pubmed", action="store_true", help="skip the 2.37M-claim memory measurement")
    ap.add_argument("--export-only", action="store_true", help="measure the export rates alone")
    ap.add_argument("--scratch", help="where the files written go (default: a directory in the cache)")
    ap.add_argument("--memory-child", nargs=3, help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.memory_child:
        memory_child(*args.memory_child)
        return

    cache = Path(args.cache).resolve()
    db = demo_store(cache, pubmed=False)
    with tempfile.TemporaryDirectory(prefix="veltor-interchange-", dir=args.scratch or cache) as tmp:
        work = Path(tmp)
        if args.export_only:
            export_report(db, work, args.rounds)
            return
        jsonl = work / "demo.jsonl"
        with QuarnStore.open_read_only(str(db)) as store:
            export_claims(store, jsonl)

        print(f"load: {args.rounds} rounds, each side into a fresh database, chunks of {CHUNK:,}")
        bulk_times, import_times, n = load_rounds(work, jsonl, args.rounds)
        best_bulk, best_import = min(w for w, _ in bulk_times), min(w for w, _ in import_times)
        cpu_bulk, cpu_import = min(c for _, c in bulk_times), min(c for _, c in import_times)
        print(f"  {n:,} claims: insert_bulk {best_bulk:.2f} s ({n / best_bulk:,.0f}/s), "
              f"import JSONL {best_import:.2f} s ({n / best_import:,.0f}/s): "
              f"{best_import / best_bulk:.2f}x wall, {cpu_import / cpu_bulk:.2f}x CPU (goal: at most 1.5x)")

        export_report(db, work, args.rounds)

        print("peak memory of a whole read, each in a fresh process:")
        runs = [("all_claims() of the demo store", db, "all_claims")]
        if not args.no_pubmed:
            runs.append(("export_claims of the PubMed store", demo_store(cache, pubmed=True), "export"))
        runs.insert(1, ("export_claims of the demo store", db, "export"))
        for label, path, way in runs:
            r = memory_run(path, way, work)
            print(f"  {label:<36} {r['claims']:>10,} claims  peak RSS growth {r['hwm_growth_kib'] / 1024:8.1f} MB  "
                  f"anonymous {r['anon_growth_kib'] / 1024:8.1f} MB  ({r['claims'] / r['seconds']:,.0f} claims/s)")
        print("  (goal: export of the PubMed store under 300 MB)")


if __name__ == "__main__":
    main()
