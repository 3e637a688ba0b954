"""The flat column set: one row per claim, for CSV, TSV, Parquet and Arrow.

Columns, in order:

============================  ======================================================
``claim_id``, ``content_id``  the claim's ids
``subject_id``                the subject entity: id, type, display name
``subject_type``
``subject_name``
``predicate_id``              the predicate and its category
``predicate_type``
``object_id``                 the object entity: id, type, display name
``object_type``
``object_name``
``confidence``                a number
``source_type``, ``source_id``  where the claim came from
``timestamp``                 whole seconds since the epoch
``status``                    one of the seven status names
``namespace``
``expires_at``                whole seconds since the epoch, 0 for never
``subject_external_ids``      JSON object of text to text (empty: none)
``object_external_ids``       JSON object of text to text (empty: none)
``provenance_extra``          JSON object with the other provenance fields that are
                              set: ``method``, ``chain``, ``model_version``,
                              ``organization``, ``project``, ``agent_id``,
                              ``source_version``, ``labels`` (empty: none set)
``payload_schema``            the payload's schema reference (empty: no payload)
``payload_data``              the payload data as JSON text, exactly as the store
                              keeps it (empty: no payload)
============================  ======================================================

Reading a row back (``claim_from_row``) needs only ``subject_id``,
``predicate_id`` and ``object_id``; every other column may be missing or
empty and then takes its default from ``ClaimDefaults``.
"""

from __future__ import annotations

import hashlib
import json
import time
from collections.abc import Mapping, Sequence
from dataclasses import dataclass
from typing import Any

import orjson

from veltor_quarn.ids import normalize_entity_id
from veltor_quarn.io._ids import IdVariants
from veltor_quarn.model import DEFAULT_ENTITY_TYPE, DEFAULT_SOURCE_TYPE, ClaimStatus, content_id_for

__all__ = [
    "FLAT_COLUMNS",
    "REQUIRED_COLUMNS",
    "ClaimDefaults",
    "ColumnError",
    "RecordError",
    "claim_from_row",
    "claim_id_for",
    "claim_to_row",
    "claim_to_values",
    "resolve_columns",
    "resolve_positions",
]

FLAT_COLUMNS: tuple[str, ...] = (
    "claim_id",
    "content_id",
    "subject_id",
    "subject_type",
    "subject_name",
    "predicate_id",
    "predicate_type",
    "object_id",
    "object_type",
    "object_name",
    "confidence",
    "source_type",
    "source_id",
    "timestamp",
    "status",
    "namespace",
    "expires_at",
    "subject_external_ids",
    "object_external_ids",
    "provenance_extra",
    "payload_schema",
    "payload_data",
)
REQUIRED_COLUMNS = ("subject_id", "predicate_id", "object_id")
EXTRA_PROVENANCE = (
    "method",
    "chain",
    "model_version",
    "organization",
    "project",
    "agent_id",
    "source_version",
    "labels",
)
_STATUSES = frozenset(s.value for s in ClaimStatus)


class RecordError(ValueError):
    """One record (line, row, triple) that cannot become a claim."""


class ColumnError(ValueError):
    """A file's columns cannot provide what a claim needs, or a column mapping
    names a column that is not there."""


@dataclass(frozen=True, slots=True)
class ClaimDefaults:
    """Values for what a record leaves out (a missing column, an empty cell,
    the provenance of N-Triples). ``source_id`` has no default: a record
    without one is refused unless it is given here. ``predicate_type``
    defaults to the predicate id, as ``Claim.new`` does; ``timestamp`` to the
    moment the import starts."""

    source_id: str | None = None
    source_type: str = DEFAULT_SOURCE_TYPE
    confidence: float = 1.0
    predicate: str | None = None
    predicate_type: str | None = None
    entity_type: str = DEFAULT_ENTITY_TYPE
    namespace: str = ""
    status: str = ClaimStatus.ACTIVE.value
    timestamp: int | None = None


def claim_id_for(subject_id: str, predicate_id: str, object_id: str, source_type: str, source_id: str) -> str:
    """The id given to a claim that a file states without one: the first 32
    hex digits of the SHA-256 of the statement and its source, so importing
    the same file twice adds nothing the second time."""
    key = "\x1f".join((subject_id, predicate_id, object_id, source_type, source_id)).encode("utf-8")
    return hashlib.sha256(key).hexdigest()[:32]


def _json_text(value: Any) -> str | None:
    return orjson.dumps(value).decode() if value else None


def claim_to_values(claim: Mapping[str, Any]) -> list[Any]:
    """The row of a claim dict as a list in ``FLAT_COLUMNS`` order. Columns
    that hold nothing (no external ids, no extra provenance, no payload) are
    ``None``."""
    s, p, o = claim["subject"], claim["predicate"], claim["object"]
    prov, payload = claim["provenance"], claim["payload"]
    extra = {k: prov[k] for k in EXTRA_PROVENANCE if prov.get(k) not in (None, [], {})}
    return [
        claim["claim_id"],
        claim["content_id"],
        s["id"],
        s["entity_type"],
        s["display_name"],
        p["id"],
        p["predicate_type"],
        o["id"],
        o["entity_type"],
        o["display_name"],
        claim["confidence"],
        prov["source_type"],
        prov["source_id"],
        claim["timestamp"],
        claim["status"],
        claim["namespace"],
        claim["expires_at"],
        _json_text(s["external_ids"]),
        _json_text(o["external_ids"]),
        _json_text(extra),
        None if payload is None else payload["schema_ref"],
        None if payload is None else payload["data_json"],
    ]


def claim_to_row(claim: Mapping[str, Any]) -> dict[str, Any]:
    """The row of a claim dict, keyed by column name."""
    return dict(zip(FLAT_COLUMNS, claim_to_values(claim)))


def resolve_columns(
    header: Sequence[str], columns: Mapping[str, str] | None, defaults: ClaimDefaults, where: str
) -> dict[str, int]:
    """Where each flat column is in ``header``: the column named by
    ``columns[flat name]`` when the mapping has the name, else the column of
    that very name. Raises ColumnError for a mapping key that is no flat
    column, a mapped column missing from the header, and a required column
    (or the source id, without a default) that nothing provides."""
    columns = _checked_mapping(columns, where)
    position = {name: i for i, name in reversed(list(enumerate(header)))}
    found: dict[str, int] = {}
    for flat in FLAT_COLUMNS:
        name = columns.get(flat, flat)
        if name in position:
            found[flat] = position[name]
        elif flat in columns:
            raise ColumnError(f"{where}: column {name!r} (mapped to {flat}) is not in the header")
    _require(found, defaults, where, f"the header has {', '.join(header) if header else 'nothing'}")
    return found


# A file without a header and without a mapping holds triples.
HEADERLESS_COLUMNS = {"subject_id": 1, "predicate_id": 2, "object_id": 3}


def resolve_positions(columns: Mapping[str, Any] | None, defaults: ClaimDefaults, where: str) -> dict[str, int]:
    """Where each flat column is in a file without a header: ``columns`` maps
    flat names to column positions counted from 1, as ``cut -f`` and awk
    count (``{"subject_id": 1}``; a digit string is taken as its number).
    Without a mapping the first three columns are the subject, predicate
    and object. Returns 0-based indexes; raises ColumnError."""
    columns = _checked_mapping(columns, where) if columns else dict(HEADERLESS_COLUMNS)
    found: dict[str, int] = {}
    for flat, value in columns.items():
        number = value if isinstance(value, int) and not isinstance(value, bool) else None
        if isinstance(value, str) and value.strip().isdigit():
            number = int(value)
        if number is None or number < 1:
            raise ColumnError(
                f"{where}: {flat}={value}: a file without a header names its columns by position, "
                "counted from 1 (the first column is 1)"
            )
        found[flat] = number - 1
    _require(found, defaults, where, "the file has no header")
    return found


def _checked_mapping(columns: Mapping[str, Any] | None, where: str) -> dict[str, Any]:
    columns = dict(columns or {})
    unknown = sorted(set(columns) - set(FLAT_COLUMNS))
    if unknown:
        raise ColumnError(f"{where}: unknown column name {unknown[0]!r} in the mapping; the names are {', '.join(FLAT_COLUMNS)}")
    return columns


def _require(found: Mapping[str, int], defaults: ClaimDefaults, where: str, context: str) -> None:
    needed = [c for c in REQUIRED_COLUMNS if c not in found]
    if "predicate_id" in needed and defaults.predicate is not None:
        needed.remove("predicate_id")
    if "source_id" not in found and defaults.source_id is None:
        needed.append("source_id")
    if needed:
        raise ColumnError(
            f"{where}: no column for {', '.join(needed)} ({context}); "
            f"map a column to it{' or give a default source id' if 'source_id' in needed else ''}"
        )


def _cell(row: Mapping[str, Any], key: str) -> Any:
    value = row.get(key)
    return None if value is None or value == "" else value


def _text(row: Mapping[str, Any], key: str, default: str | None = None) -> str | None:
    value = _cell(row, key)
    if value is None:
        return default
    if isinstance(value, str):
        return value
    if isinstance(value, (bytes, bytearray, memoryview)):
        # A binary column of text, as some writers of Parquet make it.
        try:
            return bytes(value).decode("utf-8")
        except UnicodeDecodeError as e:
            raise RecordError(f"{key}: binary data that is not UTF-8 text ({e.reason} at byte {e.start})") from None
    if isinstance(value, (list, tuple, dict, set)):
        raise RecordError(f"{key}: a {'map' if isinstance(value, dict) else 'list'} where text belongs")
    return str(value)


def _number(row: Mapping[str, Any], key: str, kind: type, default: Any) -> Any:
    value = _cell(row, key)
    if value is None:
        return default
    if isinstance(value, bool) or (kind is int and isinstance(value, float) and not value.is_integer()):
        raise RecordError(f"{key}: {value!r} is not {'a whole number' if kind is int else 'a number'}")
    try:
        return kind(value.strip() if isinstance(value, str) else value)
    except (TypeError, ValueError, OverflowError):
        raise RecordError(f"{key}: {value!r} is not {'a whole number' if kind is int else 'a number'}") from None


def _json_column(row: Mapping[str, Any], key: str) -> dict[str, Any]:
    value = _cell(row, key)
    if value is None:
        return {}
    if isinstance(value, str):
        try:
            value = orjson.loads(value)
        except orjson.JSONDecodeError as e:
            raise RecordError(f"{key}: not valid JSON ({e})") from None
    if not isinstance(value, dict):
        raise RecordError(f"{key}: a JSON object expected, got {type(value).__name__}")
    return value


def _entity(row: Mapping[str, Any], end: str, raw_id: str, defaults: ClaimDefaults, normalize: bool,
            variants: IdVariants | None) -> dict[str, Any]:
    """The entity dict of one end ("subject" or "object") of a row."""
    name = _text(row, f"{end}_name")
    entity_id = raw_id
    if normalize:
        entity_id = normalize_entity_id(raw_id)
        if variants is not None:
            variants.note(raw_id, entity_id)
    return {
        "id": entity_id,
        "entity_type": _text(row, f"{end}_type", defaults.entity_type) or defaults.entity_type,
        # Normalising keeps the text as written as the name when there is none.
        "display_name": name or (raw_id if normalize else ""),
        "external_ids": _json_column(row, f"{end}_external_ids"),
    }


def payload_json(data: Any) -> str:
    """Payload data as the store keeps it: compact JSON, keys sorted."""
    return json.dumps(data, separators=(",", ":"), sort_keys=True, ensure_ascii=False)


def claim_from_row(row: Mapping[str, Any], defaults: ClaimDefaults, normalize: bool,
                   variants: IdVariants | None = None) -> dict[str, Any]:
    """The claim dict a row states, keyed by flat column names (cells may be
    text, as read from CSV, or typed values, as read from Parquet). With
    ``normalize`` the entity ids are put in the form lookups use and the text
    as given becomes the display name where the row has none. Claim and
    content ids that the row leaves out are derived from the statement
    (``claim_id_for``, ``content_id_for``). ``variants`` hears of every id
    normalised, with the text it came from. Raises RecordError."""
    raw_s = _text(row, "subject_id")
    raw_p = _text(row, "predicate_id", defaults.predicate)
    raw_o = _text(row, "object_id")
    missing = [k for k, v in (("subject_id", raw_s), ("predicate_id", raw_p), ("object_id", raw_o)) if v is None]
    if missing:
        raise RecordError(f"empty {', '.join(missing)}")
    assert raw_s is not None and raw_p is not None and raw_o is not None
    source_type = _text(row, "source_type", defaults.source_type) or defaults.source_type
    source_id = _text(row, "source_id", defaults.source_id)
    if source_id is None:
        raise RecordError("no source id: the record has none and no default source id was given")
    status = _text(row, "status", defaults.status)
    if status not in _STATUSES:
        raise RecordError(f"status: {status!r} is not one of {', '.join(sorted(_STATUSES))}")
    subject = _entity(row, "subject", raw_s, defaults, normalize, variants)
    obj = _entity(row, "object", raw_o, defaults, normalize, variants)
    extra = _json_column(row, "provenance_extra")
    unknown = set(extra) - set(EXTRA_PROVENANCE)
    if unknown:
        raise RecordError(f"provenance_extra: unknown field {sorted(unknown)[0]!r}")
    data = _cell(row, "payload_data")
    payload = None
    if data is not None:
        if isinstance(data, (bytes, bytearray, memoryview)):
            data = _text(row, "payload_data")
        try:
            data_json = data if isinstance(data, str) else payload_json(data)
        except (TypeError, ValueError) as e:
            raise RecordError(f"payload_data: not JSON data ({e})") from None
        payload = {"schema_ref": _text(row, "payload_schema", ""), "data_json": data_json}
    timestamp = _number(row, "timestamp", int, defaults.timestamp)
    if timestamp is None:
        timestamp = int(time.time())
    s_id, o_id = subject["id"], obj["id"]
    return {
        "claim_id": _text(row, "claim_id") or claim_id_for(s_id, raw_p, o_id, source_type, source_id),
        "content_id": _text(row, "content_id") or content_id_for(s_id, raw_p, o_id),
        "subject": subject,
        "predicate": {"id": raw_p, "predicate_type": _text(row, "predicate_type", defaults.predicate_type) or raw_p},
        "object": obj,
        "confidence": _number(row, "confidence", float, defaults.confidence),
        "provenance": {
            "source_type": source_type,
            "source_id": source_id,
            "method": extra.get("method"),
            "chain": extra.get("chain") or [],
            "model_version": extra.get("model_version"),
            "organization": extra.get("organization"),
            "project": extra.get("project"),
            "agent_id": extra.get("agent_id"),
            "source_version": extra.get("source_version"),
            "labels": extra.get("labels") or {},
        },
        "payload": payload,
        "timestamp": timestamp,
        "status": status,
        "namespace": _text(row, "namespace", defaults.namespace) or "",
        "expires_at": _number(row, "expires_at", int, 0),
    }
