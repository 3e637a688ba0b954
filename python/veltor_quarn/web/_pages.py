"""The HTML pages, rendered on the server from the same views as the API."""

from __future__ import annotations

import datetime as dt
import re
from pathlib import Path
from typing import Annotated, Any, Literal

import jinja2
from fastapi import APIRouter, Depends, Query, Request
from starlette.responses import HTMLResponse, RedirectResponse, Response

from veltor_quarn._native import QuarnStore
from veltor_quarn._version import find_version
from veltor_quarn.web import _views as views
from veltor_quarn.web._params import (
    CLAIM_LIMIT, CLOSURE_DEPTH, DEPTH, MAX_QUERY, MIN_PATHS, NODE_LIMIT, OFFSET, PATH_DEPTH, PREDICATES, SEARCH_TEXT,
    TEXT, predicate_list, store_of,
)
from veltor_quarn.web._paths import decoded, segment
from veltor_quarn.web._picture import layout

__all__ = ["render", "router"]

router = APIRouter(include_in_schema=False)

# External ids whose prefix names a well-known registry link to its page.
# The value is quoted into a fixed https address, so no stored text decides
# where a link goes.
_EXTERNAL_LINKS = {
    "go": "https://amigo.geneontology.org/amigo/term/{}",
    "entrez": "https://www.ncbi.nlm.nih.gov/gene/{}",
    "ncbigene": "https://www.ncbi.nlm.nih.gov/gene/{}",
    "pmid": "https://pubmed.ncbi.nlm.nih.gov/{}",
    "pubmed": "https://pubmed.ncbi.nlm.nih.gov/{}",
    "uniprot": "https://www.uniprot.org/uniprotkb/{}",
    "ensembl": "https://www.ensembl.org/id/{}",
    "hgnc": "https://www.genenames.org/data/gene-symbol-report/#!/hgnc_id/{}",
    "chebi": "https://www.ebi.ac.uk/chebi/searchId.do?chebiId={}",
    "mesh": "https://meshb.nlm.nih.gov/record/ui?ui={}",
    "doi": "https://doi.org/{}",
    "wikidata": "https://www.wikidata.org/wiki/{}",
}


def external_link(prefix: str, value: str) -> str | None:
    template = _EXTERNAL_LINKS.get(prefix.strip().lower())
    return template.format(segment(value).replace("%3A", ":")) if template else None


# Characters XML 1.0 cannot hold at all: a stored text with one would leave
# the picture, an XML document, unreadable.
_NOT_XML = re.compile("[\x00-\x08\x0b\x0c\x0e-\x1f\ufffe\uffff\ud800-\udfff]")


def _when(seconds: int) -> str:
    try:
        return dt.datetime.fromtimestamp(seconds, dt.UTC).strftime("%Y-%m-%d %H:%M:%S")
    except (OverflowError, OSError, ValueError):
        return str(seconds)


def _environment() -> jinja2.Environment:
    env = jinja2.Environment(
        loader=jinja2.FileSystemLoader(Path(__file__).with_name("templates")),
        autoescape=True,
        undefined=jinja2.StrictUndefined,
        trim_blocks=True,
        lstrip_blocks=True,
    )
    env.globals.update(
        entity_url=lambda i: f"/entity/{segment(i)}",
        claim_url=lambda i: f"/claim/{segment(i)}",
        source_url=lambda i: f"/source/{segment(i)}",
        seg=segment,
        external_link=external_link,
        version=find_version(),
    )
    env.filters["when"] = _when
    # A name of thousands of characters would push the rest off the page;
    # the full text stays in the link's title.
    env.filters["clip"] = lambda text, n=120: text if len(text) <= n else text[: n - 1] + "…"
    env.filters["xml"] = lambda text: _NOT_XML.sub("\ufffd", text)
    env.filters["num"] = lambda n: f"{n:,}"
    env.filters["conf"] = lambda x: f"{x:.3g}"
    return env


_ENV = _environment()


def render(name: str, status_code: int = 200, **context: Any) -> HTMLResponse:
    return HTMLResponse(_ENV.get_template(name).render(**context), status_code=status_code)


def picture_response(picture: dict[str, Any], center: str) -> Response:
    return Response(_ENV.get_template("picture.svg").render(picture=picture, center=center),
                    media_type="image/svg+xml")


@router.get("/")
def home(store: Annotated[QuarnStore, Depends(store_of)]) -> Response:
    return render("home.html", home=views.home_view(store))


@router.get("/search")
def search(
    store: Annotated[QuarnStore, Depends(store_of)],
    q: Annotated[str, SEARCH_TEXT] = "",
    limit: Annotated[int, Query(ge=1, le=100)] = 50,
) -> Response:
    hits = views.search_view(store, q, limit) if q.strip() else []
    if hits and hits[0]["match"] == "id":
        # The query is an entity's id: go straight there.
        return RedirectResponse(f"/entity/{segment(hits[0]['id'])}", status_code=303)
    return render("search.html", q=q, hits=hits, limit=limit)


@router.get("/entity/{entity_id}")
def entity(
    store: Annotated[QuarnStore, Depends(store_of)],
    entity_id: str,
    offset: Annotated[int, OFFSET] = 0,
    limit: Annotated[int, CLAIM_LIMIT] = 50,
    depth: Annotated[int, DEPTH] = 1,
    nodes: Annotated[int, NODE_LIMIT] = 40,
) -> Response:
    view = views.entity_view(store, decoded(entity_id))
    page = views.entity_claims(store, view, offset, limit)
    return render("entity.html", e=view, page=page, depth=depth, nodes=nodes)


@router.get("/entity/{entity_id}/picture.svg")
def picture(
    store: Annotated[QuarnStore, Depends(store_of)],
    entity_id: str,
    depth: Annotated[int, DEPTH] = 1,
    nodes: Annotated[int, NODE_LIMIT] = 40,
) -> Response:
    """The neighbourhood picture, a document of its own so that the page of
    a hub shows before its picture is drawn."""
    view = views.entity_view(store, decoded(entity_id))
    hood = views.neighbourhood(store, view["asked"], depth, nodes, view["display_name"])
    return picture_response(layout(hood), view["display_name"])


@router.get("/entity/{entity_id}/closure")
def closure(
    store: Annotated[QuarnStore, Depends(store_of)],
    entity_id: str,
    predicates: Annotated[str, PREDICATES] = "",
    max_depth: Annotated[int, CLOSURE_DEPTH] = 3,
) -> Response:
    view = views.entity_view(store, decoded(entity_id))
    found = views.closure_view(store, view["asked"], predicate_list(predicates), max_depth)
    return render("closure.html", e=view, found=found, predicates=predicates)


@router.get("/entity/{entity_id}/predictions")
def predictions(
    store: Annotated[QuarnStore, Depends(store_of)],
    entity_id: str,
    predicates: Annotated[str, PREDICATES] = "",
    min_paths: Annotated[int, MIN_PATHS] = 1,
) -> Response:
    view = views.entity_view(store, decoded(entity_id))
    found = views.prediction_view(store, view, predicate_list(predicates), min_paths)
    return render("predictions.html", e=view, found=found, predicates=predicates)


@router.get("/claim/{claim_id}")
def claim(store: Annotated[QuarnStore, Depends(store_of)], claim_id: str) -> Response:
    return render("claim.html", v=views.claim_view(store, decoded(claim_id)))


@router.get("/source/{source_id}")
def source(
    store: Annotated[QuarnStore, Depends(store_of)],
    source_id: str,
    offset: Annotated[int, OFFSET] = 0,
    limit: Annotated[int, CLAIM_LIMIT] = 50,
) -> Response:
    return render("source.html", page=views.source_claims(store, decoded(source_id), offset, limit))


@router.get("/path")
def path(
    store: Annotated[QuarnStore, Depends(store_of)],
    from_: Annotated[str, Query(alias="from", max_length=MAX_QUERY)] = "",
    to: Annotated[str, TEXT] = "",
    max_depth: Annotated[int, PATH_DEPTH] = 3,
    directed: bool = False,
) -> Response:
    found = views.path_view(store, from_, to, max_depth, directed) if from_.strip() and to.strip() else None
    return render("path.html", found=found, from_=from_, to=to, max_depth=max_depth, directed=directed)
