"""The JSON API under /api: the answers the pages show, for programs. Lists
take ``format=csv`` to download them as a table."""

from __future__ import annotations

from typing import Annotated, Any, Literal

from fastapi import APIRouter, Depends, Query
from starlette.responses import Response

from veltor_quarn._native import QuarnStore
from veltor_quarn.web import _views as views
from veltor_quarn.web._params import (
    CLAIM_LIMIT, CLOSURE_DEPTH, DEPTH, FORMAT, MIN_PATHS, NODE_LIMIT, OFFSET, PATH_DEPTH, PREDICATES, SEARCH_LIMIT,
    SEARCH_TEXT, predicate_list, store_of,
)
from veltor_quarn.web._paths import decoded
from veltor_quarn.web._responses import claim_rows, download, json_response

__all__ = ["router"]

router = APIRouter(prefix="/api", tags=["api"])
_ERRORS: dict[int | str, dict[str, Any]] = {
    400: {"description": "a parameter is out of bounds; `detail` names it"},
    404: {"description": "nothing is stored under the id"},
}


def _rows(items: list[dict[str, Any]], columns: list[str]) -> Any:
    return lambda: (columns, items)


@router.get("/search", responses=_ERRORS)
def search(
    store: Annotated[QuarnStore, Depends(store_of)],
    q: Annotated[str, SEARCH_TEXT],
    limit: Annotated[int, SEARCH_LIMIT] = 20,
    format: Annotated[Literal["json", "csv"], FORMAT] = "json",
) -> Response:
    """Entities for a query, best first: an entity whose id is the query, then
    the entities of its alias group, then the ranked name search. ``match``
    says which."""
    items = views.search_view(store, q, limit)
    return download(format, "search", {"query": q, "items": items},
                    _rows(items, ["id", "display_name", "entity_type", "claim_count", "score", "match"]))


@router.get("/entities/{entity_id}", responses=_ERRORS)
def entity(store: Annotated[QuarnStore, Depends(store_of)], entity_id: str) -> Response:
    """An entity: its record, alias group, and claim counts by predicate and
    by source. The id is normalised and resolved as every lookup does."""
    return json_response(views.entity_view(store, decoded(entity_id)))


@router.get("/entities/{entity_id}/claims", responses=_ERRORS)
def entity_claims(
    store: Annotated[QuarnStore, Depends(store_of)],
    entity_id: str,
    offset: Annotated[int, OFFSET] = 0,
    limit: Annotated[int, CLAIM_LIMIT] = 50,
    format: Annotated[Literal["json", "csv"], FORMAT] = "json",
) -> Response:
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


@router.get("/entities/{entity_id}/neighbors", responses=_ERRORS)
def neighbors(
    store: Annotated[QuarnStore, Depends(store_of)],
    entity_id: str,
    depth: Annotated[int, DEPTH] = 1,
    limit: Annotated[int, NODE_LIMIT] = 60,
    format: Annotated[Literal["json", "csv"], FORMAT] = "json",
) -> Response:
    """The entities up to ``depth`` claims away, at most ``limit`` of them,
    and an edge per subject, predicate and object among them; ``capped``
    says more are stored than are listed."""
    view = views.entity_view(store, decoded(entity_id))
    hood = views.neighbourhood(store, view["asked"], depth, limit, view["display_name"])
    return download(format, "neighbors", hood, _rows(hood["nodes"], ["id", "display_name", "entity_type", "depth"]))


@router.get("/entities/{entity_id}/closure", responses=_ERRORS)
def closure(
    store: Annotated[QuarnStore, Depends(store_of)],
    entity_id: str,
    predicates: Annotated[str, PREDICATES] = "",
    max_depth: Annotated[int, CLOSURE_DEPTH] = 3,
    format: Annotated[Literal["json", "csv"], FORMAT] = "json",
) -> Response:
    """The entities the entity reaches over two to ``max_depth`` causal
    claims, with the predicate the chain composes to and its confidence."""
    view = views.entity_view(store, decoded(entity_id))
    found = views.closure_view(store, view["asked"], predicate_list(predicates), max_depth)
    return download(format, "closure", found,
                    _rows(found["items"], ["target", "predicate", "depth", "confidence"]))


@router.get("/entities/{entity_id}/predictions", responses=_ERRORS)
def predictions(
    store: Annotated[QuarnStore, Depends(store_of)],
    entity_id: str,
    predicates: Annotated[str, PREDICATES] = "",
    min_paths: Annotated[int, MIN_PATHS] = 1,
    format: Annotated[Literal["json", "csv"], FORMAT] = "json",
) -> Response:
    """Causal relations that two-claim chains imply, with how many
    intermediaries support and oppose each; ``new`` when no claim states
    a causal relation to the target yet."""
    view = views.entity_view(store, decoded(entity_id))
    found = views.prediction_view(store, view, predicate_list(predicates), min_paths)
    return download(format, "predictions", found,
                    _rows(found["items"], ["target", "predicate", "supporting", "opposing", "new", "via"]))


@router.get("/claims/{claim_id}", responses=_ERRORS)
def claim(store: Annotated[QuarnStore, Depends(store_of)], claim_id: str) -> Response:
    """A claim with its current status, the other claims of the same content
    and the claims that state the opposite about the same two entities."""
    found = views.claim_view(store, decoded(claim_id))
    del found["payload_text"]
    return json_response(found)


@router.get("/sources/{source_id}/claims", responses=_ERRORS)
def source_claims(
    store: Annotated[QuarnStore, Depends(store_of)],
    source_id: str,
    offset: Annotated[int, OFFSET] = 0,
    limit: Annotated[int, CLAIM_LIMIT] = 50,
    format: Annotated[Literal["json", "csv"], FORMAT] = "json",
) -> Response:
    """One page of the claims of a source, in the order they were stored;
    ``stored`` counts them all, retracted ones included."""
    page = views.source_claims(store, decoded(source_id), offset, limit)
    return download(format, "source-claims", page, lambda: claim_rows(page["items"]))


@router.get("/path", responses=_ERRORS)
def path(
    store: Annotated[QuarnStore, Depends(store_of)],
    from_: Annotated[str, Query(alias="from", max_length=1_000)],
    to: Annotated[str, Query(max_length=1_000)],
    max_depth: Annotated[int, PATH_DEPTH] = 3,
    directed: bool = False,
    format: Annotated[Literal["json", "csv"], FORMAT] = "json",
) -> Response:
    """Whether a chain of at most ``max_depth`` claims joins two entities, and
    the claims along one shortest chain (``hops[i]`` joins ``path[i]`` to
    ``path[i+1]``); ``directed`` follows claims from subject to object only."""
    found = views.path_view(store, from_, to, max_depth, directed)

    def table() -> tuple[list[str], list[dict[str, Any]]]:
        columns, rows = claim_rows(c for hop in found["hops"] for c in hop)
        hop_of = [i for i, hop in enumerate(found["hops"]) for _ in hop]
        return ["hop", *columns], [dict(row, hop=h) for h, row in zip(hop_of, rows)]

    return download(format, "path", found, table)

