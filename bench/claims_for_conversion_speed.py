"""In-memory claims_for from Python on the real Gene Ontology data, against
plain Python building the same dicts from the loaded rows (the floor of
bench/compare.py). The goal is at least three times faster than that floor.

    python bench/claims_for_conversion_speed.py [--cache DIR] [--lookups 1000]
        [--repeats 5] [--dump FILE] [--check FILE]

--dump writes every result (claims_for of the sampled entities, with and
without filters, and all_claims) to FILE; --check compares the results of
this build with such a file, so that a faster build can be shown to return
exactly what the slower one did.
"""

from __future__ import annotations

import argparse
import gc
import pickle
import random
import statistics
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "examples"))
sys.path.insert(0, str(ROOT / "bench"))

import go_demo  # noqa: E402
from compare import memory_load  # noqa: E402
from peers import plain_claims_for, plain_index  # noqa: E402


def median_time(fn, repeats: int) -> float:
    times = []
    for _ in range(repeats):
        gc.collect()
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def main() -> None:
    ap = argparse.ArgumentParser()
    ap.add_argument("--cache", default=str(ROOT / "demo_cache"))
    ap.add_argument("--lookups", type=int, default=1000)
    ap.add_argument("--repeats", type=int, default=5)
    ap.add_argument("--dump")
    ap.add_argument("--check")
    args = ap.parse_args()

    go_path, gene_path = go_demo.fetch(Path(args.cache).resolve())
    entities, rows = go_demo.build_entities_and_rows(go_path, gene_path, False)
    mem = memory_load(entities, rows)
    rnd = random.Random(7)
    ents = [e for e in rnd.sample(sorted(entities), args.lookups * 2) if not e.startswith("pmid:")][: args.lookups]

    by_entity, alias = plain_index(rows)

    n_claims = sum(len(mem.claims_for(e)) for e in ents)
    t_q = median_time(lambda: [mem.claims_for(e) for e in ents], args.repeats)
    t_p = median_time(lambda: [plain_claims_for(entities, by_entity, alias, e) for e in ents], args.repeats)
    print(f"claims_for x{len(ents)} ({n_claims} claims): store {t_q * 1e3:.1f} ms, "
          f"plain Python {t_p * 1e3:.1f} ms, store is x{t_p / t_q:.2f} faster")
    t_all = median_time(lambda: mem.all_claims(), max(1, args.repeats // 2))
    print(f"all_claims ({len(rows)} claims): {t_all * 1e3:.1f} ms")

    if args.dump or args.check:
        mem.update_claim_status(mem.claims_for(ents[0])[0]["claim_id"], "verified")
        results = {
            "claims_for": [mem.claims_for(e) for e in ents],
            "filtered": [mem.claims_for(e, "annotation", None, 0.8, 3) for e in ents],
            "all_claims": mem.all_claims(),
        }
        if args.dump:
            with open(args.dump, "wb") as f:
                pickle.dump(results, f)
        if args.check:
            with open(args.check, "rb") as f:
                expected = pickle.load(f)
            for key, value in results.items():
                # Same values, and the same key order in every dict.
                same = value == expected[key] and repr(value) == repr(expected[key])
                print(f"check {key}: {'same' if same else 'DIFFERENT'}")
                if not same:
                    sys.exit(1)


if __name__ == "__main__":
    main()
