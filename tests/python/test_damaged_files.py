"""Damaged copies of a real database, each opened (read-write and read-only)
in a child process that runs fixed reads and one write. A file cut short
must be refused at open with an error naming it. LMDB has no page
checksums, so other damage may still crash inside liblmdb: such crashes are
counted and shown in the run's summary, not hidden, and do not fail it."""

from __future__ import annotations

import shutil
import tempfile
from collections import Counter
from collections.abc import Callable
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import pytest

from fault_harness import Damage, Outcome, crash_site, damage_plan, make_rich_database, probe_copy


@pytest.fixture(scope="module")
def rich_db(tmp_path_factory: pytest.TempPathFactory) -> Path:
    path = tmp_path_factory.mktemp("rich") / "db"
    make_rich_database(str(path))
    return path


def summary(outcomes: list[Outcome], sites: dict[int, str]) -> str:
    counts = Counter((o.damage.kind, o.mode, "refused at open" if o.result == "clean" and o.open_error else o.result)
                     for o in outcomes)
    lines = [f"{'damage':<9}{'mode':<5}{'outcome':<18}count"]
    lines += [f"{kind:<9}{mode:<5}{result:<18}{n}" for (kind, mode, result), n in sorted(counts.items())]
    for i, o in enumerate(outcomes):
        if o.result != "clean":
            lines.append(f"  {o.damage.name} {o.mode}: {o.result} during {o.during or '?'}"
                         + (f" {sites[i]}" if i in sites else ""))
    return "\n".join(lines)


# Seeded plans: byte flips, overwritten pages, and crash sites located with
# gdb (a few, to bound the run's time).
@pytest.mark.parametrize("flips, pages, seed, located", [
    pytest.param(8, 4, 1, 0, id="slice"),
    pytest.param(200, 60, 2, 6, id="full", marks=pytest.mark.faults),
])
def test_damaged_copies(rich_db: Path, shm_dir: Path, flips: int, pages: int, seed: int, located: int,
                        report: Callable[[str, str], None]) -> None:
    plan: list[Damage | None] = [None, *damage_plan((rich_db / "data.mdb").read_bytes(), seed, flips, pages)]
    jobs = [(d, mode) for d in plan for mode in ("rw", "ro")]

    def run(job: tuple[Damage | None, str]) -> Outcome:
        return probe_copy(rich_db, Path(tempfile.mkdtemp(dir=shm_dir)), job[0], job[1], seed)

    with ThreadPoolExecutor(2) as pool:
        outcomes = list(pool.map(run, jobs))
    # Where the crashes happen; cut files are left out, the open refuses them.
    crashed = [i for i, o in enumerate(outcomes) if o.result.startswith("crash") and o.damage.kind != "truncate"]
    sites = {i: crash_site(Path(outcomes[i].path), outcomes[i].mode, outcomes[i].work / "gdb.log")
             for i in crashed[:located]}
    report(f"damaged copies, seed {seed}: {len(plan) - 1} damages x 2 modes", summary(outcomes, sites))
    for o in outcomes:
        shutil.rmtree(o.work, ignore_errors=True)

    intact = [o for o in outcomes if o.damage.kind == "none"]
    assert [(o.result, o.open_error, o.raised) for o in intact] == [("clean", None, [])] * 2
    cut = [o for o in outcomes if o.damage.kind == "truncate"]
    assert cut, "the plan holds no truncation"
    wrong = [f"{o.damage.name} {o.mode}: {o.result}, open raised {o.open_error!r}" for o in cut
             if o.result != "clean" or not o.open_error or o.path not in o.open_error]
    assert not wrong, "a file cut short must be refused at open, naming it:\n" + "\n".join(wrong)
