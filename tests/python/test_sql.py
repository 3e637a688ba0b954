"""SQL over the claims with DuckDB: veltor_quarn.sql and `quarn sql`."""

from __future__ import annotations

import csv
import io
import json
from collections import Counter
from pathlib import Path

import pytest

duckdb = pytest.importorskip("duckdb")

from veltor_quarn import QuarnStore  # noqa: E402
from veltor_quarn.cli import main  # noqa: E402
from veltor_quarn.sql import connect, query  # noqa: E402

from factory import make_claim  # noqa: E402
from test_claim_lines import fill_plain  # noqa: E402


@pytest.fixture
def filled(store: QuarnStore) -> QuarnStore:
    fill_plain(store)
    store.insert_claim(make_claim("s1", subject="e1", object="b1", predicate="same_as", predicate_type="alias"))
    store.upsert_entity("e1", "gene", "E one", {"hgnc": "1"})
    store.upsert_entity("b1", "gene", "B one")
    return store


def test_views_answer_as_the_store_does(filled: QuarnStore) -> None:
    store = filled
    per_predicate = dict(query(store, "SELECT predicate_id, count(*) FROM claims GROUP BY ALL").fetchall())
    assert per_predicate == Counter(c["predicate"]["id"] for c in store.iter_claims())
    statuses = query(store, "SELECT status, count(*) FROM claims GROUP BY ALL").fetchall()
    assert dict(statuses) == Counter(c["status"] for c in store.iter_claims())
    # The store's read settings hold: retracted claims show once included.
    store.set_include_retracted(True)
    assert query(store, "SELECT count(*) FROM claims WHERE status = 'tombstoned'").fetchall() == [(1,)]
    entities = query(store, "SELECT id, name, external_ids, alias_root FROM entities ORDER BY id").fetchall()
    assert entities == [("b1", "B one", None, store.resolve_readonly("b1")),
                        ("e1", "E one", '{"hgnc":"1"}', store.resolve_readonly("e1"))]
    groups = query(store, "SELECT alias_root, list(entity_id ORDER BY entity_id) FROM aliases GROUP BY ALL").fetchall()
    assert groups == [(store.resolve_readonly("e1"), ["b1", "e1"])]


def test_each_scan_reads_a_fresh_stream(filled: QuarnStore) -> None:
    relation = query(filled, "SELECT count(*) FROM claims c JOIN claims d USING (subject_id) WHERE c.claim_id = $id",
                     {"id": "p1"})
    # Reading it again runs it again, over fresh streams.
    assert relation.fetchall() == relation.fetchall() == [(2,)]  # p1 and s1 start at e1
    # A relation runs again on demand, and sees claims stored since.
    filled.insert_claim(make_claim("late", subject="e1", object="e9"))
    assert query(filled, "SELECT count(*) FROM claims").fetchall() == [(filled.count_claims() - 1,)]
    con = connect(filled)
    con.execute("CREATE TABLE wanted AS SELECT 'e1' AS id")
    assert con.sql("SELECT count(*) FROM claims JOIN wanted ON subject_id = id").fetchall() == [(3,)]  # with late
    assert relation.arrow().read_all().num_rows == relation.df().shape[0] == relation.pl().height == 1


def quarn(*argv: str, capsys: pytest.CaptureFixture[str]) -> tuple[int, str, str]:
    status = main(list(argv))
    out, err = capsys.readouterr()
    return status, out, err


@pytest.fixture
def db(tmp_path: Path) -> str:
    path = str(tmp_path / "db")
    with QuarnStore(path) as s:
        fill_plain(s)
    return path


SQL = "SELECT namespace, count(*) AS n FROM claims GROUP BY ALL ORDER BY namespace"
ROWS = [("ns1", 7), ("ns2", 2)]


@pytest.mark.parametrize("fmt", ["table", "csv", "json", "parquet"])
@pytest.mark.parametrize("to_file", [False, True], ids=["stdout", "file"])
def test_cli_prints_or_writes_each_format(db: str, tmp_path: Path, capsys: pytest.CaptureFixture[str], fmt: str,
                                          to_file: bool) -> None:
    if fmt == "parquet" and not to_file:
        assert quarn("sql", db, SQL, "--format", "parquet", capsys=capsys)[0] == 2
        return
    target = tmp_path / f"out.{fmt}"
    # A file's extension tells the format; --format is given for the table.
    args = ["-o", str(target)] + (["--format", fmt] if fmt == "table" else []) if to_file else ["--format", fmt]
    status, out, err = quarn("sql", db, SQL, *args, capsys=capsys)
    assert status == 0, err
    text = target.read_text() if to_file and fmt != "parquet" else out
    if fmt == "table":
        assert [line.split() for line in text.splitlines()] == [["namespace", "n"], ["ns1", "7"], ["ns2", "2"]]
    elif fmt == "csv":
        assert list(csv.reader(io.StringIO(text))) == [["namespace", "n"], ["ns1", "7"], ["ns2", "2"]]
    elif fmt == "json":
        assert json.loads(text) == [{"namespace": ns, "n": n} for ns, n in ROWS]
    else:
        assert duckdb.sql(f"SELECT * FROM '{target}' ORDER BY namespace").fetchall() == ROWS


@pytest.mark.parametrize(
    "sql, status, message",
    [("SELEKT 1", 2, "syntax error"), ("SELECT nope FROM claims", 2, "nope"), ("SELECT * FROM nowhere", 2, "nowhere"),
     ("SELECT error('boom')", 3, "boom")],
)
def test_cli_reports_a_failed_query(db: str, capsys: pytest.CaptureFixture[str], sql: str, status: int,
                                    message: str) -> None:
    code, out, err = quarn("sql", db, sql, capsys=capsys)
    assert (code, out) == (status, "")
    assert err.startswith("quarn sql: the query failed") and message in err


def test_cli_needs_a_database(tmp_path: Path, capsys: pytest.CaptureFixture[str]) -> None:
    code, _, err = quarn("sql", str(tmp_path / "none"), "SELECT 1", capsys=capsys)
    assert code == 3 and "no database" in err
