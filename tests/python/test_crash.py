"""Processes killed with SIGKILL in the middle of writing or reading: the
database reopens holding whole committed batches only, every index agrees
with the claims present, and slots of dead readers are freed."""

from __future__ import annotations

import random
import signal
import subprocess
import time
from collections import Counter
from pathlib import Path

from veltor_quarn import QuarnStore

from crash_worker import BATCH, ENTITIES, batch_claims, batch_of, spawn


def wait_for(path: Path, proc: subprocess.Popen[bytes], timeout: float = 60) -> None:
    deadline = time.monotonic() + timeout
    while not (path.exists() and path.stat().st_size > 0):
        assert proc.poll() is None, proc.stderr.read().decode() if proc.stderr else ""
        assert time.monotonic() < deadline, "worker did not start"
        time.sleep(0.02)


def reported(progress: Path) -> list[int]:
    if not progress.exists():
        return []
    # A kill can cut the last line short: only whole lines count.
    lines = progress.read_text().split("\n")[:-1]
    return [int(x) for x in lines]


def check_database(db: str, must_have: int) -> int:
    """Check the reopened database; return the number of whole batches."""
    store = QuarnStore(db)
    try:
        total = store.count_claims()
        assert total % BATCH == 0, f"{total} claims is not a whole number of batches"
        batches = total // BATCH
        assert batches >= must_have, f"{batches} batches present, {must_have} were reported committed"
        everything = store.all_claims()
        assert len(everything) == total
        per_batch = Counter(batch_of(c["claim_id"]) for c in everything)
        # A prefix in batch units: batches 0..n-1, each whole.
        assert sorted(per_batch) == list(range(batches)) and set(per_batch.values()) <= {BATCH}
        # Every claim complete and exactly as written; spot-check first and last batch fully.
        for i in {0, batches - 1} if batches else set():
            expected = {c.claim_id: c for c in batch_claims(i)}
            for got in store.claims_by_content_id(f"k{i}"):
                want = expected.pop(got["claim_id"])
                assert (got["subject"]["id"], got["object"]["id"], got["confidence"], got["timestamp"]) == (
                    want.subject.id, want.object.id, want.confidence, want.timestamp)
            assert not expected
        # The indexes agree with the claims present.
        by_entity: Counter[str] = Counter()
        for c in everything:
            by_entity[c["subject"]["id"]] += 1
            if c["object"]["id"] != c["subject"]["id"]:
                by_entity[c["object"]["id"]] += 1
        for e in range(ENTITIES):
            assert len(store.claims_for(f"e{e}")) == by_entity[f"e{e}"], f"e{e}"
        assert sum(len(store.claims_by_source_id(f"s{s}")) for s in range(5)) == total
        assert len(store.claims_in_range(0, 2**62)) == total
        # Counters left half-updated by a killed maintenance run are rebuilt whole.
        store.rebuild_counters()
        stats = store.stats()
        assert stats["total_claims"] == total
        assert sum(stats["predicate_types"].values()) == total
        assert sum(stats["source_types"].values()) == total
        assert sum(store.predicate_counts().values()) == total
        return batches
    finally:
        store.close()


def test_killed_writer_leaves_whole_committed_batches(scratch: Path) -> None:
    rng = random.Random(1234)
    db = str(scratch / "db")
    progress = scratch / "progress"
    start = 0
    for _ in range(4):
        before = len(reported(progress))
        proc = spawn("write", db, str(progress), str(start), "60", str(rng.randrange(1 << 30)))
        try:
            # Let it get going, then kill it at a random point.
            deadline = time.monotonic() + 60
            while len(reported(progress)) == before and time.monotonic() < deadline:
                assert proc.poll() is None, proc.stderr.read().decode() if proc.stderr else ""
                time.sleep(0.01)
            time.sleep(rng.uniform(0.05, 0.6))
        finally:
            proc.send_signal(signal.SIGKILL)
            proc.wait()
        done = reported(progress)
        assert done == list(range(len(done))), "batches reported out of order"
        batches = check_database(db, len(done))
        # A batch may commit and be killed before it is reported, never more.
        assert batches in (len(done), len(done) + 1)
        start = batches
        # Make the progress file match what is on disk for the next round.
        progress.write_text("".join(f"{i}\n" for i in range(batches)))
    assert start > 4


def test_killed_readers_leave_slots_that_reader_check_frees(scratch: Path) -> None:
    db = str(scratch / "db")
    seed = QuarnStore(db)
    seed.insert_claims_batch(batch_claims(0))
    seed.close()

    store = QuarnStore(db)  # opened first: its own open would free the slots
    try:
        used_before, slots = store.reader_info()
        assert slots == 512
        threads = 3
        ready = scratch / "ready"
        proc = spawn("hold", db, str(ready), str(threads))
        try:
            wait_for(ready, proc)
            used_live, _ = store.reader_info()
            assert used_live >= used_before + threads
        finally:
            proc.send_signal(signal.SIGKILL)
            proc.wait()
        used_dead, _ = store.reader_info()
        assert used_dead == used_live  # dead slots still count until checked
        # LMDB's "used" is a high-water mark that freed slots do not lower;
        # the count reader_check returns is what tells the slots came back.
        assert store.reader_check() >= threads
        assert store.reader_check() == 0
        assert store.count_claims() == BATCH
    finally:
        store.close()

