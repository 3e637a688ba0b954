"""Work files beside a result (an export's .part file, a Dask build's or a
combine's directory): a killed run's are removed by the next run towards
the same result while those of live runs stay, quarn check lists them, and
an export's errors name the file asked for, never its temporary name."""

from __future__ import annotations

import fcntl
import json
import os
from collections.abc import Callable, Iterator
from pathlib import Path

import pytest
from veltor_quarn import QuarnStore
from veltor_quarn._native import combine_databases
from veltor_quarn.io import export_claims
from veltor_quarn.model import Claim

from test_import_faults import claim, fill, quarn


@pytest.fixture
def held() -> Iterator[Callable[[Path], None]]:
    """Locks a work file as the process making it would."""
    fds: list[int] = []

    def hold(path: Path) -> None:
        fds.append(os.open(path, os.O_RDONLY))
        fcntl.flock(fds[-1], fcntl.LOCK_EX)

    yield hold
    for fd in fds:
        os.close(fd)


def export_into(target: Path) -> None:
    store = QuarnStore.in_memory()
    store.insert_claim(Claim.from_dict(claim(1)))
    export_claims(store, target)


def combine_into(target: Path) -> None:
    source = target.parent / "source"
    with QuarnStore(str(source)) as store:
        store.insert_claim(Claim.from_dict(claim(1)))
    combine_databases([str(source)], str(target))


def build_into(target: Path) -> None:
    pytest.importorskip("dask.bag")
    import dask
    import dask.bag

    from veltor_quarn.dask import build

    with dask.config.set(scheduler="synchronous"):
        build(dask.bag.from_sequence([claim(1)], npartitions=1), target)


@pytest.mark.parametrize("make, target, names, run", [
    (Path.touch, "out.jsonl", (".out.jsonl.0123abcd.part", ".out.jsonl.89abcdef.part"), export_into),
    (Path.mkdir, "out", (".out.combining-0123456789abcdef", ".out.combining-fedcba9876543210"), combine_into),
    (Path.mkdir, "out", (".out.building-0123abcd", ".out.building-x_y0z1w2"), build_into),
], ids=["export", "combine", "build"])
def test_the_next_run_removes_what_a_killed_run_left(tmp_path: Path, held: Callable[[Path], None],
                                                     make: Callable[[Path], None], target: str,
                                                     names: tuple[str, str], run: Callable[[Path], None]) -> None:
    left, live = tmp_path / names[0], tmp_path / names[1]
    make(left)
    make(live)
    held(live)
    unrelated = tmp_path / ".other.building-0123abcd"
    unrelated.mkdir()
    run(tmp_path / target)
    assert sorted(p.name for p in tmp_path.iterdir() if p.name.startswith(".")) == sorted([live.name, unrelated.name])
    assert (tmp_path / target).exists()


def test_check_lists_work_directories_beside_a_database(tmp_path: Path, held: Callable[[Path], None]) -> None:
    db = tmp_path / "db"
    with QuarnStore(str(db)) as store:
        store.insert_claim(Claim.from_dict(claim(1)))
    left, live = tmp_path / ".db.combining-0123456789abcdef", tmp_path / ".db.building-0123abcd"
    left.mkdir()
    live.mkdir()
    held(live)
    done = quarn("check", str(db))
    assert done.returncode == 0, done.stderr
    assert f"{left} (a combine of databases; left by a run that was stopped)" in done.stdout
    assert f"{live} (a Dask build; in use by a running process)" in done.stdout
    report = json.loads(quarn("check", str(db), "--json").stdout)
    assert report["work_files"] == [{"path": str(live), "kind": "build", "in_use": True},
                                    {"path": str(left), "kind": "combine", "in_use": False}]


def test_an_export_error_names_the_file_asked_for(tmp_path: Path) -> None:
    store = QuarnStore.in_memory()
    store.insert_claim(Claim.from_dict(claim(1)))
    dest = tmp_path / "missing" / "claims.jsonl"
    with pytest.raises(FileNotFoundError) as failed:
        export_claims(store, dest)
    assert failed.value.filename == str(dest) and ".part" not in str(failed.value)


def test_cli_export_to_a_full_disk_names_the_file(tmp_path: Path, tmpfs: Callable[[str], Path]) -> None:
    db = str(tmp_path / "db")
    with QuarnStore(db) as store:
        store.insert_claims_batch([Claim.from_dict(claim(i)) for i in range(3000)])
    disk = tmpfs("1m")
    fill(disk)
    out = disk / "claims.csv"
    done = quarn("export", db, str(out))
    assert done.returncode == 3 and "Traceback" not in done.stderr, done.stderr
    assert str(out) in done.stderr and ".part" not in done.stderr
    assert sorted(p.name for p in disk.iterdir()) == ["filler"]
