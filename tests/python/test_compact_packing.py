"""compact() rewrites the database packed: every table keeps its flags and
its key/value pairs byte for byte, the file comes out smaller than LMDB's
own compacting copy of a database loaded claim by claim, and the store goes
on reading and writing it."""

from __future__ import annotations

from pathlib import Path
from typing import Any

import lmdb

from veltor_quarn import QuarnStore

from factory import Obj, Status, make_claim


def dump(db: Path) -> dict[bytes, tuple[dict[str, bool], list[tuple[bytes, bytes]]]]:
    """Every named table: its flags and every pair, duplicates included."""
    env = lmdb.open(str(db), max_dbs=64, readonly=True, lock=False)
    try:
        with env.begin() as txn:
            out = {}
            for name, _ in list(txn.cursor()):
                table = env.open_db(name, txn=txn, create=False)
                out[name] = (table.flags(txn), list(txn.cursor(table)))
            return out
    finally:
        env.close()


def size(db: Path) -> int:
    return (db / "data.mdb").stat().st_size


def compacted(db: Path) -> None:
    s = QuarnStore(str(db))
    try:
        assert s.compact() is True
    finally:
        s.close()


def claim_by_claim(db: Path, n: int) -> None:
    """Claims inserted one at a time, ids in no particular order: index pages half full."""
    s = QuarnStore(str(db))
    for i in range(n):
        j = i * 7919 % n
        s.insert_claim(make_claim(f"c{j}", f"e{j % 211}", ("inhibits", "activates", "binds")[j % 3], f"o{j}",
                                  source_id=f"src{j % 37}", timestamp=j))
    s.close()


def every_kind_of_entry(db: Path) -> None:
    """Entity records, claims with causal predicates, payloads and
    namespaces, aliases, a retraction, status overrides, a purge and the
    analytics counters."""
    s = QuarnStore(str(db))
    for i in range(20):
        s.upsert_entity(f"g{i}", ("gene", "protein")[i % 2], f"Gene number {i}")
    s.insert_claims_batch([
        make_claim(f"c{i}", f"g{i % 13}", ("activates", "inhibits", "same_as", "binds")[i % 4], f"g{(i * 5) % 17}",
                   source_id=f"s{i % 5}", timestamp=i, namespace=f"ns{i % 2}",
                   payload=None if i % 3 else Obj(schema_ref="score", data={"v": i}))
        for i in range(400)])
    s.retract_claim("c1")
    s.update_claim_status("c2", "disputed")
    s.update_claim_status_batch([("c3", "archived"), ("c6", "tombstoned")])
    s.purge_source("s4")
    s.backfill_analytics_counters()
    s.close()


def test_compact_keeps_every_table_and_entry_and_a_second_compact_changes_nothing(tmp_path: Path) -> None:
    db = tmp_path / "db"
    every_kind_of_entry(db)
    before = dump(db)
    filled = (b"entities", b"text_idx", b"status_overrides", b"causal_adj", b"pred_pair_counts", b"entity_claims_idx")
    assert all(before[t][1] for t in filled)
    assert b"aliases" in dict(before[b"meta_blobs"][1])
    compacted(db)
    assert dump(db) == before
    once = size(db)
    compacted(db)
    assert dump(db) == before
    assert size(db) <= once


def test_compact_packs_a_claim_by_claim_load_tighter_than_lmdbs_compacting_copy(tmp_path: Path) -> None:
    db = tmp_path / "db"
    claim_by_claim(db, 3000)
    env = lmdb.open(str(db), max_dbs=64, readonly=True, lock=False)
    (tmp_path / "reference").mkdir()
    env.copy(str(tmp_path / "reference"), compact=True)
    env.close()
    compacted(db)
    assert size(db) < size(tmp_path / "reference")


def answers(s: QuarnStore) -> list[Any]:
    return [s.count_claims(), s.claims_for("e5"), s.get_claim("c17"), s.claims_by_source_id("src3"),
            s.neighbors("e7"), s.stats(), s.predicate_counts()]


def test_the_compacted_store_answers_as_before_and_takes_writes(tmp_path: Path) -> None:
    db = tmp_path / "db"
    claim_by_claim(db, 600)
    s = QuarnStore(str(db))
    try:
        expected = answers(s)
        assert s.compact() is True
        assert answers(s) == expected
        s.insert_claim(make_claim("new", "e5", "inhibits", "o-new", source_id="src3", status=Status.ACTIVE))
        assert s.get_claim("new") is not None
        assert len(s.claims_for("e5")) == len(expected[1]) + 1
    finally:
        s.close()
    s = QuarnStore(str(db))
    try:
        assert s.claim_exists("new")
        assert s.count_claims() == expected[0] + 1
    finally:
        s.close()
