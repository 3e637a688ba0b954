"""Random operation sequences against an in-memory store, a database store and
the pure-Python model in model.py: after every step all three agree wherever
the backends promise the same answer, and each backend matches the model's
answer for it where they are allowed to differ."""

from __future__ import annotations

import math
import os
import shutil
import tempfile
from typing import Any

import hypothesis.strategies as st
import pytest
from hypothesis import HealthCheck, settings
from hypothesis.stateful import RuleBasedStateMachine, invariant, rule

from veltor_quarn import QuarnStore

from factory import Obj, Status, make_claim, provenance
from model import BACKENDS, BATCH_STATUS, SINGLE_STATUS, Model

# Small alphabets so that ids collide, contents corroborate and aliases merge.
CLAIM_IDS = [f"c{i}" for i in range(8)]
CONTENT_IDS = ["k0", "k1", "k2"]
ENTITY_IDS = ["e0", "e1", "e2", "e3", "e4"]
PREDICATES = ["inhibits", "inhibited_by", "causes", "relates_to", "same_as", "not_same_as"]
PRED_TYPES = ["causal", "assoc"]
SOURCES = ["s0", "s1", "s2"]
SOURCE_TYPES = ["paper", "db"]
NAMESPACES = ["", "ns1", "ns2"]
STATUSES = [s.value for s in Status]
NAMES = ["", "Alpha beta", "gamma", "beta Delta", "x y"]
TYPES = ["gene", "protein"]
# Databases commit with fsync; a memory-backed directory keeps steps cheap.
SCRATCH = "/dev/shm" if os.path.isdir("/dev/shm") else None


@st.composite
def claim_fields(draw: st.DrawFn) -> dict[str, Any]:
    return {
        "claim_id": draw(st.sampled_from(CLAIM_IDS)),
        "content_id": draw(st.sampled_from(CONTENT_IDS)),
        "subject": draw(st.sampled_from(ENTITY_IDS)),
        "object": draw(st.sampled_from(ENTITY_IDS)),
        "predicate": draw(st.sampled_from(PREDICATES)),
        "predicate_type": draw(st.sampled_from(PRED_TYPES)),
        "confidence": draw(st.sampled_from([0.1, 0.5, 0.9])),
        "timestamp": draw(st.integers(0, 4)),
        "source_id": draw(st.sampled_from(SOURCES)),
        "source_type": draw(st.sampled_from(SOURCE_TYPES)),
        "status": draw(st.sampled_from(STATUSES)),
        "namespace": draw(st.sampled_from(NAMESPACES)),
        "method": draw(st.sampled_from([None, "", "m"])),
        "chain": draw(st.sampled_from([[], ["p1", "p0"]])),
        "project": draw(st.sampled_from([None, "proj"])),
        "payload": draw(st.sampled_from([None, {"b": 1, "a": [1, 2]}, 3])),
        "expires_at": draw(st.sampled_from([0, 7])),
    }


def to_obj(fields: dict[str, Any]) -> Obj:
    return make_claim(
        fields["claim_id"],
        fields["subject"],
        fields["predicate"],
        fields["object"],
        content_id=fields["content_id"],
        predicate_type=fields["predicate_type"],
        confidence=fields["confidence"],
        timestamp=fields["timestamp"],
        status=Status(fields["status"]),
        payload=None if fields["payload"] is None else Obj(schema_ref="s", data=fields["payload"]),
        provenance=provenance(
            fields["source_id"], fields["source_type"], method=fields["method"], chain=fields["chain"], project=fields["project"]
        ),
        namespace=fields["namespace"],
        expires_at=fields["expires_at"],
    )


def spellings(draw_from: list[str]) -> st.SearchStrategy[str]:
    """An entity id as a caller might type it: the lookups normalise it."""
    return st.sampled_from(draw_from).flatmap(
        lambda i: st.sampled_from([i, i.upper(), f"  {i}\t", i.capitalize()])
    )


def by_id(claims: list[dict[str, Any]]) -> list[dict[str, Any]]:
    return sorted(claims, key=lambda c: c["claim_id"])


class StoreMachine(RuleBasedStateMachine):
    def __init__(self) -> None:
        super().__init__()
        self.dir = tempfile.mkdtemp(prefix="veltor-model-", dir=SCRATCH)
        self.path = f"{self.dir}/db"
        self.stores = {"memory": QuarnStore.in_memory(), "lmdb": QuarnStore(self.path)}
        self.model = Model()

    def teardown(self) -> None:
        self.stores["lmdb"].close()
        shutil.rmtree(self.dir, ignore_errors=True)

    def each(self, method: str, *args: Any, **kwargs: Any) -> dict[str, Any]:
        return {b: getattr(s, method)(*args, **kwargs) for b, s in self.stores.items()}

    # ----- writes -----------------------------------------------------------

    @rule(fields=claim_fields())
    def insert_one(self, fields: dict[str, Any]) -> None:
        expected = self.model.insert(fields)
        assert self.each("insert_claim", to_obj(fields)) == {b: expected for b in BACKENDS}

    @rule(batch=st.lists(claim_fields(), max_size=6), repeat=st.booleans())
    def insert_batch(self, batch: list[dict[str, Any]], repeat: bool) -> None:
        if repeat and batch:
            batch = batch + [dict(batch[0], confidence=0.3)]  # same id, other content: first wins
        expected = self.model.insert_batch(batch)
        got = self.each("insert_claims_batch", [to_obj(s) for s in batch])
        assert got == {b: expected for b in BACKENDS}

    @rule(claim_id=st.sampled_from(CLAIM_IDS), text=st.sampled_from(sorted(SINGLE_STATUS) + ["bogus"]),
          upper=st.booleans())
    def update_status(self, claim_id: str, text: str, upper: bool) -> None:
        text = text.upper() if upper else text
        if text.lower() not in SINGLE_STATUS:
            for s in self.stores.values():
                with pytest.raises(RuntimeError, match="^ValidationError: Unknown claim status: " + text + "$"):
                    s.update_claim_status(claim_id, text)
            return
        expected = self.model.update_status(claim_id, text)
        assert self.each("update_claim_status", claim_id, text) == {b: expected for b in BACKENDS}

    @rule(pairs=st.lists(st.tuples(st.sampled_from(CLAIM_IDS), st.sampled_from(sorted(BATCH_STATUS))), max_size=4),
          bad=st.booleans())
    def update_status_batch(self, pairs: list[tuple[str, str]], bad: bool) -> None:
        if bad:
            for s in self.stores.values():
                with pytest.raises(ValueError, match="^Unknown claim status: verified$"):
                    s.update_claim_status_batch(pairs + [("c0", "Verified")])
            return
        expected = self.model.update_status_batch([(i, BATCH_STATUS[t]) for i, t in pairs])
        assert self.each("update_claim_status_batch", pairs) == {b: expected for b in BACKENDS}

    @rule(claim_id=st.sampled_from(CLAIM_IDS))
    def retract_claim(self, claim_id: str) -> None:
        expected = self.model.update_status(claim_id, "tombstoned")
        assert self.each("retract_claim", claim_id) == {b: expected for b in BACKENDS}

    @rule(source_id=st.sampled_from(SOURCES))
    def retract_source(self, source_id: str) -> None:
        expected = {b: self.model.retract_source(source_id, b) for b in BACKENDS}
        got = self.each("retract_source", source_id)
        assert got == expected
        self.model.apply_retract_source(expected)

    @rule(eid=st.sampled_from(ENTITY_IDS + ["solo"]), etype=st.sampled_from(TYPES), name=st.sampled_from(NAMES),
          ext=st.sampled_from([None, {}, {"hgnc": "1"}, {"hgnc": "2", "u": "x"}]))
    def upsert_entity(self, eid: str, etype: str, name: str, ext: dict[str, str] | None) -> None:
        self.model.upsert_entity(eid, etype, name, ext)
        assert self.each("upsert_entity", eid, etype, name, ext, 5) == {b: None for b in BACKENDS}

    @rule(eid=st.sampled_from(ENTITY_IDS + ["solo"]), name=st.sampled_from(NAMES + ["Epsilon zeta"]))
    def update_display_name(self, eid: str, name: str) -> None:
        expected = self.model.update_display_name(eid, name)
        assert self.each("update_display_name", eid, name) == {b: expected for b in BACKENDS}

    @rule(include=st.booleans())
    def set_include_retracted(self, include: bool) -> None:
        self.model.include_retracted = include
        self.each("set_include_retracted", include)

    @rule(namespaces=st.lists(st.sampled_from(NAMESPACES), max_size=2))
    def set_namespace_filter(self, namespaces: list[str]) -> None:
        self.model.namespaces = list(namespaces)
        self.each("set_namespace_filter", namespaces)

    @rule()
    def reopen_database(self) -> None:
        # Everything committed, the alias table included, survives a close
        # and reopen; read settings start fresh, so reset them in memory too.
        self.stores["lmdb"].close()
        self.stores["lmdb"] = QuarnStore(self.path)
        self.stores["memory"].set_include_retracted(False)
        self.stores["memory"].set_namespace_filter([])
        self.model.reopen_database()

    @rule()
    def checkpoint(self) -> None:
        self.each("checkpoint")

    # ----- parametrised reads -----------------------------------------------

    @rule(x=spellings(ENTITY_IDS), pt=st.sampled_from([None] + PRED_TYPES), src=st.sampled_from([None] + SOURCE_TYPES),
          m=st.sampled_from([0.0, 0.5, 0.95]), limit=st.sampled_from([0, 1, 2]))
    def claims_for(self, x: str, pt: str | None, src: str | None, m: float, limit: int) -> None:
        for b, s in self.stores.items():
            full = self.model.claims_for(x, pt, src, m, b)
            got = s.claims_for(x, pt, src, m, limit)
            if limit == 0:
                assert by_id(got) == full, b
            else:
                assert len(got) == min(limit, len(full)) and all(c in full for c in got), b

    @rule(x=spellings(ENTITY_IDS), pt=st.sampled_from([None] + PRED_TYPES), include=st.booleans())
    def claims_for_with_inverse(self, x: str, pt: str | None, include: bool) -> None:
        for b, s in self.stores.items():
            got = s.claims_for_with_inverse(x, pt, None, 0.0, include)
            if include:
                expected = self.model.claims_for_with_inverse(x, pt, None, 0.0, b, s.resolve_readonly(x))
            else:
                expected = self.model.claims_for(x, pt, None, 0.0, b)
            assert by_id(got) == expected, b

    @rule(lo=st.integers(0, 4), hi=st.integers(0, 4))
    def claims_in_range(self, lo: int, hi: int) -> None:
        for b, s in self.stores.items():
            assert s.claims_in_range(lo, hi) == self.model.claims_in_range(lo, hi, b), b

    @rule(n=st.integers(0, 5))
    def most_recent(self, n: int) -> None:
        for b, s in self.stores.items():
            assert s.most_recent_claims(n) == self.model.most_recent(n, b), b

    @rule(offset=st.integers(0, 3), limit=st.integers(0, 3))
    def all_claims_page(self, offset: int, limit: int) -> None:
        for b, s in self.stores.items():
            assert s.all_claims(offset, limit) == self.model.all_claims(offset, limit, b), b

    @rule(query=st.sampled_from(["alpha", "BETA gamma", "e1", "e2 x", "zeta", "solo", "a"]))
    def search(self, query: str) -> None:
        expected = self.model.search_ids(query)
        for b, s in self.stores.items():
            hits = s.search_entities(query, 100)
            assert len(hits) == len(expected) and {h["id"] for h in hits} == expected, b
            scores_ok = all(h == self.model.get_entity(h["id"], b) for h in hits)
            assert scores_ok, b

    @rule(etype=st.sampled_from([None] + TYPES), min_claims=st.integers(0, 2))
    def entity_lists(self, etype: str | None, min_claims: int) -> None:
        for b, s in self.stores.items():
            expected = self.model.list_entities(etype, min_claims, b)
            assert sorted(s.list_entities(etype, min_claims), key=lambda e: e["id"]) == expected, b
            assert s.count_entities(etype, min_claims) == len(expected), b

    # ----- what must hold after every step ----------------------------------

    @invariant()
    def claims_agree(self) -> None:
        for b, s in self.stores.items():
            assert s.count_claims() == len(self.model.claims), b
            assert s.all_claims() == self.model.all_claims(0, 0, b), b
            for cid in CLAIM_IDS:
                assert s.get_claim(cid) == self.model.get_claim(cid, b), (b, cid)
                assert s.claim_exists(cid) == (cid in self.model.index), (b, cid)
                expected_chain = self.model.claims[self.model.index[cid]]["provenance"]["chain"] \
                    if cid in self.model.index else []
                assert s.get_claim_provenance_chain(cid) == expected_chain
            for src in SOURCES:
                assert s.claims_by_source_id(src) == self.model.claims_by("source_id", src, b), (b, src)
            for k in CONTENT_IDS:
                assert s.claims_by_content_id(k) == self.model.claims_by("content_id", k, b), (b, k)
                assert s.corroboration_count(k) == self.model.corroboration(k, b), (b, k)
            for p in PREDICATES:
                assert s.claims_by_predicate_id(p) == self.model.claims_by("predicate_id", p, b), (b, p)

    @invariant()
    def entities_and_aliases_agree(self) -> None:
        for b, s in self.stores.items():
            stats = s.stats()
            assert {k: stats[k] for k in self.model.stats()} == self.model.stats(), b
            for eid in ENTITY_IDS + ["solo"]:
                assert s.get_entity(eid) == self.model.get_entity(eid, b), (b, eid)
                assert s.get_alias_group_readonly(eid.upper()) == set(self.model.group(eid)), (b, eid)
                assert s.resolve_readonly(eid) in self.model.group(eid), (b, eid)
                assert s.claims_for(eid) == s.claims_for(f" {eid.upper()} ")

    @invariant()
    def settings_agree(self) -> None:
        for s in self.stores.values():
            assert s.get_namespace_filter() == self.model.namespaces


# Enough examples to reach merges, splits and retractions of merged groups;
# small enough to finish in a few seconds. VELTOR_MODEL_EXAMPLES runs a
# longer hunt by hand.
StoreMachine.TestCase.settings = settings(
    max_examples=int(os.environ.get("VELTOR_MODEL_EXAMPLES", "40")),
    stateful_step_count=25,
    deadline=None,
    # The state machine opens a database per example; that is the point of
    # the test, not a slow data generator.
    suppress_health_check=[HealthCheck.too_slow],
)
TestStoreModel = StoreMachine.TestCase


def test_nan_confidence_differs_only_where_allowed() -> None:
    """The database's confidence test fails NaN; the in-memory one keeps it."""
    stores = {"memory": QuarnStore.in_memory()}
    tmp = tempfile.mkdtemp(prefix="veltor-model-", dir=SCRATCH)
    try:
        stores["lmdb"] = QuarnStore(f"{tmp}/db")
        for s in stores.values():
            assert s.insert_claim(make_claim("n", "a", "causes", "b", confidence=math.nan))
            got = s.get_claim("n")
            assert got is not None and math.isnan(got["confidence"])
        assert len(stores["memory"].claims_for("a")) == 1
        assert stores["lmdb"].claims_for("a") == []
        stores["lmdb"].close()
    finally:
        shutil.rmtree(tmp, ignore_errors=True)



@pytest.mark.parametrize("kind", BACKENDS)
def test_retract_source_retracts_a_claim_stored_tombstoned_and_set_back(kind: str) -> None:
    """Found by the state machine: database lists show only retracting
    overrides, so a claim stored as tombstoned and set back to active looked
    retracted there and retract_source left it standing."""
    tmp = tempfile.mkdtemp(prefix="veltor-model-", dir=SCRATCH)
    try:
        s = QuarnStore.in_memory() if kind == "memory" else QuarnStore(f"{tmp}/db")
        s.insert_claim(make_claim("c0", "a", "causes", "b", source_id="s0", status=Status.TOMBSTONED))
        s.insert_claim(make_claim("c1", "a", "causes", "b", source_id="s0", status=Status.TOMBSTONED))
        assert s.update_claim_status_batch([("c0", "active")]) == 1
        assert s.retract_source("s0") == ["c0"]
        assert [c["claim_id"] for c in s.claims_for("a")] == ["c1"]
        got = s.get_claim("c0")
        assert got is not None and got["status"] == "tombstoned"
        s.close()
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
