"""check_database through Python: a sound database and a damaged copy."""

from __future__ import annotations

import shutil
from pathlib import Path

import lmdb
import pytest

from veltor_quarn import QuarnStore
from veltor_quarn._native import check_database

from factory import make_claim


def build(path: Path) -> None:
    with QuarnStore(str(path)) as store:
        store.upsert_entity("a", "gene", "Alpha kinase")
        for i in range(6):
            store.insert_claim(make_claim(f"c{i}", subject="a", object=f"b{i}", source_id=f"src{i % 2}"))


def test_sound_database(tmp_path: Path) -> None:
    build(tmp_path / "db")
    report = check_database(str(tmp_path / "db"))
    assert report["ok"] and report["problems"] == [] and report["problem_count"] == 0
    assert report["claims"] == 6
    assert len(report["tables"]) == 24
    assert report["tables"]["claims"] == 6 and report["tables"]["entities"] == 1
    assert report["leftovers"] == {}


def test_damaged_copy(tmp_path: Path) -> None:
    build(tmp_path / "db")
    shutil.copytree(tmp_path / "db", tmp_path / "copy")
    env = lmdb.open(str(tmp_path / "copy"), max_dbs=32)
    with env.begin(write=True) as txn:
        txn.delete(b"a|inhibits|b3", db=env.open_db(b"content_id_idx", txn=txn, dupsort=True))
        txn.put(b"src9", (1).to_bytes(8, "big"), db=env.open_db(b"source_idx", txn=txn, dupsort=True))
    env.close()

    report = check_database(str(tmp_path / "copy"))
    assert not report["ok"] and report["problem_count"] == 2
    found = {(p["kind"], p["table"], p["key"]) for p in report["problems"]}
    assert found == {
        ("missing_index_entry", "content_id_idx", "a|inhibits|b3"),
        ("dangling_index_entry", "source_idx", "src9"),
    }
    assert all(p["detail"] for p in report["problems"])

    capped = check_database(str(tmp_path / "copy"), max_problems=1)
    assert len(capped["problems"]) == 1 and capped["problem_count"] == 2
    assert check_database(str(tmp_path / "db"))["ok"]


def test_checks_a_database_this_process_has_open(tmp_path: Path) -> None:
    build(tmp_path / "db")
    store = QuarnStore(str(tmp_path / "db"))
    assert check_database(str(tmp_path / "db"))["ok"]
    assert store.insert_claim(make_claim("after"))
    assert store.get_claim("after") is not None
    store.close()


def test_unopenable_paths(tmp_path: Path) -> None:
    with pytest.raises(RuntimeError, match="database not found"):
        check_database(str(tmp_path / "missing"))
    with pytest.raises(TypeError, match="argument 'path'"):
        check_database(3)  # type: ignore[arg-type]
