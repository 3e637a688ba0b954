"""The type stubs match the compiled module."""

from __future__ import annotations

import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

pytest.importorskip("mypy")

STUB = Path(__file__).resolve().parents[2] / "python" / "veltor_quarn"


def run_mypy_tool(args: list[str], stub_dir: Path, cwd: Path) -> subprocess.CompletedProcess[str]:
    env = dict(os.environ, MYPYPATH=str(stub_dir))
    return subprocess.run(
        [sys.executable, "-m", *args], capture_output=True, text=True, env=env, cwd=cwd, timeout=600
    )


@pytest.fixture
def stub_dir(tmp_path: Path) -> Path:
    # The package on MYPYPATH takes precedence over the installed one, so
    # this checks the stubs of the source tree.
    d = tmp_path / "stubs"
    d.mkdir()
    shutil.copytree(STUB, d / "veltor_quarn", ignore=shutil.ignore_patterns("__pycache__"))
    return d


def test_stubtest_finds_no_differences(stub_dir: Path, tmp_path: Path) -> None:
    out = run_mypy_tool(["mypy.stubtest", "veltor_quarn"], stub_dir, tmp_path)
    assert out.returncode == 0, out.stdout + out.stderr


def test_stub_types_catch_misuse(stub_dir: Path, tmp_path: Path) -> None:
    snippet = tmp_path / "use.py"
    snippet.write_text(
        "from veltor_quarn import QuarnStore\n"
        "s = QuarnStore.in_memory()\n"
        "for c in s.claims_for('a', limit=3):\n"
        "    name: str = c['subject']['display_name']\n"
        "s.claims_for(1)\n"
    )
    out = run_mypy_tool(["mypy", "--no-incremental", str(snippet)], stub_dir, tmp_path)
    assert "use.py:5: error" in out.stdout and "use.py:4" not in out.stdout, out.stdout + out.stderr
