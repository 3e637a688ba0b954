"""Claim lists take a fast road to Python: the in-memory store lends its claims
instead of copying them, texts that repeat within one list share a str, ASCII
texts skip the decoder and long lists are built with the collector paused.
These tests hold the fast road to the plain shapes built here in Python."""

from __future__ import annotations

import gc
from typing import Any

from factory import Obj, Status, entity, make_claim, provenance

# Lengths around the word boundaries of the text hash and the ASCII check,
# one-character texts (the decoder's shared objects), non-ASCII texts, and
# texts that differ only in their last byte or in a byte inside a word.
TEXTS = [
    "x",
    "é",
    "ab",
    "abc",
    "abcd",
    "abcdefg",
    "abcdefgh",
    "abcdefgi",
    "abcdefghi",
    "abcdefghijklmnop",
    "abcdefghijklmnoq",
    "abXdefghijklmnop",
    "Gène régulateur",
    "基因",
    "emoji 🧬 text",
    "a" * 70,
    "a" * 69 + "b",
]


def text(i: int) -> str:
    return TEXTS[i % len(TEXTS)] + ("" if i < len(TEXTS) else f"-{i % 41}")


def rich_claim(i: int, hub: str) -> Obj:
    """Claim i of a hub: the hub on one side, repeating and varying texts
    everywhere else."""
    other = f"e{i % 97}"
    subject, obj = (hub, other) if i % 3 else (other, hub)
    c = make_claim(
        f"claim-{i}",
        subject,
        ["inhibits", "causes", "binds"][i % 3],
        obj,
        content_id=f"content-{i % 50}",
        predicate_type=text(i // 2),
        confidence=(i % 10) / 10,
        timestamp=1_700_000_000 + i,
        namespace="" if i % 4 else text(i),
    )
    c.subject = entity(subject, text(i), text(i + 1), {text(i): text(i + 2)} if i % 2 else None)
    c.object = entity(obj, text(i + 3), None, {"k": "v", "é": text(i)})
    c.provenance = provenance(
        text(i + 4),
        text(i + 5),
        method=text(i) if i % 4 else None,
        chain=[text(i), text(i + 1), text(i)] if i % 5 else [],
        model_version=text(i + 6) if i % 3 else "",
        project="bench",
        labels={"tier": text(i)} if i % 2 else {},
    )
    return c


def expected_dict(c: Obj, status: str = "active") -> dict[str, Any]:
    def ent(e: Obj) -> dict[str, Any]:
        return {
            "id": e.id,
            "entity_type": e.entity_type,
            "display_name": e.display_name if isinstance(e.display_name, str) else "",
            "external_ids": dict(e.external_ids or {}),
        }

    p = c.provenance
    return {
        "claim_id": c.claim_id,
        "content_id": c.content_id,
        "subject": ent(c.subject),
        "predicate": {"id": c.predicate.id, "predicate_type": c.predicate.predicate_type},
        "object": ent(c.object),
        "confidence": float(c.confidence),
        "provenance": {
            "source_type": p.source_type,
            "source_id": p.source_id,
            "method": p.method,
            "chain": list(p.chain),
            "model_version": p.model_version,
            "organization": p.organization,
            "project": p.project,
            "agent_id": p.agent_id,
            "source_version": p.source_version,
            "labels": dict(p.labels),
        },
        "payload": None,
        "timestamp": c.timestamp,
        "status": status,
        "namespace": c.namespace,
        "expires_at": c.expires_at,
    }


def same_shape(got: list[dict[str, Any]], want: list[dict[str, Any]]) -> None:
    assert got == want
    # Equal dicts may still differ in key order; the shape fixes it.
    assert repr(got) == repr(want)


def test_long_lists_with_repeated_texts_match_the_plain_shape(store):
    # More claims than the text cache has slots, so that slots are reused.
    claims = [rich_claim(i, "hub") for i in range(3000)]
    assert store.insert_claims_batch(claims) == len(claims)
    want = [expected_dict(c) for c in claims]

    same_shape(store.claims_for("hub"), want)
    same_shape(store.all_claims(), want)
    same_shape(store.all_claims(10, 5), want[10:15])
    same_shape(store.claims_for("hub", limit=7), want[:7])
    same_shape(store.claims_for("hub", None, None, 0.5), [w for w in want if w["confidence"] >= 0.5])
    same_shape(store.claims_for("hub", text(30)), [w for w in want if w["predicate"]["predicate_type"] == text(30)])
    same_shape(store.claims_by_predicate_id("binds"), [w for w in want if w["predicate"]["id"] == "binds"])
    same_shape(store.claims_by_content_id("content-7"), [w for w in want if w["content_id"] == "content-7"])
    same_shape(store.claims_in_range(1_700_000_100, 1_700_000_399), want[100:400])
    same_shape(store.most_recent_claims(20), want[::-1][:20])
    walked = store.bfs_claims("hub", 1)
    same_shape([c for c, _ in walked], want)
    assert {depth for _, depth in walked} == {1}


def test_returned_dicts_are_independent(store):
    claims = [rich_claim(i, "hub") for i in range(400)]
    store.insert_claims_batch(claims)
    first = store.claims_for("hub")
    # Texts are shared between dicts, the dicts and lists themselves never.
    first[0]["subject"]["external_ids"]["added"] = "x"
    first[0]["provenance"]["chain"].append("y")
    first[1]["provenance"]["labels"]["added"] = "z"
    assert "added" not in first[3]["subject"]["external_ids"]
    assert first[5]["provenance"]["chain"] == list(claims[5].provenance.chain)
    same_shape(store.claims_for("hub"), [expected_dict(c) for c in claims])


def test_collector_state_is_restored_around_long_lists(store):
    store.insert_claims_batch([rich_claim(i, "hub") for i in range(600)])
    assert gc.isenabled()
    assert len(store.claims_for("hub")) == 600
    assert len(store.bfs_claims("hub", 1)) == 600
    assert gc.isenabled()
    gc.disable()
    try:
        assert len(store.all_claims()) == 600
        assert len(store.bfs_claims("hub", 1)) == 600
        assert not gc.isenabled()
    finally:
        gc.enable()


def test_lent_claims_carry_status_updates(memory_store):
    claims = [make_claim(f"c{i}", "a", "causes", f"b{i}", content_id="same", timestamp=10 + i, source_id="s")
              for i in range(4)]
    memory_store.insert_claims_batch(claims)
    memory_store.update_claim_status("c1", "verified")
    memory_store.update_claim_status("c2", "disputed")
    memory_store.retract_claim("c3")
    want = [expected_dict(c, s) for c, s in zip(claims, ["active", "verified", "disputed"])]
    for got in (
        memory_store.claims_for("a"),
        memory_store.all_claims(),
        memory_store.claims_by_content_id("same"),
        memory_store.claims_by_source_id("s"),
        memory_store.claims_by_predicate_id("causes"),
        memory_store.claims_in_range(0, 100),
        memory_store.most_recent_claims(10)[::-1],
    ):
        same_shape(got, want)
    # A claim stored as tombstoned and never updated is shown as stored.
    memory_store.insert_claim(make_claim("c9", "a", "causes", "z", timestamp=99, status=Status.TOMBSTONED))
    assert memory_store.claims_for("a")[-1]["status"] == "tombstoned"
