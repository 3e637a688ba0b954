"""find: an id or alias first, then the store's ranking in which numbers and
one-letter pieces of the query count, on both backends."""

from __future__ import annotations

import pytest

import veltor_quarn
from veltor_quarn import QuarnStore, find

from factory import make_claim

GENES = {
    "ncbigene:3569": "IL6 interleukin 6",
    "ncbigene:3570": "IL6R interleukin 6 receptor",
    "ncbigene:3603": "IL16 interleukin 16",
    "ncbigene:3552": "IL1A interleukin 1 alpha",
    "ncbigene:7157": "TP53 tumor protein p53",
}
TERMS = {"go:0032635": "interleukin-6 production", "go:0032615": "interleukin-12 production"}


@pytest.fixture
def genes(store: QuarnStore) -> QuarnStore:
    for eid, name in GENES.items():
        store.upsert_entity(eid, "gene", name)
    for eid, name in TERMS.items():
        store.upsert_entity(eid, "biological_process", name)
    # Many names that share "interleukin" and differ in a number only, as
    # real gene and term lists do: the store alone cannot tell them apart.
    for n in range(20, 80):
        store.upsert_entity(f"ncbigene:9{n}", "gene", f"IL{n} interleukin {n}")
    claims = [
        make_claim("c1", "ncbigene:3569", "upregulates", "go:0032635"),
        make_claim("c2", "il-6", "same_as", "ncbigene:3569", predicate_type="alias"),
        make_claim("c3", "bsf2", "same_as", "ncbigene:3569", predicate_type="alias"),
        make_claim("c4", "orphan", "binds", "ncbigene:7157"),  # an id with claims and no record
    ]
    assert store.insert_claims_batch(claims) == 4
    return store


def test_is_the_package_function() -> None:
    assert veltor_quarn.find is find


@pytest.mark.parametrize(
    "query, first, match",
    [
        ("ncbigene:3569", "ncbigene:3569", "id"),
        ("  NCBIGene:3569 ", "ncbigene:3569", "id"),  # normalised as lookups are
        ("IL-6", "ncbigene:3569", "alias"),  # an alias symbol with no record of its own
        ("BSF2", "ncbigene:3569", "alias"),
        ("il6", "ncbigene:3569", "name"),
        ("IL 6", "ncbigene:3569", "name"),  # "6" alone is no token of the store's
        ("interleukin 16", "ncbigene:3603", "name"),
        ("interleukin 1 alpha", "ncbigene:3552", "name"),
        ("tumor protein", "ncbigene:7157", "name"),
        ("Orphan", "orphan", "id"),
    ],
)
def test_first_answer(genes: QuarnStore, query: str, first: str, match: str) -> None:
    hits = find(genes, query)
    assert hits and (hits[0]["id"], hits[0]["match"]) == (first, match), hits[:3]
    assert set(hits[0]) == {"id", "display_name", "entity_type", "claim_count", "score", "match"}


def test_numbers_rank_the_names_that_hold_them_first(genes: QuarnStore) -> None:
    hits = find(genes, "interleukin 6")
    top = [h["id"] for h in hits[:3]]
    assert set(top) == {"ncbigene:3569", "go:0032635", "ncbigene:3570"}, hits[:5]
    assert all(h["match"] == "name" and 0 < h["score"] <= 1 for h in hits)
    assert hits[0]["score"] > hits[3]["score"]  # the rest lack the 6
    assert [h["score"] for h in hits] == sorted((h["score"] for h in hits), reverse=True)


def test_answers_once_each_within_the_limit(genes: QuarnStore) -> None:
    hits = find(genes, "interleukin", limit=5)
    assert len(hits) == 5 and len({h["id"] for h in hits}) == 5
    found = find(genes, "IL-6")  # an alias and a name match of one entity
    assert [h["id"] for h in found].count("ncbigene:3569") == 1
    entry = found[0]
    assert (entry["display_name"], entry["entity_type"], entry["claim_count"]) == ("IL6 interleukin 6", "gene", 3)
    orphan = find(genes, "orphan")[0]
    assert (orphan["display_name"], orphan["entity_type"], orphan["claim_count"]) == ("orphan", "gene", 1)


@pytest.mark.parametrize("query, limit", [("", 20), ("   ", 20), ("-", 20), ("nothing like it", 20), ("il6", 0)])
def test_nothing(genes: QuarnStore, query: str, limit: int) -> None:
    assert find(genes, query, limit) == []
