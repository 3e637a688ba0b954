"""What each page and API answer shows, read from the store as plain dicts:
the HTML templates and the JSON API render the same values.

Every entity id a visitor gives is looked up as the store looks ids up:
normalised, then resolved through its alias group. Only reading methods that
share the store are called, so requests run side by side on threads.
"""

from __future__ import annotations

from collections import Counter, defaultdict
from collections.abc import Iterable, Mapping, Sequence
from typing import Any

import orjson

from veltor_quarn._native import QuarnStore, normalize_entity_id
from veltor_quarn.web import _stand_ins
from veltor_quarn.web._vocabulary import CAUSAL_PREDICATES, COMPOSITION, OPPOSITES, opposite_of

__all__ = [
    "NotFound",
    "claim_view",
    "closure_view",
    "entity_claims",
    "entity_view",
    "home_view",
    "neighbourhood",
    "path_view",
    "prediction_view",
    "search_view",
    "source_claims",
]

Claim = Mapping[str, Any]

# Contradictions of an entity's claims are looked for among this many of its
# claims; an entity with more says the count is partial.
CONTEXT_LIMIT = 5_000
# A source of at most this many claims is read whole with its index; a larger
# one is paged by reading the store in order until the page is full.
SOURCE_READ_WHOLE = 20_000
# The picture of a neighbourhood reads at most this many claims per entity
# expanded at the second level.
SECOND_LEVEL_CLAIMS = 40


class NotFound(LookupError):
    """Nothing is stored under the id asked for."""


def _top(counts: Mapping[str, int], n: int) -> list[tuple[str, int]]:
    return sorted(counts.items(), key=lambda kv: (-kv[1], kv[0]))[:n]


def home_view(store: QuarnStore, top: int = 15) -> dict[str, Any]:
    stats = store.stats()
    return {
        "claims": stats["total_claims"],
        "entities": stats["entity_count"],
        "entity_types": _top(stats["entity_types"], top),
        "predicate_types": _top(stats["predicate_types"], top),
        "source_types": _top(stats["source_types"], top),
        "predicates": _top(store.predicate_counts(), top),
        "sources": _top(store.source_id_counts(), top),
    }


def search_view(store: QuarnStore, query: str, limit: int) -> list[dict[str, Any]]:
    return _stand_ins.find(store, query, limit=limit)


# ------------------------------------------------------------------ entities


def entity_view(store: QuarnStore, entity_id: str) -> dict[str, Any]:
    """The entity an id names: its record (from whichever member of the alias
    group has one), the group, and its claims counted by predicate and by
    source. Raises NotFound when nothing is stored about it."""
    normal = normalize_entity_id(entity_id)
    canonical = store.resolve_readonly(entity_id)
    members = sorted(store.get_alias_group_readonly(entity_id))
    record = None
    for candidate in dict.fromkeys([entity_id, normal, canonical, *members]):
        record = store.get_entity(candidate)
        if record is not None:
            break
    predicates: Counter[str] = Counter()
    sources: dict[str, list[float]] = defaultdict(lambda: [0, 0.0])
    for member in members:
        for predicate, n in store.entity_predicate_counts(member):
            predicates[predicate] += n
        for source, n, mean in store.entity_source_counts(member):
            tally = sources[source]
            tally[0] += n
            tally[1] += n * mean
    if record is None and len(members) == 1 and not store.claims_for(entity_id, limit=1):
        raise NotFound(f"no entity {entity_id!r} in this store")
    claim_count = sum(predicates.values()) or (record["claim_count"] if record else 0)
    return {
        "id": record["id"] if record else canonical,
        "asked": entity_id,
        "canonical_id": canonical,
        "aliases": members,
        "display_name": (record["name"] if record else "") or canonical,
        "entity_type": record["entity_type"] if record else None,
        "external_ids": dict(record["external_ids"]) if record else {},
        "has_record": record is not None,
        "claim_count": claim_count,
        "predicate_counts": _top(predicates, len(predicates)),
        "source_counts": [
            {"source_id": s, "claims": int(n), "mean_confidence": total / n if n else 0.0}
            for s, (n, total) in sorted(sources.items(), key=lambda kv: (-kv[1][0], kv[0]))
        ],
    }


def _contradiction_index(claims: Iterable[Claim]) -> Counter[tuple[str, str, str]]:
    index: Counter[tuple[str, str, str]] = Counter()
    for c in claims:
        index[(c["subject"]["id"], c["object"]["id"], c["predicate"]["id"])] += 1
    return index


def _contradictions(index: Counter[tuple[str, str, str]], claim: Claim) -> int:
    opposite = opposite_of(claim["predicate"]["id"])
    return index[(claim["subject"]["id"], claim["object"]["id"], opposite)] if opposite else 0


def entity_claims(store: QuarnStore, view: Mapping[str, Any], offset: int, limit: int) -> dict[str, Any]:
    """One page of an entity's claims, each with the number of claims that
    state the same (corroboration) and that state the opposite about the same
    two entities (contradictions), in the store's order and grouped by
    predicate and direction."""
    asked = view["asked"]
    fetched = store.claims_for(asked, limit=offset + limit + 1)
    page = fetched[offset : offset + limit]
    # Opposite claims can only be among the entity's own claims, and only
    # when it has claims of both predicates of a pair: the counters say so
    # without reading a claim.
    stated = {p for p, _ in view["predicate_counts"]}
    index: Counter[tuple[str, str, str]] = Counter()
    partial = False
    if any(OPPOSITES.get(p) in stated for p in stated):
        context = fetched if len(fetched) <= offset + limit else store.claims_for(asked, limit=CONTEXT_LIMIT)
        partial = len(context) >= CONTEXT_LIMIT
        index = _contradiction_index(context)
    members = set(view["aliases"])
    items: list[dict[str, Any]] = []
    for c in page:
        items.append({
            "claim": c,
            "direction": "out" if c["subject"]["id"] in members else "in",
            "corroboration": store.corroboration_count(c["content_id"]),
            "contradictions": _contradictions(index, c),
        })
    groups: dict[tuple[str, str], list[dict[str, Any]]] = defaultdict(list)
    for item in items:
        groups[(item["claim"]["predicate"]["id"], item["direction"])].append(item)
    return {
        "offset": offset,
        "limit": limit,
        "items": items,
        "groups": sorted(groups.items()),
        "next_offset": offset + limit if len(fetched) > offset + limit else None,
        "contradictions_partial": partial,
    }


def neighbourhood(store: QuarnStore, entity_id: str, depth: int, node_limit: int,
                  center_name: str | None = None) -> dict[str, Any]:
    """The entities around one, up to ``depth`` claims away (1 or 2), at most
    ``node_limit`` of them, with an edge per subject, predicate and object
    (``claims`` counts the claims behind it); the entity itself is named
    ``center_name`` when given. ``capped`` says that more
    entities or claims are there than are shown."""
    center = store.resolve_readonly(entity_id)
    node_of: dict[str, str] = {m: center for m in store.get_alias_group_readonly(entity_id)}
    nodes: dict[str, dict[str, Any]] = {center: {"id": center, "display_name": center, "entity_type": None, "depth": 0}}
    edges: dict[tuple[str, str, str], dict[str, Any]] = {}
    capped = False

    def expand(node: str, level: int, claim_limit: int, room: int) -> None:
        nonlocal capped
        claims = store.claims_for(node, limit=claim_limit)
        capped |= len(claims) >= claim_limit
        for c in claims:
            ends = []
            for end in (c["subject"], c["object"]):
                key = node_of.get(end["id"])
                if key is None:
                    if len(nodes) >= room:
                        capped = True
                        break
                    key = node_of[end["id"]] = end["id"]
                    nodes[key] = {"id": key, "display_name": end["display_name"] or key,
                                  "entity_type": end["entity_type"], "depth": level}
                elif nodes[key]["entity_type"] is None:
                    nodes[key].update(display_name=end["display_name"] or key, entity_type=end["entity_type"])
                ends.append(key)
            if len(ends) < 2 or ends[0] == ends[1]:
                continue
            edge = edges.setdefault((ends[0], ends[1], c["predicate"]["id"]), {
                "source": ends[0], "target": ends[1], "predicate": c["predicate"]["id"],
                "predicate_type": c["predicate"]["predicate_type"], "claims": 0, "confidence": 0.0,
                "claim_id": c["claim_id"],
            })
            edge["claims"] += 1
            edge["confidence"] = max(edge["confidence"], c["confidence"])

    # At depth 2 the first ring leaves half the room to the second.
    expand(entity_id, 1, max(4 * node_limit, 50), node_limit if depth < 2 else max(2, node_limit // 2 + 1))
    if center_name:
        # The group's id names any member; its record's name names the entity.
        nodes[center]["display_name"] = center_name
    if depth >= 2:
        for node in [n for n, v in nodes.items() if v["depth"] == 1]:
            if len(nodes) >= node_limit:
                capped = True
                break
            for member in store.get_alias_group_readonly(node):
                node_of.setdefault(member, node)
            expand(node, 2, SECOND_LEVEL_CLAIMS, node_limit)
    return {"center": center, "depth": depth, "capped": capped, "nodes": list(nodes.values()),
            "edges": list(edges.values())}


# -------------------------------------------------------------------- claims


def claim_view(store: QuarnStore, claim_id: str) -> dict[str, Any]:
    """A claim with every field, the other claims of the same content and the
    claims that state the opposite about the same subject and object."""
    claim = store.get_claim(claim_id)
    if claim is None:
        raise NotFound(f"no claim {claim_id!r} in this store")
    same = [c for c in store.claims_by_content_id(claim["content_id"]) if c["claim_id"] != claim_id]
    subject, obj = claim["subject"]["id"], claim["object"]["id"]
    opposite = opposite_of(claim["predicate"]["id"])
    contradicting: list[Claim] = []
    if opposite:
        # Read the claims of whichever end has fewer.
        counts = [(r["claim_count"] if (r := store.get_entity(e)) else 0, e) for e in (subject, obj)]
        end = min(counts)[1]
        contradicting = [
            c for c in store.claims_for(end, limit=CONTEXT_LIMIT)
            if c["subject"]["id"] == subject and c["object"]["id"] == obj and c["predicate"]["id"] == opposite
        ]
    payload = claim["payload"]
    text = None
    if payload is not None:
        try:
            text = orjson.dumps(orjson.loads(payload["data_json"]), option=orjson.OPT_INDENT_2).decode()
        except orjson.JSONDecodeError:
            text = payload["data_json"]
    return {
        "claim": claim,
        "payload_text": text,
        "corroboration": store.corroboration_count(claim["content_id"]),
        "same_content": same,
        "contradicting": contradicting,
    }


def _scan_source(store: QuarnStore, source_id: str, wanted: int) -> list[Claim]:
    """The first ``wanted`` visible claims of a source, in storage order,
    read as JSON lines: a line is decoded only when it names the source."""
    needle = b'"source_id":' + orjson.dumps(source_id)
    found: list[Claim] = []
    for block in store.iter_claims_jsonl(batch_size=5_000):
        if needle not in block:
            continue
        for line in block.splitlines():
            if needle in line:
                claim = orjson.loads(line)
                if claim["provenance"]["source_id"] == source_id:
                    found.append(claim)
                    if len(found) >= wanted:
                        return found
    return found


def source_claims(store: QuarnStore, source_id: str, offset: int, limit: int) -> dict[str, Any]:
    stored = store.source_id_counts().get(source_id, 0)
    if stored == 0:
        raise NotFound(f"no claims from source {source_id!r} in this store")
    fetched: list[Claim]
    if stored <= SOURCE_READ_WHOLE:
        fetched = list(store.claims_by_source_id(source_id)[: offset + limit + 1])
    else:
        fetched = _scan_source(store, source_id, offset + limit + 1)
    return {
        "source_id": source_id,
        "stored": stored,
        "offset": offset,
        "limit": limit,
        "items": fetched[offset : offset + limit],
        "next_offset": offset + limit if len(fetched) > offset + limit else None,
    }


# ------------------------------------------------------------ graph questions


def path_view(store: QuarnStore, from_id: str, to_id: str, max_depth: int, directed: bool) -> dict[str, Any]:
    found = _stand_ins.shortest_path(store, from_id, to_id, max_depth=max_depth, directed=directed)
    return {
        "from": from_id,
        "to": to_id,
        "max_depth": max_depth,
        "directed": directed,
        "path_exists": found is not None,
        "path": None if found is None else found["path"],
        "hops": [] if found is None else found["hops"],
    }


def _predicates(given: Sequence[str] | None) -> list[str]:
    return list(given) if given else list(CAUSAL_PREDICATES)


def closure_view(store: QuarnStore, entity_id: str, predicates: Sequence[str] | None, depth: int) -> dict[str, Any]:
    chosen = _predicates(predicates)
    rows = store.transitive_closure(entity_id, chosen, depth)
    rows.sort(key=lambda r: (r[2], -r[3], r[0]))
    return {
        "predicates": chosen,
        "max_depth": depth,
        "items": [{"target": t, "predicate": p, "depth": d, "confidence": c} for t, p, d, c in rows],
    }


def prediction_view(store: QuarnStore, view: Mapping[str, Any], predicates: Sequence[str] | None,
                    min_paths: int) -> dict[str, Any]:
    """Two-step causal predictions from every member of the entity's alias
    group (the store predicts from an id exactly as stored)."""
    chosen = _predicates(predicates)
    items = []
    for member in view["aliases"]:
        for target, predicate, supporting, opposing, gap, _ in store.predict_causal(
            member, chosen, COMPOSITION, OPPOSITES, 200, min_paths, 100_000
        ):
            items.append({"target": target, "predicate": predicate, "supporting": supporting,
                          "opposing": opposing, "new": gap, "via": member})
    items.sort(key=lambda r: (not r["new"], -r["supporting"], r["opposing"]))
    return {"predicates": chosen, "min_paths": min_paths, "items": items}
