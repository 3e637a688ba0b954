"""Compaction that gives space back: a compacting copy of the environment
takes the place of data.mdb (QuarnStore.compact() writes the copy and throws
it away, leaving the file as it was)."""

from __future__ import annotations

import contextlib
import fcntl
import os
import shutil
import tempfile
from collections.abc import Iterator


class DatabaseBusy(RuntimeError):
    """Another process has the database open."""


@contextlib.contextmanager
def exclusive(db: str) -> Iterator[None]:
    """Holds the lock that every LMDB process takes a shared hold of while it
    has the environment open (byte 0 of lock.mdb), so nobody has it open
    meanwhile; processes that open it now wait until the block ends. The
    calling process must not have the environment open itself."""
    fd = os.open(os.path.join(db, "lock.mdb"), os.O_RDWR | os.O_CREAT, 0o600)
    try:
        try:
            fcntl.lockf(fd, fcntl.LOCK_EX | fcntl.LOCK_NB, 1, 0, os.SEEK_SET)
        except OSError:
            raise DatabaseBusy(f"another process has {db} open; close it and try again") from None
        yield
    finally:
        os.close(fd)


def _fsync(path: str) -> None:
    fd = os.open(path, os.O_RDONLY)
    try:
        os.fsync(fd)
    finally:
        os.close(fd)


def compact_database(db: str) -> None:
    """Rewrite db/data.mdb without its free pages. Refuses (DatabaseBusy)
    while another process has the database open."""
    import lmdb

    data = os.path.join(db, "data.mdb")
    with exclusive(db):
        work = tempfile.mkdtemp(prefix=".compact-", dir=db)
        try:
            # No writer can exist while the lock is held, so the copy reads
            # without taking part in locking.
            env = lmdb.open(db, readonly=True, lock=False, map_size=0, max_dbs=0)
            try:
                env.copy(work, compact=True)
            finally:
                env.close()
            copy = os.path.join(work, "data.mdb")
            os.chmod(copy, os.stat(data).st_mode & 0o7777)
            _fsync(copy)
            os.replace(copy, data)
            _fsync(db)
        finally:
            shutil.rmtree(work, ignore_errors=True)
