"""path_exists searches from both ends at once; on random small graphs its
answers must equal a plain breadth-first walk from one end over the same
claims, whatever the depth, aliases, retractions and namespace filter."""

from __future__ import annotations

import os
import shutil
import tempfile
from collections import deque

import hypothesis.strategies as st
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


def within(links: list[tuple[str, str, str]], a: str, b: str, depth: int) -> bool:
    """Breadth-first from a alone, over every claim whatever its status."""
    adjacent: dict[str, set[str]] = {}
    for s, _, o in links:
        adjacent.setdefault(s, set()).add(o)
        adjacent.setdefault(o, set()).add(s)
    seen, queue = {a}, deque([(a, 0)])
    while queue:
        node, d = queue.popleft()
        if node == b:
            return True
        if d == depth:
            continue
        for n in adjacent.get(node, ()):
            if n not in seen:
                seen.add(n)
                queue.append((n, d + 1))
    return False


@pytest.mark.parametrize("kind", ["memory", "lmdb"])
@settings(max_examples=60, deadline=None)
@given(links=claim_links, retracted=st.sets(st.integers(0, 13)), other_namespace=st.sets(st.integers(0, 13)),
       filtered=st.booleans())
def test_answers_equal_a_walk_from_one_end(
    kind: str, links: list[tuple[str, str, str]], retracted: set[int], other_namespace: set[int], filtered: bool
) -> None:
    folder = tempfile.mkdtemp(dir=SCRATCH) if kind == "lmdb" else None
    store = QuarnStore(os.path.join(folder, "db")) if folder else QuarnStore.in_memory()
    try:
        for i, (s, p, o) in enumerate(links):
            claim = make_claim(f"c{i}", s, p, o)
            claim.namespace = "ns2" if i in other_namespace else "ns1"
            assert store.insert_claim(claim)
        for i in retracted & set(range(len(links))):
            store.retract_claim(f"c{i}")
        if filtered:
            store.set_namespace_filter(["ns1"])
        canonical = {n: store.resolve_readonly(n) for n in [*NODES, "nowhere"]}
        for a in canonical:
            for b in canonical:
                for depth in DEPTHS:
                    want = canonical[a] == canonical[b] or within(links, canonical[a], canonical[b], depth)
                    assert store.path_exists(a, b, depth) is want, (a, b, depth)
    finally:
        store.close()
        if folder:
            shutil.rmtree(folder)
