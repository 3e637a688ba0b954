"""compact() side by side with LMDB's own compacting copy, on fresh copies of
a loaded store.

    python bench/compact_time.py --store DIR [--repeats 5] [--workdir DIR]

DIR is a loaded store (the demo's, say); it is only read: every run works on
a fresh copy of it in the work directory. The two sides take turns (LMDB's
copy, compact(), LMDB's copy, ...). LMDB's side is mdb_env_copy2 with
MDB_CP_COMPACT into an empty directory and an fsync of the file it wrote,
what compact() did before it packed its pages; compact() also renames the
copy into place, syncs the directory and reopens. Each figure is a median of
wall seconds and, beside it, of the process's CPU seconds, which a machine
busy with other work disturbs less.
"""

from __future__ import annotations

import argparse
import os
import shutil
import statistics
import tempfile
import time
from collections.abc import Callable
from pathlib import Path

import lmdb

from veltor_quarn import QuarnStore


class Clock:
    def __enter__(self) -> Clock:
        self.cpu, self.wall = time.process_time(), time.perf_counter()
        return self

    def __exit__(self, *_: object) -> None:
        self.wall, self.cpu = time.perf_counter() - self.wall, time.process_time() - self.cpu


def lmdb_compacting_copy(db: Path, clock: Clock) -> Path:
    out = db.parent / (db.name + "_lmdb_copy")
    out.mkdir()
    with clock:
        env = lmdb.open(str(db), readonly=True, lock=False, max_dbs=64)
        try:
            env.copy(str(out), compact=True)
        finally:
            env.close()
        fd = os.open(out / "data.mdb", os.O_RDONLY)
        try:
            os.fsync(fd)
        finally:
            os.close(fd)
    return out


def store_compact(db: Path, clock: Clock) -> Path:
    with QuarnStore(str(db)) as store:
        with clock:
            done = store.compact()
        if done is not True:
            raise SystemExit("compact() did not run")
    return db


def timed(fn: Callable[[Path, Clock], Path], source: Path, work: Path) -> tuple[float, float, int]:
    db = work / "db"
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    shutil.copytree(source, db)
    clock = Clock()
    out = fn(db, clock)
    wall, cpu = clock.wall, clock.cpu
    size = (out / "data.mdb").stat().st_size
    shutil.rmtree(work)
    return wall, cpu, size


def main() -> None:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--store", required=True, help="a loaded store; only copied")
    ap.add_argument("--repeats", type=int, default=5)
    ap.add_argument("--workdir", default=None, help="where the copies go (room for two)")
    args = ap.parse_args()
    source = Path(args.store).resolve()
    work = Path(args.workdir or tempfile.mkdtemp(prefix="veltor_compact_")).resolve() / "run"
    sides = {"LMDB compacting copy": lmdb_compacting_copy, "compact()": store_compact}
    runs: dict[str, list[tuple[float, float, int]]] = {name: [] for name in sides}
    for _ in range(args.repeats):
        for name, fn in sides.items():
            runs[name].append(timed(fn, source, work))
    print(f"{source}: {(source / 'data.mdb').stat().st_size / 1e6:,.0f} MB, {args.repeats} runs each, "
          f"load average {os.getloadavg()[0]:.2f}")
    for name, rs in runs.items():
        wall = statistics.median(r[0] for r in rs)
        cpu = statistics.median(r[1] for r in rs)
        print(f"  {name:<22} {wall:6.2f} s wall  {cpu:6.2f} s CPU  -> {rs[0][2] / 1e6:,.0f} MB "
              f"(walls {', '.join(f'{r[0]:.2f}' for r in rs)})")


if __name__ == "__main__":
    main()
