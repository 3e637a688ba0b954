"""The explorer's pages and JSON API on a small gene database, through the
framework's test client: what each answer holds, ids through URLs, paging,
downloads and the API description."""

from __future__ import annotations

import csv
import io
from xml.etree import ElementTree
from collections.abc import Iterator
from pathlib import Path

import pytest

pytest.importorskip("fastapi")
from fastapi.testclient import TestClient  # noqa: E402

from veltor_quarn.ids import normalize_entity_id  # noqa: E402
from veltor_quarn.io.columns import FLAT_COLUMNS  # noqa: E402
from veltor_quarn.web import create_app  # noqa: E402
from veltor_quarn.web import _views as views  # noqa: E402
from veltor_quarn.web._paths import segment  # noqa: E402

from web_data import ODD_IDS, build_genes, gene_claims  # noqa: E402


@pytest.fixture(scope="module")
def client(tmp_path_factory: pytest.TempPathFactory) -> Iterator[TestClient]:
    db = build_genes(tmp_path_factory.mktemp("web") / "genes")
    with TestClient(create_app(db)) as c:
        yield c


def seg(text: str) -> str:
    return segment(text)


def api(client: TestClient, url: str) -> dict:
    r = client.get(url)
    assert r.status_code == 200, r.text
    assert r.headers["content-type"] == "application/json"
    return r.json()


@pytest.mark.parametrize(
    "url, shown",
    [
        ("/", [f"<strong>{len(gene_claims())}</strong> claims", "interacts_with", "pmid:3", 'action="/search"']),
        ("/search?q=tumor+protein", ["TP53 tumor protein p53", "/entity/tp53", "name"]),
        ("/entity/TP53", ["TP53 tumor protein p53", "P04637", "/entity/p53", "/entity/tp53/picture.svg", "contradictions"]),
        ("/entity/brca1", ['href="https://www.ncbi.nlm.nih.gov/gene/672"', "HGNC:1100", "interacts_with"]),
        ("/claim/c-cdkn1a-apo", ["western blot", "pmid:5", "upregulates", "evidence"]),
        ("/claim/c-retracted", ["tombstoned"]),
        ("/source/pmid%3A3", ["2 claims stored", "c-tp53-act", "c-mdm2-tp53"]),
        ("/path?from=BRCA1&to=apoptosis", ["A chain of 3 claims", "/claim/c-cdkn1a-apo"]),
        ("/path?from=apoptosis&to=BRCA1&directed=true", ["No chain", "in the direction of the claims"]),
        ("/path?from=brca1&to=apoptosis&max_depth=2", ["No chain of at most 2 claims leads"]),
        ("/entity/tp53/closure?predicates=activates,upregulates", ["/entity/apoptosis", "upregulates"]),
        ("/entity/mdm2/predictions?predicates=inhibits", ["/entity/cdkn1a", "activates", "new"]),
    ],
)
def test_page_shows(client: TestClient, url: str, shown: list[str]) -> None:
    r = client.get(url)
    assert r.status_code == 200, r.text
    assert r.headers["content-type"].startswith("text/html")
    for text in shown:
        assert text in r.text, text


def test_search_for_an_id_opens_the_entity(client: TestClient) -> None:
    r = client.get("/search?q=BRCA1", follow_redirects=False)
    assert (r.status_code, r.headers["location"]) == (303, "/entity/brca1")


@pytest.mark.parametrize("asked", ["p53", "TP53", " tp53 ", "Tp53"])
def test_an_entity_is_found_as_the_store_finds_it(client: TestClient, asked: str) -> None:
    e = api(client, f"/api/entities/{seg(asked)}")
    assert (e["id"], e["display_name"], e["aliases"]) == ("tp53", "TP53 tumor protein p53", ["p53", "tp53"])
    # Every claim of the group: the alias's same_as claim too, the retracted one not.
    ids = {c["claim_id"] for c in api(client, f"/api/entities/{seg(asked)}/claims")["items"]}
    assert ids == {"c-brca1-tp53-1", "c-brca1-tp53-2", "c-tp53-act", "c-tp53-inh", "c-mdm2-tp53", "c-alias"}


@pytest.mark.parametrize("odd", ODD_IDS)
def test_any_id_round_trips_through_its_url(client: TestClient, odd: str) -> None:
    stored = normalize_entity_id(odd)
    assert api(client, f"/api/entities/{seg(odd)}")["id"] == stored
    claims = api(client, f"/api/entities/{seg(odd)}/claims")["items"]
    assert [c["claim_id"] for c in claims] == [f"claim {odd}"]
    assert api(client, f"/api/claims/{seg(claims[0]['claim_id'])}")["claim"]["subject"]["id"] == stored
    page = client.get(f"/entity/{seg(odd)}").text
    # The page draws the entity and links to the claim by the same encoding.
    assert f'src="/entity/{seg(stored)}/picture.svg?' in page and f'href="/claim/{seg(f"claim {odd}")}"' in page
    hood = api(client, f"/api/entities/{seg(odd)}/neighbors")
    assert {n["id"] for n in hood["nodes"]} == {stored, "brca1"}
    assert f'href="/entity/{seg(stored)}"' in client.get("/entity/brca1/picture.svg?nodes=100").text


def test_claims_carry_corroboration_and_contradictions(client: TestClient) -> None:
    items = {c["claim_id"]: c for c in api(client, "/api/entities/tp53/claims")["items"]}
    assert items["c-brca1-tp53-1"]["corroboration"] == items["c-brca1-tp53-2"]["corroboration"] == 2
    assert (items["c-tp53-act"]["contradictions"], items["c-tp53-inh"]["contradictions"]) == (1, 1)
    assert (items["c-mdm2-tp53"]["corroboration"], items["c-mdm2-tp53"]["contradictions"]) == (1, 0)
    claim = api(client, "/api/claims/c-tp53-act")
    assert [c["claim_id"] for c in claim["contradicting"]] == ["c-tp53-inh"]
    assert [c["claim_id"] for c in api(client, "/api/claims/c-brca1-tp53-1")["same_content"]] == ["c-brca1-tp53-2"]


def test_the_entity_page_groups_claims_by_predicate_and_direction(client: TestClient) -> None:
    view = views.entity_view(client.app.state.store, "tp53")
    page = views.entity_claims(client.app.state.store, view, 0, 50)
    groups = {key: [i["claim"]["claim_id"] for i in items] for key, items in page["groups"]}
    assert groups == {
        ("activates", "out"): ["c-tp53-act"],
        ("inhibits", "out"): ["c-tp53-inh"],
        ("inhibits", "in"): ["c-mdm2-tp53"],
        ("interacts_with", "in"): ["c-brca1-tp53-1", "c-brca1-tp53-2"],
        ("same_as", "out"): ["c-alias"],
    }


@pytest.mark.parametrize("limit", [1, 2, 4, 5])
def test_pages_of_claims_cover_every_claim_once(client: TestClient, limit: int) -> None:
    whole = [c["claim_id"] for c in api(client, "/api/entities/brca1/claims")["items"]]
    seen, offset = [], 0
    while offset is not None:
        page = api(client, f"/api/entities/brca1/claims?offset={offset}&limit={limit}")
        assert len(page["items"]) <= limit
        seen += [c["claim_id"] for c in page["items"]]
        offset = page["next_offset"]
    assert seen == whole and len(whole) == 2 + len(ODD_IDS)


@pytest.mark.parametrize("read_whole", [True, False])
def test_source_pages_read_whole_or_scanned_agree(client: TestClient, monkeypatch: pytest.MonkeyPatch,
                                                  read_whole: bool) -> None:
    monkeypatch.setattr(views, "SOURCE_READ_WHOLE", 1_000 if read_whole else 0)
    first = api(client, "/api/sources/odd/claims?limit=4")
    rest = api(client, f"/api/sources/odd/claims?offset={first['next_offset']}&limit=100")
    ids = [c["claim_id"] for c in first["items"] + rest["items"]]
    assert ids == [f"claim {odd}" for odd in ODD_IDS]
    assert (first["stored"], rest["next_offset"]) == (len(ODD_IDS), None)


def test_neighbourhood_depth_and_cap(client: TestClient) -> None:
    one = api(client, "/api/entities/mdm2/neighbors?depth=1")
    assert {(n["id"], n["depth"]) for n in one["nodes"]} == {("mdm2", 0), ("tp53", 1)} and not one["capped"]
    two = api(client, "/api/entities/mdm2/neighbors?depth=2")
    assert {n["id"] for n in two["nodes"] if n["depth"] == 2} == {"brca1", "cdkn1a"}
    assert {(e["source"], e["predicate"], e["target"]) for e in two["edges"]} >= {
        ("mdm2", "inhibits", "tp53"), ("tp53", "activates", "cdkn1a"), ("brca1", "interacts_with", "tp53")}
    # The two claims of one statement make one edge.
    assert [e["claims"] for e in two["edges"] if e["source"] == "brca1"] == [2]
    capped = api(client, "/api/entities/brca1/neighbors?limit=4")
    assert len(capped["nodes"]) == 4 and capped["capped"]
    picture = client.get("/entity/brca1/picture.svg?nodes=4")
    assert picture.headers["content-type"] == "image/svg+xml"
    root = ElementTree.fromstring(picture.content)
    links = root.findall(".//{http://www.w3.org/2000/svg}a")
    assert len(links) == 4 and {a.get("target") for a in links} == {"_top"}
    assert "more are linked than are drawn" in picture.text


def test_path_hops_join_the_path(client: TestClient) -> None:
    found = api(client, "/api/path?from=BRCA1&to=apoptosis")
    assert found["path"] == ["brca1", "tp53", "cdkn1a", "apoptosis"] and found["path_exists"]
    for (a, b), hop in zip(zip(found["path"], found["path"][1:]), found["hops"]):
        assert hop and all({c["subject"]["id"], c["object"]["id"]} == {a, b} for c in hop)
    assert [c["claim_id"] for c in found["hops"][1]] == ["c-tp53-act", "c-tp53-inh"]
    back = api(client, "/api/path?from=apoptosis&to=brca1&directed=true")
    assert (back["path"], back["path_exists"]) == (None, False)


def test_closure_and_predictions_answer(client: TestClient) -> None:
    closure = api(client, "/api/entities/tp53/closure?predicates=activates,inhibits,upregulates")
    # Each target once: the store keeps the first composition it meets.
    assert [(r["target"], r["depth"]) for r in closure["items"]] == [("apoptosis", 2)]
    assert closure["items"][0]["predicate"] in {"upregulates", "downregulates"}
    # mdm2 inhibits tp53, which inhibits cdkn1a: mdm2 activates cdkn1a.
    found = api(client, "/api/entities/mdm2/predictions?predicates=inhibits")
    assert [(r["target"], r["predicate"], r["new"]) for r in found["items"]] == [("cdkn1a", "activates", True)]
    # With activates too, tp53 also activates cdkn1a: one chain for each
    # opposite, and a tie predicts nothing.
    assert api(client, "/api/entities/mdm2/predictions?predicates=inhibits,activates")["items"] == []


@pytest.mark.parametrize(
    "url, columns, rows",
    [
        ("/api/entities/tp53/claims?format=csv", list(FLAT_COLUMNS), 6),
        ("/api/sources/odd/claims?format=csv&limit=3", list(FLAT_COLUMNS), 3),
        ("/api/search?q=tumor&format=csv", ["id", "display_name", "entity_type", "claim_count", "score", "match"], 1),
        ("/api/entities/mdm2/neighbors?format=csv&depth=2", ["id", "display_name", "entity_type", "depth"], 4),
        ("/api/path?from=brca1&to=cdkn1a&format=csv", ["hop", *FLAT_COLUMNS], 4),
        ("/api/entities/tp53/closure?format=csv&predicates=activates,upregulates", ["target", "predicate", "depth", "confidence"], 1),
    ],
)
def test_lists_download_as_csv(client: TestClient, url: str, columns: list[str], rows: int) -> None:
    r = client.get(url)
    assert r.status_code == 200 and r.headers["content-type"].startswith("text/csv")
    assert r.headers["content-disposition"].startswith("attachment;")
    table = list(csv.reader(io.StringIO(r.text)))
    assert table[0] == columns and len(table) - 1 == rows


def test_the_api_is_described_and_served_offline(client: TestClient) -> None:
    spec = api(client, "/openapi.json")
    paths = spec["paths"]
    assert set(paths) == {
        "/api/search", "/api/entities/{entity_id}", "/api/entities/{entity_id}/claims",
        "/api/entities/{entity_id}/neighbors", "/api/entities/{entity_id}/closure",
        "/api/entities/{entity_id}/predictions", "/api/claims/{claim_id}", "/api/sources/{source_id}/claims",
        "/api/path",
    }
    limit = next(p for p in paths["/api/entities/{entity_id}/claims"]["get"]["parameters"] if p["name"] == "limit")
    assert (limit["schema"]["minimum"], limit["schema"]["maximum"]) == (1, 500)
    # No page pulls a script, style or font from elsewhere.
    for url in ("/", "/entity/tp53", "/claim/c-alias", "/path"):
        page = client.get(url).text
        assert "src=\"http" not in page and "<link rel=\"stylesheet\" href=\"/static/style.css\">" in page
    for asset in ("/static/style.css", "/static/search.js"):
        assert client.get(asset).status_code == 200
    assert client.get("/docs").status_code == 404
