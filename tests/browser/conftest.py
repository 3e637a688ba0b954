from __future__ import annotations

import shutil
import sys
from collections.abc import Iterator
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "python"))
sys.path.insert(0, str(Path(__file__).resolve().parent))

pytest.importorskip("selenium")
pytest.importorskip("fastapi")

from harness import chromium, served  # noqa: E402
from web_data import build_genes, build_hostile  # noqa: E402


def pytest_collection_modifyitems(items: list[pytest.Item]) -> None:
    if not (shutil.which("chromium") and shutil.which("chromedriver")):
        # make test-browser installs them; say so rather than pass silently.
        raise pytest.UsageError("the browser tests need Debian's chromium and chromium-driver (make test-browser)")


@pytest.fixture(scope="session")
def downloads(tmp_path_factory: pytest.TempPathFactory) -> Path:
    return tmp_path_factory.mktemp("downloads")


@pytest.fixture(scope="session")
def browser(downloads: Path) -> Iterator:
    driver = chromium(downloads)
    yield driver
    driver.quit()


@pytest.fixture(scope="session")
def genes_url(tmp_path_factory: pytest.TempPathFactory) -> Iterator[str]:
    with served(build_genes(tmp_path_factory.mktemp("browser") / "genes")) as url:
        yield url


@pytest.fixture(scope="session")
def hostile_url(tmp_path_factory: pytest.TempPathFactory) -> Iterator[str]:
    with served(build_hostile(tmp_path_factory.mktemp("browser") / "hostile")) as url:
        yield url
