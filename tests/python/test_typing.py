"""`mypy --strict` accepts the examples and a typical use of the package, and
rejects misuse (a dict passed as a claim) before run time."""

from __future__ import annotations

import ast
import os
import subprocess
import sys
from pathlib import Path

import pytest

pytest.importorskip("mypy")

ROOT = Path(__file__).resolve().parents[2]
TYPED_USAGE = Path(__file__).with_name("typed_usage.py")


def mypy_strict(*files: Path) -> subprocess.CompletedProcess[str]:
    # The package of the source tree, stubs included, rather than whatever
    # copy the interpreter has installed.
    env = dict(os.environ, MYPYPATH=str(ROOT / "python"))
    return subprocess.run(
        [sys.executable, "-m", "mypy", "--strict", "--no-incremental", *map(str, files)],
        capture_output=True,
        text=True,
        env=env,
        cwd=ROOT,
        timeout=600,
    )


def test_examples_and_typical_use_pass_strict_checking() -> None:
    examples = sorted((ROOT / "examples").glob("*.py"))
    assert examples
    out = mypy_strict(TYPED_USAGE, *examples)
    assert out.returncode == 0, out.stdout + out.stderr


def test_a_dict_passed_as_a_claim_is_rejected(tmp_path: Path) -> None:
    snippet = tmp_path / "misuse.py"
    snippet.write_text(
        "from veltor_quarn import QuarnStore\n"
        "from veltor_quarn.model import Claim\n"
        "s = QuarnStore.in_memory()\n"
        "s.insert_claim(Claim.new('a', 'b', 'c', source_id='s'))\n"
        "s.insert_claim({'claim_id': 'c1'})\n"
    )
    out = mypy_strict(snippet)
    assert 'misuse.py:5: error: Argument 1 to "insert_claim"' in out.stdout, out.stdout + out.stderr
    assert "misuse.py:4" not in out.stdout, out.stdout


def test_every_stub_function_has_a_one_paragraph_description() -> None:
    tree = ast.parse((ROOT / "python" / "veltor_quarn" / "_native.pyi").read_text())
    store = next(n for n in tree.body if isinstance(n, ast.ClassDef) and n.name == "QuarnStore")
    functions = [n for n in [*tree.body, *store.body] if isinstance(n, ast.FunctionDef)]
    assert {f.name for f in functions} >= {"normalize_entity_id", "insert_claim", "find_single_source_entities"}
    for f in functions:
        doc = ast.get_docstring(f)
        assert doc and "\n\n" not in doc, f.name
