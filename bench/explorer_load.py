"""A bounded load test of the web explorer on the demo store, beside
Datasette serving the same claims from the benchmark's SQLite peer file.

    python bench/explorer_load.py [--store demo_cache/store] [--clients 16] [--requests 1600]

Both servers listen on 127.0.0.1 only and every request goes there. The
largest hub of the demo (the entity in most claims) is asked for: its HTML
page and its JSON claims endpoint (the first 50 claims) from the explorer
(``quarn serve``), and the same 50 claims as an HTML table and as JSON from
Datasette, by SQL over the peer file's indexed claims table. Each phase
sends a fixed number of requests from ``--clients`` threads with one
keep-alive connection each, and stops after ``--seconds`` whatever is left;
the sides take turns, phase by phase. Prints the table and writes it to
bench/explorer_results.md.
"""

from __future__ import annotations

import argparse
import datetime
import http.client
import os
import platform
import statistics
import subprocess
import sys
import threading
import time
from collections import Counter
from pathlib import Path
from urllib.parse import quote, urlencode

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "examples"))
sys.path.insert(0, str(Path(__file__).resolve().parent))

import go_demo  # noqa: E402
import peers  # noqa: E402

HOST = "127.0.0.1"
PAGE = 50
TARGET_P95_MS = 50.0
HUB_SQL = ("select * from claims where subject = :e union all select * from claims where object = :e "
           "and subject <> :e order by 1 limit {n}").format(n=PAGE)


def free_port() -> int:
    import socket

    with socket.socket() as s:
        s.bind((HOST, 0))
        return int(s.getsockname()[1])


def wait_until_up(port: int, path: str, proc: subprocess.Popen[bytes], seconds: float = 120) -> None:
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            raise RuntimeError(f"the server on port {port} exited with {proc.returncode}")
        try:
            conn = http.client.HTTPConnection(HOST, port, timeout=5)
            conn.request("GET", path)
            if conn.getresponse().status == 200:
                return
        except OSError:
            time.sleep(0.3)
    raise RuntimeError(f"nothing answered on port {port} within {seconds} s")


def phase(port: int, path: str, clients: int, requests: int, seconds: float) -> dict[str, float]:
    """``requests`` GETs of ``path`` from ``clients`` threads; latencies in ms."""
    lock = threading.Lock()
    left = [requests]
    times: list[float] = []
    failures = Counter[int]()
    stop_at = time.monotonic() + seconds

    def client() -> None:
        conn = http.client.HTTPConnection(HOST, port, timeout=30)
        mine: list[float] = []
        while time.monotonic() < stop_at:
            with lock:
                if left[0] == 0:
                    break
                left[0] -= 1
            start = time.perf_counter()
            conn.request("GET", path)
            answer = conn.getresponse()
            answer.read()
            mine.append((time.perf_counter() - start) * 1000)
            if answer.status != 200:
                failures[answer.status] += 1
        conn.close()
        with lock:
            times.extend(mine)

    threads = [threading.Thread(target=client) for _ in range(clients)]
    start = time.perf_counter()
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    elapsed = time.perf_counter() - start
    if failures:
        raise RuntimeError(f"{path}: answers other than 200: {dict(failures)}")
    times.sort()
    return {
        "requests": len(times),
        "rps": len(times) / elapsed,
        "p50": statistics.median(times),
        "p95": times[min(len(times) - 1, int(0.95 * len(times)))],
    }


def peer_file(work: Path, entities: dict, rows: list) -> Path:
    path = work / "explorer_peer.db"
    if not path.exists():
        print(f"building the SQLite peer file {path}")
        peers.sqlite_load(path, entities, rows)
    return path


def main() -> None:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--store", default=str(ROOT / "demo_cache" / "store"), help="the demo store (make demo)")
    ap.add_argument("--cache", default=str(ROOT / "demo_cache"), help="the demo's download and the peer file")
    ap.add_argument("--clients", type=int, default=16)
    ap.add_argument("--requests", type=int, default=1600, help="requests per phase")
    ap.add_argument("--seconds", type=float, default=60.0, help="longest a phase runs")
    ap.add_argument("--out", default=str(Path(__file__).resolve().parent / "explorer_results.md"))
    args = ap.parse_args()

    store, cache = Path(args.store), Path(args.cache)
    if not (store / "data.mdb").exists():
        sys.exit(f"no demo store at {store}: run make demo first")
    go_path, gene_path = go_demo.fetch(cache)
    entities, rows = go_demo.build_entities_and_rows(go_path, gene_path, False, derived=True)
    sql = peer_file(cache, entities, rows)
    degree = Counter[str]()
    for r in rows:
        degree[r[0]] += 1
        if r[1] != r[0]:
            degree[r[1]] += 1
    hub, hub_claims = degree.most_common(1)[0]
    print(f"largest hub: {hub} ({entities.get(hub, ('', hub))[1]}), {hub_claims:,} claims")

    ours_port, peer_port = free_port(), free_port()
    ours = subprocess.Popen([sys.executable, "-m", "veltor_quarn", "serve", str(store), "--port", str(ours_port)],
                            stdout=subprocess.DEVNULL)
    peer = subprocess.Popen([sys.executable, "-m", "datasette", "serve", str(sql), "--host", HOST, "--port",
                             str(peer_port), "--setting", "sql_time_limit_ms", "30000", "--setting",
                             "max_returned_rows", "1000"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    name = sql.stem
    params = urlencode({"sql": HUB_SQL, "e": hub})
    paths = {
        ("entity page (HTML)", "explorer"): f"/entity/{quote(hub, safe='')}",
        ("entity page (HTML)", "Datasette"): f"/{name}?{params}",
        ("claims JSON", "explorer"): f"/api/entities/{quote(hub, safe='')}/claims?limit={PAGE}",
        ("claims JSON", "Datasette"): f"/{name}.json?{params}&_shape=objects",
    }
    results = {}
    try:
        wait_until_up(ours_port, "/", ours)
        wait_until_up(peer_port, f"/{name}.json", peer)
        for (what, side), path in paths.items():
            port = ours_port if side == "explorer" else peer_port
            phase(port, path, 2, 20, args.seconds)  # warm both sides' caches
        for (what, side), path in paths.items():
            port = ours_port if side == "explorer" else peer_port
            results[what, side] = r = phase(port, path, args.clients, args.requests, args.seconds)
            print(f"{what:<20} {side:<10} {r['requests']:>6} requests  {r['rps']:>7.0f}/s  "
                  f"p50 {r['p50']:6.1f} ms  p95 {r['p95']:6.1f} ms", flush=True)
    finally:
        for proc in (ours, peer):
            proc.terminate()
            proc.wait(timeout=30)

    lines = [
        "# Web explorer under load",
        "",
        f"{datetime.date.today()}, {platform.node()} ({os.cpu_count()} cores), load average at the end "
        f"{os.getloadavg()[0]:.2f}; `python bench/explorer_load.py --clients {args.clients} "
        f"--requests {args.requests}`.",
        "",
        f"The demo store's largest hub, `{hub}` ({hub_claims:,} claims), with {args.clients} concurrent clients on "
        f"keep-alive connections over loopback; both servers one process each. The explorer's page holds the "
        f"first {PAGE} claims grouped, their corroboration and contradiction counts, the counts by predicate "
        f"and source and the neighbourhood picture; Datasette's the same {PAGE} claims as an HTML table.",
        "",
        "| request | server | requests | requests/s | p50 ms | p95 ms | target p95 |",
        "|---|---|---:|---:|---:|---:|---|",
    ]
    for (what, side), r in results.items():
        target = f"≤ {TARGET_P95_MS:.0f} ms: {'met' if r['p95'] <= TARGET_P95_MS else 'missed'}" \
            if side == "explorer" else ""
        lines.append(f"| {what} | {side} | {r['requests']} | {r['rps']:.0f} | {r['p50']:.1f} | {r['p95']:.1f} | "
                     f"{target} |")
    Path(args.out).write_text("\n".join(lines) + "\n")
    print(f"written to {args.out}")


if __name__ == "__main__":
    main()
