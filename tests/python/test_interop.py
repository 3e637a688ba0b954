"""veltor_quarn.interop: networkx graphs, Arrow tables and pandas frames."""

from __future__ import annotations

from pathlib import Path

import pytest

from veltor_quarn import QuarnStore
from veltor_quarn.interop import EDGE_ATTRIBUTES, from_networkx, to_arrow, to_networkx, to_pandas
from veltor_quarn.io import FLAT_COLUMNS, ClaimDefaults
from veltor_quarn.io.columns import claim_to_row

from factory import every_claim, fill, fresh_like

nx = pytest.importorskip("networkx")


def test_graph_has_an_edge_per_claim_and_entity_records_on_nodes(store: QuarnStore) -> None:
    fill(store)
    store.upsert_entity("tp53", "gene", "tumour protein p53", {"hgnc": "11998"})
    graph = to_networkx(store)
    assert isinstance(graph, nx.MultiDiGraph) and graph.number_of_edges() == 3  # c4 is retracted
    edge = graph.edges["tp53", "mdm2", "c2"]
    assert set(edge) == set(EDGE_ATTRIBUTES)
    assert (edge["predicate"], edge["status"], edge["namespace"], edge["confidence"]) == (
        "regulates",
        "disputed",
        "ns1",
        0.1,
    )
    assert graph.nodes["tp53"]["display_name"] == "tumour protein p53"
    assert graph.nodes["tp53"]["claim_count"] == 1
    assert graph.nodes["mdm2"]["display_name"] == "MDM2"  # no record: from the claim
    assert {k for _, _, k in to_networkx(store, status="active", predicate=["inhibits", "same_as"]).edges(keys=True)} == {
        "c1",
        "c3",
    }
    assert to_networkx(store, namespace="ns1").number_of_edges() == 1


def test_graph_round_trip_and_plain_graphs(store: QuarnStore, tmp_path: Path) -> None:
    fill(store)
    other = fresh_like(store, tmp_path / "other")
    # The sample's ids are not all in normal form: kept as they are.
    assert from_networkx(to_networkx(store), other, keep_ids=True).inserted == 3
    assert every_claim(other) == every_claim(store)

    plain = nx.Graph([(1, 2), (2, 3)])
    plain.edges[1, 2]["confidence"] = 0.25
    target = QuarnStore.in_memory()
    summary = from_networkx(plain, target, defaults=ClaimDefaults(source_id="g", predicate="linked_to"))
    assert summary.inserted == 2
    assert {(c["subject"]["id"], c["object"]["id"], c["confidence"]) for c in every_claim(target)} == {
        ("1", "2", 0.25),
        ("2", "3", 1.0),
    }
    with pytest.raises(ValueError, match="<networkx graph>:1: edge 1 -> 2: no source id"):
        from_networkx(plain, QuarnStore.in_memory(), defaults=ClaimDefaults(predicate="linked_to"))


def test_arrow_and_pandas_hold_the_flat_columns(store: QuarnStore) -> None:
    pytest.importorskip("pyarrow")
    fill(store)
    table = to_arrow(store, batch_size=2)
    assert table.column_names == list(FLAT_COLUMNS) and table.num_rows == 3
    assert table.to_pylist() == [claim_to_row(c) for c in every_claim(store)]
    pytest.importorskip("pandas")
    frame = to_pandas(store, predicate="regulates")
    assert list(frame["claim_id"]) == ["c2"] and frame["confidence"].dtype.name == "float64"
