"""Partitioned builds and cluster reads on a local Dask cluster of two worker
processes: a built database must equal one process importing the same
partitions one after another."""

from __future__ import annotations

import os
import signal
import sys
from pathlib import Path
from typing import Any

import pytest

dask = pytest.importorskip("dask")
distributed = pytest.importorskip("distributed")
pa = pytest.importorskip("pyarrow")
pytest.importorskip("pandas")

import cloudpickle  # noqa: E402
import dask.bag as db  # noqa: E402
import dask.dataframe as dd  # noqa: E402

from veltor_quarn import QuarnStore  # noqa: E402
from veltor_quarn._native import check_database, combine_databases  # noqa: E402
from veltor_quarn.dask import build, read_claims  # noqa: E402
from veltor_quarn.io import BadLineError, import_claims, write_claims  # noqa: E402
from veltor_quarn.io._arrow import arrow_schema, record_batches  # noqa: E402
from veltor_quarn.io.columns import claim_to_row  # noqa: E402
from veltor_quarn.model import Claim, ClaimStatus, Payload  # noqa: E402

# The workers cannot import this file: the functions it sends them go by value.
cloudpickle.register_pickle_by_value(sys.modules[__name__])

Partitions = list[list[dict[str, Any]]]
PREDICATES = ("inhibits", "activates", "part_of", "same_as", "causes", "not_same_as")


@pytest.fixture(scope="module")
def client():
    # One death of a worker fails the task at once instead of after retries.
    with dask.config.set({"distributed.scheduler.allowed-failures": 0}):
        with distributed.LocalCluster(n_workers=2, processes=True, threads_per_worker=1, dashboard_address=None) as cluster:
            with distributed.Client(cluster) as c:
                yield c


def claim(cid: str, s: str, p: str, o: str, **kw: Any) -> dict[str, Any]:
    kw.setdefault("source_id", "src0")
    return Claim.new(s, p, o, claim_id=cid, normalize=False, **kw).to_dict()


def varied_partitions(parts: int = 4, per: int = 70) -> Partitions:
    """Claims using every field, alias joins and splits among them, a few
    retracted, each entity given a type, name and external ids now and then."""
    out: Partitions = []
    for p in range(parts):
        part = []
        for i in range(per):
            k = p * per + i
            d = claim(
                f"c{k}", f"g{k % 37}", PREDICATES[k % 11 % len(PREDICATES)], f"g{(k * 7 + 3) % 41}",
                source_id=f"src{k % 6}", source_type=("paper", "db")[k % 2], confidence=(k % 10) / 10,
                timestamp=1_700_000_000 + k, namespace="ns1" if k % 9 == 0 else "",
                subject_type=("gene", "protein")[k % 3 == 0], object_type="process",
                status=ClaimStatus.TOMBSTONED if k % 17 == 0 else ClaimStatus.ACTIVE,
                payload=Payload("score", {"k": k}) if k % 13 == 0 else None,
            )
            if k % 5 == 0:
                d["subject"]["display_name"] = f"Gene {k % 37} (p{p})"
                d["subject"]["external_ids"] = {"db": f"x{k}"}
            part.append(d)
        out.append(part)
    return out


def repeated_ids() -> Partitions:
    """Claim ids repeated across partitions, where a later copy differs: in
    its statement, as an alias claim whose replay would rejoin what a split
    separated, and in its status; then a partition of new claims."""
    filler = [[claim(f"f{p}-{i}", f"h{i}", "inhibits", f"h{i + 1}") for i in range(20)] for p in range(6)]
    return [
        filler[0] + [
            claim("d1", "a", "inhibits", "b", confidence=0.9),
            claim("s1", "p", "same_as", "q"),
            claim("x1", "u", "inhibits", "v"),
            claim("a1", "e", "activates", "f"),
        ],
        filler[1] + [
            claim("d1", "a", "inhibits", "b", confidence=0.1, source_id="src9"),
            claim("n1", "p", "not_same_as", "q"),
            claim("t1", "c", "activates", "d", status=ClaimStatus.TOMBSTONED),
        ],
        filler[2] + [claim("s1", "p", "same_as", "q"), claim("t1", "c", "activates", "d")],
        filler[3] + [claim("x1", "u", "same_as", "w")],
        filler[4] + [claim("a1", "e", "activates", "f", status=ClaimStatus.TOMBSTONED)],
        filler[5] + [claim("z1", "e", "inhibits", "k", subject_type="protein")],
    ]


def write_files(parts: Partitions, directory: Path, suffix: str) -> list[Path]:
    directory.mkdir(exist_ok=True)
    paths = [directory / f"part{i}{suffix}" for i in range(len(parts))]
    for path, part in zip(paths, parts):
        write_claims(part, path)
    return paths


def single_process(parts: Partitions, tmp_path: Path) -> str:
    """What one process importing the partitions' files in order holds."""
    path = str(tmp_path / "single")
    with QuarnStore(path) as store:
        import_claims(store, write_files(parts, tmp_path / "reference", ".jsonl"))
    return path


def frame_of(part: list[dict[str, Any]]) -> Any:
    return pa.Table.from_batches(list(record_batches(part)), schema=arrow_schema()).to_pandas()


def source_of(kind: str, parts: Partitions, tmp_path: Path) -> Any:
    if kind == "bag":
        return db.from_delayed([dask.delayed(p) for p in parts])
    if kind == "dataframe":
        return dd.from_delayed([dask.delayed(frame_of)(p) for p in parts], meta=frame_of([]))
    return write_files(parts, tmp_path / kind, "." + kind)


def snapshot(path: str) -> dict[str, Any]:
    """Everything a reader can ask of a store about its claims, entities,
    alias groups and counters."""
    with QuarnStore.open_read_only(path) as s:
        visible = [c["claim_id"] for c in s.all_claims()]
        s.set_include_retracted(True)
        claims = list(s.iter_claims(batch_size=50))
        ids = sorted({c[end]["id"] for c in claims for end in ("subject", "object")})
        stats = s.stats()
        del stats["reader_slots_used"], stats["reader_slots_max"]
        entities = s.list_entities()
        types = sorted({e["entity_type"] for e in entities})
        return {
            "claims": claims,
            "visible": visible,
            "aliases": {i: (s.resolve_readonly(i), sorted(s.get_alias_group_readonly(i))) for i in ids},
            "entities": entities,
            # The type and token indexes: a later record's type or name must not reach them.
            "by_type": {t: (s.count_entities(t), [e["id"] for e in s.list_entities(t)]) for t in types},
            "found": {q: sorted(f["id"] for f in s.search_entities(q, top_k=100))
                      for q in sorted({e["name"] for e in entities} | {f"p{i}" for i in range(6)})},
            "stats": stats,
            "predicates": s.predicate_counts(),
            "sources": s.source_id_counts(),
            "per_entity": {i: (s.entity_predicate_counts(i), s.entity_source_counts(i)) for i in ids},
            "contradictions": s.find_contradictions("activates", "inhibits"),
            "single_source": s.find_single_source_entities(1),
        }


@pytest.mark.parametrize("kind", ["bag", "dataframe", "parquet", "jsonl"])
@pytest.mark.parametrize("data", [varied_partitions, repeated_ids])
def test_build_equals_a_single_process_load(client, tmp_path: Path, kind: str, data) -> None:
    parts = data()
    target = tmp_path / "out" / "built"
    summary = build(source_of(kind, parts, tmp_path), target, client=client)
    expected = snapshot(single_process(parts, tmp_path))
    assert snapshot(str(target)) == expected
    assert summary.inserted == len(expected["claims"])
    assert summary.partitions == len(parts)
    assert os.listdir(target.parent) == ["built"]


def test_first_partition_wins_a_repeated_claim_id(client, tmp_path: Path) -> None:
    target = str(tmp_path / "built")
    summary = build(source_of("bag", repeated_ids(), tmp_path), target, client=client)
    with QuarnStore.open_read_only(target) as s:
        assert s.get_claim("d1")["confidence"] == 0.9
        assert s.get_claim("x1")["predicate"]["id"] == "inhibits"
        assert (s.get_claim("a1")["status"], s.get_claim("t1")["status"]) == ("active", "tombstoned")
        # The split of p stands: the repeated same_as claim joins nothing again.
        assert s.resolve_readonly("p") != s.resolve_readonly("q")
        assert s.resolve_readonly("w") == "w"
    assert summary.inserted == len({d["claim_id"] for part in repeated_ids() for d in part})


def die_in_partition_one(part: list[dict[str, Any]]) -> list[dict[str, Any]]:
    if any(d["claim_id"] == "c70" for d in part):
        os.kill(os.getpid(), signal.SIGKILL)
    return part


def fail_in_partition_one(part: list[dict[str, Any]]) -> list[dict[str, Any]]:
    if any(d["claim_id"] == "c70" for d in part):
        raise ValueError("the extraction failed")
    return part


def break_claim_70(part: list[dict[str, Any]]) -> list[dict[str, Any]]:
    return [d | {"status": "no such status"} if d["claim_id"] == "c70" else d for d in part]


@pytest.mark.parametrize(
    "damage, error",
    [
        (break_claim_70, BadLineError),
        (fail_in_partition_one, ValueError),
        # Last: the cluster restarts the killed worker for whatever runs next.
        (die_in_partition_one, distributed.KilledWorker),
    ],
)
def test_a_failed_build_leaves_nothing_at_the_path(client, tmp_path: Path, damage, error) -> None:
    bag = db.from_delayed([dask.delayed(p) for p in varied_partitions()]).map_partitions(damage)
    out = tmp_path / "out"
    with pytest.raises(error):
        build(bag, out / "built", client=client)
    assert os.listdir(out) == []


def test_build_refuses_an_existing_path(client, tmp_path: Path) -> None:
    (tmp_path / "built").mkdir()
    with pytest.raises(FileExistsError):
        build(source_of("bag", varied_partitions(1, 5), tmp_path), tmp_path / "built", client=client)
    assert os.listdir(tmp_path / "built") == []


@pytest.mark.parametrize(
    "partition_size, on",
    # Threads read partitions of one database side by side in one process.
    [(None, "cluster"), (1, "cluster"), (45, "cluster"), (10_000, "cluster"), (1, "threads")],
)
def test_read_claims_gives_every_stored_claim_as_flat_rows(client, tmp_path: Path, partition_size, on) -> None:
    paths = []
    for i, part in enumerate(repeated_ids()[:2]):
        paths.append(str(tmp_path / f"db{i}"))
        with QuarnStore(paths[-1]) as s:
            s.insert_claim_dicts(part)
            s.retract_claim(part[0]["claim_id"])
    expected, ranges = [], 0
    for path in paths:
        with QuarnStore.open_read_only(path) as s:
            s.set_include_retracted(True)
            expected += [claim_to_row(c) for c in s.iter_claims()]
            ranges += 1 if partition_size is None else -(-s.end_position() // partition_size)
    frame = read_claims(paths, partition_size=partition_size, batch_size=7)
    assert frame.npartitions == ranges
    scheduler = client if on == "cluster" else "threads"
    rows = pa.Table.from_pandas(frame.compute(scheduler=scheduler), preserve_index=False).to_pylist()
    assert rows == expected
    assert expected[0]["status"] == "tombstoned"
    # With a client about, Dask would plan the group-by for the cluster's shuffle.
    with dask.config.set({"dataframe.shuffle.method": "tasks"}):
        counts = frame.groupby("predicate_id").size().compute(scheduler=scheduler).to_dict()
    assert counts == {p: sum(r["predicate_id"] == p for r in expected) for p in counts}


def test_read_claims_round_trips_a_build(client, tmp_path: Path) -> None:
    parts = varied_partitions()
    target = tmp_path / "built"
    build(source_of("bag", parts, tmp_path), target, client=client)
    # Ranges as long as the partitions, so the loads chunk alike.
    frame = read_claims(target, partition_size=len(parts[0]))
    again = tmp_path / "again"
    build(frame, again, client=client)
    assert snapshot(str(again)) == snapshot(str(target))


def shards_of(parts: Partitions, tmp_path: Path, bulk: bool) -> list[str]:
    """Each partition imported into a database of its own."""
    paths = []
    for i, path in enumerate(write_files(parts, tmp_path / "shard-files", ".jsonl")):
        shard = str(tmp_path / "shards" / f"{i:03d}")
        with QuarnStore(shard) as store:
            store.set_bulk_load_mode(bulk)
            import_claims(store, [path])
        paths.append(shard)
    return paths


@pytest.mark.parametrize("data", [varied_partitions, repeated_ids])
@pytest.mark.parametrize("bulk", [True, False])
def test_combine_equals_a_single_process_load(tmp_path: Path, data, bulk: bool) -> None:
    parts = data()
    target = str(tmp_path / "combined")
    written = combine_databases(shards_of(parts, tmp_path, bulk), target)
    expected = snapshot(single_process(parts, tmp_path))
    assert written == len(expected["claims"])
    assert snapshot(target) == expected
    report = check_database(target)
    assert report["ok"], report["problems"]
    assert [p.name for p in tmp_path.iterdir() if p.name.startswith(".")] == []


def test_combine_leaves_out_what_a_source_purged(tmp_path: Path) -> None:
    """Purged claims leave index entries and counts behind in their source;
    the combined database holds, indexes and counts only the claims that
    remain, as a load of just those would."""
    parts = varied_partitions(parts=3)
    shards = shards_of(parts, tmp_path, bulk=False)
    with QuarnStore(shards[1]) as s:
        assert s.purge_source("src2") > 0
    kept = [[d for d in part if k != 1 or d["provenance"]["source_id"] != "src2"] for k, part in enumerate(parts)]
    target = str(tmp_path / "combined")
    combine_databases(shards, target)
    got, expected = snapshot(target), snapshot(single_process(kept, tmp_path))
    # The purge keeps the entity records of its claims' ends, so only the
    # views made from claims are compared whole.
    by_claims = ("claims", "visible", "aliases", "predicates", "sources", "per_entity", "contradictions",
                 "single_source")
    assert {k: got[k] for k in by_claims} == {k: expected[k] for k in by_claims}
    counts = [{e["id"]: e["claim_count"] for e in snap["entities"] if e["claim_count"]} for snap in (got, expected)]
    assert counts[0] == counts[1]
    report = check_database(target)
    assert report["ok"] and not report["leftovers"], report


def test_merge_from_into_an_empty_store_copies_the_source(tmp_path: Path) -> None:
    parts = repeated_ids()
    source = single_process(parts, tmp_path)
    target = str(tmp_path / "copy")
    with QuarnStore(target) as s:
        assert s.merge_from(source) == len(snapshot(source)["claims"])
        # The store is no longer empty: a second merge takes the ordinary path.
        assert s.merge_from(source) == 0
    got, expected = snapshot(target), snapshot(source)
    assert got == expected
    assert check_database(target)["ok"]


@pytest.mark.parametrize("case", ["target exists", "source database not found", "source listed twice"])
def test_combine_refuses_and_leaves_nothing(tmp_path: Path, case: str) -> None:
    shard = single_process(varied_partitions(parts=1), tmp_path)
    target = tmp_path / "combined"
    sources = {"target exists": [shard], "source database not found": [shard, str(tmp_path / "missing")],
               "source listed twice": [shard, shard]}[case]
    if case == "target exists":
        target.mkdir()
    with pytest.raises(RuntimeError, match=case):
        combine_databases(sources, str(target))
    assert target.exists() == (case == "target exists")
    assert [p.name for p in tmp_path.iterdir() if p.name.startswith(".")] == []
