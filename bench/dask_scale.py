"""Partitioned builds on a Dask cluster against the scale model, and read scale.

Run: python bench/dask_scale.py [--cache DIR] [--partitions P] [--workers 1 2] [--generated N]

Data: the demo's PubMed store (Gene Ontology, human gene annotation and the
gene-to-paper links, 2.37M claims; built on first use into the demo cache as
bench/interchange.py does) exported once into P Parquet files of the flat
column set. With --generated N, or when the demo data cannot be fetched, N
generated claims (a power-law graph over 50,000 entities) instead; the
output says which.

1. Rates, each measured on its own: the partition build rate (Parquet
   files stored into fresh shards in this process, as a worker does) and
   the combine rate (two such shards combined into a new database).
2. The model: time(w workers) = build / w + combine, with build = claims /
   build rate and combine = claims / combine rate; predicted for each
   worker count, then measured: veltor_quarn.dask.build on a LocalCluster
   of w worker processes (the cluster's start is not counted). Beside it,
   one process importing the same files (import_claims), the load a build
   replaces.
3. Read scale: claims_for of the same gene ids (any entities in
   generated data) in 1 and 2 reader processes
   on the built database, as aggregate lookups per second.

The machine may be shared with other work: rates move with it, so the
prediction and the measurement are made in one run, minutes apart.
"""

from __future__ import annotations

import argparse
import multiprocessing
import random
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "examples"))
sys.path.insert(0, str(ROOT / "bench"))

from veltor_quarn import QuarnStore  # noqa: E402
from veltor_quarn.dask import build  # noqa: E402
from veltor_quarn.dask._combine import _combine  # noqa: E402
from veltor_quarn.dask._partitions import LoadOptions, build_shard  # noqa: E402
from veltor_quarn.io import ClaimDefaults, import_claims, write_claims  # noqa: E402
from veltor_quarn.model import Claim  # noqa: E402

TIMESTAMP = 1_669_161_600
LOOKUP_ROUNDS = 3


def demo_parts(cache: Path, partitions: int, source: Path | None, parts_dir: Path | None) -> tuple[list[Path], str]:
    """The demo's PubMed claims (or those of `source`, opened read-only) as
    Parquet files, one per partition, split by storage position, written
    under `parts_dir` (default: the cache) and reused when present."""
    import interchange

    out = (parts_dir or cache) / f"dask_parts_{partitions}"
    marker = out / "written.ok"
    if not marker.exists():
        db = source or interchange.demo_store(cache, pubmed=True)
        shutil.rmtree(out, ignore_errors=True)
        out.mkdir(parents=True)
        with QuarnStore.open_read_only(str(db)) as store:
            end = store.end_position()
            step = -(-end // partitions)
            for i in range(partitions):
                write_claims(store.iter_claims(50_000, i * step, min((i + 1) * step, end)), out / f"part{i:03d}.parquet")
        marker.write_text("ok\n")
    what = f"the claims of {source}" if source else "the demo's PubMed claims (GO, gene annotation, papers)"
    return sorted(out.glob("part*.parquet")), what


def generated_parts(work: Path, claims: int, partitions: int) -> tuple[list[Path], str]:
    rng = random.Random(7)
    ents = [f"e{i}" for i in range(50_000)]
    weights = [1 / (i + 1) for i in range(len(ents))]
    preds = ("activates", "inhibits", "part_of", "binds", "regulates")
    per = -(-claims // partitions)
    paths = []
    for p in range(partitions):
        n = min(per, claims - p * per)
        ss, oo = rng.choices(ents, weights, k=n), rng.choices(ents, weights, k=n)
        part = [
            Claim.new(s, preds[i % 5], o, source_id=f"src{i % 997}", confidence=rng.random(),
                      timestamp=TIMESTAMP + i, claim_id=f"g{p}-{i}", normalize=False).to_dict()
            for i, (s, o) in enumerate(zip(ss, oo))
        ]
        paths.append(work / f"part{p:03d}.parquet")
        write_claims(part, paths[-1])
    return paths, f"{claims:,} generated claims"


def count_rows(paths: list[Path]) -> int:
    import pyarrow.parquet as pq

    return sum(pq.ParquetFile(p).metadata.num_rows for p in paths)


def calibrate(paths: list[Path], work: Path) -> tuple[float, float, int]:
    """Claims per second of building a partition's shard and of combining
    shards into a new database, taken on the first two partitions: a combine
    of one shard alone would leave out the merging of records that several
    shards hold."""
    options = LoadOptions(defaults=ClaimDefaults(timestamp=TIMESTAMP), timestamp=TIMESTAMP)
    shards = [str(work / f"calibration_shard_{i}") for i in range(min(2, len(paths)))]
    start = time.perf_counter()
    built = sum(build_shard(str(p), "paths", i, s, options).summary.inserted
                for i, (p, s) in enumerate(zip(paths, shards)))
    build_rate = built / (time.perf_counter() - start)
    start = time.perf_counter()
    merged = _combine(shards, str(work / "calibration_target"))
    combine_rate = merged / (time.perf_counter() - start)
    for s in shards:
        shutil.rmtree(s)
    shutil.rmtree(work / "calibration_target")
    return build_rate, combine_rate, merged


def measured_build(paths: list[Path], db: Path, workers: int) -> tuple[float, object]:
    from distributed import Client, LocalCluster

    with LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, dashboard_address=None) as cluster, \
            Client(cluster) as client:
        start = time.perf_counter()
        summary = build(paths, db, client=client, defaults=ClaimDefaults(timestamp=TIMESTAMP))
        return time.perf_counter() - start, summary


def lookups(db: str, ids: list[str], barrier: object, out: object) -> None:
    with QuarnStore.open_read_only(db) as store:
        barrier.wait()  # type: ignore[attr-defined]
        start = time.perf_counter()
        claims = sum(len(store.claims_for(i)) for _ in range(LOOKUP_ROUNDS) for i in ids)
        out.put((len(ids) * LOOKUP_ROUNDS, claims, time.perf_counter() - start))  # type: ignore[attr-defined]


def read_scale(db: Path, processes: int, ids: list[str]) -> tuple[float, float]:
    """Aggregate claims_for calls and claims per second of `processes`
    readers, each looking up every id LOOKUP_ROUNDS times."""
    ctx = multiprocessing.get_context("spawn")
    barrier, out = ctx.Barrier(processes + 1), ctx.Queue()
    procs = [ctx.Process(target=lookups, args=(str(db), ids, barrier, out)) for _ in range(processes)]
    for p in procs:
        p.start()
    barrier.wait()
    start = time.perf_counter()
    results = [out.get() for _ in procs]
    wall = time.perf_counter() - start
    for p in procs:
        p.join()
    return sum(r[0] for r in results) / wall, sum(r[1] for r in results) / wall


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--cache", default=str(ROOT / "demo_cache"))
    parser.add_argument("--partitions", type=int, default=8)
    parser.add_argument("--workers", type=int, nargs="+", default=[1, 2])
    parser.add_argument("--generated", type=int, default=0, help="use this many generated claims, not the demo's")
    parser.add_argument("--no-single", action="store_true", help="leave out the one-process import")
    parser.add_argument("--store", type=Path, help="export the partitions from this store (opened read-only)")
    parser.add_argument("--work", type=Path, help="write partitions and databases here, not into the cache")
    args = parser.parse_args()

    scratch = args.work or (Path(args.cache) if Path(args.cache).is_dir() else None)
    if scratch is not None:
        scratch.mkdir(parents=True, exist_ok=True)
    work = Path(tempfile.mkdtemp(prefix="dask-scale-", dir=scratch))
    try:
        if args.generated:
            paths, what = generated_parts(work, args.generated, args.partitions)
        else:
            try:
                paths, what = demo_parts(Path(args.cache), args.partitions, args.store, args.work)
            except (OSError, SystemExit, Exception) as e:  # noqa: BLE001 - any failure to fetch
                print(f"the demo data is not available ({e}); using 300,000 generated claims")
                paths, what = generated_parts(work, 300_000, args.partitions)
        n = count_rows(paths)
        print(f"data: {what}: {n:,} claims in {len(paths)} Parquet files")

        build_rate, combine_rate, sample = calibrate(paths, work)
        print(f"\n1. rates, from the first two partitions: {sample:,} claims")
        print(f"   partition build: {build_rate:>9,.0f} claims/s   (Parquet -> shard, one process)")
        print(f"   combine:         {combine_rate:>9,.0f} claims/s   (shard -> database, one sequential writer)")
        print(f"   combine / partition build, per claim: {combine_rate / build_rate:.2f}x")

        build_s, combine_s = n / build_rate, n / combine_rate
        print(f"\n2. model: time = build / workers + combine = {build_s:,.0f} s / w + {combine_s:,.0f} s")
        print(f"   {'workers':>7}  {'predicted':>9}  {'measured':>9}  {'error':>6}  {'shards':>7}  {'combine':>7}")
        built = None
        for w in args.workers:
            db = work / f"built_{w}"
            predicted = build_s / w + combine_s
            measured, summary = measured_build(paths, db, w)
            assert summary.inserted == n, summary.describe()  # type: ignore[attr-defined]
            print(f"   {w:>7}  {predicted:>8.1f}s  {measured:>8.1f}s  {(predicted - measured) / measured:>+6.0%}  "
                  f"{summary.build_seconds:>6.1f}s  {summary.combine_seconds:>6.1f}s")  # type: ignore[attr-defined]
            if built is not None:
                shutil.rmtree(built)
            built = db
        if not args.no_single:
            single = work / "single"
            start = time.perf_counter()
            with QuarnStore(str(single)) as store:
                import_claims(store, paths, defaults=ClaimDefaults(timestamp=TIMESTAMP))
            elapsed = time.perf_counter() - start
            print(f"   one process, import_claims of the same files: {elapsed:.1f} s ({n / elapsed:,.0f} claims/s)")
            shutil.rmtree(single)

        assert built is not None
        with QuarnStore.open_read_only(str(built)) as store:
            # Genes in the demo's data; any entity with claims in generated data.
            pool = store.list_entities("gene", min_claims=1) or store.list_entities(min_claims=1)
        ids = random.Random(1).sample([e["id"] for e in pool], min(2_000, len(pool)))
        print(f"\n3. read scale: claims_for of {len(ids):,} entity ids x {LOOKUP_ROUNDS} per reader process")
        for processes in (1, 2):
            calls, claims = read_scale(built, processes, ids)
            print(f"   {processes} reader process{'es' if processes > 1 else ''}: {calls:>9,.0f} lookups/s "
                  f"({claims:,.0f} claims/s)")

        data = built / "data.mdb"
        size = data.stat().st_size
        start = time.perf_counter()
        subprocess.run([sys.executable, "-m", "veltor_quarn", "compact", str(built)], check=True)
        compact_s = time.perf_counter() - start
        compacted = data.stat().st_size
        replica = work / "replica"
        replica.mkdir()
        start = time.perf_counter()
        shutil.copyfile(data, replica / "data.mdb")
        copy_s = time.perf_counter() - start
        with QuarnStore.open_read_only(str(replica)) as store:
            assert store.count_claims() == n
        print(f"\n4. read replica: quarn compact {compact_s:.1f} s ({size / 2**20:,.0f} MiB -> {compacted / 2**20:,.0f} MiB), "
              f"copy {copy_s:.1f} s ({compacted / 2**20 / max(copy_s, 1e-9):,.0f} MiB/s, local disk)")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
