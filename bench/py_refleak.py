"""Reference-leak check: hundreds of thousands of calls, RSS must stay flat.

Run: python bench/py_refleak.py [rounds]

Every round calls the main methods once on an in-memory store whose content
does not grow (duplicate inserts, lookups, error paths), so any growth of the
resident set after warm-up is a leak in the binding.
"""

from __future__ import annotations

import enum
import gc
import math
import sys
from typing import Any

from veltor_quarn import QuarnStore


class Status(enum.Enum):
    ACTIVE = "active"


class Obj:
    def __init__(self, **attrs: Any) -> None:
        self.__dict__.update(attrs)


def claim(i: int, **extra: Any) -> Obj:
    attrs: dict[str, Any] = dict(
        claim_id=f"c{i}",
        content_id=f"k{i}",
        confidence=0.5,
        timestamp=i,
        subject=Obj(id=f"s{i % 7}", entity_type="gene", display_name="S", external_ids={"x": "1", "n": 2}),
        predicate=Obj(id="causes", predicate_type="causal"),
        object=Obj(id=f"o{i}", entity_type="gene", display_name=None, external_ids=None),
        provenance=Obj(
            source_type="paper",
            source_id="src",
            method="m",
            chain=["a", "b"],
            model_version=None,
            organization="org",
            project=None,
            agent_id=None,
            source_version=None,
            labels={"l": "v"},
        ),
        payload=Obj(schema_ref="r", data={"b": [1, 2.5], "a": "x"}),
        status=Status.ACTIVE,
    )
    attrs.update(extra)
    return Obj(**attrs)


def rss_kib() -> int:
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def one_round(store: QuarnStore, fixed: list[Obj], i: int) -> int:
    calls = 0

    def call(fn: Any, *args: Any, **kw: Any) -> None:
        nonlocal calls
        calls += 1
        try:
            fn(*args, **kw)
        except (TypeError, ValueError, OverflowError, RuntimeError, AttributeError):
            pass

    c = fixed[i % len(fixed)]
    call(store.insert_claim, c)  # duplicate: converted, then refused
    call(store.insert_claims_batch, fixed[:3])
    call(store.insert_claim, claim(0, status=Obj(value="bogus")))
    call(store.insert_claim, claim(0, payload=Obj(schema_ref="r", data=math.nan)))
    call(store.get_claim, c.claim_id)
    call(store.claims_for, "s1", None, "paper", 0.1, 5)
    call(store.claims_for, 5)
    call(store.claims_for, "s1", bogus=1)
    call(store.bfs_claims, "s1", 1)
    call(store.most_recent_claims, 3)
    call(store.most_recent_claims, -1)
    call(store.get_entity, "e1")
    call(store.search_entities, "entity one", 3)
    call(store.list_entities, "gene")
    call(store.upsert_entity, "e1", "gene", "Entity One", {"k": "v"}, 1)
    call(store.upsert_entities_batch, {"e2": ("gene", "Entity Two", '{"a": "b"}')}, 1)
    call(store.insert_bulk, {}, [("s1", "o1", "c1", "k1", "causes", "causal", 0.5, "paper", "src", 0, 0, 0, 0, 0, 1)], 0)
    call(store.resolve, "S1")
    call(store.get_alias_group, "s1")
    call(store.outgoing_causal_edges, "s1", ["causes"])
    call(store.transitive_closure, "s1", ["causes"], 3)
    call(store.predict_causal, "s1", ["causes"], {("causes", "causes"): "causes"}, {}, 5, 1, 100)
    call(store.stats)
    call(store.predicate_counts)
    call(store.get_adjacency_list)
    call(store.update_claim_status, c.claim_id, "active")
    call(store.update_claim_status_batch, [(c.claim_id, "Verified")])
    call(store.register_predicate, "p", {"b": 1, "a": [1, 2]})
    call(store.get_predicate_constraints)
    call(store.set_namespace_filter, ["", "x"])
    call(store.get_namespace_filter)
    call(store.set_namespace_filter, [])
    call(store.raw_query, "q", {})
    return calls


def main() -> None:
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 10_000
    store = QuarnStore.in_memory()
    fixed = [claim(i) for i in range(200)]
    store.insert_claims_batch(fixed)
    for i in range(500):  # warm-up: caches, interned strings, allocator pools
        one_round(store, fixed, i)
    gc.collect()
    start = rss_kib()
    total = 0
    samples = []
    for i in range(rounds):
        total += one_round(store, fixed, i)
        if (i + 1) % (rounds // 5 or 1) == 0:
            gc.collect()
            samples.append(rss_kib())
    growth = samples[-1] - start
    print(f"calls: {total}  RSS after warm-up: {start} KiB  samples: {samples} KiB  growth: {growth} KiB")
    print("flat" if growth < 2048 else "GROWING")


if __name__ == "__main__":
    main()
