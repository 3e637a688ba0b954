"""The JSON API under /api: the answers the pages show, for programs. Lists
take ``format=csv`` to download them as a table."""

from __future__ import annotations

from typing import Annotated, Any

from fastapi import APIRouter, Depends, Query
from starlette.responses import Response

from veltor_quarn._native import QuarnStore
from veltor_quarn.web import _views as views
from veltor_quarn.web._params import (
    ClaimLimit, ClosureDepth, Depth, Format, MaxDepth, MinPaths, NodeLimit, Offset, Predicates, SearchLimit, SearchText,
    predicate_list, store_of,
)
from veltor_quarn.web._paths import decoded
from veltor_quarn.web._responses import claim_rows, download, json_response

__all__ = ["router"]

router = APIRouter(prefix="/api", tags=["api"])
Store = Annotated[QuarnStore, Depends(store_of)]
ERRORS: dict[int | str, dict[str, Any]] = {
    400: {"description": "a parameter is out of bounds; `detail` names it"},
    404: {"description": "nothing is stored under the id"},
}


def _rows(items: list[dict[str, Any]], columns: list[str]) -> Any:
    return lambda: (columns, items)


@router.get("/search", responses=ERRORS)
def search(store: Store, q: SearchText, limit: SearchLimit = 20, format: Format = "json") -> Response:
    """Entities for a query, best first: an entity whose id is the query, then
    the entities of its alias group, then the ranked name search. ``match``
    says which."""
    items = views.search_view(store, q, limit)
    return download(format, "search", {"query": q, "items": items},
                    _rows(items, ["id", "display_name", "entity_type", "claim_count", "score", "match"]))


@router.get("/entities/{entity_id}", responses=ERRORS)
def entity(store: Store, entity_id: str) -> Response:
    """An entity: its record, alias group, and claim counts by predicate and
    by source. The id is normalised and resolved as every lookup does."""
    return json_response(views.entity_view(store, decoded(entity_id)))


@router.get("/entities/{entity_id}/claims", responses=ERRORS)
def entity_claims(store: Store, entity_id: str, offset: Offset = 0, limit: ClaimLimit = 50,
                  format: Format = "json") -> Response:
    """One page of the claims in which the entity (or an alias of it) is
    subject or object, in the store's order. ``next_offset`` is null on the
    last page."""
    view = views.entity_view(store, decoded(entity_id))
    page = views.entity_claims(store, view, offset, limit)
    items = [dict(item["claim"], corroboration=item["corroboration"], contradictions=item["contradictions"])
             for item in page["items"]]
    body = {"entity": view["id"], "offset": offset, "limit": limit, "next_offset": page["next_offset"],
            "items": items}
    return download(format, "claims", body, lambda: claim_rows(items))


@router.get("/entities/{entity_id}/neighbors", responses=ERRORS)
def neighbors(store: Store, entity_id: str, depth: Depth = 1, limit: NodeLimit = 60, format: Format = "json") -> Response:
    """The entities up to ``depth`` claims away, at most ``limit`` of them,
    and an edge per subject, predicate and object among them; ``capped``
    says more are stored than are listed."""
    view = views.entity_view(store, decoded(entity_id))
    hood = views.neighbourhood(store, view["asked"], depth, limit, view["display_name"])
    return download(format, "neighbors", hood, _rows(hood["nodes"], ["id", "display_name", "entity_type", "depth"]))


@router.get("/entities/{entity_id}/closure", responses=ERRORS)
def closure(store: Store, entity_id: str, predicates: Predicates = "", max_depth: ClosureDepth = 3,
            format: Format = "json") -> Response:
    """The entities the entity reaches over two to ``max_depth`` causal
    claims, with the predicate the chain composes to and its confidence."""
    view = views.entity_view(store, decoded(entity_id))
    found = views.closure_view(store, view["asked"], predicate_list(predicates), max_depth)
    return download(format, "closure", found,
                    _rows(found["items"], ["target", "predicate", "depth", "confidence"]))


@router.get("/entities/{entity_id}/predictions", responses=ERRORS)
def predictions(store: Store, entity_id: str, predicates: Predicates = "", min_paths: MinPaths = 1,
                format: Format = "json") -> Response:
    """Causal relations that two-claim chains imply, with how many
    intermediaries support and oppose each; ``new`` when no claim states
    a causal relation to the target yet."""
    view = views.entity_view(store, decoded(entity_id))
    found = views.prediction_view(store, view, predicate_list(predicates), min_paths)
    return download(format, "predictions", found,
                    _rows(found["items"], ["target", "predicate", "supporting", "opposing", "new", "via"]))


@router.get("/claims/{claim_id}", responses=ERRORS)
def claim(store: Store, claim_id: str) -> Response:
    """A claim with its current status, the other claims of the same content
    and the claims that state the opposite about the same two entities."""
    found = views.claim_view(store, decoded(claim_id))
    del found["payload_text"]
    return json_response(found)


@router.get("/sources/{source_id}/claims", responses=ERRORS)
def source_claims(store: Store, source_id: str, offset: Offset = 0, limit: ClaimLimit = 50,
                  format: Format = "json") -> Response:
    """One page of the claims of a source, in the order they were stored;
    ``stored`` counts them all, retracted ones included."""
    page = views.source_claims(store, decoded(source_id), offset, limit)
    return download(format, "source-claims", page, lambda: claim_rows(page["items"]))


@router.get("/path", responses=ERRORS)
def path(store: Store, from_: Annotated[str, Query(alias="from", max_length=1_000)],
         to: Annotated[str, Query(max_length=1_000)], max_depth: MaxDepth = 3, directed: bool = False,
         format: Format = "json") -> Response:
    """Whether a chain of at most ``max_depth`` claims joins two entities, and
    the claims along one shortest chain (``hops[i]`` joins ``path[i]`` to
    ``path[i+1]``); ``directed`` follows claims from subject to object only."""
    found = views.path_view(store, from_, to, max_depth, directed)

    def table() -> tuple[list[str], list[dict[str, Any]]]:
        columns, rows = claim_rows(c for hop in found["hops"] for c in hop)
        hop_of = [i for i, hop in enumerate(found["hops"]) for _ in hop]
        return ["hop", *columns], [dict(row, hop=h) for h, row in zip(hop_of, rows)]

    return download(format, "path", found, table)

