"""Claim objects shaped like the calling package's: read through attributes."""

from __future__ import annotations

import enum
from typing import Any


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
