"""Entity ids as files write them and as the store keeps them: spellings that
normalise to one id, the spelling to write back on export, and ids for
values too long to be keys."""

from __future__ import annotations

import hashlib
from collections.abc import Callable, Mapping
from dataclasses import dataclass, field
from typing import Any

from veltor_quarn.ids import MAX_ID_BYTES, MAX_KEY_BYTES, normalize_entity_id

__all__ = ["IdVariants", "WrittenIds", "long_value_id"]

# Spellings kept per report for display; every normalised id is counted.
_KEPT_EXAMPLES = 10
LONG_VALUE_PREFIX = "value:"


@dataclass(slots=True)
class IdVariants:
    """Every normalised id an import made, with the spelling it first came
    from; an id reached from a second spelling ("BRCA1" and "brca1", "doap#
    Repository" and "doap#repository") merges two things the input kept
    apart, and is counted."""

    first: dict[str, str] = field(default_factory=dict)
    merged: dict[str, list[str]] = field(default_factory=dict)

    def note(self, raw: str, normalized: str) -> None:
        first = self.first.setdefault(normalized, normalized if raw == normalized else raw)
        if first != raw:
            spellings = self.merged.setdefault(normalized, [first])
            if raw not in spellings:
                spellings.append(raw)

    @property
    def count(self) -> int:
        """How many stored ids more than one spelling of the input became."""
        return len(self.merged)

    def examples(self, n: int = _KEPT_EXAMPLES) -> list[tuple[str, list[str]]]:
        return [(k, list(v)) for k, v in list(self.merged.items())[:n]]


def long_value_id(text: str) -> str:
    """The id of a value whose text is too long to be a key: a digest of the
    exact text, so equal values share it and the text itself is kept as the
    display name."""
    return LONG_VALUE_PREFIX + hashlib.sha256(text.encode("utf-8")).hexdigest()[:32]


def too_long(entity_id: str, *joined: str) -> bool:
    """Whether ``entity_id`` is too long to be stored as a claim's object
    with the ``joined`` texts (the predicate id, the source id) that the
    store's counter keys put after it."""
    room = min([MAX_ID_BYTES, *(MAX_KEY_BYTES - 1 - len(t.encode("utf-8")) for t in joined)])
    return len(entity_id.encode("utf-8")) > room


class WrittenIds:
    """The spelling of an entity id as its source wrote it, for exports: the
    display name or an external id whose normal form is the stored id (an
    import that normalised "GO:0008150" kept it there), else the stored id.
    The first spelling found for an id is kept for it, so a file names each
    entity one way; normal forms are remembered, so each distinct text is
    normalised once."""

    def __init__(self) -> None:
        self._normal: dict[str, str] = {}
        self._spelled: dict[str, str] = {}

    def _normalized(self, text: str) -> str:
        value = self._normal.get(text)
        if value is None:
            value = self._normal[text] = normalize_entity_id(text)
        return value

    def spelling(self, entity: Mapping[str, Any]) -> str | None:
        """The spelling ``entity`` itself shows, or None."""
        eid: str = entity["id"]
        name = entity.get("display_name") or entity.get("name")
        if name and name != eid and self._normalized(name) == eid:
            return str(name)
        for value in (entity.get("external_ids") or {}).values():
            if isinstance(value, str) and value != eid and self._normalized(value) == eid:
                return value
        return None

    def __call__(self, entity: Mapping[str, Any], hint: Callable[[str], Mapping[str, Any] | None] | None = None) -> str:
        """The spelling of ``entity``'s id; ``hint`` may name another entity
        dict of the same id (a claim's end) to look at when it shows none."""
        eid: str = entity["id"]
        known = self._spelled.get(eid)
        if known is not None:
            return known
        spelled = self.spelling(entity)
        if spelled is None and hint is not None:
            other = hint(eid)
            spelled = self.spelling(other) if other is not None else None
        self._spelled[eid] = spelled = spelled or eid
        return spelled
