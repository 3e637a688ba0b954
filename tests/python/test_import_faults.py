"""Imports that stop before their end, and the command line around them:
each failure names the file and the line, says how much the whole import
committed and stores every record read before it, and importing again goes
on where the import stopped."""

from __future__ import annotations

import gzip
import os
import shutil
import signal
import subprocess
import sys
import zlib
from collections.abc import Callable
from pathlib import Path
from typing import Any

import orjson
import pytest
from veltor_quarn import QuarnStore
from veltor_quarn.cli import main
from veltor_quarn.cli import _commands as commands
from veltor_quarn.io import ImportStoppedError, import_claims
from veltor_quarn.model import Claim, ClaimStatus


def claim(i: int, **kw: Any) -> dict[str, Any]:
    return Claim.new(f"gene{i}", "regulates", f"gene{i * 7919 % 10007}", source_id=f"paper{i % 13}",
                     claim_id=f"c{i}", confidence=(i % 100) / 100, timestamp=1_700_000_000 + i, **kw).to_dict()


def write_jsonl(path: Path, dicts: list[dict[str, Any]]) -> Path:
    data = b"".join(orjson.dumps(d, option=orjson.OPT_APPEND_NEWLINE) for d in dicts)
    path.write_bytes(gzip.compress(data) if path.suffix == ".gz" else data)
    return path


def quarn(*args: str) -> subprocess.CompletedProcess[str]:
    return subprocess.run([sys.executable, "-m", "veltor_quarn", *args], capture_output=True, text=True,
                          stdin=subprocess.DEVNULL, timeout=300)


def visible(store: QuarnStore) -> set[str]:
    return {c["claim_id"] for c in store.all_claims()}


# ---- Retractions of an interrupted import ----

KILLED_AFTER_A_CHUNK = """
import os, signal, sys
from veltor_quarn import QuarnStore
from veltor_quarn.io import import_claims

class KilledAfterAChunk:
    def __init__(self, store):
        self.store = store
    def __getattr__(self, name):
        return getattr(self.store, name)
    def insert_claim_dicts(self, dicts):
        self.store.insert_claim_dicts(dicts)
        os.kill(os.getpid(), signal.SIGKILL)

import_claims(KilledAfterAChunk(QuarnStore(sys.argv[1])), sys.argv[2])
"""


def test_an_import_killed_after_storing_a_chunk_is_mended_by_the_next(tmp_path: Path) -> None:
    retracted = [claim(i, status=ClaimStatus.TOMBSTONED) for i in range(10)]
    active = [claim(i) for i in range(10, 20)]
    path = write_jsonl(tmp_path / "in.jsonl", retracted + active)
    db = str(tmp_path / "db")
    done = subprocess.run([sys.executable, "-c", KILLED_AFTER_A_CHUNK, db, str(path)], capture_output=True)
    assert done.returncode == -signal.SIGKILL, done.stderr
    with QuarnStore(db) as store:
        assert store.count_claims() == 20  # the chunk is stored, its retractions are not
        assert import_claims(store, path).inserted == 0
        assert visible(store) == {d["claim_id"] for d in active}
    with QuarnStore.open_read_only(db) as store:
        assert visible(store) == {d["claim_id"] for d in active}


@pytest.mark.parametrize("statuses, hidden", [
    (["tombstoned"], True),
    (["active", "tombstoned"], False),  # the first record of an id wins
    (["tombstoned", "active"], True),
    (["tombstoned", "reactivated", "tombstoned"], False),  # a later status update stands
])
def test_a_reimport_brings_only_its_own_records_retractions(store: QuarnStore, tmp_path: Path,
                                                            statuses: list[str], hidden: bool) -> None:
    for n, status in enumerate(statuses):
        if status == "reactivated":
            assert store.update_claim_status("c1", "active")
            continue
        path = write_jsonl(tmp_path / f"f{n}.jsonl", [claim(1, status=ClaimStatus(status)), claim(2)])
        import_claims(store, path)
    assert visible(store) == ({"c2"} if hidden else {"c1", "c2"})


# ---- Files cut short or damaged ----


def cut_gzip(path: Path, lines: int) -> int:
    """A gzip file of JSON lines cut in the middle; returns how many whole
    lines it still holds."""
    write_jsonl(path, [claim(i) for i in range(lines)])
    data = path.read_bytes()
    path.write_bytes(data[: len(data) // 2])
    return zlib.decompressobj(wbits=31).decompress(data[: len(data) // 2]).count(b"\n")


@pytest.mark.parametrize("skip_bad", [False, True])
def test_a_cut_gzip_file_stores_every_whole_line_and_says_where_it_ends(tmp_path: Path, skip_bad: bool) -> None:
    path = tmp_path / "cut.jsonl.gz"
    whole = cut_gzip(path, 3000)
    assert 500 < whole < 2900
    with QuarnStore(str(tmp_path / "db")) as store:
        with pytest.raises(ImportStoppedError) as stopped:
            import_claims(store, path, chunk_size=500, skip_bad=skip_bad)
        assert store.count_claims() == whole
    e = stopped.value
    assert (e.file, e.line, e.summary.inserted, e.summary.read) == (str(path), whole + 1, whole, whole)
    assert f"{path}:{whole + 1}: the compressed data ends early" in str(e)
    assert f"{whole:,} claims from the lines before it stored" in str(e)
    assert isinstance(e.__cause__, EOFError)


@pytest.mark.parametrize("skip_bad", [[], ["--skip-bad"]])
def test_cli_reports_a_cut_file_without_a_traceback(tmp_path: Path, skip_bad: list[str]) -> None:
    path = tmp_path / "cut.jsonl.gz"
    whole = cut_gzip(path, 3000)
    done = quarn("import", str(tmp_path / "db"), str(path), "--chunk-size", "500", *skip_bad)
    assert done.returncode == 3 and "Traceback" not in done.stderr, done.stderr
    assert f"{path}:{whole + 1}:" in done.stderr and f"{whole:,} claims" in done.stderr


def parquet_rows(path: Path, rows: int, row_group_size: int) -> None:
    pa = pytest.importorskip("pyarrow")
    pq = pytest.importorskip("pyarrow.parquet")
    from veltor_quarn.io._arrow import arrow_schema, record_batches

    table = pa.Table.from_batches(list(record_batches([claim(i) for i in range(rows)], 1000)),
                                     schema=arrow_schema())
    pq.write_table(table, path, row_group_size=row_group_size, compression="snappy")


def damage_footer(path: Path) -> int | None:
    data = path.read_bytes()
    path.write_bytes(data[:-20])
    return None


def damage_second_row_group(path: Path) -> int | None:
    pq = pytest.importorskip("pyarrow.parquet")
    meta = pq.ParquetFile(path).metadata
    at = meta.row_group(1).column(0).data_page_offset
    with open(path, "r+b") as f:
        f.seek(at)
        f.write(b"\xff" * 64)
    return meta.row_group(0).num_rows


@pytest.mark.parametrize("damage", [damage_footer, damage_second_row_group])
def test_damaged_parquet_is_named_with_the_whole_imports_count(tmp_path: Path,
                                                                damage: Callable[[Path], int | None]) -> None:
    first, second = tmp_path / "first.jsonl", tmp_path / "second.parquet"
    write_jsonl(first, [claim(i) for i in range(5000, 5100)])
    parquet_rows(second, 2000, 1000)
    stored_rows = damage(second)
    with QuarnStore(str(tmp_path / "db")) as store:
        with pytest.raises(ImportStoppedError) as stopped:
            import_claims(store, [first, second])
        assert store.count_claims() == stopped.value.summary.inserted == 100 + (stored_rows or 0)
    e = stopped.value
    assert e.file == str(second) and "not readable as Parquet" in str(e)
    assert e.line == (None if stored_rows is None else stored_rows + 1)
    done = quarn("import", str(tmp_path / "db2"), str(first), str(second))
    assert done.returncode == 3 and "Traceback" not in done.stderr and str(second) in done.stderr


@pytest.mark.parametrize("column, cell, stored", [
    ("binary", "gene\u00e9".encode(), "gene\u00e9"),
    ("binary", b"\xff\xfe", None),
    ("list", ["gene1", "gene2"], None),
])
def test_parquet_columns_that_are_not_text(tmp_path: Path, column: str, cell: Any, stored: str | None) -> None:
    pa = pytest.importorskip("pyarrow")
    pq = pytest.importorskip("pyarrow.parquet")
    path = tmp_path / "odd.parquet"
    table = pa.table({"subject_id": [cell], "predicate_id": ["p"], "object_id": ["o"], "source_id": ["s"]})
    assert pa.types.is_binary(table.schema.field(0).type) or pa.types.is_list(table.schema.field(0).type)
    pq.write_table(table, path)
    store = QuarnStore.in_memory()
    summary = import_claims(store, path, keep_ids=True, skip_bad=True)
    if stored is None:
        assert summary.skipped == 1 and "subject_id:" in str(summary.bad_lines[0])
    else:
        assert [c["subject"]["id"] for c in store.iter_claims()] == [stored]


def test_skip_bad_lists_lines_in_file_order(tmp_path: Path) -> None:
    good = [claim(i) for i in range(6)]
    lines = [orjson.dumps(d).decode() for d in good]
    lines[1] = orjson.dumps(good[1] | {"status": "no such status"}).decode()  # refused by the store
    lines[3] = "{not json"  # refused by the reader
    lines[4] = orjson.dumps(good[4] | {"confidence": 7}).decode()  # refused by the checks
    path = tmp_path / "in.jsonl"
    path.write_text("\n".join(lines) + "\n")
    summary = import_claims(QuarnStore.in_memory(), path, skip_bad=True)
    assert [b.line for b in summary.bad_lines] == [2, 4, 5]
    assert (summary.inserted, summary.skipped) == (3, 3)


# ---- A full disk ----


def test_cli_import_on_a_full_disk(tmp_path: Path, tmpfs: Callable[[str], Path]) -> None:
    disk = tmpfs("2m")
    path = write_jsonl(tmp_path / "in.jsonl", [claim(i) for i in range(20_000)])
    db = str(disk / "db")
    QuarnStore(db).close()  # a database the import did not create keeps what it stored
    done = quarn("import", db, str(path), "--chunk-size", "1000", "--no-entities")
    assert done.returncode == 3 and "Traceback" not in done.stderr, done.stderr
    # Read from a copy: a reader of a database on a full disk is another matter.
    (tmp_path / "copy").mkdir()
    shutil.copyfile(f"{db}/data.mdb", tmp_path / "copy" / "data.mdb")
    with QuarnStore.open_read_only(str(tmp_path / "copy")) as store:
        stored = store.count_claims()
    assert 0 < stored < 20_000
    assert f"{path}:{stored + 1}: the store could not write" in done.stderr
    assert f"{stored:,} claims from the lines before it stored" in done.stderr
    assert "0 claims were committed" not in done.stderr


def fill(disk: Path) -> None:
    with open(disk / "filler", "wb") as f:
        while True:
            try:
                f.write(bytes(64 << 10))
                f.flush()
            except OSError:
                return


def test_cli_compact_on_a_full_disk(tmp_path: Path, tmpfs: Callable[[str], Path]) -> None:
    db = str(tmpfs("4m") / "db")
    with QuarnStore(db) as store:
        store.insert_claims_batch([Claim.from_dict(claim(i)) for i in range(3000)])
    fill(Path(db).parent)
    done = quarn("compact", db)
    assert done.returncode == 3 and "Traceback" not in done.stderr, done.stderr
    assert f"compact of {db} failed" in done.stderr and "No space left on device" in done.stderr
    (Path(db).parent / "filler").unlink()
    with QuarnStore.open_read_only(db) as store:
        assert store.count_claims() == 3000


# ---- Ctrl-C ----


def test_an_interrupted_import_says_how_much_it_stored(tmp_path: Path, monkeypatch: pytest.MonkeyPatch,
                                                        capsys: pytest.CaptureFixture[str]) -> None:
    path = write_jsonl(tmp_path / "in.jsonl", [claim(i) for i in range(5000)])
    real = commands.import_claims

    class InterruptedInTheSecondChunk:
        calls = 0

        def __init__(self, store: QuarnStore) -> None:
            self.store = store

        def __getattr__(self, name: str) -> Any:
            return getattr(self.store, name)

        def insert_claim_dicts(self, dicts: list[dict[str, Any]]) -> int:
            n = self.store.insert_claim_dicts(dicts)
            InterruptedInTheSecondChunk.calls += 1
            if InterruptedInTheSecondChunk.calls == 2:
                os.kill(os.getpid(), signal.SIGINT)
            return n

    monkeypatch.setattr(commands, "import_claims", lambda store, *a, **kw: real(InterruptedInTheSecondChunk(store),
                                                                                *a, **kw))
    db = str(tmp_path / "db")
    assert main(["import", db, str(path), "--chunk-size", "1000", "--no-progress"]) == 130
    with QuarnStore.open_read_only(db) as store:
        assert store.count_claims() == 2000
    assert "interrupted (import stopped: 2,000 claims from the lines before it stored, in 2 committed chunks" \
        in capsys.readouterr().err
