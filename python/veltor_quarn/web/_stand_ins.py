"""Stand-ins for two questions the explorer asks of the package: the ranked
entity search ``veltor_quarn.find`` and the store's ``shortest_path``. The
package's own answers are used whenever it has them; these small versions
run only on a build that lacks them, and go once every build has both.
"""

from __future__ import annotations

from collections.abc import Mapping
from typing import Any

import veltor_quarn
from veltor_quarn._native import QuarnStore, normalize_entity_id

__all__ = ["find", "shortest_path"]

# How many entities the stand-in path search looks at before it gives up on
# showing a path (path_exists has already said whether there is one).
_WALK_LIMIT = 20_000


def find(store: QuarnStore, query: str, limit: int = 20) -> list[dict[str, Any]]:
    """Entities for ``query``: one whose id is the query first, then one it
    names through an alias group, then the ranked name search."""
    own = getattr(veltor_quarn, "find", None)
    if own is not None:
        return list(own(store, query, limit=limit))
    hits: list[dict[str, Any]] = []
    seen: set[str] = set()

    def add(record: Mapping[str, Any] | None, match: str) -> None:
        if record is None or record["id"] in seen or len(hits) >= limit:
            return
        seen.add(record["id"])
        hits.append({
            "id": record["id"],
            "display_name": record["name"],
            "entity_type": record["entity_type"],
            "claim_count": record["claim_count"],
            "score": None,
            "match": match,
        })

    text = query.strip()
    if not text:
        return hits
    normal = normalize_entity_id(text)
    add(store.get_entity(text) or store.get_entity(normal), "id")
    if store.resolve_readonly(text) != normal:
        for member in sorted(store.get_alias_group_readonly(text)):
            add(store.get_entity(member), "alias")
    for record in store.search_entities(text, limit):
        add(record, "name")
    return hits


def _ends(claim: Mapping[str, Any]) -> tuple[str, str]:
    return claim["subject"]["id"], claim["object"]["id"]


def shortest_path(store: QuarnStore, from_id: str, to_id: str, max_depth: int = 3,
                  directed: bool = True) -> dict[str, Any] | None:
    """``None`` when no chain of at most ``max_depth`` claims leads from
    ``from_id`` to ``to_id``, else ``{"path": [entity ids], "hops": [[the
    claims of hop i], ...]}``; ``directed`` follows claims from subject to
    object only. Both ids are normalised and resolved through alias groups."""
    own = getattr(store, "shortest_path", None)
    if own is not None:
        return own(from_id, to_id, max_depth=max_depth, directed=directed)  # type: ignore[no-any-return]
    # Either way round is a superset of the directed question: a quick no.
    if not store.path_exists(from_id, to_id, max_depth):
        return None
    start, goal = store.resolve_readonly(from_id), store.resolve_readonly(to_id)
    if start == goal:
        return {"path": [start], "hops": []}
    came_from: dict[str, str] = {start: start}
    frontier = [start]
    for _ in range(max_depth):
        following: list[str] = []
        for node in frontier:
            group = store.get_alias_group_readonly(node)
            for claim in store.claims_for(node):
                subject, obj = _ends(claim)
                if subject in group:
                    other = obj
                elif directed:
                    continue
                else:
                    other = subject
                nxt = store.resolve_readonly(other)
                if nxt in came_from:
                    continue
                came_from[nxt] = node
                following.append(nxt)
                if nxt == goal:
                    return _with_hops(store, came_from, goal, directed)
            if len(came_from) > _WALK_LIMIT:
                return None
        frontier = following
    return None


def _with_hops(store: QuarnStore, came_from: dict[str, str], goal: str, directed: bool) -> dict[str, Any]:
    path = [goal]
    while came_from[path[-1]] != path[-1]:
        path.append(came_from[path[-1]])
    path.reverse()
    hops = []
    for here, there in zip(path, path[1:]):
        group, far = store.get_alias_group_readonly(here), store.get_alias_group_readonly(there)
        hops.append([
            c for c in store.claims_for(here)
            if (_ends(c)[0] in group and _ends(c)[1] in far) or (not directed and _ends(c)[1] in group and _ends(c)[0] in far)
        ])
    return {"path": path, "hops": hops}
