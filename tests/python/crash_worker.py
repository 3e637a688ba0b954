"""Child process for the crash and concurrency tests.

    crash_worker.py write DB PROGRESS START SECONDS SEED
        Insert batch after batch, numbered from START, mixing in maintenance.
        After each batch returns, append its number to PROGRESS (flushed and
        synced), so the parent knows which batches were committed before a kill.
    crash_worker.py read DB REPORT SECONDS THREADS
        Read from THREADS threads for SECONDS, checking that every batch is
        seen whole or not at all; write a JSON report to REPORT.
    crash_worker.py hold DB READY THREADS
        Open the database, read once from each of THREADS threads (each takes
        a reader slot), signal READY and sleep until killed.

The claims of batch i are a pure function of i (see `batch_claims`), so the
parent can tell exactly what a committed batch must hold.
"""

from __future__ import annotations

import json
import os
import random
import subprocess
import sys
import threading
import time
from typing import Any

sys.path.insert(0, os.path.dirname(__file__))

from veltor_quarn import QuarnStore  # noqa: E402

from factory import make_claim  # noqa: E402

BATCH = 200
ENTITIES = 11


def batch_claims(i: int, size: int = BATCH) -> list[Any]:
    return [
        make_claim(
            f"b{i}-{j}",
            f"e{(i + j) % ENTITIES}",
            "causes" if j % 3 else "inhibits",
            f"e{(i + 2 * j + 1) % ENTITIES}",
            content_id=f"k{i}",
            confidence=(j % 10) / 10,
            timestamp=i,
            source_id=f"s{i % 5}",
            source_type="paper" if j % 2 else "db",
        )
        for j in range(size)
    ]


def batch_of(claim_id: str) -> int:
    return int(claim_id[1:].split("-")[0])


def write(db: str, progress: str, start: int, seconds: float, seed: int) -> None:
    rng = random.Random(seed)
    store = QuarnStore(db)
    deadline = time.monotonic() + seconds
    with open(progress, "a") as out:
        i = start
        while time.monotonic() < deadline:
            assert store.insert_claims_batch(batch_claims(i)) == BATCH
            out.write(f"{i}\n")
            out.flush()
            os.fsync(out.fileno())
            i += 1
            roll = rng.random()
            if roll < 0.15:
                store.rebuild_counters()
            elif roll < 0.25:
                store.backfill_claim_summaries()
                store.backfill_analytics_counters()
            elif roll < 0.3:
                store.backfill_pred_id_counts()
            elif roll < 0.35:
                store.checkpoint()
    store.close()


def read(db: str, report: str, seconds: float, threads: int) -> None:
    store = QuarnStore.open_read_only(db)
    errors: list[str] = []
    checks = [0] * threads
    rss: list[int] = []
    deadline = time.monotonic() + seconds

    def worker(n: int) -> None:
        rng = random.Random(n)
        last_total = 0
        while time.monotonic() < deadline:
            total = store.count_claims()
            if total % BATCH or total < last_total:
                errors.append(f"count {total} after {last_total}")
            last_total = total
            i = rng.randrange(max(1, total // BATCH + 1))
            got = store.claims_by_content_id(f"k{i}")
            if len(got) not in (0, BATCH):
                errors.append(f"batch {i} seen with {len(got)} claims")
            entity = f"e{rng.randrange(ENTITIES)}"
            for c in store.claims_for(entity, limit=20):
                if c["content_id"] != f"k{batch_of(c['claim_id'])}":
                    errors.append(f"claim {c['claim_id']} inconsistent")
            checks[n] += 1

    def sample_rss() -> None:
        while time.monotonic() < deadline:
            rss.append(anon_rss_kb())
            time.sleep(0.1)

    pool = [threading.Thread(target=worker, args=(n,)) for n in range(threads)]
    pool.append(threading.Thread(target=sample_rss))
    for t in pool:
        t.start()
    for t in pool:
        t.join()
    store.close()
    with open(report, "w") as out:
        json.dump({"errors": errors[:20], "checks": checks, "rss_kb": rss}, out)


def hold(db: str, ready: str, threads: int) -> None:
    store = QuarnStore.open_read_only(db)
    opened = threading.Barrier(threads + 1)

    def worker() -> None:
        store.count_claims()
        store.claims_for("e1")
        opened.wait()
        time.sleep(3600)

    for _ in range(threads):
        threading.Thread(target=worker, daemon=True).start()
    opened.wait()
    with open(ready, "w") as out:
        out.write("ready\n")
    time.sleep(3600)


def anon_rss_kb() -> int:
    """Anonymous resident memory: the mapped database file does not count."""
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("RssAnon:"):
                return int(line.split()[1])
    return 0


def spawn(*args: str) -> subprocess.Popen[bytes]:
    """Runs this file in a child interpreter with the given mode and arguments."""
    return subprocess.Popen([sys.executable, __file__, *args], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


if __name__ == "__main__":
    mode, args = sys.argv[1], sys.argv[2:]
    if mode == "write":
        write(args[0], args[1], int(args[2]), float(args[3]), int(args[4]))
    elif mode == "read":
        read(args[0], args[1], float(args[2]), int(args[3]))
    elif mode == "hold":
        hold(args[0], args[1], int(args[2]))
    else:
        raise SystemExit(f"unknown mode {mode}")
