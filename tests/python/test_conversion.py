"""Claim objects in, claim dicts out."""

from __future__ import annotations

import math
from typing import Any

import pytest

from veltor_quarn import QuarnStore

from factory import Obj, Status, entity, make_claim, provenance, without

CLAIM_KEYS = [
    "claim_id",
    "content_id",
    "subject",
    "predicate",
    "object",
    "confidence",
    "provenance",
    "payload",
    "timestamp",
    "status",
    "namespace",
    "expires_at",
]
PROVENANCE_KEYS = [
    "source_type",
    "source_id",
    "method",
    "chain",
    "model_version",
    "organization",
    "project",
    "agent_id",
    "source_version",
    "labels",
]


def roundtrip(store: QuarnStore, claim: Obj) -> dict[str, Any]:
    assert store.insert_claim(claim) is True
    out = store.get_claim(claim.claim_id)
    assert out is not None
    return out


def test_full_claim_round_trip(store: QuarnStore) -> None:
    claim = make_claim(
        "c-full",
        "tp53",
        "inhibits",
        "mdm2",
        content_id="content-1",
        confidence=0.75,
        timestamp=-5,
        status=Status.DISPUTED,
        payload=Obj(schema_ref="schema/v1", data={"b": 1, "a": [1, 2], "n": None, "s": "\u00e9"}),
        namespace="ns1",
        expires_at=2**62,
        provenance=provenance(
            "src9",
            "db",
            method="",
            chain=["x", "y"],
            model_version="m1",
            organization="org",
            project="proj",
            agent_id="agent",
            source_version="v2",
            labels={"k": "v"},
        ),
    )
    claim.subject = entity("tp53", "gene", "TP53", {"hgnc": "11998"})
    out = roundtrip(store, claim)
    assert list(out) == CLAIM_KEYS
    assert list(out["provenance"]) == PROVENANCE_KEYS
    assert out == {
        "claim_id": "c-full",
        "content_id": "content-1",
        "subject": {"id": "tp53", "entity_type": "gene", "display_name": "TP53", "external_ids": {"hgnc": "11998"}},
        "predicate": {"id": "inhibits", "predicate_type": "causal"},
        "object": {"id": "mdm2", "entity_type": "gene", "display_name": "", "external_ids": {}},
        "confidence": 0.75,
        "provenance": {
            "source_type": "db",
            "source_id": "src9",
            "method": "",
            "chain": ["x", "y"],
            "model_version": "m1",
            "organization": "org",
            "project": "proj",
            "agent_id": "agent",
            "source_version": "v2",
            "labels": {"k": "v"},
        },
        "payload": {"schema_ref": "schema/v1", "data_json": '{"a":[1,2],"b":1,"n":null,"s":"\u00e9"}'},
        "timestamp": -5,
        "status": "disputed",
        "namespace": "ns1",
        "expires_at": 2**62,
    }
    assert list(out["subject"]) == ["id", "entity_type", "display_name", "external_ids"]
    assert list(out["payload"]) == ["schema_ref", "data_json"]


def test_minimal_claim_round_trip(store: QuarnStore) -> None:
    claim = without(make_claim("c-min"), "namespace", "expires_at")
    del claim.provenance.labels
    out = roundtrip(store, claim)
    assert out["namespace"] == "" and out["expires_at"] == 0 and out["payload"] is None
    assert out["status"] == "active"
    prov = out["provenance"]
    assert prov["method"] is None and prov["chain"] == [] and prov["labels"] == {}
    assert all(prov[k] is None for k in PROVENANCE_KEYS[4:9])


@pytest.mark.parametrize("data, text", [(3, "3"), ("s", '"s"'), (None, "null"), (2.5, "2.5"), ([], "[]")])
def test_scalar_payloads(store: QuarnStore, data: Any, text: str) -> None:
    out = roundtrip(store, make_claim(payload=Obj(schema_ref="r", data=data)))
    assert out["payload"] == {"schema_ref": "r", "data_json": text}


def test_lenient_attributes(store: QuarnStore) -> None:
    claim = make_claim("c-len", namespace=5, expires_at="soon")
    claim.subject = entity("a", "gene", None, {"x": 1, 2: "b", "y": "z"})
    claim.object = entity("b", "gene", 7, "not a dict")
    claim.provenance = provenance(method=3, chain="one str", model_version=b"bytes", labels={"a": 1})
    out = roundtrip(store, claim)
    assert out["subject"]["display_name"] == "" and out["object"]["display_name"] == ""
    assert out["subject"]["external_ids"] == {"x": "1", "y": "z"}
    assert out["object"]["external_ids"] == {}
    assert out["provenance"]["method"] is None
    assert out["provenance"]["chain"] == []
    assert out["provenance"]["model_version"] is None
    assert out["provenance"]["labels"] == {}
    assert out["namespace"] == "" and out["expires_at"] == 0


def test_external_ids_whose_str_fails_are_skipped(memory_store: QuarnStore) -> None:
    class Bad:
        def __str__(self) -> str:
            raise RuntimeError("no")

    claim = make_claim()
    claim.subject = entity("a", "gene", "", {"bad": Bad(), "ok": 2.5})
    out = roundtrip(memory_store, claim)
    assert out["subject"]["external_ids"] == {"ok": "2.5"}


@pytest.mark.parametrize(
    "mutate, exc, message",
    [
        (lambda c: without(c, "payload"), AttributeError, "payload"),
        (lambda c: without(c, "claim_id"), AttributeError, "claim_id"),
        (lambda c: setattr(c, "claim_id", 5), TypeError, "PyString"),
        (lambda c: setattr(c.subject, "entity_type", None), TypeError, "PyString"),
        (lambda c: without(c.subject, "display_name"), AttributeError, "display_name"),
        (lambda c: without(c.provenance, "method"), AttributeError, "method"),
        (lambda c: setattr(c, "timestamp", 2**63), OverflowError, None),
        (lambda c: setattr(c, "confidence", "high"), TypeError, None),
        (lambda c: setattr(c, "status", "active"), AttributeError, "value"),
        (lambda c: setattr(c, "status", Obj(value="TOMBSTONED")), ValueError, "^invalid claim status: TOMBSTONED$"),
        (lambda c: setattr(c, "status", Obj(value="retracted")), ValueError, "^invalid claim status: retracted$"),
        (lambda c: setattr(c, "payload", Obj(schema_ref="r", data=math.nan)), ValueError, "^invalid payload JSON: "),
        (lambda c: setattr(c, "payload", Obj(schema_ref="r", data={1j})), TypeError, "serializable"),
        (lambda c: setattr(c, "payload", Obj(schema_ref=None, data=1)), TypeError, "PyString"),
    ],
)
def test_conversion_failures_store_nothing(store: QuarnStore, mutate, exc: type, message: str | None) -> None:
    claim = make_claim("bad")
    mutate(claim)
    with pytest.raises(exc, match=message):
        store.insert_claim(claim)
    assert store.claim_exists("bad") is False
    assert store.count_claims() == 0


def test_first_failure_in_reading_order_wins(memory_store: QuarnStore) -> None:
    claim = make_claim(status=Obj(value="nope"))
    claim.confidence = "x"  # read before status
    with pytest.raises(TypeError):
        memory_store.insert_claim(claim)


def test_dict_is_not_a_claim(memory_store: QuarnStore) -> None:
    with pytest.raises(AttributeError):
        memory_store.insert_claim({"claim_id": "c"})


def test_entity_summary_dict(store: QuarnStore) -> None:
    store.upsert_entity("e1", "gene", "Gene One", {"db": "x"}, 5)
    store.upsert_entity("e2", "gene")
    one = store.get_entity("e1")
    assert list(one) == ["id", "name", "entity_type", "external_ids", "claim_count"]
    assert one == {"id": "e1", "name": "Gene One", "entity_type": "gene", "external_ids": {"db": "x"}, "claim_count": 0}
    assert store.get_entity("e2")["external_ids"] == {}


def test_lone_claims_read_back_their_own_texts(store: QuarnStore) -> None:
    # Claims fetched one by one share their repeated texts from call to call:
    # more distinct texts than that sharing holds, texts one byte apart, a
    # prefix of another, long and non-ASCII ones, each read back in orders
    # that put it after texts that took its place.
    texts = [f"type-{i}" for i in range(1200)] + ["ab", "abc", "abd", "x" * 300, "x" * 301, "g\u00e8ne", "g\u00e8ne-" * 80]
    claims = []
    for i, t in enumerate(texts):
        claim = make_claim(f"c{i}", f"s{i}", source_id=t, source_type=t[::-1], namespace=t)
        claim.subject = entity(f"s{i}", t, t.upper(), {t: t + "!"})
        claims.append(claim)
    assert store.insert_claims_batch(claims) == len(claims)
    n = len(texts)
    for order in (range(n), reversed(range(n)), [(i * 7) % n for i in range(n)]):
        for i in order:
            out = store.get_claim(f"c{i}")
            assert out is not None
            t = texts[i]
            got = (out["subject"], out["provenance"]["source_id"], out["provenance"]["source_type"], out["namespace"])
            want = {"id": f"s{i}", "entity_type": t, "display_name": t.upper(), "external_ids": {t: t + "!"}}
            assert got == (want, t, t[::-1], t)
