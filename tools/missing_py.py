"""Print the requirements that are not installed, one per line.

Arguments are PyPI requirements ("pytest", "mkdocstrings[python]") or names of
lists kept in pyproject.toml: "build" for the build requirements, "runtime"
for the package's own dependencies and "extra:NAME" for an optional-dependency
group, so the Makefile and the package metadata share one list."""

import re
import sys
import tomllib
from importlib import metadata
from pathlib import Path

PYPROJECT = Path(__file__).resolve().parents[1] / "pyproject.toml"


def requirements(args: list[str]) -> list[str]:
    project: dict = {}
    if any(a in ("build", "runtime") or a.startswith("extra:") for a in args):
        with PYPROJECT.open("rb") as f:
            project = tomllib.load(f)
    out: list[str] = []
    for arg in args:
        if arg == "build":
            out += project["build-system"]["requires"]
        elif arg == "runtime":
            out += project["project"]["dependencies"]
        elif arg.startswith("extra:"):
            out += project["project"]["optional-dependencies"][arg.removeprefix("extra:")]
        else:
            out.append(arg)
    return out


def installed(requirement: str) -> bool:
    name = re.match(r"[A-Za-z0-9._-]+", requirement)
    if not name:
        return False
    try:
        metadata.version(name.group(0))
    except metadata.PackageNotFoundError:
        return False
    return True


for req in dict.fromkeys(requirements(sys.argv[1:])):
    if not installed(req):
        print(req)
