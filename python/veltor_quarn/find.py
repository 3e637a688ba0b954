"""One search box for people: ``find(store, "IL-6")``.

A person types an id, a symbol or words of a name. ``find`` answers with the
entity whose id that is first, then the entities of its alias group (so an
old gene symbol finds the gene), then the store's ranked name search.

The store's search drops the pieces of a name shorter than two bytes, so on
its own it cannot tell "interleukin 6" from "interleukin 1" and finds
nothing for "IL-6" beyond the word "il". ``find`` keeps those pieces: it also
asks the store for the pieces joined as names are usually written ("il6",
"interleukin6"), takes a generous number of the store's best candidates, and
ranks them again by how many of the query's pieces, numbers and single
letters included, each candidate's name or id holds.
"""

from __future__ import annotations

import re
from collections.abc import Mapping
from typing import Any, TypedDict

from veltor_quarn._native import QuarnStore, normalize_entity_id

__all__ = ["Found", "find"]

# Candidates asked of the store's ranking before they are ranked again: the
# store cannot rank on the pieces it drops, so the entity a short piece
# singles out may sit far down its list (hundreds of names share
# "interleukin" and differ only in a number).
_MIN_POOL = 1000
_POOL_PER_RESULT = 50

# Letters and digits, as the store splits names (it also lower-cases them).
_PIECE = re.compile(r"[^\W_]+")


class Found(TypedDict):
    """One answer of ``find``. ``match`` says why it was found: ``"id"`` (the
    query, normalised or as typed, is its id), ``"alias"`` (the query is in
    its alias group) or ``"name"`` (the store's ranked search). ``score`` is
    1.0 for an id or alias match; for a name match, 0.9 times the share of
    the query's pieces the entity's name or id holds plus 0.1 times the share
    of its name's pieces the query holds."""

    id: str
    display_name: str
    entity_type: str
    claim_count: int
    score: float
    match: str


def _pieces(text: str) -> list[str]:
    return _PIECE.findall(text.lower())


def _short(piece: str) -> bool:
    """A piece the store's tokenizer leaves out, or a number: these are the
    pieces written joined to their neighbour as often as apart."""
    return len(piece.encode()) < 2 or piece.isdigit()


def _joined(pieces: list[str]) -> dict[str, set[int]]:
    """Spellings of the query the way names run pieces together ("IL-6" as
    "il6"), each with the positions of the query pieces it stands for: every
    neighbouring pair of which one is short, and every longer run so linked."""
    out: dict[str, set[int]] = {}
    start = 0
    for i in range(1, len(pieces) + 1):
        if i < len(pieces) and (_short(pieces[i - 1]) or _short(pieces[i])):
            out.setdefault(pieces[i - 1] + pieces[i], set()).update({i - 1, i})
            continue
        if i - start > 2:
            out.setdefault("".join(pieces[start:i]), set()).update(range(start, i))
        start = i
    return out


def _summary_hit(summary: Mapping[str, Any], match: str, score: float) -> Found:
    return {
        "id": summary["id"],
        "display_name": summary["name"],
        "entity_type": summary["entity_type"],
        "claim_count": summary["claim_count"],
        "score": score,
        "match": match,
    }


def _unrecorded_hit(store: QuarnStore, entity_id: str, match: str) -> Found | None:
    """An id that claims name but no entity record describes (claims loaded
    without entities): its type and name as its claims give them."""
    claims = store.claims_for(entity_id, limit=1)
    if not claims:
        return None
    c = claims[0]
    ref = c["subject"] if c["subject"]["id"] == entity_id else c["object"]
    count = sum(n for _, n in store.entity_predicate_counts(entity_id))
    return {
        "id": entity_id,
        "display_name": (ref["display_name"] if ref["id"] == entity_id else "") or entity_id,
        "entity_type": ref["entity_type"] if ref["id"] == entity_id else "",
        "claim_count": count,
        "score": 1.0,
        "match": match,
    }


def _by_identity(store: QuarnStore, query: str) -> list[Found]:
    """The entity the query names as an id, then the others of its alias group."""
    typed, normal = query.strip(), normalize_entity_id(query)
    hits: list[Found] = []
    for entity_id in dict.fromkeys([typed, normal]):
        if summary := store.get_entity(entity_id):
            hits.append(_summary_hit(summary, "id", 1.0))
    root = store.resolve_readonly(query)
    group = store.get_alias_group_readonly(query)
    listed = {h["id"] for h in hits}
    members = []
    for member in sorted(group - listed):
        if summary := store.get_entity(member):
            members.append(_summary_hit(summary, "id" if member == normal else "alias", 1.0))
    # The canonical id first, then the members best known to the store.
    members.sort(key=lambda h: (h["id"] != root, -h["claim_count"], h["id"]))
    hits.extend(members)
    if not hits:
        found = _unrecorded_hit(store, root, "id" if root == normal else "alias")
        if found:
            hits.append(found)
    return hits


def _by_name(store: QuarnStore, pieces: list[str], pool: int) -> list[Found]:
    joined = _joined(pieces)
    # The pieces the store indexes, and the joined spellings.
    asked = [p for p in pieces if len(p.encode()) >= 2] + list(joined)
    if not asked:
        return []
    candidates = store.search_entities(" ".join(dict.fromkeys(asked)), pool)
    ranked = []
    for rank, summary in enumerate(candidates):
        held = set(_pieces(summary["name"])) | set(_pieces(summary["id"]))
        covered = {i for i, p in enumerate(pieces) if p in held}
        for spelling, positions in joined.items():
            if spelling in held:
                covered |= positions
        name = _pieces(summary["name"]) or [summary["id"]]
        wanted = set(pieces) | set(joined)
        precision = sum(1 for p in name if p in wanted) / len(name)
        score = round(0.9 * len(covered) / len(pieces) + 0.1 * precision, 6)
        ranked.append((-score, rank, _summary_hit(summary, "name", score)))
    ranked.sort(key=lambda t: (t[0], t[1]))
    return [hit for _, _, hit in ranked]


def find(store: QuarnStore, query: str, limit: int = 20) -> list[Found]:
    """Entities for a search box, best first, at most ``limit``: the entity
    whose id the query is (normalised as every lookup is, or as typed), the
    other members of its alias group, then the store's ranked name search
    ranked again so that numbers and one-letter pieces of the query count
    ("interleukin 6" puts IL6 before IL16). Each entity once, under its
    first reason (see ``Found``)."""
    if limit <= 0 or not query.strip():
        return []
    hits = _by_identity(store, query)
    seen = {h["id"] for h in hits}
    pieces = _pieces(query)
    if pieces and len(hits) < limit:
        for hit in _by_name(store, pieces, max(_MIN_POOL, _POOL_PER_RESULT * limit)):
            if hit["id"] not in seen:
                seen.add(hit["id"])
                hits.append(hit)
    return hits[:limit]
