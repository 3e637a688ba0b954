"""path_exists and shortest_path search from both ends at once; on random
small graphs their answers must equal a plain breadth-first walk from one end
over the same claims, whatever the depth, aliases, retractions and namespace
filter (path_exists walks every claim, shortest_path those the read settings
show, in the direction asked for)."""

from __future__ import annotations

import os
import shutil
import tempfile
from collections import deque
from collections.abc import Callable, Iterator
from contextlib import contextmanager
from dataclasses import dataclass
from pathlib import Path

import hypothesis.strategies as st
import lmdb
import pytest
from hypothesis import given, settings

from veltor_quarn import QuarnStore

from factory import make_claim

NODES = [f"n{i}" for i in range(8)]
# same_as merges alias groups; the others are plain links.
PREDICATES = ["binds", "causes", "inhibits", "same_as"]
DEPTHS = range(5)
SCRATCH = "/dev/shm" if os.path.isdir("/dev/shm") else None

claim_links = st.lists(st.tuples(st.sampled_from(NODES), st.sampled_from(PREDICATES), st.sampled_from(NODES)), max_size=14)


def distance(edges: list[tuple[str, str]], a: str, b: str) -> int | None:
    """Steps from a to b along the edges (x, y), breadth-first from a alone."""
    adjacent: dict[str, set[str]] = {}
    for x, y in edges:
        adjacent.setdefault(x, set()).add(y)
    seen, queue = {a}, deque([(a, 0)])
    while queue:
        node, d = queue.popleft()
        if node == b:
            return d
        for n in adjacent.get(node, ()):
            if n not in seen:
                seen.add(n)
                queue.append((n, d + 1))
    return None


def within(links: list[tuple[str, str, str]], a: str, b: str, depth: int) -> bool:
    """Over every claim whatever its status, in either direction."""
    d = distance([e for s, _, o in links for e in ((s, o), (o, s))], a, b)
    return d is not None and d <= depth


@dataclass(frozen=True)
class Scenario:
    """Claims (i) from subject to object; those of `retracted` retracted, those
    of `other_namespace` in namespace ns2 (else ns1), and ns1 alone shown
    when `filtered`."""

    links: list[tuple[str, str, str]]
    retracted: set[int]
    other_namespace: set[int]
    filtered: bool

    def shown(self, i: int) -> bool:
        return i not in self.retracted and not (self.filtered and i in self.other_namespace)


scenarios = st.builds(Scenario, links=claim_links, retracted=st.sets(st.integers(0, 13)),
                      other_namespace=st.sets(st.integers(0, 13)), filtered=st.booleans())


def on_random_stores(test: Callable[[str, Scenario], None]) -> Callable[..., None]:
    """`test` on both backends over random scenarios."""
    test = given(scenario=scenarios)(settings(max_examples=60, deadline=None)(test))
    return pytest.mark.parametrize("kind", ["memory", "lmdb"])(test)


@contextmanager
def random_store(kind: str, scenario: Scenario) -> Iterator[QuarnStore]:
    folder = tempfile.mkdtemp(dir=SCRATCH) if kind == "lmdb" else None
    store = QuarnStore(os.path.join(folder, "db")) if folder else QuarnStore.in_memory()
    try:
        for i, (s, p, o) in enumerate(scenario.links):
            claim = make_claim(f"c{i}", s, p, o)
            claim.namespace = "ns2" if i in scenario.other_namespace else "ns1"
            assert store.insert_claim(claim)
        for i in scenario.retracted & set(range(len(scenario.links))):
            store.retract_claim(f"c{i}")
        if scenario.filtered:
            store.set_namespace_filter(["ns1"])
        yield store
    finally:
        store.close()
        if folder:
            shutil.rmtree(folder)


@on_random_stores
def test_answers_equal_a_walk_from_one_end(kind: str, scenario: Scenario) -> None:
    with random_store(kind, scenario) as store:
        canonical = {n: store.resolve_readonly(n) for n in [*NODES, "nowhere"]}
        for a in canonical:
            for b in canonical:
                for depth in DEPTHS:
                    want = canonical[a] == canonical[b] or within(scenario.links, canonical[a], canonical[b], depth)
                    assert store.path_exists(a, b, depth) is want, (a, b, depth)


@on_random_stores
def test_shortest_paths_are_shortest_over_the_claims_shown(kind: str, scenario: Scenario) -> None:
    with random_store(kind, scenario) as store:
        group = {n: store.resolve_readonly(n) for n in [*NODES, "nowhere"]}
        # The claims shown, as (claim id, subject group, object group), and
        # the edges between different groups they make.
        shown = [(f"c{i}", group[s], group[o]) for i, (s, _, o) in enumerate(scenario.links) if scenario.shown(i)]
        forwards = [(x, y) for _, x, y in shown if x != y]
        for a in group:
            for b in group:
                for directed in (True, False):
                    edges = forwards if directed else forwards + [(y, x) for x, y in forwards]
                    d = distance(edges, group[a], group[b])
                    for depth in DEPTHS:
                        found = store.shortest_path(a, b, depth, directed)
                        if d is None or d > depth:
                            assert found is None, (a, b, depth, directed)
                            continue
                        assert found is not None and len(found["path"]) == d + 1, (a, b, depth, directed, found)
                        path = found["path"]
                        assert (path[0], path[-1]) == (group[a], group[b])
                        assert len(found["hops"]) == d
                        for here, there, claims in zip(path, path[1:], found["hops"]):
                            want = {c for c, x, y in shown
                                    if (x, y) == (here, there) or (not directed and (x, y) == (there, here))}
                            assert want and sorted(c["claim_id"] for c in claims) == sorted(want), (path, here, there)


def test_a_walk_without_claim_summaries_reads_the_claims(tmp_path: Path) -> None:
    # Bulk-load mode writes no summaries; the walk falls back on the claims.
    path = tmp_path / "db"
    with QuarnStore(str(path)) as store:
        store.set_bulk_load_mode(True)
        store.insert_claims_batch([make_claim("c1", "a", "causes", "b"), make_claim("c2", "b", "causes", "c"),
                                   make_claim("c3", "c", "causes", "d", namespace="ns2")])
    env = lmdb.open(str(path), readonly=True, lock=False, max_dbs=32)
    with env.begin() as txn:
        assert txn.stat(env.open_db(b"claim_summaries", txn=txn, create=False))["entries"] == 0
    env.close()
    with QuarnStore.open_read_only(str(path)) as store:
        found = store.shortest_path("a", "c")
        assert found is not None and [[c["claim_id"] for c in hop] for hop in found["hops"]] == [["c1"], ["c2"]]
        store.set_namespace_filter([""])
        assert store.shortest_path("a", "d") is None
