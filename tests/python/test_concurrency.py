"""One writer process, several reader processes and several reader threads on
one database at the same time: no errors, no partial batch ever visible, every
committed claim visible afterwards, and reader memory that stays flat."""

from __future__ import annotations

import json
import random
import threading
import time
from pathlib import Path

from veltor_quarn import QuarnStore

from crash_worker import BATCH, ENTITIES, anon_rss_kb, batch_claims, batch_of, spawn

SECONDS = 4.0
# Generous: the point is to catch per-call growth, which over thousands of
# calls would run far past this.
RSS_TOLERANCE_KB = 24 * 1024


def grows(samples: list[int]) -> int:
    """Growth after warm-up: the last quarter's peak over the second quarter's."""
    if len(samples) < 8:
        return 0
    q = len(samples) // 4
    return max(samples[3 * q:]) - max(samples[q:2 * q])


def test_writer_process_with_reader_processes_and_threads(scratch: Path) -> None:
    db = str(scratch / "db")
    seed = QuarnStore(db)
    assert seed.insert_claims_batch(batch_claims(0)) == BATCH
    seed.close()

    progress = scratch / "progress"
    writer = spawn("write", db, str(progress), "1", str(SECONDS), "7")
    reports = [scratch / f"reader{n}.json" for n in range(2)]
    readers = [spawn("read", db, str(r), str(SECONDS), "2") for r in reports]

    # Reader threads in this process share one store; reads run with the
    # interpreter lock released, so they overlap each other and the writer.
    store = QuarnStore.open_read_only(db)
    errors: list[str] = []
    calls = [0] * 4
    rss: list[int] = []
    deadline = time.monotonic() + SECONDS

    def reader(n: int) -> None:
        rng = random.Random(n)
        try:
            while time.monotonic() < deadline:
                # Reads of a fixed size, so the memory they need does not grow
                # with the database while the writer fills it.
                total = store.count_claims()
                if total % BATCH:
                    errors.append(f"count {total}")
                i = rng.randrange(total // BATCH + 2)
                for label, seen in [
                    ("content", store.claims_by_content_id(f"k{i}")),
                    ("range", store.claims_in_range(i, i)),
                ]:
                    # One snapshot per call: a batch is there whole or not at all.
                    if len(seen) not in (0, BATCH) or any(batch_of(c["claim_id"]) != i for c in seen):
                        errors.append(f"batch {i} by {label}: {len(seen)} claims")
                entity = f"e{rng.randrange(ENTITIES)}"
                for c in store.claims_for(entity, limit=20):
                    if entity not in (c["subject"]["id"], c["object"]["id"]):
                        errors.append(f"{c['claim_id']} listed for {entity}")
                calls[n] += 1
        except BaseException as e:  # noqa: BLE001 - report anything, do not hang the test
            errors.append(f"{type(e).__name__}: {e}")

    def sampler() -> None:
        while time.monotonic() < deadline:
            rss.append(anon_rss_kb())
            time.sleep(0.05)

    pool = [threading.Thread(target=reader, args=(n,)) for n in range(4)] + [threading.Thread(target=sampler)]
    for t in pool:
        t.start()
    for t in pool:
        t.join()
    store.close()

    assert writer.wait(timeout=120) == 0, writer.stderr.read().decode() if writer.stderr else ""
    for r in readers:
        assert r.wait(timeout=120) == 0, r.stderr.read().decode() if r.stderr else ""
    assert not errors, errors[:10]
    assert min(calls) > 0, calls
    assert grows(rss) < RSS_TOLERANCE_KB, rss

    for report in reports:
        data = json.loads(report.read_text())
        assert data["errors"] == []
        assert min(data["checks"]) > 0
        assert grows(data["rss_kb"]) < RSS_TOLERANCE_KB, data["rss_kb"]

    # Every batch the writer committed is there, whole.
    committed = [int(x) for x in progress.read_text().split()]
    assert committed == list(range(1, len(committed) + 1)) and committed
    final = QuarnStore.open_read_only(db)
    try:
        assert final.count_claims() == BATCH * (len(committed) + 1)
        for i in [0] + committed:
            assert len(final.claims_by_content_id(f"k{i}")) == BATCH, i
    finally:
        final.close()


def test_reader_threads_on_one_in_memory_store_agree() -> None:
    store = QuarnStore.in_memory()
    for i in range(20):
        store.insert_claims_batch(batch_claims(i))
    expected = {f"e{e}": sorted(c["claim_id"] for c in store.claims_for(f"e{e}")) for e in range(ENTITIES)}
    errors: list[str] = []
    rss: list[int] = []
    deadline = time.monotonic() + 2.0

    def reader(n: int) -> None:
        rng = random.Random(n)
        try:
            while time.monotonic() < deadline:
                e = f"e{rng.randrange(ENTITIES)}"
                got = sorted(c["claim_id"] for c in store.claims_for(e))
                if got != expected[e]:
                    errors.append(f"{e}: {len(got)} claims, expected {len(expected[e])}")
                store.bfs_claims(e, 1)
                store.path_exists(e, "e0", 2)
                if n == 0:
                    rss.append(anon_rss_kb())
        except BaseException as ex:  # noqa: BLE001
            errors.append(f"{type(ex).__name__}: {ex}")

    pool = [threading.Thread(target=reader, args=(n,)) for n in range(4)]
    for t in pool:
        t.start()
    for t in pool:
        t.join()
    assert not errors, errors[:10]
    assert grows(rss) < RSS_TOLERANCE_KB
