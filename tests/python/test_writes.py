"""Claim and entity writes, status changes, retraction, purge."""

from __future__ import annotations

import pytest

from veltor_quarn import QuarnStore
from veltor_quarn.model import Claim

from factory import Obj, make_claim


def row(claim_id: str, subject: str, obj: str, *, length: int = 16, ts: int = 7) -> tuple:
    base = [subject, obj, claim_id, f"content-{claim_id}", "inhibits", "causal", 0.8, "paper", "src1"]
    base += ["ignored"] * 5 + [ts, "ignored"]
    return tuple(base[:length])


class TestClaimInserts:
    def test_first_insert_wins(self, store: QuarnStore) -> None:
        assert store.insert_claim(make_claim("c1", confidence=0.1)) is True
        assert store.insert_claim(make_claim("c1", confidence=0.9)) is False
        assert store.get_claim("c1")["confidence"] == 0.1

    def test_batch_counts_inserted(self, store: QuarnStore) -> None:
        assert store.insert_claims_batch([]) == 0
        assert store.insert_claims_batch([make_claim(f"c{i}") for i in range(3)] + [make_claim("c0")]) == 3
        assert store.count_claims() == 3

    def test_batch_with_one_bad_element_stores_nothing(self, store: QuarnStore) -> None:
        batch = [make_claim(f"c{i}") for i in range(5)]
        batch[3].status = Obj(value="bogus")
        with pytest.raises(ValueError, match="invalid claim status: bogus"):
            store.insert_claims_batch(batch)
        assert store.count_claims() == 0


class TestBulkLoad:
    def test_empty_bulk(self, store: QuarnStore) -> None:
        assert store.insert_bulk({}, [], 0) == 0
        assert store.upsert_entities_batch({}, 0) == 0
        assert store.count_claims() == 0 and store.count_entities() == 0

    def test_rows_and_entity_lookup(self, store: QuarnStore) -> None:
        entities = {"g1": ("gene", "Gene One", '{"hgnc": "1"}', "extra"), "g2": ("gene", "Gene Two", "")}
        rows = [row("r1", "g1", "g2"), list(row("r2", "g1", "stranger")), row("r3", "g2", "g1", length=15)]
        assert store.insert_bulk(entities, rows, 99) == 3
        r2 = store.get_claim("r2")
        assert r2["subject"] == {"id": "g1", "entity_type": "gene", "display_name": "Gene One", "external_ids": {}}
        assert r2["object"]["entity_type"] == "entity" and r2["object"]["display_name"] == "stranger"
        assert r2["predicate"] == {"id": "inhibits", "predicate_type": "causal"}
        assert (r2["confidence"], r2["timestamp"], r2["status"], r2["payload"]) == (0.8, 7, "active", None)
        assert r2["provenance"]["source_id"] == "src1" and r2["provenance"]["method"] is None
        assert store.get_entity("g1")["external_ids"] == {"hgnc": "1"}

    def test_two_phase_load_takes_names_from_the_store(self, store: QuarnStore) -> None:
        assert store.upsert_entities_batch({"p1": ("protein", "Protein One", "")}, 5) == 1
        assert store.insert_bulk({}, [row("r1", "p1", "p1x")], 0) == 1
        subject = store.get_claim("r1")["subject"]
        assert (subject["entity_type"], subject["display_name"]) == ("protein", "Protein One")

    def test_memory_and_database_bulk_loads_agree_with_single_inserts(self, tmp_path) -> None:
        # Runs of one subject and of one object, an entity the batch describes
        # anew, one only the store knows, strangers, and a repeated claim id.
        stored = {"p1": ("protein", "Protein One", ""), "g1": ("drug", "Old Name", "")}
        given = {"g1": ("gene", "Gene One", ""), "g2": ("gene", "Gene Two", "")}
        rows = [row("r1", "g1", "p1"), row("r2", "g1", "p1"), row("r3", "g1", "x"), row("r4", "p1", "x"),
                row("r5", "x", "g2"), row("r6", "g2", "g2"), row("r1", "p1", "g2"), row("r7", "y", "g1")]
        memory, database = QuarnStore.in_memory(), QuarnStore(str(tmp_path / "db"))
        for s in (memory, database):
            s.upsert_entities_batch(stored, 1)
            assert s.insert_bulk(given, rows, 5) == 7
        one_by_one = QuarnStore.in_memory()
        for claim in database.all_claims():
            assert one_by_one.insert_claim(Claim.from_dict(claim)) is True
        assert memory.all_claims() == database.all_claims() == one_by_one.all_claims()
        for e in ("p1", "g1", "g2", "x"):
            assert memory.get_entity(e) == database.get_entity(e), e
        database.close()

    @pytest.mark.parametrize(
        "text, expected",
        [("", {}), ("{}", {}), ('{"a": "x", "b": "y"}', {"a": "x", "b": "y"}), ('{"a": 1}', {}), ("[1]", {}), ("{", {})],
    )
    def test_external_ids_text(self, memory_store: QuarnStore, text: str, expected: dict) -> None:
        memory_store.upsert_entities_batch({"e": ("t", "E", text)}, 0)
        assert memory_store.get_entity("e")["external_ids"] == expected

    @pytest.mark.parametrize(
        "entities, rows, exc",
        [
            ({"e": ["t", "n", ""]}, [], TypeError),
            ({"e": ("t", "n")}, [], IndexError),
            ({"e": ("t", 5, "")}, [], TypeError),
            ({1: ("t", "n", "")}, [], TypeError),
            ({}, [row("r", "a", "b", length=14)], IndexError),
            ({}, [("a", 5) + row("r", "a", "b")[2:]], TypeError),
            ({}, [row("r", "a", "b")[:14] + (2**63,)], OverflowError),
        ],
    )
    def test_bad_input_writes_nothing(self, memory_store: QuarnStore, entities, rows, exc: type) -> None:
        good = {"ok": ("t", "n", "")}
        with pytest.raises(exc):
            memory_store.insert_bulk({**good, **entities}, [row("first", "a", "b"), *rows], 0)
        assert memory_store.count_claims() == 0 and memory_store.get_entity("ok") is None


class TestEntities:
    def test_upsert_and_rename(self, store: QuarnStore) -> None:
        assert store.upsert_entity("e1", "gene", "Old", {"k": "v"}, 3) is None
        assert store.update_display_name("e1", "New") is True
        assert store.update_display_name("missing", "New") is False
        e = store.get_entity("e1")
        assert (e["name"], e["external_ids"]) == ("New", {"k": "v"})


class TestStatusChanges:
    def test_single_update_parses_case_insensitively(self, store: QuarnStore) -> None:
        store.insert_claim(make_claim("c1"))
        assert store.update_claim_status("c1", "Verified") is True
        assert store.get_claim("c1")["status"] == "verified"
        assert store.update_claim_status("nope", "active") is False
        with pytest.raises(RuntimeError, match="^ValidationError: Unknown claim status: Bogus$"):
            store.update_claim_status("c1", "Bogus")

    def test_batch_update_rejects_before_changing_anything(self, store: QuarnStore) -> None:
        store.insert_claims_batch([make_claim("c1"), make_claim("c2")])
        with pytest.raises(ValueError, match="^Unknown claim status: verified$"):
            store.update_claim_status_batch([("c1", "archived"), ("c2", "Verified")])
        assert store.get_claim("c1")["status"] == "active"
        assert store.update_claim_status_batch([("c1", "ARCHIVED"), ("c2", "degraded")]) == 2
        assert [store.get_claim(c)["status"] for c in ("c1", "c2")] == ["archived", "provenance_degraded"]

    def test_retraction_hides_claims(self, store: QuarnStore) -> None:
        store.insert_claims_batch([make_claim("c1", source_id="s1"), make_claim("c2", source_id="s1")])
        assert store.retract_claim("c1") is True
        assert store.retract_claim("zz") is False
        assert [c["claim_id"] for c in store.claims_for("a")] == ["c2"]
        assert store.retract_source("s1") == ["c2"]
        assert store.retract_source("s1") == []
        store.set_include_retracted(True)
        assert sorted(c["status"] for c in store.claims_for("a")) == ["tombstoned", "tombstoned"]

    def test_purge(self, store: QuarnStore) -> None:
        store.insert_claims_batch([make_claim("c1", source_id="s1"), make_claim("c2", source_id="s2")])
        purged = store.purge_source("s1")
        assert isinstance(purged, int)
        assert store.claim_exists("c1") is (purged == 0)


class TestReadOnlyStore:
    @pytest.fixture
    def ro(self, db_path: str) -> QuarnStore:
        rw = QuarnStore(db_path)
        rw.insert_claim(make_claim("c1"))
        rw.close()
        return QuarnStore.open_read_only(db_path)

    def test_silent_writes(self, ro: QuarnStore) -> None:
        assert ro.insert_claim(make_claim("c2")) is False
        assert ro.insert_claims_batch([make_claim("c3")]) == 0
        assert ro.insert_bulk({}, [row("r1", "a", "b")], 0) == 0
        assert ro.upsert_entity("e", "t") is None
        assert ro.update_display_name("e", "n") is False
        assert ro.count_claims() == 1 and ro.get_entity("e") is None

    @pytest.mark.parametrize(
        "call",
        [
            lambda s: s.retract_claim("c1"),
            lambda s: s.retract_source("src1"),
            lambda s: s.purge_source("src1"),
            lambda s: s.update_claim_status("c1", "not a status"),
            lambda s: s.update_claim_status_batch([("c1", "archived")]),
            lambda s: s.upsert_entities_batch({}, 0),
            lambda s: s.insert_bulk({"e": ("t", "n", "")}, [], 0),
            lambda s: s.clear_aliases(),
            lambda s: s.rebuild_causal_adj(),
        ],
    )
    def test_refused_writes(self, ro: QuarnStore, call) -> None:
        with pytest.raises(RuntimeError, match="^ReadOnlyError: store is read-only$"):
            call(ro)
        assert ro.get_claim("c1")["status"] == "active"
