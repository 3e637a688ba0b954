"""Progress on a terminal for the commands that spend their time inside one
call: ``check`` (which waits for its child process) and ``compact`` (a call
of the store that keeps the interpreter lock, so no thread of this process
can draw meanwhile: a small helper process draws instead, from how far the
compacted copy has grown). Nothing is drawn when standard error is not a
terminal, or with ``progress=False``.

``draw`` is that helper's work: it shows a file's size against a total
until its standard input closes.
"""

from __future__ import annotations

import contextlib
import os
import signal
import subprocess
import sys
import threading
from collections.abc import Callable, Iterator

from tqdm import tqdm  # type: ignore[import-untyped]

__all__ = ["copy_progress", "draw", "ticker"]

_INTERVAL = 0.25


def _shown(progress: bool | None) -> bool:
    return progress is not False and (progress is True or sys.stderr.isatty())


@contextlib.contextmanager
def ticker(label: str, progress: bool | None) -> Iterator[Callable[[], None]]:
    """A line with ``label`` and the time spent so far; call the function it
    yields now and then to move the clock on."""
    with tqdm(desc=label, bar_format="{desc}: {elapsed}", leave=False, disable=not _shown(progress),
              mininterval=_INTERVAL) as bar:
        yield bar.refresh


def used_bytes(db: str) -> int | None:
    """The bytes of data.mdb that hold pages, read through the lmdb package
    without a lock (nothing is written)."""
    try:
        import lmdb

        env = lmdb.open(db, readonly=True, lock=False, map_size=0, max_dbs=0)
    except Exception:  # noqa: BLE001 - no estimate is no reason to fail
        return None
    try:
        return (int(env.info()["last_pgno"]) + 1) * int(env.stat()["psize"])
    finally:
        env.close()


@contextlib.contextmanager
def copy_progress(db: str, progress: bool | None) -> Iterator[None]:
    """While the body compacts ``db``, a bar of the bytes of the compacted
    copy written so far against the bytes the database uses."""
    if not _shown(progress):
        yield
        return
    copy = os.path.join(db, "compact_tmp", "data.mdb")
    total = used_bytes(db) or 0
    run = f"from {__name__} import draw; draw(*{[copy, total, f'compacting {db}']!r})"
    helper = subprocess.Popen([sys.executable, "-c", run], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    assert helper.stdin is not None and helper.stdout is not None
    # Once it has drawn, the store call may keep this process busy.
    helper.stdout.readline()
    try:
        yield
    finally:
        helper.stdin.close()
        helper.wait()


def draw(path: str, total: int, label: str) -> None:
    # Ctrl-C is for the command; the closing pipe ends this helper.
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    done = threading.Event()

    def wait_for_the_end() -> None:
        sys.stdin.buffer.read()
        done.set()

    threading.Thread(target=wait_for_the_end, daemon=True).start()
    with tqdm(total=total or None, unit="B", unit_scale=True, unit_divisor=1024, desc=label, leave=False,
              mininterval=_INTERVAL) as bar:
        print("drawn", flush=True)
        while not done.wait(_INTERVAL):
            try:
                size = os.path.getsize(path)
            except OSError:
                continue
            if bar.total is not None and size > bar.total:
                bar.total = size
            bar.update(size - bar.n)
