from __future__ import annotations

import os
import shutil
import subprocess
import sys
import tempfile
from collections.abc import Callable, Iterator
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


# ---- The slow fault runs: `python -m pytest -q -m faults tests/python` ----

_summaries: list[tuple[str, str]] = []


def pytest_configure(config: pytest.Config) -> None:
    config.addinivalue_line(
        "markers", "faults: the full fault-injection sweep and damaged-file run; deselected unless -m names it")


def pytest_collection_modifyitems(config: pytest.Config, items: list[pytest.Item]) -> None:
    if "faults" in (config.getoption("markexpr") or ""):
        return
    slow = [item for item in items if item.get_closest_marker("faults")]
    if slow:
        config.hook.pytest_deselected(items=slow)
        items[:] = [item for item in items if not item.get_closest_marker("faults")]


@pytest.fixture
def report() -> Callable[[str, str], None]:
    """Adds a titled block to the summary printed at the end of the run,
    passing or not."""
    return lambda title, text: _summaries.append((title, text))


def pytest_terminal_summary(terminalreporter: pytest.TerminalReporter) -> None:
    for title, text in _summaries:
        terminalreporter.write_sep("-", title)
        terminalreporter.write_line(text)


@pytest.fixture
def tmpfs(tmp_path: Path) -> Iterator[Callable[[str], Path]]:
    """Mounts a tmpfs of the size given ("16m"): a disk that really fills
    up. Skips where mounting is not allowed."""
    if os.geteuid() != 0:
        pytest.skip("mounting a tmpfs needs root")
    mounts: list[Path] = []

    def mount(size: str) -> Path:
        point = tmp_path / f"disk{len(mounts)}"
        point.mkdir()
        done = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size}", "tmpfs", str(point)],
                              capture_output=True, text=True)
        if done.returncode:
            pytest.skip(f"cannot mount a tmpfs here: {done.stderr.strip()}")
        mounts.append(point)
        return point

    try:
        yield mount
    finally:
        for point in mounts:
            subprocess.run(["umount", "-l", str(point)], check=False)


@pytest.fixture(scope="session")
def shm_dir() -> Iterator[Path]:
    """A memory-backed scratch directory shared by a whole run."""
    d = Path(tempfile.mkdtemp(prefix="veltor-faults-", dir="/dev/shm" if os.path.isdir("/dev/shm") else None))
    yield d
    shutil.rmtree(d, ignore_errors=True)
