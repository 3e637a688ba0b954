"""The set-up steps fail early and say what to do: a missing interpreter
before anything is installed, missing libraries all in one message."""

from __future__ import annotations

import shutil
import subprocess
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]


@pytest.mark.skipif(shutil.which("make") is None, reason="no make")
@pytest.mark.parametrize("python, says", [("nosuchpython", "is not a command"), ("false", "does not run")])
def test_make_refuses_an_interpreter_that_does_not_run(python: str, says: str) -> None:
    out = subprocess.run(
        ["make", "-s", "-C", str(ROOT), "deps", f"PYTHON={python}"], capture_output=True, text=True, timeout=120
    )
    assert out.returncode != 0
    assert f"PYTHON={python} {says}" in out.stderr, out.stdout + out.stderr


@pytest.mark.skipif(shutil.which("cmake") is None, reason="no cmake")
def test_configure_names_every_missing_package_at_once(tmp_path: Path) -> None:
    # Hiding the system prefixes hides every library the build looks for.
    out = subprocess.run(
        ["cmake", "-S", str(ROOT), "-B", str(tmp_path), "-DVELTOR_BUILD_PYTHON=OFF", "-DCMAKE_IGNORE_PREFIX_PATH=/usr;/"],
        capture_output=True,
        text=True,
        timeout=300,
    )
    assert out.returncode != 0
    message = " ".join(out.stderr.split())
    assert message.count("Missing libraries") == 1, out.stderr
    assert "apt-get install liblmdb-dev libzstd-dev libicu-dev nlohmann-json3-dev libgtest-dev" in message, out.stderr
