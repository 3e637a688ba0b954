"""Claim objects shaped like the calling package's: read through attributes;
and claim dicts that exercise every field, for the file and interop tests."""

from __future__ import annotations

import enum
from pathlib import Path
from typing import Any

from veltor_quarn import QuarnStore
from veltor_quarn.model import Claim, ClaimStatus, Payload


class Status(enum.Enum):
    ACTIVE = "active"
    ARCHIVED = "archived"
    TOMBSTONED = "tombstoned"
    PROVENANCE_DEGRADED = "provenance_degraded"
    VERIFIED = "verified"
    VERIFICATION_FAILED = "verification_failed"
    DISPUTED = "disputed"


class Obj:
    """A bag of attributes."""

    def __init__(self, **attrs: Any) -> None:
        self.__dict__.update(attrs)


def entity(id: str, entity_type: str = "gene", display_name: Any = "", external_ids: Any = None) -> Obj:
    return Obj(id=id, entity_type=entity_type, display_name=display_name, external_ids=external_ids)


def provenance(source_id: str = "src1", source_type: str = "paper", **overrides: Any) -> Obj:
    attrs: dict[str, Any] = dict(
        source_type=source_type,
        source_id=source_id,
        method=None,
        chain=[],
        model_version=None,
        organization=None,
        project=None,
        agent_id=None,
        source_version=None,
        labels={},
    )
    attrs.update(overrides)
    return Obj(**attrs)


def make_claim(
    claim_id: str = "c1",
    subject: str = "a",
    predicate: str = "inhibits",
    object: str = "b",
    *,
    content_id: str | None = None,
    predicate_type: str = "causal",
    confidence: float = 0.9,
    timestamp: int = 100,
    source_id: str = "src1",
    source_type: str = "paper",
    status: Any = Status.ACTIVE,
    payload: Any = None,
    **extra: Any,
) -> Obj:
    """A complete claim object; `extra` overrides or adds attributes."""
    attrs: dict[str, Any] = dict(
        claim_id=claim_id,
        content_id=content_id if content_id is not None else f"{subject}|{predicate}|{object}",
        confidence=confidence,
        timestamp=timestamp,
        subject=entity(subject),
        predicate=Obj(id=predicate, predicate_type=predicate_type),
        object=entity(object),
        provenance=provenance(source_id, source_type),
        payload=payload,
        status=status,
        namespace="",
        expires_at=0,
    )
    attrs.update(extra)
    return Obj(**attrs)


def without(obj: Obj, *names: str) -> Obj:
    """The same object with some attributes removed."""
    for n in names:
        delattr(obj, n)
    return obj


# ---- claim dicts for the file and interop tests


def sample_claims() -> list[dict[str, Any]]:
    """Claims that exercise every field and the awkward texts of each format."""
    claims = [
        Claim.new("BRCA1", "inhibits", "TP53", source_id="pmid:1", normalize=False, claim_id="c1"),
        Claim.new(
            "TP53",
            "regulates",
            "MDM2",
            source_id="pmid:2",
            source_type="paper",
            confidence=0.1,
            method="",
            chain=["x", "y"],
            project="p1",
            labels={"lab": "ω"},
            payload=Payload("schema:score", {"b": [1, 2.5, None], "a": "naïve"}),
            namespace="ns1",
            timestamp=1_700_000_000,
            expires_at=1_800_000_000,
            status=ClaimStatus.DISPUTED,
            claim_id="c2",
        ),
        Claim.new(
            'name, with "quotes"',
            "same_as",
            "tab\there\nnewline",
            source_id="s3",
            subject_type="gene",
            normalize=False,
            claim_id="c3",
        ),
        Claim.new("a", "causes", "b", source_id="s4", claim_id="c4"),
    ]
    dicts = [c.to_dict() for c in claims]
    dicts[0]["subject"]["external_ids"] = {"hgnc": "1100", "ensembl": "ENSG1"}
    return dicts


def fill(store: QuarnStore) -> None:
    assert store.insert_claim_dicts(sample_claims()) == 4
    assert store.retract_claim("c4")


def fresh_like(store: QuarnStore, path: Path) -> QuarnStore:
    # An in-memory store reports schema version 3, a database the current one.
    return QuarnStore.in_memory() if store.schema_version() == 3 else QuarnStore(str(path))


def every_claim(store: QuarnStore) -> list[dict[str, Any]]:
    return list(store.iter_claims(batch_size=2))
