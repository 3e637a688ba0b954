"""Claim objects for ``QuarnStore.insert_claim`` and ``insert_claims_batch``.

The store reads a claim through its attributes; these frozen dataclasses carry
exactly those attributes, in the order the store reads them.
``Claim.new`` builds one for the common case from plain strings, and
``Claim.from_dict`` / ``Claim.to_dict`` convert to and from the dict shape that
every claim-returning method of the store produces, so a claim read from one
store can be written to another unchanged::

    claim = Claim.new("BRCA1", "interacts_with", "TP53", source_id="pmid:123")
    store.insert_claim(claim)
    other.insert_claim(Claim.from_dict(store.get_claim(claim.claim_id)))

Content ids: ``content_id_for(subject_id, predicate_id, object_id)`` is the
SHA-256 digest of the three ids encoded as UTF-8 and joined by the byte 0x1F,
as lower-case hex, cut to its first 32 characters (128 bits). Claims that
state the same thing therefore share a content id whatever their source, and
the store counts them together (``corroboration_count``,
``claims_by_content_id``).
"""

from __future__ import annotations

import dataclasses
import enum
import hashlib
import json
import time
import uuid
from collections.abc import Mapping, Sequence
from dataclasses import dataclass, field
from typing import Any, Self, TypeAlias

from veltor_quarn._native import normalize_entity_id
from veltor_quarn.checks import claim_problem

__all__ = [
    "Claim",
    "ClaimStatus",
    "EntityRef",
    "Payload",
    "PredicateRef",
    "Provenance",
    "content_id_for",
]

# A JSON value as the json module reads and writes it.
JSONValue: TypeAlias = Any

DEFAULT_ENTITY_TYPE = "entity"
DEFAULT_SOURCE_TYPE = "unspecified"
_CONTENT_ID_HEX_DIGITS = 32


class ClaimStatus(enum.StrEnum):
    """Lifecycle status of a claim. Each member's value is the name the store
    shows in the "status" of a claim dict, so members compare equal to it."""

    ACTIVE = "active"
    ARCHIVED = "archived"
    TOMBSTONED = "tombstoned"
    PROVENANCE_DEGRADED = "provenance_degraded"
    VERIFIED = "verified"
    VERIFICATION_FAILED = "verification_failed"
    DISPUTED = "disputed"


@dataclass(frozen=True, slots=True)
class EntityRef:
    """One end of a claim. ``id`` is stored as given: lookups find it only when
    it is already in normal form (see ``veltor_quarn.ids``)."""

    id: str
    entity_type: str = DEFAULT_ENTITY_TYPE
    display_name: str = ""
    external_ids: dict[str, str] = field(default_factory=dict, hash=False)

    def to_dict(self) -> dict[str, Any]:
        return {
            "id": self.id,
            "entity_type": self.entity_type,
            "display_name": self.display_name,
            "external_ids": dict(self.external_ids),
        }

    @classmethod
    def from_dict(cls, d: Mapping[str, Any]) -> Self:
        return cls(
            id=d["id"],
            entity_type=d.get("entity_type", DEFAULT_ENTITY_TYPE),
            display_name=d.get("display_name") or "",
            external_ids=dict(d.get("external_ids") or {}),
        )


@dataclass(frozen=True, slots=True)
class PredicateRef:
    """The relation of a claim. ``predicate_type`` is the category that the
    store's ``predicate_type`` filters and counters group by."""

    id: str
    predicate_type: str

    def to_dict(self) -> dict[str, Any]:
        return {"id": self.id, "predicate_type": self.predicate_type}

    @classmethod
    def from_dict(cls, d: Mapping[str, Any]) -> Self:
        return cls(id=d["id"], predicate_type=d["predicate_type"])


@dataclass(frozen=True, slots=True)
class Provenance:
    """Where a claim came from. ``source_id`` groups claims for lookups, purge
    and retraction by source; ``None`` and ``""`` stay distinct in storage."""

    source_type: str
    source_id: str
    method: str | None = None
    chain: tuple[str, ...] = ()
    model_version: str | None = None
    organization: str | None = None
    project: str | None = None
    agent_id: str | None = None
    source_version: str | None = None
    labels: dict[str, str] = field(default_factory=dict, hash=False)

    def to_dict(self) -> dict[str, Any]:
        return {
            "source_type": self.source_type,
            "source_id": self.source_id,
            "method": self.method,
            "chain": list(self.chain),
            "model_version": self.model_version,
            "organization": self.organization,
            "project": self.project,
            "agent_id": self.agent_id,
            "source_version": self.source_version,
            "labels": dict(self.labels),
        }

    @classmethod
    def from_dict(cls, d: Mapping[str, Any]) -> Self:
        return cls(
            source_type=d["source_type"],
            source_id=d["source_id"],
            method=d.get("method"),
            chain=tuple(d.get("chain") or ()),
            model_version=d.get("model_version"),
            organization=d.get("organization"),
            project=d.get("project"),
            agent_id=d.get("agent_id"),
            source_version=d.get("source_version"),
            labels=dict(d.get("labels") or {}),
        )


@dataclass(frozen=True, slots=True)
class Payload:
    """Typed JSON data carried with a claim. ``data`` is any value ``json.dumps``
    accepts; the store keeps it as compact JSON with object keys sorted."""

    schema_ref: str
    data: JSONValue = field(default=None, hash=False)

    def data_json(self) -> str:
        """``data`` as the store writes it: compact, keys sorted."""
        return json.dumps(self.data, separators=(",", ":"), sort_keys=True, ensure_ascii=False)

    def to_dict(self) -> dict[str, Any]:
        return {"schema_ref": self.schema_ref, "data_json": self.data_json()}

    @classmethod
    def from_dict(cls, d: Mapping[str, Any]) -> Self:
        """Accepts the store's shape (``data_json`` text) or ``data`` as a value."""
        data = json.loads(d["data_json"]) if "data_json" in d else d.get("data")
        return cls(schema_ref=d["schema_ref"], data=data)


def content_id_for(subject_id: str, predicate_id: str, object_id: str) -> str:
    """The content id ``Claim.new`` gives a statement (see the module docstring)."""
    key = "\x1f".join((subject_id, predicate_id, object_id)).encode("utf-8")
    return hashlib.sha256(key).hexdigest()[:_CONTENT_ID_HEX_DIGITS]


def _shown(text: Any, width: int = 40) -> str:
    """A text for a message, cut when long."""
    return repr(text) if not isinstance(text, str) or len(text) <= width else f"{text[:width]!r}... ({len(text)} characters)"


def _entity(value: str | EntityRef, entity_type: str, normalize: bool) -> EntityRef:
    if isinstance(value, str):
        value = EntityRef(id=value, entity_type=entity_type, display_name=value)
    if not normalize:
        return value
    return dataclasses.replace(
        value, id=normalize_entity_id(value.id), display_name=value.display_name or value.id
    )


@dataclass(frozen=True, slots=True, kw_only=True)
class Claim:
    """One statement: ``subject`` stands in ``predicate`` relation to ``object``.

    Fields are keyword-only; ``Claim.new`` fills ids and defaults for the
    common case."""

    claim_id: str
    content_id: str
    confidence: float = 1.0
    timestamp: int = field(default_factory=lambda: int(time.time()))
    subject: EntityRef
    predicate: PredicateRef
    object: EntityRef
    provenance: Provenance
    payload: Payload | None = None
    status: ClaimStatus = ClaimStatus.ACTIVE
    namespace: str = ""
    expires_at: int = 0

    @classmethod
    def new(
        cls,
        subject: str | EntityRef,
        predicate: str | PredicateRef,
        object: str | EntityRef,
        *,
        source_id: str,
        source_type: str = DEFAULT_SOURCE_TYPE,
        confidence: float = 1.0,
        subject_type: str = DEFAULT_ENTITY_TYPE,
        object_type: str = DEFAULT_ENTITY_TYPE,
        predicate_type: str | None = None,
        method: str | None = None,
        chain: Sequence[str] = (),
        model_version: str | None = None,
        organization: str | None = None,
        project: str | None = None,
        agent_id: str | None = None,
        source_version: str | None = None,
        labels: Mapping[str, str] | None = None,
        payload: Payload | None = None,
        status: ClaimStatus = ClaimStatus.ACTIVE,
        namespace: str = "",
        timestamp: int | None = None,
        expires_at: int = 0,
        claim_id: str | None = None,
        normalize: bool = True,
    ) -> Self:
        """A claim with a fresh ``claim_id`` (uuid4 hex) and the content id of
        its statement (``content_id_for`` over the stored ids).

        Entities given as strings become ``EntityRef``s of ``subject_type`` /
        ``object_type``; with ``normalize`` (the default) their ids are put in
        the normal form the store's lookups use, and the text as given becomes
        the display name when there is none. ``normalize=False`` stores ids
        as given. A predicate given as a string gets ``predicate_type``, which
        defaults to the predicate id itself. ``timestamp`` defaults to now, in
        whole seconds since the epoch.

        Raises ``ValueError``, naming the claim, the field and the rule, for
        a confidence that is not a number from 0 to 1, an empty subject,
        predicate, object or source id, and an id too long for a database's
        keys (``veltor_quarn.checks``)."""
        subj = _entity(subject, subject_type, normalize)
        obj = _entity(object, object_type, normalize)
        if isinstance(predicate, str):
            predicate = PredicateRef(id=predicate, predicate_type=predicate_type or predicate)
        claim_id = claim_id if claim_id is not None else uuid.uuid4().hex
        content_id = content_id_for(subj.id, predicate.id, obj.id)
        problem = claim_problem(claim_id=claim_id, content_id=content_id, subject_id=subj.id,
                                predicate_id=predicate.id, object_id=obj.id, source_id=source_id,
                                confidence=confidence, predicate_type=predicate.predicate_type,
                                source_type=source_type, namespace=namespace, project=project)
        if problem:
            raise ValueError(f"Claim.new refuses claim {_shown(claim_id)} "
                             f"({_shown(subj.id)} {_shown(predicate.id)} {_shown(obj.id)}): {problem}")
        return cls(
            claim_id=claim_id,
            content_id=content_id,
            confidence=confidence,
            timestamp=int(time.time()) if timestamp is None else timestamp,
            subject=subj,
            predicate=predicate,
            object=obj,
            provenance=Provenance(
                source_type=source_type,
                source_id=source_id,
                method=method,
                chain=tuple(chain),
                model_version=model_version,
                organization=organization,
                project=project,
                agent_id=agent_id,
                source_version=source_version,
                labels=dict(labels or {}),
            ),
            payload=payload,
            status=status,
            namespace=namespace,
            expires_at=expires_at,
        )

    def to_dict(self) -> dict[str, Any]:
        """The dict the store returns for this claim (same keys, same order)."""
        return {
            "claim_id": self.claim_id,
            "content_id": self.content_id,
            "subject": self.subject.to_dict(),
            "predicate": self.predicate.to_dict(),
            "object": self.object.to_dict(),
            "confidence": float(self.confidence),
            "provenance": self.provenance.to_dict(),
            "payload": None if self.payload is None else self.payload.to_dict(),
            "timestamp": self.timestamp,
            "status": self.status.value,
            "namespace": self.namespace,
            "expires_at": self.expires_at,
        }

    @classmethod
    def from_dict(cls, d: Mapping[str, Any]) -> Self:
        """A claim from a dict of the store's shape (``get_claim``, ``claims_for``,
        ...). Keys the store always fills but a hand-written dict may omit take
        the dataclass defaults; ``payload.data_json`` is parsed back into data."""
        payload = d.get("payload")
        optional: dict[str, Any] = {
            k: d[k] for k in ("confidence", "timestamp", "namespace", "expires_at") if k in d
        }
        if "status" in d:
            optional["status"] = ClaimStatus(d["status"])
        return cls(
            claim_id=d["claim_id"],
            content_id=d["content_id"],
            subject=EntityRef.from_dict(d["subject"]),
            predicate=PredicateRef.from_dict(d["predicate"]),
            object=EntityRef.from_dict(d["object"]),
            provenance=Provenance.from_dict(d["provenance"]),
            payload=None if payload is None else Payload.from_dict(payload),
            **optional,
        )
