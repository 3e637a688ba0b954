"""Files from elsewhere in: RDF in its four syntaxes, OBO, GAF, CSV and TSV
without a header, and ids that the input writes in more than one way."""

from __future__ import annotations

from pathlib import Path
from typing import Any

import pytest

from veltor_quarn import QuarnStore
from veltor_quarn.ids import normalize_entity_id
from veltor_quarn.io import BadLineError, ClaimDefaults, ColumnError, export_claims, import_claims

from factory import every_claim

DATA = Path(__file__).parent / "data"
DOAP = "http://usefulinc.com/ns/doap#"
RDFS = "http://www.w3.org/2000/01/rdf-schema#"
ox = pytest.importorskip("pyoxigraph")


def by_predicate(store: QuarnStore, entity: str, predicate: str) -> list[dict[str, Any]]:
    return [c for c in store.claims_for(entity) if c["predicate"]["id"] == predicate]


# ---------------------------------------------------------------- RDF


def test_turtle_vocabulary_reports_ids_that_differ_only_in_case(store: QuarnStore) -> None:
    summary = import_claims(store, DATA / "doap-repository.ttl", defaults=ClaimDefaults(source_id="doap"))
    # Merged, the class and the property state some things twice (the same
    # comments); labels that differ in case or language stay claims of their own.
    assert (summary.read, summary.inserted) == (27, 20)
    # The class and the property became one id; the label literals that
    # differ in case are values, not ids, and are not counted.
    assert summary.case_variants == 1
    assert summary.case_variant_examples == [(DOAP.lower() + "repository", [DOAP + "Repository", DOAP + "repository"])]
    assert "1 id written in more than one way merged" in summary.describe()

    labels = by_predicate(store, DOAP + "Repository", RDFS + "label")
    french = {c["object"]["display_name"] for c in labels if c["object"]["external_ids"] == {"language": "fr"}}
    assert french == {"Dépôt", "dépôt"}  # exact text and language kept per claim
    assert all(c["object"]["entity_type"] == "literal" for c in labels)

    apart = QuarnStore.in_memory()
    kept = import_claims(apart, DATA / "doap-repository.ttl", defaults=ClaimDefaults(source_id="doap"), keep_ids=True)
    assert (kept.inserted, kept.case_variants) == (27, 0)
    subjects = {c["subject"]["id"] for c in every_claim(apart)}
    assert {DOAP + "Repository", DOAP + "repository"} <= subjects


QUADS = [
    ("http://ex.org/Gene", "http://ex.org/label", ("Gène", "fr", None), "http://ex.org/g1"),
    ("http://ex.org/Gene", "http://ex.org/count", ("42", None, "http://www.w3.org/2001/XMLSchema#integer"), None),
    ("urn:veltor:BRCA1", "urn:veltor:inhibits", "urn:veltor:TP53", None),
    ("http://ex.org/Gene", "http://ex.org/seeAlso", "_:b1", None),
]


def _term(value: Any) -> Any:
    if isinstance(value, tuple):
        text, language, datatype = value
        if language:
            return ox.Literal(text, language=language)
        return ox.Literal(text, datatype=ox.NamedNode(datatype))
    if value.startswith("_:"):
        return ox.BlankNode(value[2:])
    return ox.NamedNode(value)


@pytest.mark.parametrize("fmt, suffix", [("nt", ".nt"), ("nq", ".nq"), ("ttl", ".ttl"), ("rdfxml", ".rdf")])
def test_every_rdf_syntax_gives_the_same_claims(store: QuarnStore, tmp_path: Path, fmt: str, suffix: str) -> None:
    quads = [ox.Quad(_term(s), _term(p), _term(o), ox.NamedNode(g) if g and fmt == "nq" else ox.DefaultGraph())
             for s, p, o, g in QUADS]
    if fmt == "rdfxml":  # RDF/XML cannot say a blank node object the same way; leave it out
        quads = quads[:3]
    path = tmp_path / f"data{suffix}"
    syntax = {"nt": ox.RdfFormat.N_TRIPLES, "nq": ox.RdfFormat.N_QUADS, "ttl": ox.RdfFormat.TURTLE,
              "rdfxml": ox.RdfFormat.RDF_XML}[fmt]
    ox.serialize([q if fmt == "nq" else q.triple for q in quads], path, syntax)

    summary = import_claims(store, path, defaults=ClaimDefaults(source_id="rdf"))
    assert summary.inserted == len(quads)
    label = by_predicate(store, "http://ex.org/Gene", "http://ex.org/label")[0]
    assert label["object"] == {"id": normalize_entity_id("Gène"), "entity_type": "literal", "display_name": "Gène",
                               "external_ids": {"language": "fr"}}
    assert label["namespace"] == ("http://ex.org/g1" if fmt == "nq" else "")
    (count,) = by_predicate(store, "http://ex.org/gene", "http://ex.org/count")
    assert count["object"]["external_ids"] == {"datatype": "http://www.w3.org/2001/XMLSchema#integer"}
    # The base IRI comes off; the text as written is the display name.
    (inhibits,) = store.claims_for("brca1")
    assert (inhibits["subject"]["display_name"], inhibits["predicate"]["id"], inhibits["object"]["id"]) == (
        "BRCA1", "inhibits", "tp53")


@pytest.mark.parametrize(
    "comment",
    [
        pytest.param("A long description, " * 60, id="longer-than-an-id"),
        # Short enough for an id, too long beside the predicate in a counter key.
        pytest.param("A long description, " * 24, id="too-long-with-its-predicate"),
        pytest.param("", id="empty"),
    ],
)
def test_a_value_that_cannot_be_a_key_is_kept_whole(store: QuarnStore, tmp_path: Path, comment: str) -> None:
    path = tmp_path / "long.ttl"
    path.write_text(f'<http://ex.org/thing> <{RDFS}comment> "{comment}"@en .\n')
    import_claims(store, path, defaults=ClaimDefaults(source_id="rdf"))
    (claim,) = store.claims_for("http://ex.org/thing")
    value = claim["object"]
    assert value["display_name"] == comment and value["external_ids"] == {"language": "en"}
    assert value["id"].startswith("value:") and len(value["id"]) < 64
    assert [c["claim_id"] for c in store.claims_for(value["id"])] == [claim["claim_id"]]

    out = tmp_path / "out.nt"
    export_claims(store, out)
    (back,) = list(ox.parse(path=str(out)))
    assert back.object == ox.Literal(comment, language="en")


def test_relative_iris_resolve_against_the_file(tmp_path: Path) -> None:
    path = tmp_path / "manifest.ttl"
    path.write_text("<plugin.ttl> <http://ex.org/seeAlso> <#part> .\n")
    store = QuarnStore.in_memory()
    import_claims(store, path, defaults=ClaimDefaults(source_id="s"), keep_ids=True)
    (claim,) = every_claim(store)
    assert (claim["subject"]["id"], claim["object"]["id"]) == (
        (tmp_path / "plugin.ttl").as_uri(), path.as_uri() + "#part")


def test_syntax_errors_cost_a_line_in_line_formats_and_stop_the_others(tmp_path: Path) -> None:
    nt = tmp_path / "bad.nt"
    nt.write_text("<http://a> <http://b> <http://c> .\n<http://a> <http://b> .\n<http://c> <http://d> <http://e> .\n")
    summary = import_claims(QuarnStore.in_memory(), nt, defaults=ClaimDefaults(source_id="s"), skip_bad=True)
    assert (summary.inserted, summary.skipped, summary.bad_lines[0].line) == (2, 1, 2)

    ttl = tmp_path / "bad.ttl"
    ttl.write_text("<http://a> <http://b> <http://c> .\n<http://a> <http://b> .\n<http://c> <http://d> <http://e> .\n")
    store = QuarnStore.in_memory()
    with pytest.raises(BadLineError, match="not valid Turtle .*line 2.*the rest of the file cannot be read") as info:
        import_claims(store, ttl, defaults=ClaimDefaults(source_id="s"), skip_bad=True)
    assert info.value.bad_line.fatal and store.count_claims() == 1


# ---------------------------------------------------------------- OBO


@pytest.fixture
def go(store: QuarnStore) -> QuarnStore:
    pytest.importorskip("fastobo")
    summary = import_claims(store, DATA / "go-excerpt.obo")
    assert summary.skipped == 0 and summary.case_variants == 0
    return store


def test_obo_terms_become_records_and_relations_claims(go: QuarnStore) -> None:
    term = go.get_entity("go:0006915")
    assert term is not None
    assert (term["name"], term["entity_type"]) == ("apoptotic process", "biological_process")
    assert term["external_ids"] == {"GO": "GO:0006915", "Reactome": "Reactome:R-HSA-109581|Reactome:R-HSA-109606",
                                    "Wikipedia": "Wikipedia:Apoptosis"}
    edges = {(c["subject"]["id"], c["predicate"]["id"], c["object"]["id"]) for c in every_claim(go)
             if c["predicate"]["id"] != "same_as"}
    assert {("go:0006915", "is_a", "go:0012501"), ("go:0097190", "part_of", "go:0006915"),
            ("go:0042981", "regulates", "go:0006915"), ("go:0006924", "replaced_by", "go:0008219")} <= edges
    (is_a,) = by_predicate(go, "GO:0006915", "is_a")
    assert (is_a["predicate"]["predicate_type"], is_a["object"]["display_name"], is_a["object"]["entity_type"]) == (
        "ontology", "programmed cell death", "biological_process")
    prov = is_a["provenance"]
    assert (prov["source_type"], prov["source_id"], prov["source_version"]) == ("ontology", "go", "releases/2024-01-17")
    # A parent that no frame of the file defines still gets a record.
    outside = go.get_entity("go:0043231")
    assert outside is not None and outside["name"] == "GO:0043231"


@pytest.mark.parametrize(
    "alias, resolves_to",
    [
        ("GO:0006917", "go:0006915"),  # alt_id
        ("type I programmed cell death", "go:0006915"),  # EXACT synonym
        ("regulated cell death", "go:0012501"),
        ("physiological process", "go:0008150"),
        ("apoptosis", "apoptosis"),  # NARROW: no alias
        ("cellular physiological process", "cellular physiological process"),  # BROAD
        ("apoptotic programmed cell death", "apoptotic programmed cell death"),  # EXACT for two terms
        ("cell death", "cell death"),  # EXACT only for an obsolete term
    ],
)
def test_obo_exact_synonyms_and_alt_ids_are_aliases(go: QuarnStore, alias: str, resolves_to: str) -> None:
    assert go.resolve(alias) == resolves_to


# ---------------------------------------------------------------- GAF


def test_gaf_annotations_keep_evidence_reference_and_assigner(store: QuarnStore) -> None:
    summary = import_claims(store, DATA / "annotations.gaf", skip_bad=True)
    assert (summary.inserted, summary.skipped) == (4, 1)
    assert summary.bad_lines[0].line == 8 and "YYYYMMDD" in summary.bad_lines[0].message
    rows = {(c["predicate"]["id"], c["object"]["id"]): c for c in store.claims_for("UniProtKB:P04637")}
    assert set(rows) == {("involved_in", "go:0006915"), ("located_in", "go:0005634"), ("not_involved_in", "go:0008219")}
    claim = rows["involved_in", "go:0006915"]
    assert claim["subject"] == {"id": "uniprotkb:p04637", "entity_type": "protein", "display_name": "TP53",
                                "external_ids": {"UniProtKB": "UniProtKB:P04637", "taxon": "taxon:9606"}}
    assert claim["object"]["entity_type"] == "biological_process"
    prov = claim["provenance"]
    assert (prov["source_type"], prov["source_id"], prov["chain"], prov["organization"]) == (
        "IDA", "PMID:15282312", ["GO_REF:0000024"], "UniProt")
    assert claim["timestamp"] == 1092614400  # 2004-08-16
    # No relation in the qualifier: the aspect's; with/from and extension are labels.
    (bcl,) = store.claims_for("UniProtKB:Q07817")
    assert bcl["predicate"]["id"] == "involved_in"
    assert bcl["provenance"]["labels"] == {"with_from": "InterPro:IPR002475", "annotation_extension": "part_of(CL:0000236)"}
    assert import_claims(store, DATA / "annotations.gaf", skip_bad=True).inserted == 0


# ---------------------------------------------------------------- CSV and TSV


@pytest.mark.parametrize(
    "text, columns, expected",
    [
        ("C0001\tcauses\tC0002\n", None, ("c0001", "causes", "c0002")),
        ("x\tC0001\tC0002\tbinds\n", {"subject_id": 2, "object_id": "3", "predicate_id": 4}, ("c0001", "binds", "c0002")),
    ],
)
def test_files_without_a_header_read_columns_by_position(tmp_path: Path, text: str, columns: Any,
                                                         expected: tuple[str, str, str]) -> None:
    path = tmp_path / "train.txt"
    path.write_text(text)
    store = QuarnStore.in_memory()
    summary = import_claims(store, path, "tsv", header=False, columns=columns, defaults=ClaimDefaults(source_id="s"))
    assert summary.inserted == 1  # the first line is data
    (claim,) = every_claim(store)
    assert (claim["subject"]["id"], claim["predicate"]["id"], claim["object"]["id"]) == expected


@pytest.mark.parametrize("columns, message", [
    ({"subject_id": 0, "predicate_id": 2, "object_id": 3}, "counted from 1"),
    ({"subject_id": "gene", "predicate_id": 2, "object_id": 3}, "by position"),
    ({"subject_id": 1, "object_id": 2}, "no column for predicate_id"),
])
def test_bad_positions_are_refused_before_reading(tmp_path: Path, columns: Any, message: str) -> None:
    path = tmp_path / "t.tsv"
    path.write_text("a\tp\tb\n")
    with pytest.raises(ColumnError, match=message):
        import_claims(QuarnStore.in_memory(), path, header=False, columns=columns, defaults=ClaimDefaults(source_id="s"))


def test_short_rows_without_a_header_are_bad_lines(tmp_path: Path) -> None:
    path = tmp_path / "t.tsv"
    path.write_text("a\tp\tb\nc\tp\n")
    summary = import_claims(QuarnStore.in_memory(), path, header=False, skip_bad=True,
                            defaults=ClaimDefaults(source_id="s"))
    assert (summary.inserted, summary.bad_lines[0].line) == (1, 2)
    assert "2 fields where column 3 is read" in summary.bad_lines[0].message


def test_case_variants_are_counted_across_files(tmp_path: Path) -> None:
    (tmp_path / "a.csv").write_text("subject_id,predicate_id,object_id\nBRCA1,binds,TP53\n")
    (tmp_path / "b.csv").write_text("subject_id,predicate_id,object_id\nbrca1,binds,MDM2\n Brca1 ,binds,TP53\n")
    store = QuarnStore.in_memory()
    summary = import_claims(store, [tmp_path / "a.csv", tmp_path / "b.csv"], defaults=ClaimDefaults(source_id="s"))
    assert summary.case_variants == 1
    assert summary.case_variant_examples == [("brca1", ["BRCA1", "brca1", " Brca1 "])]
    # Merged: the third line states what the first did.
    assert len(store.claims_for("BRCA1")) == 2
