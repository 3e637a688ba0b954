"""compact() gives the pages a purge freed back to the file system, leaves a
database that something else uses alone (and logs why), and a process
killed between its steps leaves data.mdb either the old file or the whole
new one."""

from __future__ import annotations

import logging
import os
import shutil
import subprocess
import sys
import time
from pathlib import Path

import pytest

from veltor_quarn import QuarnStore

from factory import make_claim

STRACE = shutil.which("strace")
LOGGER = "veltor_store.backend.lmdb"
KEPT = [f"c{i}" for i in range(0, 2000, 4)]


def filled(db: Path) -> Path:
    """2000 claims, three quarters of them purged: the file keeps their pages."""
    s = QuarnStore(str(db))
    s.insert_claims_batch([make_claim(f"c{i}", f"e{i % 50}", "inhibits", f"o{i}",
                                      source_id="kept" if i % 4 == 0 else "gone") for i in range(2000)])
    assert s.purge_source("gone") == 1500
    s.close()
    return db


def size(db: Path) -> int:
    return (db / "data.mdb").stat().st_size


def holds_kept_claims(db: Path) -> None:
    s = QuarnStore(str(db))
    try:
        assert s.count_claims() == len(KEPT)
        assert all(s.claim_exists(c) for c in KEPT)
        assert s.claims_by_source_id("gone") == []
    finally:
        s.close()


def test_compact_shrinks_the_file_and_a_second_store_keeps_it_from_doing_so(
        tmp_path: Path, caplog: pytest.LogCaptureFixture) -> None:
    db = filled(tmp_path / "db")
    before = size(db)
    s = QuarnStore(str(db))
    other = QuarnStore(str(db))
    with caplog.at_level(logging.WARNING, logger=LOGGER):
        assert s.compact() is False
    assert size(db) == before
    assert [r.name for r in caplog.records] == [LOGGER]
    assert "in use (another store in this process has it open)" in caplog.records[0].getMessage()
    other.close()
    assert s.compact() is True
    assert size(db) < before
    assert not (db / "compact_tmp").exists()
    s.insert_claim(make_claim("after", source_id="kept"))
    s.close()
    s = QuarnStore(str(db))
    assert s.claim_exists("after")
    s.close()


COMPACT = """
import sys
from veltor_quarn import QuarnStore
s = QuarnStore(sys.argv[1])
print(s.compact())
s.close()
"""


# The file system calls of compact() in order: the sync of the copy, the
# rename over data.mdb, the sync of the directory. A kill on entry to each
# leaves the file named last in its row.
@pytest.mark.skipif(STRACE is None, reason="strace is not installed (Debian package strace)")
@pytest.mark.parametrize(("syscall", "when", "left"), [
    ("fsync", 1, "old"),
    ("rename", 1, "old"),
    ("fsync", 2, "new"),
])
def test_killed_compact_leaves_the_old_or_the_new_file_whole(tmp_path: Path, syscall: str, when: int,
                                                             left: str) -> None:
    db = filled(tmp_path / "db")
    old = size(db)
    done = shutil.copytree(db, tmp_path / "done")
    ok = subprocess.run([sys.executable, "-c", COMPACT, str(done)], capture_output=True, text=True, timeout=120)
    assert ok.stdout.strip() == "True", ok.stderr
    new = size(done)
    assert new < old

    killed = subprocess.run([STRACE, "-f", "-qq", "-o", os.devnull, "-e", f"trace={syscall}",
                             "-e", f"inject={syscall}:signal=SIGKILL:when={when}",
                             sys.executable, "-c", COMPACT, str(db)], capture_output=True, text=True, timeout=120)
    assert killed.stdout == "", "the child finished its compact before the kill"
    assert size(db) == {"old": old, "new": new}[left]
    holds_kept_claims(db)
    # The next compact cleans up what the killed one left and completes.
    s = QuarnStore(str(db))
    assert s.compact() is True
    s.close()
    assert size(db) == new
    assert not (db / "compact_tmp").exists()
    holds_kept_claims(db)


COMPACT_FAILING = """
import sys
from veltor_quarn import QuarnStore
s = QuarnStore(sys.argv[1])
try:
    s.compact()
except RuntimeError as e:
    print(e)
print(s.count_claims())
s.close()
"""


@pytest.mark.skipif(STRACE is None, reason="strace is not installed (Debian package strace)")
def test_a_copy_that_fails_leaves_the_file_as_it_was_and_the_store_reading(tmp_path: Path) -> None:
    db = filled(tmp_path / "db")
    old = (db / "data.mdb").read_bytes()
    # The first write of the process is the copy's: the disk is full.
    failed = subprocess.run([STRACE, "-f", "-qq", "-o", os.devnull, "-e", "trace=pwrite64,pwritev",
                             "-e", "inject=pwrite64,pwritev:error=ENOSPC:when=1",
                             sys.executable, "-c", COMPACT_FAILING, str(db)], capture_output=True, text=True,
                            timeout=120)
    error, count = failed.stdout.splitlines()
    assert "compact copy" in error and "No space left on device" in error, failed.stderr
    assert count == str(len(KEPT))
    assert (db / "data.mdb").read_bytes() == old
    assert not (db / "compact_tmp").exists()
    holds_kept_claims(db)


WRITE_ONE = """
import sys
sys.path.insert(0, sys.argv[2])
from veltor_quarn import QuarnStore
from factory import make_claim
s = QuarnStore(sys.argv[1])
s.insert_claim(make_claim("joined", source_id="kept"))
s.close()
"""


@pytest.mark.skipif(STRACE is None, reason="strace is not installed (Debian package strace)")
def test_a_process_opening_during_the_swap_waits_and_writes_into_the_new_file(tmp_path: Path) -> None:
    db = filled(tmp_path / "db")
    old = size(db)
    # The compacting process stalls on entry to its rename, with the copy made.
    compacting = subprocess.Popen([STRACE, "-f", "-qq", "-o", os.devnull, "-e", "trace=rename",
                                   "-e", "inject=rename:delay_enter=1000000", sys.executable, "-c", COMPACT, str(db)],
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    copy = db / "compact_tmp" / "data.mdb"
    while not copy.exists():
        assert compacting.poll() is None, compacting.communicate()
        time.sleep(0.01)
    writer = subprocess.run([sys.executable, "-c", WRITE_ONE, str(db), os.path.dirname(__file__)],
                            capture_output=True, text=True, timeout=120)
    out, err = compacting.communicate(timeout=120)
    assert writer.returncode == 0, writer.stderr
    assert out.strip() == "True", err
    assert size(db) < old
    s = QuarnStore(str(db))
    try:
        assert s.claim_exists("joined")
        assert s.count_claims() == len(KEPT) + 1
    finally:
        s.close()
