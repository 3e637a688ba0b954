"""``quarn check``: the native database check, run in a child process.

A damaged file can make liblmdb read outside its map and the process die of
a signal. Run in a child, that becomes a reported failure of the check
instead of a dead shell. Run as ``python -m veltor_quarn.cli.check DB N``
the module is that child: it prints the report as JSON on standard output.
"""

from __future__ import annotations

import json
import signal
import subprocess
import sys
from collections.abc import Sequence
from dataclasses import dataclass
from typing import Any

from veltor_quarn._leftovers import BUILD, COMBINE, Leftover, beside
from veltor_quarn.cli._progress import ticker

__all__ = ["CheckOutcome", "list_work_files", "run_check", "work_files_beside"]

_CANNOT_OPEN = 3


@dataclass(frozen=True, slots=True)
class CheckOutcome:
    """What a check run found: the report when the checker finished
    (``report["ok"]`` tells whether the database is sound), else why not:
    ``crashed`` names the signal that ended the checker, ``error`` says why
    it could not check."""

    report: dict[str, Any] | None = None
    crashed: str | None = None
    error: str | None = None

    @property
    def sound(self) -> bool:
        return self.report is not None and bool(self.report["ok"])


def _signal_name(number: int) -> str:
    try:
        return signal.Signals(number).name
    except ValueError:
        return f"signal {number}"


def run_check(db: str, max_problems: int = 100, *, command: Sequence[str] | None = None,
              progress: bool | None = False) -> CheckOutcome:
    """Check the database directory ``db`` in a child process. ``command``
    replaces the child's command line (the database path and the problem
    limit are appended), for running another checker. ``progress`` shows
    the time spent while the child runs (``None``: on a terminal)."""
    argv = list(command or [sys.executable, "-m", "veltor_quarn.cli.check"]) + [db, str(max_problems)]
    proc = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                            stdin=subprocess.DEVNULL)
    with ticker(f"checking {db}", progress) as tick:
        while True:
            try:
                stdout, stderr = proc.communicate(timeout=0.25)
                break
            except subprocess.TimeoutExpired:
                tick()
    if proc.returncode < 0:
        return CheckOutcome(crashed=_signal_name(-proc.returncode))
    if proc.returncode == 0:
        try:
            return CheckOutcome(report=json.loads(stdout))
        except ValueError:
            return CheckOutcome(error=f"the checker's report is not readable: {stdout[:200]!r}")
    text = stdout.strip() if proc.returncode == _CANNOT_OPEN else ""
    text = text or (stderr.strip().splitlines() or [f"exit status {proc.returncode}"])[-1]
    return CheckOutcome(error=text)


def work_files_beside(db: str) -> list[Leftover]:
    """The work directories of builds and combines of ``db`` beside it:
    those of running ones, and those that killed ones left."""
    return beside(db, (BUILD, COMBINE))


def list_work_files(db: str, work: Sequence[Leftover]) -> None:
    """Prints the work directories beside ``db``, if any."""
    for w in work:
        print(f"  work directory beside it: {w.describe()}")
    if any(not w.in_use for w in work):
        print(f"  (the next build or combine into {db} removes those left behind; they may also be removed by hand)")


def _child(argv: Sequence[str]) -> int:
    from veltor_quarn._native import check_database

    db, max_problems = argv[0], int(argv[1])
    try:
        report = check_database(db, max_problems)
    except RuntimeError as e:
        print(str(e))
        return _CANNOT_OPEN
    print(json.dumps(report))
    return 0


if __name__ == "__main__":
    sys.exit(_child(sys.argv[1:]))
