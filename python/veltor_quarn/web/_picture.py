"""The neighbourhood picture: a layout of concentric rings, drawn by the page
template as SVG on the server, so the picture needs no script and every
node is a link.

The entity sits in the middle, the entities one claim away on the first
ring (grouped by the kind of claim that reaches them) and those two claims
away on the outer ring, each next to the entity it hangs from. Edges are
coloured by predicate type.
"""

from __future__ import annotations

import math
from collections.abc import Mapping
from typing import Any

__all__ = ["layout"]

WIDTH, HEIGHT = 960, 680
# Colour-blind friendly (Okabe and Ito), then greys for the rarest types.
PALETTE = ("#0072b2", "#d55e00", "#009e73", "#cc79a7", "#e69f00", "#56b4e9", "#000000", "#f0e442")
OTHER = "#9a9a9a"
LABEL_CHARS = 24
RING_LABELS = 48


def _short(text: str) -> str:
    return text if len(text) <= LABEL_CHARS else text[: LABEL_CHARS - 1] + "…"


def _ring(ids: list[str], radius: float, cx: float, cy: float, turn: float = 0.0) -> dict[str, tuple[float, float]]:
    n = len(ids)
    return {
        node: (cx + radius * math.cos(turn + 2 * math.pi * i / n - math.pi / 2),
               cy + radius * math.sin(turn + 2 * math.pi * i / n - math.pi / 2))
        for i, node in enumerate(ids)
    }


def layout(hood: Mapping[str, Any]) -> dict[str, Any]:
    """Positions, colours and labels for a ``neighbourhood`` answer."""
    nodes = {n["id"]: n for n in hood["nodes"]}
    edges = hood["edges"]
    kinds: dict[str, int] = {}
    for e in edges:
        kinds[e["predicate_type"]] = kinds.get(e["predicate_type"], 0) + e["claims"]
    ranked = sorted(kinds, key=lambda k: (-kinds[k], k))
    colour = {k: PALETTE[i] if i < len(PALETTE) else OTHER for i, k in enumerate(ranked)}

    center = hood["center"]
    # The first edge that reaches a node decides its kind and, on the outer
    # ring, the node it hangs from.
    kind_of: dict[str, str] = {}
    parent: dict[str, str] = {}
    for e in edges:
        for here, there in ((e["source"], e["target"]), (e["target"], e["source"])):
            if here in nodes and there in nodes:
                kind_of.setdefault(here, e["predicate_type"])
                if nodes[here]["depth"] == 2 and nodes[there]["depth"] == 1:
                    parent.setdefault(here, there)
    first = sorted((n for n, v in nodes.items() if v["depth"] == 1),
                   key=lambda n: (ranked.index(kind_of[n]) if n in kind_of else len(ranked), n))
    order = {n: i for i, n in enumerate(first)}
    second = sorted((n for n, v in nodes.items() if v["depth"] == 2),
                    key=lambda n: (order.get(parent.get(n, ""), len(order)), n))
    cx, cy = WIDTH / 2, HEIGHT / 2
    outer = 0.44 * HEIGHT
    place = {center: (cx, cy)}
    if first:
        place |= _ring(first, outer * (0.5 if second else 0.85), cx, cy)
    if second:
        place |= _ring(second, outer, cx, cy, turn=math.pi / max(len(second), 1))
    place = {n: (round(x, 1), round(y, 1)) for n, (x, y) in place.items()}
    # Labels of a crowded ring would overlap: such a ring is labelled only
    # on hover (each node's title).
    labelled = {0: True, 1: len(first) <= RING_LABELS, 2: len(second) <= RING_LABELS}
    drawn_nodes = []
    for node_id, (x, y) in place.items():
        v = nodes[node_id]
        drawn_nodes.append({
            "id": node_id,
            "x": x,
            "y": y,
            "r": 14 if v["depth"] == 0 else 8 if v["depth"] == 1 else 5,
            "depth": v["depth"],
            "label": _short(v["display_name"]) if labelled[v["depth"]] else "",
            "title": f"{v['display_name']} ({node_id})" if v["display_name"] != node_id else node_id,
            "right": x >= cx,
        })
    drawn_edges = [
        {
            "x1": place[e["source"]][0], "y1": place[e["source"]][1],
            "x2": place[e["target"]][0], "y2": place[e["target"]][1],
            "colour": colour[e["predicate_type"]],
            "title": f"{e['source']} {e['predicate']} {e['target']} ({e['claims']} claim{'s' if e['claims'] != 1 else ''})",
        }
        for e in edges if e["source"] in place and e["target"] in place
    ]
    legend, height = _legend([(k, colour[k], kinds[k]) for k in ranked])
    return {
        "width": WIDTH,
        "height": height,
        "nodes": drawn_nodes,
        "edges": drawn_edges,
        "legend": legend,
        "capped": hood["capped"],
        "shown": len(drawn_nodes),
    }


def _legend(entries: list[tuple[str, str, int]]) -> tuple[list[dict[str, Any]], int]:
    """Legend entries laid out left to right in rows under the picture;
    returns them and the picture's whole height."""
    placed = []
    x, y = 12.0, HEIGHT + 8.0
    for kind, colour, claims in entries:
        text = f"{_short(kind)} ({claims:,})"
        width = 22 + 7 * len(text)
        if x + width > WIDTH and x > 12:
            x, y = 12.0, y + 20
        placed.append({"x": x, "y": y, "colour": colour, "text": text})
        x += width + 14
    return placed, int(y + 24) if entries else HEIGHT
