"""Binding overhead of claim conversion, against a pure-Python cost floor.

Run: python bench/py_binding.py [n]

insert_claims_batch reads every claim object's attributes into a C++ claim;
its floor is pure Python reading the same attributes into nested dicts.
claims_for builds one nested dict per claim; its floor is pure Python
building the same dicts from plain tuples holding the same values. The
ratio is binding time / floor time; the goal is at most 1.5.
"""

from __future__ import annotations

import enum
import gc
import sys
import time
from typing import Any, Callable

from veltor_quarn import QuarnStore


class Status(enum.Enum):
    ACTIVE = "active"


class Obj:
    def __init__(self, **attrs: Any) -> None:
        self.__dict__.update(attrs)


def make_claims(n: int, hubs: int) -> list[Obj]:
    out = []
    for i in range(n):
        out.append(
            Obj(
                claim_id=f"claim-{i:08d}",
                content_id=f"content-{i % (n // 2 or 1):08d}",
                confidence=0.5 + (i % 50) / 100,
                timestamp=1_700_000_000 + i,
                subject=Obj(id=f"hub-{i % hubs}", entity_type="gene", display_name="Hub gene", external_ids={}),
                predicate=Obj(id="inhibits", predicate_type="causal"),
                object=Obj(
                    id=f"target-{i}", entity_type="protein", display_name=f"Target {i}", external_ids={"uniprot": f"P{i}"}
                ),
                provenance=Obj(
                    source_type="paper",
                    source_id=f"pmid-{i % 997}",
                    method="text_mining",
                    chain=["extract", "review"],
                    model_version=None,
                    organization=None,
                    project="bench",
                    agent_id=None,
                    source_version=None,
                    labels={"tier": "gold"},
                ),
                payload=None,
                status=Status.ACTIVE,
                namespace="",
                expires_at=0,
            )
        )
    return out


def read_attributes(claims: list[Obj]) -> list[dict[str, Any]]:
    """Floor for the insert: the same attribute reads, into plain dicts."""
    out = []
    for c in claims:
        s, o, p, pv = c.subject, c.object, c.predicate, c.provenance
        out.append(
            {
                "claim_id": c.claim_id,
                "content_id": c.content_id,
                "confidence": c.confidence,
                "timestamp": c.timestamp,
                "subject": (s.id, s.entity_type, s.display_name, dict(s.external_ids)),
                "predicate": (p.id, p.predicate_type),
                "object": (o.id, o.entity_type, o.display_name, dict(o.external_ids)),
                "provenance": (
                    pv.source_type,
                    pv.source_id,
                    pv.method,
                    list(pv.chain),
                    pv.model_version,
                    pv.organization,
                    pv.project,
                    pv.agent_id,
                    pv.source_version,
                    dict(pv.labels),
                ),
                "payload": c.payload,
                "status": c.status.value,
                "namespace": c.namespace,
                "expires_at": c.expires_at,
            }
        )
    return out


def as_tuples(claims: list[dict[str, Any]]) -> list[tuple]:
    """The values of returned claim dicts as plain nested tuples."""
    rows = []
    for d in claims:
        s, p, o, pv = d["subject"], d["predicate"], d["object"], d["provenance"]
        rows.append(
            (
                d["claim_id"],
                d["content_id"],
                (s["id"], s["entity_type"], s["display_name"], tuple(s["external_ids"].items())),
                (p["id"], p["predicate_type"]),
                (o["id"], o["entity_type"], o["display_name"], tuple(o["external_ids"].items())),
                d["confidence"],
                (
                    pv["source_type"],
                    pv["source_id"],
                    pv["method"],
                    tuple(pv["chain"]),
                    pv["model_version"],
                    pv["organization"],
                    pv["project"],
                    pv["agent_id"],
                    pv["source_version"],
                    tuple(pv["labels"].items()),
                ),
                d["payload"],
                d["timestamp"],
                d["status"],
                d["namespace"],
                d["expires_at"],
            )
        )
    return rows


def dicts_from_tuples(rows: list[tuple]) -> list[dict[str, Any]]:
    """Floor for the reads: the same claim dicts built in pure Python."""
    out = []
    for r in rows:
        s, p, o, pv = r[2], r[3], r[4], r[6]
        out.append(
            {
                "claim_id": r[0],
                "content_id": r[1],
                "subject": {"id": s[0], "entity_type": s[1], "display_name": s[2], "external_ids": dict(s[3])},
                "predicate": {"id": p[0], "predicate_type": p[1]},
                "object": {"id": o[0], "entity_type": o[1], "display_name": o[2], "external_ids": dict(o[3])},
                "confidence": r[5],
                "provenance": {
                    "source_type": pv[0],
                    "source_id": pv[1],
                    "method": pv[2],
                    "chain": list(pv[3]),
                    "model_version": pv[4],
                    "organization": pv[5],
                    "project": pv[6],
                    "agent_id": pv[7],
                    "source_version": pv[8],
                    "labels": dict(pv[9]),
                },
                "payload": r[7],
                "timestamp": r[8],
                "status": r[9],
                "namespace": r[10],
                "expires_at": r[11],
            }
        )
    return out


def best_of(repeats: int, fn: Callable[[], Any]) -> float:
    best = float("inf")
    for _ in range(repeats):
        gc.collect()
        gc.disable()
        t0 = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - t0)
        gc.enable()
    return best


def compare(repeats: int, binding: Callable[[], Any], floor: Callable[[], Any]) -> tuple[float, float]:
    """Best times of the two, measured in alternation so that load on a
    shared machine hits both alike."""
    b = f = float("inf")
    for _ in range(repeats):
        b = min(b, best_of(1, binding))
        f = min(f, best_of(1, floor))
    return b, f


def report(name: str, n: int, binding: float, floor: float) -> None:
    print(
        f"{name:<34} {n:>8} claims  binding {binding * 1e3:8.1f} ms ({binding / n * 1e6:6.2f} us/claim)"
        f"  floor {floor * 1e3:8.1f} ms  ratio {binding / floor:5.2f}"
    )


def main() -> None:
    n = int(sys.argv[1]) if len(sys.argv) > 1 else 100_000
    hubs = 10
    claims = make_claims(n, hubs)

    def insert() -> None:
        QuarnStore.in_memory().insert_claims_batch(claims)

    # A bad last element makes the batch convert every claim and then store
    # nothing: the conversion alone, without the backend's insert.
    bad = Obj(**{**claims[0].__dict__, "status": Obj(value="bogus")})
    poisoned = claims + [bad]

    def convert_only() -> None:
        try:
            QuarnStore.in_memory().insert_claims_batch(poisoned)
        except ValueError:
            pass

    floor = lambda: read_attributes(claims)  # noqa: E731
    report("insert_claims_batch, conversion", n, *compare(5, convert_only, floor))
    report("insert_claims_batch, full insert", n, *compare(3, insert, floor))

    store = QuarnStore.in_memory()
    assert store.insert_claims_batch(claims) == n
    per_hub = len(store.claims_for("hub-0"))
    rows = as_tuples(store.claims_for("hub-0"))
    report(
        "claims_for round trip",
        per_hub,
        *compare(9, lambda: store.claims_for("hub-0"), lambda: dicts_from_tuples(rows)),
    )
    rows_all = as_tuples(store.all_claims())
    report("all_claims", n, *compare(3, lambda: store.all_claims(), lambda: dicts_from_tuples(rows_all)))


if __name__ == "__main__":
    main()
