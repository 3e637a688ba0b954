"""The package version, read from the project metadata (one source: pyproject.toml)."""

from __future__ import annotations

import tomllib
from importlib import metadata
from pathlib import Path

_DISTRIBUTION = "veltor_quarn"


def _checkout_version() -> str | None:
    """The version in the checkout's pyproject.toml, when the package runs from
    a build tree, whose files are links into python/veltor_quarn/."""
    pyproject = Path(__file__).resolve().parents[2] / "pyproject.toml"
    try:
        with pyproject.open("rb") as f:
            project = tomllib.load(f).get("project", {})
    except (OSError, tomllib.TOMLDecodeError):
        return None
    version = project.get("version") if project.get("name") == _DISTRIBUTION else None
    return version if isinstance(version, str) else None


def find_version() -> str:
    # The checkout comes first: a build tree on PYTHONPATH may shadow an older
    # installed copy whose metadata would otherwise answer.
    checkout = _checkout_version()
    if checkout is not None:
        return checkout
    try:
        return metadata.version(_DISTRIBUTION)
    except metadata.PackageNotFoundError:
        return "0+unknown"
