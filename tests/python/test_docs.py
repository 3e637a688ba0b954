"""Every Python block of the user guide and the README runs, page by page and
in page order (later blocks see the names of earlier ones), so the
documentation cannot drift from the package. A block preceded by the Markdown
comment `<!-- skip: next -->` is shown but not run."""

import tempfile
from pathlib import Path

import pytest
from sybil import Sybil
from sybil.parsers.markdown import PythonCodeBlockParser, SkipParser

ROOT = Path(__file__).resolve().parents[2]
SYBIL = Sybil(parsers=[PythonCodeBlockParser(), SkipParser()])
PAGES = [p for p in [*sorted((ROOT / "docs").rglob("*.md")), ROOT / "README.md"]
         if any(True for _ in SYBIL.parse(p).examples())]


@pytest.mark.parametrize("page", PAGES, ids=lambda p: str(p.relative_to(ROOT)))
def test_page_examples_run(page: Path, tmp_path: Path, monkeypatch: pytest.MonkeyPatch) -> None:
    # Blocks make their stores with tempfile; keep them in this test's directory.
    monkeypatch.setattr(tempfile, "tempdir", str(tmp_path))
    monkeypatch.chdir(tmp_path)
    for example in SYBIL.parse(page).examples():
        example.evaluate()


def test_every_guide_page_has_runnable_examples() -> None:
    pages_with_code = {p.relative_to(ROOT).as_posix() for p in PAGES}
    guides = {p.relative_to(ROOT).as_posix() for p in (ROOT / "docs" / "guide").glob("*.md")}
    assert guides and guides <= pages_with_code
    assert {"docs/index.md", "docs/concepts.md", "README.md"} <= pages_with_code
