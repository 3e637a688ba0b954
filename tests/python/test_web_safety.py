"""What the explorer refuses: stored text that would be markup, parameters
out of bounds, unknown ids, writes, and databases it cannot serve."""

from __future__ import annotations

import os
from collections.abc import Iterator
from html.parser import HTMLParser
from pathlib import Path
from xml.etree import ElementTree

import pytest

pytest.importorskip("fastapi")
from fastapi.testclient import TestClient  # noqa: E402

from veltor_quarn import InternalFault  # noqa: E402
from veltor_quarn.ids import normalize_entity_id  # noqa: E402
from veltor_quarn.web import CannotServe, create_app  # noqa: E402
from veltor_quarn.web._paths import segment  # noqa: E402

from web_data import HOSTILE, build_genes, build_hostile  # noqa: E402


@pytest.fixture(scope="module")
def hostile(tmp_path_factory: pytest.TempPathFactory) -> Iterator[TestClient]:
    with TestClient(create_app(build_hostile(tmp_path_factory.mktemp("web") / "hostile"))) as c:
        yield c


@pytest.fixture(scope="module")
def genes(tmp_path_factory: pytest.TempPathFactory) -> Iterator[tuple[TestClient, Path]]:
    db = build_genes(tmp_path_factory.mktemp("web") / "genes")
    with TestClient(create_app(db)) as c:
        yield c, db


class Markup(HTMLParser):
    """Every element and attribute of a page as a browser would parse them."""

    def __init__(self) -> None:
        super().__init__()
        self.tags: list[tuple[str, dict[str, str | None]]] = []

    def handle_starttag(self, tag: str, attrs: list[tuple[str, str | None]]) -> None:
        self.tags.append((tag, dict(attrs)))


def hostile_pages() -> list[str]:
    pages = ["/", "/entity/victim", "/entity/long", "/claim/long", "/source/long"]
    for i, text in enumerate(HOSTILE):
        eid = segment(normalize_entity_id(text))
        pages += [f"/entity/{eid}", f"/claim/hostile-{i}", f"/claim/{segment(text)}", f"/search?q={segment(text[:200])}",
                  f"/source/{segment(text)}", f"/entity/{eid}/closure", f"/path?from={eid[:200]}&to=victim"]
    return pages


@pytest.mark.parametrize("url", hostile_pages())
def test_stored_text_never_becomes_markup(hostile: TestClient, url: str) -> None:
    r = hostile.get(url, follow_redirects=True)
    assert r.status_code == 200, r.text[-500:]
    parsed = Markup()
    parsed.feed(r.text)
    tags = {tag for tag, _ in parsed.tags}
    assert not tags & {"img", "b", "object", "embed", "textarea", "svg"}
    assert [a.get("src") for tag, a in parsed.tags if tag == "script"] == ["/static/search.js"]
    for tag, attrs in parsed.tags:
        assert not [name for name in attrs if name.startswith("on")], (tag, attrs)
        for name in ("href", "src", "action"):
            value = attrs.get(name)
            # Links stay on this server, or go to a registry's fixed https page.
            assert value is None or value.startswith(("/", "https://")), (tag, attrs)


@pytest.mark.parametrize("url, nodes", [("/entity/victim/picture.svg?depth=2", len(HOSTILE) + 2),
                                        ("/entity/long/picture.svg", 2)])
def test_the_picture_of_hostile_entities_is_plain_svg(hostile: TestClient, url: str, nodes: int) -> None:
    r = hostile.get(url)
    root = ElementTree.fromstring(r.content)  # well-formed XML whatever the names
    elements = {e.tag.split("}")[1] for e in root.iter()}
    assert elements <= {"svg", "title", "g", "line", "a", "circle", "text", "rect"}
    for e in root.iter():
        assert not [name for name in e.attrib if name.startswith("on")]
        assert e.get("href") is None or e.get("href").startswith("/entity/")
    assert len(root.findall(".//{http://www.w3.org/2000/svg}a")) == nodes


def test_hostile_external_ids_link_only_where_the_prefix_is_known(hostile: TestClient) -> None:
    page = hostile.get("/entity/victim").text
    parsed = Markup()
    parsed.feed(page)
    external = [a["href"] for tag, a in parsed.tags if tag == "a" and "external" in (a.get("class") or "")]
    assert external == ["https://amigo.geneontology.org/amigo/term/%22%3E%3Cimg%20src%3Dx%20onerror%3Dalert%281%29%3E"]


@pytest.mark.parametrize(
    "url, parameter",
    [
        ("/api/entities/tp53/claims?limit=0", "limit"),
        ("/api/entities/tp53/claims?limit=501", "limit"),
        ("/api/entities/tp53/claims?offset=-1", "offset"),
        ("/api/entities/tp53/claims?limit=ten", "limit"),
        ("/api/entities/tp53/neighbors?depth=3", "depth"),
        ("/api/entities/tp53/neighbors?limit=301", "limit"),
        ("/api/search?q=" + "x" * 201, "q"),
        ("/api/search?q=tp53&limit=101", "limit"),
        ("/api/path?from=a&to=b&max_depth=7", "max_depth"),
        ("/api/path?from=a", "to"),
        ("/api/entities/tp53/closure?max_depth=6", "max_depth"),
        ("/api/entities/tp53/closure?predicates=" + ",".join(f"p{i}" for i in range(51)), "predicates"),
        ("/api/entities/tp53/claims?format=xml", "format"),
        ("/entity/tp53?depth=0", "depth"),
        ("/source/odd?limit=100000", "limit"),
        ("/search?q=" + "x" * 201, "q"),
    ],
)
def test_parameters_out_of_bounds_are_a_clear_400(genes: tuple[TestClient, Path], url: str, parameter: str) -> None:
    r = genes[0].get(url)
    assert r.status_code == 400
    message = r.json()["detail"] if url.startswith("/api/") else r.text
    assert f"{parameter}:" in message


@pytest.mark.parametrize(
    "url, what",
    [
        ("/api/entities/nothing-here", "no entity 'nothing-here'"),
        ("/api/entities/nothing-here/claims", "no entity"),
        ("/api/claims/no-such-claim", "no claim 'no-such-claim'"),
        ("/api/sources/nobody/claims", "no claims from source 'nobody'"),
        ("/entity/nothing-here", "no entity"),
        ("/claim/no-such-claim", "no claim"),
        ("/source/nobody", "no claims from source"),
        ("/no/such/page", "Not Found"),
    ],
)
def test_unknown_ids_are_a_404(genes: tuple[TestClient, Path], url: str, what: str) -> None:
    r = genes[0].get(url)
    assert r.status_code == 404
    if url.startswith("/api/"):
        assert what in r.json()["detail"]
    else:
        assert r.headers["content-type"].startswith("text/html") and what in r.text


@pytest.mark.parametrize("method", ["POST", "PUT", "PATCH", "DELETE"])
@pytest.mark.parametrize("url", ["/api/entities/tp53", "/api/claims/c-alias", "/api/entities/tp53/claims", "/entity/tp53"])
def test_nothing_writes(genes: tuple[TestClient, Path], method: str, url: str) -> None:
    client, db = genes
    store = client.app.state.store
    assert store.is_read_only()
    before = (store.count_claims(), store.get_claim("c-alias"))
    r = client.request(method, url, json={"status": "retracted"})
    assert r.status_code == 405
    assert (store.count_claims(), store.get_claim("c-alias")) == before


def test_every_answer_carries_the_guard_headers(genes: tuple[TestClient, Path]) -> None:
    for url in ("/", "/api/entities/tp53", "/entity/nothing-here"):
        headers = genes[0].get(url).headers
        assert "script-src 'self'" in headers["content-security-policy"]
        assert headers["x-content-type-options"] == "nosniff"


def test_host_names_are_checked_when_asked(tmp_path: Path, genes: tuple[TestClient, Path]) -> None:
    app = create_app(genes[1], allowed_hosts=["127.0.0.1", "localhost"])
    with TestClient(app, base_url="http://127.0.0.1:8765") as ok:
        assert ok.get("/").status_code == 200
    with TestClient(app, base_url="http://attacker.example") as rebound:
        assert rebound.get("/api/entities/tp53").status_code == 400


def _garbage(db: Path) -> None:
    db.mkdir()
    (db / "data.mdb").write_bytes(os.urandom(64 * 1024))


def _empty(db: Path) -> None:
    db.mkdir()
    (db / "data.mdb").write_bytes(b"")


def _no_data_file(db: Path) -> None:
    db.mkdir()


@pytest.mark.parametrize(
    "make, message",
    [
        (lambda db: None, "no database at"),
        (_no_data_file, "no data.mdb there"),
        (_garbage, "cannot open the database at"),
        (_empty, "its data.mdb is empty"),
    ],
)
def test_a_database_that_cannot_be_served_fails_at_start(tmp_path: Path, make, message: str) -> None:
    db = tmp_path / "db"
    make(db)
    with pytest.raises(CannotServe, match=message):
        create_app(db)


def test_the_store_is_closed_when_the_app_stops(tmp_path: Path) -> None:
    db = build_genes(tmp_path / "genes")
    with TestClient(create_app(db)) as client:
        store = client.app.state.store
        assert client.get("/api/entities/tp53").status_code == 200
    with pytest.raises(InternalFault):
        store.count_claims()
