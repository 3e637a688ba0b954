"""Storage failures at the system-call level: one failing write or sync
(strace fault injection) at every position a write operation reaches, the
panic a failed meta-page write leaves behind, and a real full disk. Every
failure must reach its caller as an exception, nothing reported stored may
be lost, nothing half-written may be visible, and no call may answer as if
the data were absent."""

from __future__ import annotations

import itertools
import os
import shutil
import subprocess
import tempfile
from collections.abc import Callable
from concurrent.futures import ThreadPoolExecutor
from functools import cache
from pathlib import Path

import pytest
from veltor_quarn import QuarnStore

from fault_harness import (
    ERRNO_WORDS, FILL_BATCH, FILLERS, NEW, STRACE, WRITE_CALLS, Writes, child, copy_database,
    count_writes, fill_claims, judge, make_database, read_log, run_injected,
)

needs_strace = pytest.mark.skipif(STRACE is None, reason="strace is not installed (Debian package strace)")

Template = Callable[[str], Path]


@pytest.fixture(scope="session")
def template(shm_dir: Path) -> Template:
    """The database a scenario starts from, built once per run: the batch
    needs its chunks' other claims stored already."""

    @cache
    def build(scenario: str) -> Path:
        fillers = FILLERS if scenario == "batch" else 0
        path = shm_dir / f"template-{'big' if fillers else 'small'}"
        if not path.exists():
            make_database(str(path), fillers)
        return path

    return build


@pytest.fixture(scope="session")
def counted(shm_dir: Path, template: Template) -> Callable[[str], tuple[Writes, list[str]]]:
    """A scenario run once under strace without a fault: the write calls it
    makes, and what is wrong with that run (nothing, or the checks are)."""

    @cache
    def run(scenario: str) -> tuple[Writes, list[str]]:
        work = Path(tempfile.mkdtemp(dir=shm_dir))
        db = copy_database(template(scenario), work / "db")
        writes = count_writes(["scenario", scenario, db, str(work / "log")], work / "trace")
        problems = judge(db, work / "log", scenario)
        shutil.rmtree(work)
        return writes, problems

    return run


def run_point(shm_dir: Path, template: Template, scenario: str, syscall: str, errno: str,
              when: int) -> tuple[int, Path, str]:
    work = Path(tempfile.mkdtemp(dir=shm_dir))
    db = copy_database(template(scenario), work / "db")
    rc = run_injected(["scenario", scenario, db, str(work / "log")], syscall, errno, when)
    return rc, work, db


# Every write call of each scenario fails in turn, with each errno; the
# batch, whose every run converts 200,000 claims, takes one errno per call.
CASES = [*itertools.product(("insert", "checkpoint", "close"), WRITE_CALLS, ("ENOSPC", "EIO")),
         ("batch", "pwrite64", "ENOSPC"), ("batch", "writev", "EIO"), ("batch", "fdatasync", "EIO")]
# What `make test` runs, with the positions it tries (None: all of them);
# `-m faults` runs every case over every position.
QUICK = {("checkpoint", "pwrite64", "EIO"): None, ("insert", "writev", "ENOSPC"): None,
         ("close", "fdatasync", "ENOSPC"): None, ("batch", "fdatasync", "EIO"): (2,)}


@needs_strace
@pytest.mark.parametrize("scenario, syscall, errno, positions", [
    *(pytest.param(*case, None, id="-".join(case), marks=pytest.mark.faults) for case in CASES),
    *(pytest.param(*case, when, id="-".join(case) + "-quick") for case, when in QUICK.items())])
def test_one_failing_write_call(scenario: str, syscall: str, errno: str, positions: tuple[int, ...] | None,
                                shm_dir: Path, template: Template,
                                counted: Callable[[str], tuple[Writes, list[str]]]) -> None:
    writes, control = counted(scenario)
    assert control == [], "without a fault:\n" + "\n".join(control)
    total = writes.counts[syscall]
    assert total > 0, f"the {scenario} scenario makes no {syscall} call"
    tried = positions or range(1, total + 1)
    failures = []
    with ThreadPoolExecutor(2) as pool:
        points = pool.map(lambda n: run_point(shm_dir, template, scenario, syscall, errno, n), tried)
        for when, (rc, work, db) in zip(tried, points):
            meta = syscall == "pwrite64" and when in writes.meta
            problems = ([f"child exit status {rc}"] if rc else []) + judge(db, work / "log", scenario, errno, meta)
            failures += [f"{syscall} call {when} of {total}{' (meta page)' if meta else ''}: {p}" for p in problems]
            shutil.rmtree(work)
    assert not failures, f"{len(failures)} problems:\n" + "\n".join(failures)


@needs_strace
def test_panic_makes_every_call_raise_until_close_and_reopen(shm_dir: Path, template: Template,
                                                             counted: Callable[[str], tuple[Writes, list[str]]]) -> None:
    """The insert's meta-page write fails: LMDB marks the environment
    unusable. Then every call that needs it raises (reads included), a
    registration made afterwards cannot be checkpointed and is reported lost
    at close, close() succeeds, and QuarnStore(path) in the same process
    opens the file again and sees the last committed state."""
    writes, control = counted("panic")
    assert control == [], "without a fault:\n" + "\n".join(control)
    meta = min(n for n in writes.meta if n > writes.before_op["pwrite64"])
    rc, work, db = run_point(shm_dir, template, "panic", "pwrite64", "EIO", meta)
    problems = judge(db, work / "log", "panic", "EIO", panic=True)
    entries = read_log(work / "log")
    assert rc == 0 and problems == [], "\n".join(problems)
    insert = next(e for e in entries if e["method"] == "insert_claim")
    assert insert["exc"] and insert["exc"][0] == "StorageError" and "RuntimeError" in insert["exc"][2]
    reopened = [e for e in entries if e["phase"] == "reopen"]
    assert [e["exc"] for e in reopened] == [None] * len(reopened)
    assert next(e["ok"] for e in reopened if e["method"] == "count_claims") == 6
    # The close that dropped the pending registration said so.
    assert any(e["warnings"] for e in entries if e["phase"] == "close" and e["exc"] is None)
    with QuarnStore(db) as store:
        assert store.get_claim(NEW.claim_id) is None


@pytest.fixture
def small_disk(tmpfs: Callable[[str], Path]) -> Path:
    """A 16 MB tmpfs: a disk that really fills up."""
    return tmpfs("16m")


def test_full_disk_fails_cleanly_and_loses_nothing(small_disk: Path) -> None:
    filler = small_disk / "filler"
    filler.write_bytes(bytes(4 << 20))  # deleted by the child to free space
    db, log = str(small_disk / "db"), small_disk / "log"
    log.touch()
    rc = subprocess.run(child("fill", db, str(filler), str(log)), timeout=600).returncode
    entries = read_log(log)
    assert rc == 0, f"writer exit status {rc}, last call {entries[-1] if entries else None}"
    fills = [e for e in entries if e["phase"] == "fill"]
    stored, failed = len(fills) - 1, fills[-1]
    assert stored > 0 and not failed.get("running")
    assert failed["exc"], f"batch {stored} on a full disk returned {failed['ok']!r} without raising"
    kind, message, classes = failed["exc"]
    assert kind == "DiskFullError" and "RuntimeError" in classes, message
    assert any(w in message.lower() for w in ERRNO_WORDS["ENOSPC"]), f"does not say the disk is full: {message}"
    assert db in message, f"does not name the database: {message}"
    assert "map_full" not in message, f"blames the map size: {message}"
    after = {e["phase"]: e for e in entries[len(fills):]}
    assert after["full"]["ok"] == stored * FILL_BATCH  # reads work while the disk is full
    assert after["retry"]["ok"] == FILL_BATCH and after["more"]["ok"] == FILL_BATCH
    assert after["close"]["exc"] is None
    store = QuarnStore(db)
    try:
        assert store.count_claims() == (stored + 2) * FILL_BATCH
        for i in range(stored + 2):
            got = store.claims_by_content_id(f"kf{i}")
            assert sorted(c["claim_id"] for c in got) == sorted(c.claim_id for c in fill_claims(i)), f"batch {i}"
    finally:
        store.close()
