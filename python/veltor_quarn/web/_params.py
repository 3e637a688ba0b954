"""The bounds on what a request may ask, shared by the pages and the API: a
request beyond them is answered 400 with the parameter named, before the
store is asked anything."""

from __future__ import annotations


from fastapi import Query, Request

from veltor_quarn._native import QuarnStore

__all__ = [
    "CLAIM_LIMIT", "CLOSURE_DEPTH", "DEPTH", "FORMAT", "MIN_PATHS", "NODE_LIMIT", "OFFSET", "PATH_DEPTH", "PREDICATES",
    "SEARCH_LIMIT", "SEARCH_TEXT", "TEXT", "BadParameter", "predicate_list", "store_of",
]

MAX_QUERY = 200
MAX_CLAIMS_PAGE = 500
MAX_OFFSET = 1_000_000
MAX_NODES = 300
MAX_PATH_DEPTH = 6
MAX_CLOSURE_DEPTH = 5
MAX_PREDICATES = 50

SEARCH_TEXT = Query(max_length=MAX_QUERY, description="words, an id or an alias")
SEARCH_LIMIT = Query(ge=1, le=100, description="how many entities")
OFFSET = Query(ge=0, le=MAX_OFFSET, description="claims to skip")
CLAIM_LIMIT = Query(ge=1, le=MAX_CLAIMS_PAGE, description="claims per page")
DEPTH = Query(ge=1, le=2, description="claims away from the entity")
NODE_LIMIT = Query(ge=2, le=MAX_NODES, description="most entities shown")
PATH_DEPTH = Query(ge=1, le=MAX_PATH_DEPTH, description="longest chain of claims")
CLOSURE_DEPTH = Query(ge=2, le=MAX_CLOSURE_DEPTH, description="longest chain of claims")
MIN_PATHS = Query(ge=1, le=100, description="intermediaries a prediction needs")
PREDICATES = Query(max_length=2_000, description="comma-separated predicate ids; default: the causal ones")
TEXT = Query(max_length=MAX_QUERY)
FORMAT = Query(description="json, or csv to download the list")


class BadParameter(ValueError):
    """A parameter the bounds above cannot express was refused."""


def predicate_list(text: str) -> list[str] | None:
    names = [p.strip() for p in text.split(",") if p.strip()]
    if len(names) > MAX_PREDICATES:
        raise BadParameter(f"predicates: at most {MAX_PREDICATES} predicate ids")
    return names or None


def store_of(request: Request) -> QuarnStore:
    store: QuarnStore = request.app.state.store
    return store
