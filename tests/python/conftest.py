from __future__ import annotations

import os
import shutil
import sys
import tempfile
from collections.abc import Iterator
from pathlib import Path

import pytest

sys.path.insert(0, os.path.dirname(__file__))

from veltor_quarn import QuarnStore  # noqa: E402

from factory import make_claim as _make_claim  # noqa: E402


@pytest.fixture(params=["memory", "lmdb"])
def store(request: pytest.FixtureRequest, tmp_path: Path) -> Iterator[QuarnStore]:
    """The same behaviour checked on both backends."""
    if request.param == "memory":
        s = QuarnStore.in_memory()
    else:
        s = QuarnStore(str(tmp_path / "db"))
    yield s
    try:
        s.close()
    except (ValueError, RuntimeError):
        pass


@pytest.fixture
def memory_store() -> QuarnStore:
    return QuarnStore.in_memory()


@pytest.fixture
def db_path(tmp_path: Path) -> str:
    return str(tmp_path / "db")


@pytest.fixture
def make_claim():
    return _make_claim


@pytest.fixture
def scratch(tmp_path: Path) -> Iterator[Path]:
    """A memory-backed directory when there is one, for tests with writer and
    reader processes: a kill is a process crash, not a power cut, so the page
    cache is what is under test, and the writer gets through many more commits
    per second."""
    if os.path.isdir("/dev/shm"):
        d = Path(tempfile.mkdtemp(prefix="veltor-", dir="/dev/shm"))
        yield d
        shutil.rmtree(d, ignore_errors=True)
    else:
        yield tmp_path
