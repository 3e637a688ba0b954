"""The engine's Arrow streams (arrow_claims, arrow_claims_for,
arrow_bfs_claims, arrow_entities, arrow_aliases): every column equals what
the claim dicts give, on both backends, read by pyarrow, polars and DuckDB;
a stream is read once, outlives nothing, and fails cleanly on a closed
store."""

from __future__ import annotations

import math
from pathlib import Path
from typing import Any

import orjson
import pytest

pa = pytest.importorskip("pyarrow")

from veltor_quarn import QuarnStore  # noqa: E402
from veltor_quarn.io import FLAT_COLUMNS  # noqa: E402
from veltor_quarn.io._arrow import arrow_schema, record_batches  # noqa: E402

from factory import make_claim  # noqa: E402
from test_claim_lines import fill_awkward, fill_plain  # noqa: E402


def comparable(values: list[Any]) -> list[Any]:
    # NaN equals nothing, itself included; the sign of a zero is kept apart.
    return [("nan" if math.isnan(v) else (v, math.copysign(1, v))) if isinstance(v, float) else v for v in values]


def dict_rows(claims: Any) -> dict[str, list[Any]]:
    table = pa.Table.from_batches(list(record_batches(claims, 1000)), schema=arrow_schema())
    return {name: comparable(table.column(name).to_pylist()) for name in FLAT_COLUMNS}


def stream_rows(table: Any, names: Any = FLAT_COLUMNS) -> dict[str, list[Any]]:
    return {name: comparable(table.column(name).to_pylist()) for name in names}


@pytest.fixture
def awkward(store: QuarnStore) -> QuarnStore:
    fill_awkward(store)
    fill_plain(store)
    return store


@pytest.mark.parametrize(
    "read_settings",
    [{}, {"include_retracted": True}, {"namespaces": ["ns1", ""]}],
    ids=["default", "retracted included", "namespace filter"],
)
def test_every_column_equals_the_dict_path(awkward: QuarnStore, read_settings: dict) -> None:
    store = awkward
    store.set_include_retracted(read_settings.get("include_retracted", False))
    store.set_namespace_filter(read_settings.get("namespaces", []))
    end = store.end_position()
    for batch_size in (1, 4, 65536):
        for start, stop in ((0, None), (3, 9), (6, 6), (end, None)):
            stream = store.arrow_claims(batch_size, start, stop)
            assert stream.position == start
            batches = list(pa.RecordBatchReader.from_stream(stream))
            assert all(0 < b.num_rows <= batch_size for b in batches)
            table = pa.Table.from_batches(batches, schema=pa.schema(stream))
            dicts = store.iter_claims(batch_size, start, stop)
            assert stream_rows(table) == dict_rows(dicts), (batch_size, start, stop)
            assert stream.position == dicts.position
    schema = pa.schema(store.arrow_claims())
    assert schema.names == list(FLAT_COLUMNS)
    assert schema.field("status").type == pa.dictionary(pa.int8(), pa.string())
    assert {name: schema.field(name).type for name in ("confidence", "timestamp", "expires_at")} == {
        "confidence": pa.float64(), "timestamp": pa.int64(), "expires_at": pa.int64()}


@pytest.mark.parametrize(
    "filters",
    [{"namespaces": ["ns2"]}, {"predicates": ["same_as", "p\u2028"]}, {"statuses": ["tombstoned", "verified", "no"]},
     {"namespaces": [], "statuses": ["active"]}, {"namespaces": ["ns1"], "predicates": ["related_to"]}],
    ids=["namespace", "predicates", "statuses", "no namespace", "both"],
)
def test_filters_keep_what_a_filter_on_the_dicts_keeps(awkward: QuarnStore, filters: dict) -> None:
    awkward.set_include_retracted(True)
    keep = {"namespaces": lambda c: c["namespace"], "predicates": lambda c: c["predicate"]["id"],
            "statuses": lambda c: c["status"]}
    expected = [c for c in awkward.iter_claims() if all(keep[k](c) in v for k, v in filters.items())]
    table = pa.table(awkward.arrow_claims(batch_size=2, **filters))
    assert stream_rows(table) == dict_rows(expected)


def test_consumers_take_the_stream_without_pyarrow_in_between(awkward: QuarnStore) -> None:
    pl = pytest.importorskip("polars")
    duckdb = pytest.importorskip("duckdb")
    expected = dict_rows(awkward.iter_claims())
    frame = pl.DataFrame(awkward.arrow_claims(batch_size=5))
    assert {n: comparable(frame[n].cast(pl.String).to_list() if n == "status" else frame[n].to_list())
            for n in FLAT_COLUMNS} == expected
    con = duckdb.connect()
    con.register("claims", awkward.arrow_claims(batch_size=5))
    rel = con.sql("SELECT * FROM claims")
    rows = rel.fetchall()
    assert {n: comparable([r[i] for r in rows]) for i, n in enumerate(rel.columns)} == expected


def test_claims_for_many_entities_equals_claims_for_each(awkward: QuarnStore) -> None:
    store = awkward
    store.insert_claim(make_claim("al", subject="e1", object="E9", predicate="same_as", predicate_type="alias"))
    ids = ["e3", "nobody", "E1", "e1", "e9", "e3"]
    table = pa.table(store.arrow_claims_for(ids))
    expected = [(q, c) for q in ids for c in store.claims_for(q)]
    assert table.column("query_id").to_pylist() == [q for q, _ in expected]
    assert stream_rows(table) == dict_rows(c for _, c in expected)
    assert pa.table(store.arrow_claims_for([])).num_rows == 0


@pytest.mark.parametrize("depth", [0, 1, 2, 5])
def test_bfs_stream_equals_bfs_claims_with_depths(awkward: QuarnStore, depth: int) -> None:
    table = pa.table(awkward.arrow_bfs_claims("e3", depth))
    walk = awkward.bfs_claims("e3", depth)
    assert table.column("depth").to_pylist() == [d for _, d in walk]
    assert stream_rows(table) == dict_rows(c for c, _ in walk)


def test_entities_and_alias_groups(store: QuarnStore) -> None:
    store.upsert_entity("brca1", "gene", "BRCA1", {"hgnc": "1100", "\u00e9": "\x00"})
    store.upsert_entity("tp53", "gene", "", None)
    for i, (s, o) in enumerate([("brca1", "brca-1"), ("brca-1", "b1"), ("tp53", "p53"), ("x", "y")]):
        store.insert_claim(make_claim(f"a{i}", subject=s, object=o, predicate="same_as", predicate_type="alias"))
    store.insert_claim(make_claim("nx", subject="y", object="x", predicate="not_same_as", predicate_type="alias"))
    entities = pa.table(store.arrow_entities()).to_pylist()
    listed = store.list_entities()
    assert [e["id"] for e in entities] == [e["id"] for e in listed]
    for row, e in zip(entities, listed):
        assert row == {"id": e["id"], "entity_type": e["entity_type"], "name": e["name"],
                       "external_ids": orjson.dumps(e["external_ids"]).decode() if e["external_ids"] else None,
                       "claim_count": e["claim_count"], "alias_root": store.resolve_readonly(e["id"])}
    members = pa.table(store.arrow_aliases()).to_pylist()
    groups = {frozenset(store.get_alias_group_readonly(r["entity_id"])) for r in members}
    assert groups == {frozenset({"brca1", "brca-1", "b1"}), frozenset({"tp53", "p53"})}
    assert all(r["alias_root"] == store.resolve_readonly(r["entity_id"]) for r in members)
    assert members == sorted(members, key=lambda r: (r["alias_root"], r["entity_id"]))


def test_a_stream_is_handed_over_once(store: QuarnStore) -> None:
    fill_plain(store)
    for make in (store.arrow_claims, store.arrow_entities, lambda: store.arrow_claims_for(["e1"])):
        stream = make()
        pa.table(stream)
        with pytest.raises(RuntimeError, match="handed over already"):
            pa.table(stream)
        # The schema can be asked for again; the data cannot.
        assert pa.schema(stream) == pa.schema(make())


def test_claims_stored_between_batches_are_seen(store: QuarnStore) -> None:
    fill_plain(store)
    reader = pa.RecordBatchReader.from_stream(store.arrow_claims(batch_size=4))
    first = reader.read_next_batch()
    # No borrow is held between batches: the write goes through.
    assert store.insert_claim(make_claim("late", subject="x", object="y"))
    table = pa.Table.from_batches([first, *reader])
    assert table.column("claim_id").to_pylist()[-1] == "late"
    assert stream_rows(table) == dict_rows(store.iter_claims())


def test_a_store_closed_before_or_during_a_stream_fails_cleanly(tmp_path: Path) -> None:
    store = QuarnStore(str(tmp_path / "db"))
    fill_plain(store)
    reader = pa.RecordBatchReader.from_stream(store.arrow_claims(batch_size=3))
    reader.read_next_batch()
    pending = store.arrow_bfs_claims("e1")
    unread = store.arrow_entities()
    export = pending.__arrow_c_stream__()
    store.close()
    with pytest.raises(pa.ArrowInvalid, match="the store is closed"):
        reader.read_next_batch()
    with pytest.raises(pa.ArrowInvalid, match="the store is closed"):
        pa.RecordBatchReader._import_from_c_capsule(export).read_all()
    for make in (lambda: pa.table(unread), store.arrow_claims, lambda: store.arrow_claims_for(["e1"])):
        with pytest.raises(RuntimeError, match="the store is closed"):
            make()


def test_a_stream_keeps_its_store_alive(tmp_path: Path) -> None:
    store = QuarnStore.in_memory()
    fill_plain(store)
    expected = dict_rows(store.iter_claims())
    stream = store.arrow_claims(batch_size=2)
    del store
    assert stream_rows(pa.table(stream)) == expected


@pytest.mark.parametrize(
    "call, error",
    [(lambda s: s.arrow_claims(batch_size=0), ValueError), (lambda s: s.arrow_claims(start=-1), OverflowError),
     (lambda s: s.arrow_claims(namespaces="ns1"), TypeError), (lambda s: s.arrow_claims_for("e1"), TypeError),
     (lambda s: s.arrow_bfs_claims("e1", -1), OverflowError)],
)
def test_bad_arguments_are_refused(call: Any, error: type) -> None:
    with pytest.raises(error):
        call(QuarnStore.in_memory())


def through_pandas(store: QuarnStore, **filters: Any) -> Any:
    from veltor_quarn.interop import to_pandas

    pytest.importorskip("pandas")
    frame, schema = to_pandas(store, **filters), arrow_schema()
    # From lists, not from pandas, where a NaN stands for a null: in a text
    # column it is one, in confidence it is a value.
    def column(f: Any) -> Any:
        values = frame[f.name].tolist()
        if f.type == pa.string():
            values = [None if isinstance(v, float) else v for v in values]
        return pa.array(values, f.type)

    return pa.table([column(f) for f in schema], schema=schema)


def through_polars(store: QuarnStore, **filters: Any) -> Any:
    from veltor_quarn.interop import to_polars

    pytest.importorskip("polars")
    return to_polars(store, **filters).to_arrow().cast(arrow_schema())


def through_parquet(store: QuarnStore, tmp_path: Path, **filters: Any) -> Any:
    from veltor_quarn.io import export_claims

    pq = pytest.importorskip("pyarrow.parquet")
    n = export_claims(store, tmp_path / "claims.parquet", batch_size=3, **filters)
    table = pq.read_table(tmp_path / "claims.parquet")
    assert table.num_rows == n and table.schema == arrow_schema()
    return table


@pytest.mark.parametrize("way", ["arrow", "pandas", "polars", "parquet"])
@pytest.mark.parametrize("filters", [{}, {"namespace": "ns1", "status": ["active", "tombstoned"]},
                                     {"predicate": "related_to"}], ids=["all", "namespace and status", "predicate"])
def test_package_frames_and_files_equal_the_dict_path(awkward: QuarnStore, tmp_path: Path, way: str,
                                                      filters: dict) -> None:
    from veltor_quarn.interop import to_arrow
    from veltor_quarn.io import select_claims

    awkward.set_include_retracted(True)
    table = {"arrow": lambda: to_arrow(awkward, batch_size=3, **filters),
             "pandas": lambda: through_pandas(awkward, **filters),
             "polars": lambda: through_polars(awkward, **filters),
             "parquet": lambda: through_parquet(awkward, tmp_path, **filters)}[way]()
    assert table.schema == arrow_schema()
    assert stream_rows(table) == dict_rows(select_claims(awkward, **filters))
