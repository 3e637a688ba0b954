"""Result shapes of the read methods, on both backends."""

from __future__ import annotations

import pytest

from veltor_quarn import QuarnStore

from factory import make_claim, provenance


@pytest.fixture
def graph(store: QuarnStore) -> QuarnStore:
    """s -causes-> m -causes-> t, s -inhibits-> d, plus an alias pair."""
    claims = [
        make_claim("c1", "s", "causes", "m", confidence=0.9, timestamp=10, source_id="src1"),
        make_claim("c2", "m", "causes", "t", confidence=0.8, timestamp=20, source_id="src1"),
        make_claim("c3", "s", "inhibits", "d", confidence=0.7, timestamp=30, source_id="src2"),
        make_claim("c4", "s", "causes", "m", content_id="s|causes|m", timestamp=40, source_id="src2"),
        make_claim("c5", "x", "same_as", "y", predicate_type="alias", timestamp=50, source_id="src3"),
    ]
    claims[0].provenance = provenance("src1", chain=["root", "leaf"])
    assert store.insert_claims_batch(claims) == 5
    store.upsert_entity("s", "gene", "Gene S")
    store.upsert_entity("m", "gene", "Gene M")
    store.upsert_entity("t", "protein", "Target T")
    return store


def ids(claims: list[dict]) -> list[str]:
    return sorted(c["claim_id"] for c in claims)


def test_claim_lookups(graph: QuarnStore) -> None:
    assert graph.claim_exists("c1") is True and graph.claim_exists("zz") is False
    assert graph.get_claim("zz") is None
    assert graph.count_claims() == 5
    assert ids(graph.all_claims()) == ["c1", "c2", "c3", "c4", "c5"]
    assert len(graph.all_claims(offset=1, limit=2)) == 2
    assert ids(graph.claims_for("s")) == ["c1", "c3", "c4"]
    assert ids(graph.claims_for("s", limit=1)) in (["c1"], ["c3"], ["c4"])
    assert ids(graph.claims_for_with_inverse("s", None, None, 0.0, False)) == ["c1", "c3", "c4"]
    assert ids(graph.claims_by_content_id("s|causes|m")) == ["c1", "c4"]
    assert ids(graph.claims_by_source_id("src2")) == ["c3", "c4"]
    assert ids(graph.claims_by_predicate_id("causes")) == ["c1", "c2", "c4"]
    assert ids(graph.claims_in_range(15, 35)) == ["c2", "c3"]
    assert ids(graph.most_recent_claims(2)) == ["c4", "c5"]
    assert graph.corroboration_count("s|causes|m") == 2
    assert graph.get_claim_provenance_chain("c1") == ["root", "leaf"]
    assert graph.get_claim_provenance_chain("zz") == []


def test_entity_lookups(graph: QuarnStore) -> None:
    assert graph.get_entity("nobody") is None
    s = graph.get_entity("s")
    assert s["name"] == "Gene S" and s["claim_count"] == 3
    genes = graph.list_entities("gene")
    assert sorted(e["id"] for e in genes) == ["m", "s"]
    assert len(graph.list_entities()) == 3
    assert graph.count_entities() == 3 and graph.count_entities("protein") == 1
    assert graph.count_entities(min_claims=3) == 2
    hits = graph.search_entities("target")
    assert [h["id"] for h in hits] == ["t"]
    assert graph.search_entities("gene", top_k=1)[0]["id"] in ("s", "m")


def test_aliases(graph: QuarnStore) -> None:
    assert graph.resolve("X") == graph.resolve("y")
    assert graph.get_alias_group("x") == {"x", "y"}
    assert graph.resolve_readonly("x") == graph.resolve("x")
    assert graph.get_alias_group_readonly("Y") == {"x", "y"}
    assert graph.get_alias_group("lonely") == {"lonely"}


def test_graph_methods(graph: QuarnStore) -> None:
    assert sorted(graph.neighbors("s")) == ["d", "m"]
    walked = graph.bfs_claims("s", 1)
    assert all(isinstance(t, tuple) and len(t) == 2 for t in walked)
    assert sorted(c["claim_id"] for c, depth in walked if depth == 1) == ["c1", "c3", "c4"]
    assert graph.path_exists("s", "t") is True
    assert graph.path_exists("s", "t", max_depth=1) is False
    found = graph.shortest_path("S", "t")
    assert found is not None and found["path"] == ["s", "m", "t"]
    assert [ids(hop) for hop in found["hops"]] == [["c1", "c4"], ["c2"]]
    assert found["hops"][0][0]["subject"]["id"] == "s"  # whole claim dicts
    assert graph.shortest_path("t", "s") is None  # claims lead from s to t only
    assert graph.shortest_path("t", "s", directed=False)["path"] == ["t", "m", "s"]
    assert graph.shortest_path("s", "t", max_depth=1) is None
    assert graph.shortest_path("x", "Y", max_depth=0) == {"path": [graph.resolve_readonly("x")], "hops": []}
    adjacency = graph.get_adjacency_list()
    assert isinstance(adjacency["s"], set) and "m" in adjacency["s"]
    edges = graph.outgoing_causal_edges("s", ["causes", "causes"])
    # The persistent store answers from its causal index with a fixed confidence.
    assert edges and {e[:2] for e in edges} == {("m", "causes")}
    assert all(isinstance(e, tuple) and len(e) == 3 and isinstance(e[2], float) for e in edges)
    assert graph.outgoing_causal_edges("s", []) == []
    closure = graph.transitive_closure("s", ["causes"], 3)
    assert ("t", "causes", 2) in [(c[0], c[1], c[2]) for c in closure]
    assert all(len(c) == 4 and isinstance(c[3], float) for c in closure)


def test_predict_causal(graph: QuarnStore) -> None:
    composition = {("causes", "causes"): "causes"}
    assert graph.predict_causal("s", ["causes"], composition, {}, 10, 1, 1000) == [("t", "causes", 1, 0, True, 1)]
    assert graph.predict_causal("s", ["causes"], composition, {}, 0, 1, 1000) == []
    assert graph.predict_causal("s", ["causes"], composition, {}, 10, 2, 1000) == []


def test_betweenness(graph: QuarnStore) -> None:
    scores = graph.compute_betweenness_centrality()
    assert scores == graph.compute_betweenness_centrality(200, 42, True, 10000)
    assert set(scores) >= {"s", "m", "t"}
    assert all(isinstance(v, float) and 0.0 <= v <= 1.0 for v in scores.values())
    assert scores["m"] > 0.0 and scores["t"] == 0.0


def test_analytics(graph: QuarnStore) -> None:
    assert graph.predicate_counts() == {"causes": 3, "inhibits": 1, "same_as": 1}
    assert isinstance(graph.source_id_counts(), dict)
    assert graph.find_contradictions("causes", "inhibits") == []
    graph.insert_claim(make_claim("c6", "s", "inhibits", "m", confidence=0.5))
    found = graph.find_contradictions("causes", "inhibits")
    assert [f[:4] for f in found] == [("s", "m", 2, 1)]
    assert found[0][4:] == (pytest.approx(0.9), pytest.approx(0.5))
    gaps = graph.gap_analysis("gene", ["causes", "binds"])
    assert all(isinstance(g, tuple) and isinstance(g[1], list) for g in gaps)
    assert ("s", ["binds"]) in gaps
    counts = graph.entity_predicate_counts("s")
    assert counts[0] == ("causes", 2)
    sources = graph.entity_source_counts("s")
    assert sorted(s[:2] for s in sources) == [("src1", 2), ("src2", 2)]
    assert graph.find_single_source_entities(1) == ["t"] or "t" in graph.find_single_source_entities(1)


def test_stats(store: QuarnStore) -> None:
    empty = store.stats()
    assert list(empty) == [
        "total_claims",
        "entity_count",
        "entity_types",
        "predicate_types",
        "source_types",
        "reader_slots_used",
        "reader_slots_max",
    ]
    assert empty["total_claims"] == 0 and empty["entity_types"] == {}
    store.insert_claim(make_claim())
    full = store.stats()
    assert full["total_claims"] == 1
    assert full["predicate_types"] == {"causal": 1} and full["source_types"] == {"paper": 1}
