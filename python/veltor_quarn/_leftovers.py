"""Work files beside a result: made under a hidden name next to it, renamed
to it when complete. An export writes ``.NAME.XXXXXXXX.part``, a Dask build
``.NAME.building-XXXXXXXX/``, a combine of databases (in the extension)
``.NAME.combining-XXXXXXXXXXXXXXXX/``.

The process that makes one holds an exclusive ``flock`` on it while it
works, so a lock marks a live one. A killed run leaves its work file behind
unlocked: the next run towards the same result removes it (``sweep``), and
``quarn check`` lists those beside a database (``beside``). The lock is
taken on the work file itself, after making it, and kept only if the name
still leads to the file locked: a sweep that removed it in between makes
the maker start again under a new name.
"""

from __future__ import annotations

import contextlib
import fcntl
import os
import re
import secrets
import shutil
from collections.abc import Callable, Iterator
from dataclasses import dataclass

__all__ = ["COMBINE", "EXPORT", "BUILD", "Leftover", "beside", "locked_work_dir", "locked_work_file", "sweep"]

# Work file kinds: the name after the result's own, and what makes it.
EXPORT = "export"
BUILD = "build"
COMBINE = "combine"
_TAILS = {
    EXPORT: r"\.[0-9a-f]{8}\.part",
    # Builds named their directories with tempfile.mkdtemp before they were
    # locked: its letters are matched too.
    BUILD: r"\.building-[a-z0-9_]{8}",
    COMBINE: r"\.combining-[0-9a-f]{16}",
}
_WHAT = {EXPORT: "an export", BUILD: "a Dask build", COMBINE: "a combine of databases"}


@dataclass(frozen=True, slots=True)
class Leftover:
    """A work file beside a result: its path, the kind of run that made it
    and whether a live process holds it."""

    path: str
    kind: str
    in_use: bool

    def describe(self) -> str:
        state = "in use by a running process" if self.in_use else "left by a run that was stopped"
        return f"{self.path} ({_WHAT[self.kind]}; {state})"


def _pattern(kind: str, name: str) -> re.Pattern[str]:
    return re.compile(re.escape(f".{name}") + _TAILS[kind] + "$")


def _open(path: str) -> int:
    return os.open(path, os.O_RDONLY | (os.O_DIRECTORY if os.path.isdir(path) else 0) | os.O_CLOEXEC)


def _still_named(path: str, fd: int) -> bool:
    try:
        named, held = os.stat(path, follow_symlinks=False), os.fstat(fd)
    except OSError:
        return False
    return (named.st_dev, named.st_ino) == (held.st_dev, held.st_ino)


def _make_locked(make: Callable[[], tuple[str, int]]) -> tuple[str, int]:
    """Makes a work file with ``make`` (its path and a descriptor of it)
    until one stays under its name once locked."""
    while True:
        path, fd = make()
        try:
            fcntl.flock(fd, fcntl.LOCK_EX)
        except BaseException:
            os.close(fd)
            raise
        if _still_named(path, fd):
            return path, fd
        os.close(fd)


def _remove(path: str) -> None:
    if os.path.isdir(path) and not os.path.islink(path):
        shutil.rmtree(path, ignore_errors=True)
    else:
        with contextlib.suppress(FileNotFoundError):
            os.unlink(path)


@contextlib.contextmanager
def locked_work_file(target: str) -> Iterator[tuple[str, int]]:
    """A new ``.NAME.XXXXXXXX.part`` beside ``target`` (absolute), open for
    writing and locked: its path and descriptor. The caller renames or
    removes it; the descriptor is the caller's to close (closing releases
    the lock)."""
    directory, base = os.path.split(target)
    sweep(target, EXPORT)

    def make() -> tuple[str, int]:
        path = os.path.join(directory, f".{base}.{secrets.token_hex(4)}.part")
        # Created with the usual mode under the umask, as open() would.
        return path, os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC, 0o666)

    yield _make_locked(make)


@contextlib.contextmanager
def locked_work_dir(target: str) -> Iterator[str]:
    """A new ``.NAME.building-XXXXXXXX/`` beside ``target`` (absolute),
    locked while the block runs and removed after it with what it holds."""
    directory, name = os.path.split(target)
    sweep(target, BUILD)

    def make() -> tuple[str, int]:
        path = os.path.join(directory, f".{name}.building-{secrets.token_hex(4)}")
        os.mkdir(path, 0o700)
        return path, _open(path)

    path, fd = _make_locked(make)
    try:
        yield path
    finally:
        _remove(path)
        os.close(fd)


def _matches(target: str, kinds: tuple[str, ...]) -> Iterator[tuple[str, str]]:
    """The paths of work files of ``kinds`` beside ``target``, with their
    kind, sorted by path."""
    directory, name = os.path.split(os.path.abspath(target))
    patterns = [(kind, _pattern(kind, name)) for kind in kinds]
    try:
        entries = sorted(os.listdir(directory))
    except OSError:
        return
    for entry in entries:
        for kind, pattern in patterns:
            if pattern.match(entry):
                yield os.path.join(directory, entry), kind


@contextlib.contextmanager
def _try_lock(path: str) -> Iterator[int | None]:
    """A descriptor of ``path`` with its lock taken, or None when a live
    process holds it; FileNotFoundError when it is gone."""
    fd = _open(path)
    try:
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            yield None
            return
        yield fd
    finally:
        os.close(fd)


def beside(target: str, kinds: tuple[str, ...] = (EXPORT, BUILD, COMBINE)) -> list[Leftover]:
    """The work files of ``kinds`` beside ``target``, sorted by path. One
    that cannot be opened to be looked at counts as in use."""
    found = []
    for path, kind in _matches(target, kinds):
        try:
            with _try_lock(path) as fd:
                found.append(Leftover(path, kind, fd is None))
        except FileNotFoundError:
            continue
        except OSError:
            found.append(Leftover(path, kind, True))
    return found


def sweep(target: str, kind: str) -> list[str]:
    """Removes the work files of ``kind`` beside ``target`` that no live
    process holds, each while holding its lock, and returns their paths."""
    removed = []
    for path, _ in _matches(target, (kind,)):
        try:
            with _try_lock(path) as fd:
                if fd is not None and _still_named(path, fd):
                    _remove(path)
                    removed.append(path)
        except OSError:
            continue
    return removed
