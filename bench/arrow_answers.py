"""Columnar answers: the engine's Arrow streams against the dict path and
the peers, side by side in one run, on the demo store (607,817 claims) and
the PubMed store (2.37M claims).

Run: python bench/arrow_answers.py [--cache DIR] [--repeats N] [--no-pubmed] [--out FILE]

The stores are the ones examples/go_demo.py builds in the demo's cache
(`store`, `store_pubmed`; built here when missing, as bench/interchange.py
does). Peers are made from the store's own flat rows before anything is
timed: a SQLite file holding the flat column set with indexes on the claim
ends, a Parquet file of the same rows, and a networkx multigraph with each
claim's row on its edge. Each figure is the median of --repeats runs, the
sides taking turns within a run. Rows:

1. Every claim into a pyarrow table: pyarrow.table(store.arrow_claims())
   against the dict path that to_arrow took before (iter_claims dicts made
   into record batches), the native JSON Lines export (iter_claims_jsonl,
   bytes only) and the engine's decode-only scan (arrow_claims with a status
   filter that keeps nothing: every claim read and decoded, no column
   written) as the floor. Targets: 8x the dict path, 2x JSON Lines, within
   1.5x of the floor.
2. The same columns out of SQLite: pandas.read_sql_query and a cursor's rows
   made into Arrow columns, the faster of the two. Target: 5x.
3. Claims per predicate and source over every claim: veltor_quarn.sql
   against SQLite answering from its own file and DuckDB over the Parquet
   file. Targets: 3x SQLite, within 2x of DuckDB on Parquet.
4. arrow_claims_for of 2,000 entities against SQLite reading the same rows
   (both ends, one query over a temporary table of ids) into pandas. Target: 5x.
5. arrow_bfs_claims at depth 2 from 200 entities against networkx building
   (bench/peers.py) building the same (claim dict, depth) list. Target: 5x.
6. Memory: a DuckDB aggregate streaming the PubMed store, in a fresh
   process: growth of the peak resident set (VmHWM) and of the anonymous
   memory. Target: under 300 MB.
"""

from __future__ import annotations

import argparse
import json
import os
import random
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import time
from collections.abc import Callable
from pathlib import Path
from typing import Any

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "bench"))
sys.path.insert(0, str(ROOT / "examples"))

import duckdb  # noqa: E402
import pandas as pd  # noqa: E402
import pyarrow as pa  # noqa: E402
import pyarrow.parquet as pq  # noqa: E402

from peers import NxGraphs  # noqa: E402
from veltor_quarn import QuarnStore  # noqa: E402
from veltor_quarn.io import FLAT_COLUMNS  # noqa: E402
from veltor_quarn.io._arrow import arrow_schema, record_batches  # noqa: E402
from veltor_quarn.sql import query  # noqa: E402

AGGREGATE = "SELECT predicate_id, source_id, count(*) AS n FROM claims GROUP BY predicate_id, source_id"


def median_times(sides: dict[str, Callable[[], Any]], repeats: int) -> dict[str, float]:
    times: dict[str, list[float]] = {name: [] for name in sides}
    for _ in range(repeats):
        for name, run in sides.items():
            t0 = time.perf_counter()
            run()
            times[name].append(time.perf_counter() - t0)
    return {name: statistics.median(ts) for name, ts in times.items()}


def sqlite_peer(table: Any, path: Path) -> None:
    if path.exists():
        path.unlink()
    db = sqlite3.connect(path)
    types = {"confidence": "real", "timestamp": "integer", "expires_at": "integer"}
    columns = ", ".join(f"{c} {types.get(c, 'text')}" for c in FLAT_COLUMNS)
    db.execute(f"create table claims ({columns})")
    plain = table.cast(arrow_schema())
    with db:
        for batch in plain.to_batches(50_000):
            cols = [batch.column(i).to_pylist() for i in range(batch.num_columns)]
            db.executemany(f"insert into claims values ({','.join('?' * len(FLAT_COLUMNS))})", zip(*cols))
        db.execute("create index claims_subject on claims(subject_id)")
        db.execute("create index claims_object on claims(object_id)")
    db.close()


def sqlite_to_arrow(path: Path) -> Any:
    db = sqlite3.connect(path)
    try:
        rows = db.execute("select * from claims").fetchall()
        return pa.table(list(zip(*rows)) if rows else [[] for _ in FLAT_COLUMNS], schema=arrow_schema())
    finally:
        db.close()


def sqlite_to_pandas(path: Path) -> Any:
    db = sqlite3.connect(path)
    try:
        return pd.read_sql_query("select * from claims", db)
    finally:
        db.close()


def sqlite_aggregate(path: Path) -> list[tuple[Any, ...]]:
    db = sqlite3.connect(path)
    try:
        return db.execute(AGGREGATE).fetchall()
    finally:
        db.close()


def sqlite_claims_for(path: Path, ids: list[str]) -> Any:
    db = sqlite3.connect(path)
    try:
        db.execute("create temp table ids (n integer, id text)")
        db.executemany("insert into ids values (?, ?)", enumerate(ids))
        return pd.read_sql_query(
            "select ids.id as query_id, c.* from ids join claims c on c.subject_id = ids.id "
            "union all select ids.id, c.* from ids join claims c on c.object_id = ids.id "
            "and c.subject_id != ids.id", db)
    finally:
        db.close()


def nx_peer(table: Any) -> tuple[Any, dict[str, tuple[str, str]]]:
    """peers.NxGraphs over the store's rows in the loader's row form, and the
    entities' types and names: networkx builds the same claim dicts."""
    plain = table.cast(arrow_schema())
    cols = {n: plain.column(n).to_pylist() for n in FLAT_COLUMNS}
    entities: dict[str, tuple[str, str]] = {}
    rows = []
    for i in range(plain.num_rows):
        entities.setdefault(cols["subject_id"][i], (cols["subject_type"][i], cols["subject_name"][i]))
        entities.setdefault(cols["object_id"][i], (cols["object_type"][i], cols["object_name"][i]))
        rows.append((cols["subject_id"][i], cols["object_id"][i], cols["claim_id"][i], cols["content_id"][i],
                     cols["predicate_id"][i], cols["predicate_type"][i], cols["confidence"][i],
                     cols["source_type"][i], cols["source_id"][i], None, None, None, None, None,
                     cols["timestamp"][i], None))
    return NxGraphs(rows, set()), entities


class Report:
    def __init__(self) -> None:
        self.lines = ["| store | row | veltor_quarn | peer | ratio | target | met |", "|---|---|---|---|---|---|---|"]

    def add(self, store: str, row: str, ours: float, peer_name: str, peer: float, target: str, met: bool) -> None:
        line = (f"| {store} | {row} | {ours * 1000:,.0f} ms | {peer_name} {peer * 1000:,.0f} ms | "
                f"{peer / ours:.2f}x | {target} | {'yes' if met else 'no'} |")
        self.lines.append(line)
        print(line, flush=True)


def run_store(label: str, db: Path, work: Path, repeats: int, report: Report) -> None:
    store = QuarnStore.open_read_only(str(db))
    n = store.count_claims()
    print(f"{label}: {n:,} claims", flush=True)
    table = pa.table(store.arrow_claims())
    assert table.num_rows == n
    sqlite_path, parquet_path = work / f"{label}.sqlite", work / f"{label}.parquet"
    sqlite_peer(table, sqlite_path)
    pq.write_table(table.cast(arrow_schema()), parquet_path)

    # 1 and 2: every claim into a table.
    times = median_times({
        "arrow": lambda: pa.table(store.arrow_claims()),
        "dicts": lambda: pa.Table.from_batches(list(record_batches(store.iter_claims(10_000), 10_000)),
                                               schema=arrow_schema()),
        "jsonl": lambda: sum(len(b) for b in store.iter_claims_jsonl(65536)),
        "floor": lambda: pa.table(store.arrow_claims(statuses=[])),
        "sqlite arrow": lambda: sqlite_to_arrow(sqlite_path),
        "sqlite pandas": lambda: sqlite_to_pandas(sqlite_path),
    }, repeats)
    ours = times["arrow"]
    print(f"  arrow_claims {n / ours:,.0f} claims/s; decode-only floor {n / times['floor']:,.0f} claims/s", flush=True)
    report.add(label, "every claim to pyarrow", ours, "dict path (to_arrow before)", times["dicts"], ">= 8x",
               times["dicts"] / ours >= 8)
    report.add(label, "every claim to pyarrow", ours, "native JSON Lines", times["jsonl"], ">= 2x",
               times["jsonl"] / ours >= 2)
    report.add(label, "every claim to pyarrow", ours, "decode-only scan (floor)", times["floor"], "ratio >= 0.67",
               times["floor"] / ours >= 1 / 1.5)
    peer = min(("SQLite to Arrow", times["sqlite arrow"]), ("SQLite to pandas", times["sqlite pandas"]),
               key=lambda p: p[1])
    report.add(label, "every claim, same columns", ours, peer[0], peer[1], ">= 5x", peer[1] / ours >= 5)

    # 3: an aggregate over every claim.
    con = duckdb.connect()
    parquet_sql = AGGREGATE.replace("FROM claims", f"FROM '{parquet_path}'")
    assert sorted(query(store, AGGREGATE).fetchall()) == sorted(sqlite_aggregate(sqlite_path)) == sorted(
        con.sql(parquet_sql).fetchall())
    times = median_times({
        "sql": lambda: query(store, AGGREGATE).fetchall(),
        "sqlite": lambda: sqlite_aggregate(sqlite_path),
        "parquet": lambda: con.sql(parquet_sql).fetchall(),
    }, repeats)
    report.add(label, "count per predicate and source", times["sql"], "SQLite on its file", times["sqlite"], ">= 3x",
               times["sqlite"] / times["sql"] >= 3)
    report.add(label, "count per predicate and source", times["sql"], "DuckDB on Parquet", times["parquet"],
               "ratio >= 0.5", times["parquet"] / times["sql"] >= 0.5)

    # 4: claims_for of 2,000 entities.
    rng = random.Random(7)
    ends = sorted(set(table.column("subject_id").to_pylist()) | set(table.column("object_id").to_pylist()))
    ids = rng.sample(ends, min(2000, len(ends)))
    ours_rows = pa.table(store.arrow_claims_for(ids)).num_rows
    peer_rows = len(sqlite_claims_for(sqlite_path, ids))
    print(f"  claims_for rows: store {ours_rows:,}, SQLite {peer_rows:,} (the store adds alias groups)", flush=True)
    times = median_times({
        "arrow": lambda: pa.table(store.arrow_claims_for(ids)),
        "sqlite": lambda: sqlite_claims_for(sqlite_path, ids),
    }, repeats)
    report.add(label, "claims_for of 2,000 entities", times["arrow"], "SQLite into pandas", times["sqlite"], ">= 5x",
               times["sqlite"] / times["arrow"] >= 5)

    # 5: bfs_claims at depth 2.
    g, entities = nx_peer(table)
    starts = rng.sample(ends, min(200, len(ends)))
    ours_rows = sum(pa.table(store.arrow_bfs_claims(s, 2)).num_rows for s in starts)
    peer_rows = sum(len(g.bfs_claims(entities, s, 2)) for s in starts)
    print(f"  bfs rows: store {ours_rows:,}, networkx {peer_rows:,}", flush=True)
    times = median_times({
        "arrow": lambda: [pa.table(store.arrow_bfs_claims(s, 2)) for s in starts],
        "nx": lambda: [g.bfs_claims(entities, s, 2) for s in starts],
    }, repeats)
    report.add(label, "bfs_claims depth 2, 200 starts", times["arrow"], "networkx rows", times["nx"], ">= 5x",
               times["nx"] / times["arrow"] >= 5)
    del g
    store.close()


MEMORY_CHILD = """
import json, sys, time
sys.path.insert(0, {bench!r})
from iter_claims_memory import reset_peak, status_kib
from veltor_quarn import QuarnStore
from veltor_quarn.sql import query
store = QuarnStore.open_read_only({db!r})
import duckdb
query(store, "SELECT 1").fetchall()
reset_peak()
base, anon = status_kib("VmHWM"), status_kib("RssAnon")
t0 = time.perf_counter()
rows = query(store, {sql!r}).fetchall()
print(json.dumps({{"groups": len(rows), "seconds": time.perf_counter() - t0,
                   "hwm_growth_kib": status_kib("VmHWM") - base, "anon_after_kib": status_kib("RssAnon") - anon}}))
"""


def run_memory(db: Path, report_lines: list[str]) -> None:
    code = MEMORY_CHILD.format(bench=str(ROOT / "bench"), db=str(db), sql=AGGREGATE)
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True).stdout
    result = json.loads(out.strip().splitlines()[-1])
    mb = result["hwm_growth_kib"] / 1024
    line = (f"| PubMed | DuckDB aggregate streaming every claim | peak RSS growth {mb:,.0f} MB "
            f"({result['seconds']:.1f} s) | | | < 300 MB | {'yes' if mb < 300 else 'no'} |")
    report_lines.append(line)
    print(line, flush=True)


def main() -> None:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--cache", default=os.environ.get("VELTOR_DEMO_CACHE", str(ROOT / "demo_cache")))
    ap.add_argument("--repeats", type=int, default=3)
    ap.add_argument("--no-pubmed", action="store_true", help="only the 607k store")
    ap.add_argument("--out", default=str(ROOT / "bench" / "arrow_results.md"))
    args = ap.parse_args()
    from interchange import demo_store

    cache = Path(args.cache)
    report = Report()
    with tempfile.TemporaryDirectory(prefix="veltor-arrow-bench-") as tmp:
        run_store("demo", demo_store(cache, pubmed=False), Path(tmp), args.repeats, report)
        if not args.no_pubmed:
            pubmed = demo_store(cache, pubmed=True)
            run_store("PubMed", pubmed, Path(tmp), args.repeats, report)
            run_memory(pubmed, report.lines)
    load = os.getloadavg()[0]
    Path(args.out).write_text(
        "# Columnar answers\n\n"
        f"`python bench/arrow_answers.py` on {os.cpu_count()} cores, load average {load:.1f} at the end, "
        f"{time.strftime('%Y-%m-%d')}. Ratios: how many times faster the store is than the peer.\n\n"
        + "\n".join(report.lines) + "\n")


if __name__ == "__main__":
    main()
