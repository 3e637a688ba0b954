"""networkx graphs in and out: ids normalised as by every importer,
confidence only from the attribute meant, graphs that networkx can write."""

from __future__ import annotations

from pathlib import Path

import pytest

from veltor_quarn import QuarnStore
from veltor_quarn.interop import FLAT_EDGE_ATTRIBUTES, from_networkx, to_networkx
from veltor_quarn.io import ClaimDefaults

from factory import every_claim, fill, fresh_like

nx = pytest.importorskip("networkx")

DEFAULTS = ClaimDefaults(source_id="les-miserables", predicate="appears_with")


def test_a_plain_graph_is_found_by_the_names_in_it(store: QuarnStore) -> None:
    graph = nx.les_miserables_graph()
    summary = from_networkx(graph, store, defaults=DEFAULTS)
    assert summary.inserted == graph.number_of_edges() and summary.case_variants == 0
    neighbours = store.neighbors("Valjean")
    assert len(neighbours) == len(graph["Valjean"]) == 36
    assert "javert" in neighbours
    (claim,) = [c for c in store.claims_for("Valjean") if c["object"]["id"] == "javert" or c["subject"]["id"] == "javert"]
    # The edge weight (a count of scenes) is no confidence.
    assert claim["confidence"] == 1.0
    assert {claim["subject"]["display_name"], claim["object"]["display_name"]} == {"Valjean", "Javert"}


@pytest.mark.parametrize(
    "kwargs, ids, confidence",
    [
        ({}, {"tnf", "il6"}, 1.0),
        ({"confidence_attr": "score"}, {"tnf", "il6"}, 0.75),
        ({"keep_ids": True}, {"TNF", "IL6"}, 1.0),
    ],
)
def test_ids_and_confidence_are_taken_as_told(kwargs: dict, ids: set[str], confidence: float) -> None:
    graph = nx.DiGraph()
    graph.add_edge("TNF", "IL6", weight=12.0, score=0.75)
    store = QuarnStore.in_memory()
    from_networkx(graph, store, defaults=DEFAULTS, **kwargs)
    (claim,) = every_claim(store)
    assert {claim["subject"]["id"], claim["object"]["id"]} == ids and claim["confidence"] == confidence


def test_nodes_that_normalise_to_one_id_are_reported() -> None:
    graph = nx.Graph([("IL6", "STAT3"), ("il6", "JAK1")])
    summary = from_networkx(graph, QuarnStore.in_memory(), defaults=DEFAULTS)
    assert summary.case_variants == 1 and summary.case_variant_examples == [("il6", ["IL6", "il6"])]


def test_flat_graphs_are_writable_and_read_back(store: QuarnStore, tmp_path: Path) -> None:
    fill(store)
    graph = to_networkx(store, flat=True)
    assert all(set(d) == set(FLAT_EDGE_ATTRIBUTES) for _, _, d in graph.edges(data=True))
    assert all(v is not None and not isinstance(v, (dict, list)) for _, _, d in graph.edges(data=True)
               for v in d.values())
    nx.write_graphml(graph, tmp_path / "g.graphml")
    nx.write_gexf(graph, tmp_path / "g.gexf")
    other = fresh_like(store, tmp_path / "other")
    from_networkx(nx.read_graphml(tmp_path / "g.graphml"), other, keep_ids=True)
    assert every_claim(other) == every_claim(store)
