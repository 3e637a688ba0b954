"""Claims out and back in, in every format, on both backends; what RDF and
graph files say about each claim."""

from __future__ import annotations

import json
from collections.abc import Callable
from pathlib import Path
from typing import Any

import pytest

from veltor_quarn import QuarnStore
from veltor_quarn.interop import from_networkx
from veltor_quarn.io import ClaimDefaults, export_claims, import_claims
from veltor_quarn.model import Claim, ClaimStatus, EntityRef, Payload

from factory import every_claim, fresh_like

nx = pytest.importorskip("networkx")
ox = pytest.importorskip("pyoxigraph")


def fill(store: QuarnStore) -> None:
    """Normalised ids from texts written otherwise, a literal value, every
    claim field, a retracted claim, and entity records of their own (one
    with no claim at all)."""
    claims = [
        Claim.new("BRCA1", "inhibits", "TP53", source_id="pmid:1", confidence=0.9, subject_type="gene",
                  object_type="gene", claim_id="c1", timestamp=1_600_000_000),
        Claim.new("TP53", "regulates", "MDM2", source_id="pmid:2", source_type="paper", confidence=0.25,
                  chain=["x", "y"], labels={"lab": "ω"}, payload=Payload("schema:score", {"a": [1, 2.5]}),
                  namespace="ns1", status=ClaimStatus.DISPUTED, timestamp=1_700_000_000, expires_at=1_800_000_000,
                  claim_id="c2"),
        Claim.new("MDM2", "label", EntityRef("ubiquitin ligase", "literal", "Ubiquitin Ligase", {"language": "en"}),
                  source_id="s3", claim_id="c3", timestamp=1_600_000_001),
        Claim.new("TP53", "causes", "Apoptosis", source_id="s4", claim_id="c4", timestamp=1_600_000_002),
    ]
    assert store.insert_claims_batch(claims) == 4
    assert store.retract_claim("c4")
    store.upsert_entity("brca1", "gene", "BRCA1 DNA repair associated", {"hgnc": "HGNC:1100"})
    store.upsert_entity("lonely", "gene", "Lonely", {})


def entity_table(store: QuarnStore) -> list[dict[str, Any]]:
    return sorted(store.list_entities(), key=lambda e: e["id"])


def read_graph(reader: Callable[[Path], Any]) -> Callable[[QuarnStore, Path], Any]:
    return lambda store, path: from_networkx(reader(path), store)


def by_ids(claims: list[dict[str, Any]]) -> list[dict[str, Any]]:
    """Claims with their ends as ids only: a graph file has one name per
    node where claims may each name it their own way; in claim id order, as
    a graph lists edges by node."""
    return sorted(({**c, "subject": c["subject"]["id"], "object": c["object"]["id"]} for c in claims),
                  key=lambda c: c["claim_id"])


# name, how to read the file into a store, what comes back of the claims
# (all / all but the ends' names / the active statements), whether the
# entity table comes back
FORMATS = [
    ("claims.jsonl", None, "all", True),
    ("claims.jsonl.gz", None, "all", True),
    ("claims.ttl", None, "all", True),
    ("claims.nq", None, "all", True),
    ("claims.rdf", None, "all", True),
    ("claims.csv", None, "all", False),
    ("claims.tsv", None, "all", False),
    ("claims.parquet", None, "all", False),
    ("claims.nt", None, "statements", False),
    ("claims.graphml", read_graph(lambda p: nx.read_graphml(p)), "edges", False),
    ("claims.gexf", read_graph(lambda p: nx.read_gexf(p)), "edges", False),
    ("claims.cyjs", read_graph(lambda p: nx.cytoscape_graph(json.loads(p.read_text()))), "edges", False),
]


@pytest.mark.parametrize("name, reader, whole, entities", FORMATS, ids=[f[0] for f in FORMATS])
def test_round_trip(store: QuarnStore, tmp_path: Path, name: str, reader: Any, whole: str, entities: bool) -> None:
    if name.endswith(".parquet"):
        pytest.importorskip("pyarrow")
    fill(store)
    store.set_include_retracted(True)
    path = tmp_path / name
    export_claims(store, path)
    other = fresh_like(store, tmp_path / "other")
    other.set_include_retracted(True)
    if reader is None:
        import_claims(other, path, defaults=ClaimDefaults(source_id="rdf-dump"))
    else:
        reader(other, path)
    if whole == "all":
        assert every_claim(other) == every_claim(store)
    elif whole == "edges":
        assert by_ids(every_claim(other)) == by_ids(every_claim(store))
    else:  # plain triples: the statements of the active claims
        statements = {(c["subject"]["id"], c["predicate"]["id"], c["object"]["id"]) for c in every_claim(store)
                      if c["status"] == "active"}
        assert {(c["subject"]["id"], c["predicate"]["id"], c["object"]["id"]) for c in every_claim(other)} == statements
    if entities:
        assert entity_table(other) == entity_table(store)


def test_rdf_says_confidence_and_provenance_and_writes_ids_as_spelled(tmp_path: Path) -> None:
    store = QuarnStore.in_memory()
    fill(store)
    path = tmp_path / "claims.ttl"
    export_claims(store, path)
    graph = ox.Store()
    graph.load(path=str(path))
    vocab = "urn:veltor:vocab#"
    rows = graph.query(f"""
        PREFIX rdf: <http://www.w3.org/1999/02/22-rdf-syntax-ns#>
        SELECT ?s ?o ?confidence ?source WHERE {{
            ?claim a rdf:Statement ; rdf:subject ?s ; rdf:object ?o ;
                   <{vocab}confidence> ?confidence ; <{vocab}source_id> ?source ; <{vocab}claim_id> "c1" .
        }}""")
    (row,) = list(rows)
    assert (row["s"].value, row["o"].value, row["source"].value) == ("urn:veltor:BRCA1", "urn:veltor:TP53", "pmid:1")
    assert row["confidence"] == ox.Literal("0.9", datatype=ox.NamedNode("http://www.w3.org/2001/XMLSchema#double"))
    # The asserted triples: active claims only; a literal object is a literal again.
    asserted = {(q.subject.value, q.predicate.value) for q in graph.quads_for_pattern(None, None, None)
                if not q.subject.value.startswith("urn:veltor:claim/") and q.predicate.value.startswith("urn:veltor:")
                and "vocab#" not in q.predicate.value}
    assert asserted == {("urn:veltor:BRCA1", "urn:veltor:inhibits"), ("urn:veltor:MDM2", "urn:veltor:label")}
    assert ox.Literal("Ubiquitin Ligase", language="en") in {
        q.object for q in graph.quads_for_pattern(ox.NamedNode("urn:veltor:MDM2"), ox.NamedNode("urn:veltor:label"),
                                                  None)}


# pydot's own reader, used here to read the DOT file back, warns about pyparsing.
@pytest.mark.filterwarnings("ignore::DeprecationWarning:pydot")
def test_graph_files_carry_flat_attributes_for_viewers(tmp_path: Path) -> None:
    pytest.importorskip("pydot")
    store = QuarnStore.in_memory()
    fill(store)
    export_claims(store, tmp_path / "claims.graphml")
    graph = nx.read_graphml(tmp_path / "claims.graphml")
    assert set(graph.nodes) == {"BRCA1", "TP53", "MDM2", "Ubiquitin Ligase"}  # as written, not as stored
    assert graph.nodes["BRCA1"]["label"] == "BRCA1 DNA repair associated"  # from the entity record
    edge = graph.edges["BRCA1", "TP53"]  # no parallel edges: read as a DiGraph
    assert (edge["confidence"], edge["source_id"], edge["status"], edge["predicate"], edge["timestamp"]) == (
        0.9, "pmid:1", "active", "inhibits", 1_600_000_000)

    import pydot

    # DOT reads an unquoted colon as a port: "GO:0006915" must stay one name.
    store.insert_claim(Claim.new("GO:0006915", "is_a", 'GO:0012501 "PCD"', source_id="go"))
    export_claims(store, tmp_path / "claims.dot")
    (dot,) = pydot.graph_from_dot_file(str(tmp_path / "claims.dot"))
    names = {n.get_name() for n in dot.get_nodes()}
    assert len(dot.get_edges()) == 4
    assert {'"BRCA1"', '"GO:0006915"', '"GO:0012501 \\"PCD\\""'} <= names


def test_formats_that_cannot_be_written_or_hold_no_records_are_refused(tmp_path: Path) -> None:
    from veltor_quarn.io import UnknownFormatError

    store = QuarnStore.in_memory()
    fill(store)
    with pytest.raises(UnknownFormatError, match="obo files cannot be written"):
        export_claims(store, tmp_path / "x.obo")
    with pytest.raises(ValueError, match="carry no entity records"):
        export_claims(store, tmp_path / "x.csv", entities=True)
    assert not list(tmp_path.iterdir())
