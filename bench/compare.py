"""The store side by side with what a user would pick instead, on the real Gene
Ontology and human gene annotation data of the demo, in one run.

Every figure is the median over repeated runs of a whole phase (a load, or a
few thousand lookups), the store and its peers taking turns, and the table
puts the ratio first: how many times faster the store is than the
alternative on the same data with the same results. Each peer's answers are
checked equal to the store's before its row is written.

    python bench/compare.py [--repeats 3] [--lookups 2000] [--pubmed] [--out bench]

--pubmed adds the loads, file sizes and lookups at 2.37 million claims (the
demo's PubMed links on top of the 572k claims); it needs a few GB of disk and
memory more. Writes bench/results.md and bench/results.png.
"""

from __future__ import annotations

import argparse
import contextlib
import datetime
import gc
import itertools
import os
import pickle
import random
import shlex
import shutil
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "examples"))
sys.path.insert(0, str(Path(__file__).resolve().parent))

import go_demo  # noqa: E402  (data fetching and mapping are the demo's)
import peers  # noqa: E402
import report  # noqa: E402
from report import PER_CALL, SIZE, Result, Target  # noqa: E402
from veltor_quarn import QuarnStore  # noqa: E402

CAUSAL = ["regulates", "upregulates", "downregulates"]
CLOSURE_DEPTH = 5
TS = 1_669_161_600


# ------------------------------------------------------------------ timing


class Own:
    """A side's result that carries its own measured seconds (a program that
    times itself, or a pass of several), used instead of the wall time around
    the call, and the answer to check."""

    def __init__(self, seconds: float, answer: object = None):
        self.seconds, self.answer = seconds, answer


def per_pass(fn, passes: int):
    """`fn` run `passes` times in a row, timed as one pass: phases of a few
    milliseconds are then measured over enough time that one scheduler hiccup
    on a busy machine does not decide them."""

    def run() -> Own:
        start = time.perf_counter()
        for _ in range(passes):
            answer = fn()
        return Own((time.perf_counter() - start) / passes, answer)

    return run


@contextlib.contextmanager
def collector_off():
    gc.disable()
    try:
        yield
    finally:
        gc.enable()


def side_by_side(repeats: int, *sides) -> list[tuple[float, object]]:
    """Runs the sides in turn, A B A B ..., `repeats` times, so that a change in
    the machine's load hits all of them; returns per side the median seconds
    and the result of its last run. The collector stays on, as users run."""
    times: list[list[float]] = [[] for _ in sides]
    last: list[object] = [None] * len(sides)
    for _ in range(repeats):
        for i, fn in enumerate(sides):
            last[i] = None  # a loaded store or graph is let go before the next one is built
            gc.collect()
            start = time.perf_counter()
            last[i] = fn()
            elapsed = time.perf_counter() - start
            times[i].append(last[i].seconds if isinstance(last[i], Own) else elapsed)
    return [(statistics.median(t), r.answer if isinstance(r, Own) else r) for t, r in zip(times, last)]


def same(what: str, ours, theirs) -> None:
    """Refuses to publish a row whose peer answered differently."""
    if ours != theirs:
        raise SystemExit(f"{what}: the peer's answer differs from the store's")


def by_claim_id(claims: list) -> list:
    return sorted(claims, key=lambda c: c["claim_id"])


def cycle(items: list, n: int) -> list:
    return list(itertools.islice(itertools.cycle(items), n))


# ----------------------------------------------------------------- the store


def quarn_load(path: Path, entities, rows, bulk_mode: bool, claims_phase: list | None = None) -> None:
    """Loads entities, then claims, and closes; the seconds of the claims phase
    alone (what the LMDB floor does) go to `claims_phase`."""
    if path.exists():
        shutil.rmtree(path)
    store = QuarnStore(str(path))
    store.upsert_entities_batch(entities, TS)
    start = time.perf_counter()
    if bulk_mode:
        store.set_bulk_load_mode(True)
    for i in range(0, len(rows), 100_000):
        store.insert_bulk({}, rows[i : i + 100_000], TS)
    if bulk_mode:
        store.set_bulk_load_mode(False)
        store.rebuild_counters()
    store.close()  # the floor's time ends with its environment closed too
    if claims_phase is not None:
        claims_phase.append(time.perf_counter() - start)


def memory_load(entities, rows) -> QuarnStore:
    store = QuarnStore.in_memory()
    store.upsert_entities_batch(entities, TS)
    store.insert_bulk({}, rows, TS)
    return store


def data_file(path: Path) -> int:
    return (path / "data.mdb").stat().st_size


# -------------------------------------------------------------------- phases


class Bench:
    def __init__(self, args, work: Path):
        self.args, self.work = args, work
        self.results: list[Result] = []
        self.loads: list[float] = []

    def phase(self, name: str) -> None:
        self.loads.append(os.getloadavg()[0])
        print(f"[{time.strftime('%H:%M:%S')}] {name} (load {self.loads[-1]:.2f})", flush=True)

    def record(self, section, phase, peer, ours, theirs, kind=report.PHASE, target=None, note="") -> None:
        self.results.append(Result(section, phase, peer, ours, theirs, kind, target, note))
        if kind == SIZE:
            print(f"  {phase:<48} ours {ours / 1e6:>10.0f} MB  {peer:<26} {theirs / 1e6:>10.0f} MB"
                  f"   {ours / theirs:>6.2f}x the size")
        else:
            scale, unit = (1e6, "us") if kind == PER_CALL else (1e3, "ms")
            print(f"  {phase:<48} ours {ours * scale:>10.1f} {unit}  {peer:<26} {theirs * scale:>10.1f} {unit}"
                  f"   x{theirs / ours:>7.2f}")

    # ---- loads and files

    def loads_and_sizes(self, section, entities, rows, tag: str, targets: dict, full: bool) -> tuple[Path, Path]:
        """Bulk loads of the store and its peers taking turns, then the sizes
        of what they left on disk. `full` adds the bulk-mode load, the LMDB
        floor and Oxigraph."""
        w, n = self.work, self.args.repeats
        store_dir, sql_file = w / f"q{tag}", w / f"s{tag}.db"
        claims_phase: list[float] = []
        sides = {
            "store": lambda: quarn_load(store_dir, entities, rows, False, claims_phase),
            "SQLite": lambda: peers.sqlite_load(sql_file, entities, rows),
        }
        floor_bin = ROOT / "build" / "cpp" / "lmdb_floor"
        floor_bytes: dict[tuple, int] = {}
        if full:
            sides["bulk mode"] = lambda: quarn_load(w / f"qm{tag}", entities, rows, True)
            if floor_bin.exists():
                tsv = w / "rows.tsv"
                with open(tsv, "w") as f:
                    for r in rows:
                        f.write("\t".join(str(r[i]) for i in (0, 1, 2, 3, 4, 5, 6, 7, 8, 14)) + "\n")

                def floor(*options: str) -> Own:
                    out = subprocess.run([str(floor_bin), str(tsv), str(w / "floor"), *options], capture_output=True,
                                         text=True, check=True).stdout.split()
                    floor_bytes[options] = int(out[out.index("bytes") + 1])
                    return Own(float(out[out.index("seconds") + 1]))

                sides["floor"] = floor
            else:
                print("build/cpp/lmdb_floor missing (make bench builds it): no floor row")
            try:
                import pyoxigraph  # noqa: F401

                sides["Oxigraph"] = lambda: peers.oxigraph_load(w / f"oxi{tag}", entities, rows)
            except ImportError:
                print("pyoxigraph missing: no RDF peer")
        self.phase(f"bulk loads, {section}")
        t = dict(zip(sides, (m for m, _ in side_by_side(n, *sides.values()))))
        self.record(section, "bulk load (LMDB, counters on)", "SQLite, rows then CREATE INDEX", t["store"],
                    t["SQLite"], target=targets.get("load"))
        if "bulk mode" in t:
            self.record(section, "bulk load (bulk mode, then rebuild_counters)", "SQLite, rows then CREATE INDEX",
                        t["bulk mode"], t["SQLite"])
        if "floor" in t:
            self.record(section, "claims phase of the load (insert_bulk)", "C++ LMDB floor program",
                        statistics.median(claims_phase), t["floor"])
        if "Oxigraph" in t:
            self.record(section, "bulk load (LMDB, counters on)", "Oxigraph (RocksDB)", t["store"], t["Oxigraph"])

        self.phase(f"file sizes, {section}")
        sql_size, fresh = sql_file.stat().st_size, data_file(store_dir)
        self.record(section, "data.mdb after a fresh bulk load", "SQLite file", fresh, sql_size, SIZE,
                    targets.get("size"))
        copy_size = lmdb_compacting_copy(store_dir, w / f"copy{tag}")
        if copy_size is not None:
            self.record(section, "LMDB compacting copy of the closed store", "SQLite file", copy_size, sql_size,
                        SIZE, note=("The copy LMDB writes with `mdb_env_copy2(MDB_CP_COMPACT)` (the `lmdb`"
                                    " module's `env.copy(path, compact=True)`) from the closed store: free pages"
                                    " dropped, the others copied as they are (not refilled): what compact()"
                                    " wrote before it packed its pages."))
        if floor_bytes:
            floor("--sorted", "--chunk", "0")
            chunked, packed = floor_bytes[()], floor_bytes[("--sorted", "--chunk", "0")]
            self.record(section, "floor program's data.mdb, 100,000-claim commits", "SQLite file", chunked, sql_size,
                        SIZE, note=("The LMDB floor program's file after its load above, which commits every"
                                    " 100,000 claims as the store's load must. Its records are flat and it has no"
                                    " entity, text or metadata tables, so it sizes below the store."))
            self.record(section, "floor program's data.mdb, one sorted transaction", "SQLite file", packed, sql_size,
                        SIZE, note=("The same entries sorted per table and appended in one transaction: pages"
                                    " filled, the size a packed copy reaches. Against the row above, what the"
                                    " chunk commits cost: entries landing inside filled trees split pages in"
                                    " half."))
        store = QuarnStore(str(store_dir))
        freed = store.compact()
        store.close()
        after = data_file(store_dir)
        effect = "live file unchanged" if after == fresh else "live file rewritten"
        self.record(section, f"data.mdb after compact() (returned {freed}, {effect})", "SQLite file", after,
                    sql_size, SIZE, targets.get("compact"))
        least_bin = ROOT / "build" / "cpp" / "lmdb_least_size"
        if least_bin.exists():
            out = subprocess.run([str(least_bin), str(store_dir)], capture_output=True, text=True,
                                 check=True).stdout.split()
            self.record(section, "the store's entries in the fewest LMDB pages (floor)", "SQLite file",
                        int(out[out.index("least") + 1]), sql_size, SIZE,
                        note=(f"`lmdb_least_size`: the keys and values the store holds"
                              f" ({int(out[out.index('bytes') + 1]) / 1e6:,.0f} MB by themselves) with the"
                              " least LMDB adds to each entry, in full pages, branch pages left out: no"
                              " compaction of the stored format gets below it."))
        return store_dir, sql_file

    def lookups(self, section, store, sql, claim_ids, ents, targets: dict, oxi=None) -> None:
        """get_claim and claims_for, the store against SQLite (and Oxigraph)."""
        readers = {"SQLite": sql, **({"Oxigraph": oxi} if oxi else {})}

        def calls(reader, method, keys, passes):
            return per_pass(lambda: [getattr(reader, method)(k) for k in keys], passes)

        # get_claim x2000 takes a few tens of milliseconds: five passes each.
        for method, keys, passes in (("get_claim", claim_ids, 5), ("claims_for", ents, 1)):
            self.phase(f"{method}, {section}")
            timed = side_by_side(self.args.repeats, calls(store, method, keys, passes),
                                 *(calls(r, method, keys, passes) for r in readers.values()))
            (t_q, ours), peer_runs = timed[0], timed[1:]
            if method == "claims_for":  # each entity's claims, in an order the store leaves open
                ours = [by_claim_id(c) for c in ours]
                peer_runs = [(t, [by_claim_id(c) for c in res]) for t, res in peer_runs]
            label = f"{method} x{len(keys)}"
            if method == "claims_for":
                label += f" ({sum(map(len, ours)):,} claims)"
            for name, (t_peer, theirs) in zip(readers, peer_runs):
                same(f"{method} vs {name}", ours, theirs)
                self.record(section, label, name, t_q, t_peer, target=targets.get(method) if name == "SQLite" else None)

    def index_reads(self, section, store, sql, n_rows) -> None:
        n, rnd = self.args.repeats, random.Random(11)
        self.phase("claims_by_source_id")
        src = "org.Hs.eg.db/go_mf"
        (t_q, ours), (t_s, theirs) = side_by_side(n, lambda: store.claims_by_source_id(src),
                                                  lambda: sql.claims_by_source_id(src))
        same("claims_by_source_id vs SQLite", ours, theirs)
        self.record(section, f"claims_by_source_id ({len(ours) // 1000}k claims)", "SQLite", t_q, t_s)

        self.phase("claims_in_range")
        windows = [(TS + s, TS + s + 1000) for s in (rnd.randrange(n_rows - 1000) for _ in range(200))]
        (t_q, ours), (t_s, theirs) = side_by_side(n, lambda: [store.claims_in_range(a, b) for a, b in windows],
                                                  lambda: [sql.claims_in_range(a, b) for a, b in windows])
        same("claims_in_range vs SQLite", ours, theirs)
        self.record(section, f"claims_in_range x{len(windows)} (1k each)", "SQLite", t_q, t_s)

        self.phase("search_entities")
        queries = ["tumor necrosis factor", "interleukin 6 receptor", "apoptotic process", "kinase activity",
                   "mitochondrial membrane", "insulin", "dna repair", "t cell activation"] * 25
        (t_q, ours), (t_s, theirs) = side_by_side(n, lambda: [store.search_entities(q, 10) for q in queries],
                                                  lambda: [sql.search(q, 10) for q in queries])
        if not all(ours) or not all(theirs):
            raise SystemExit("search_entities: a side found nothing for a query")
        self.record(section, f"search_entities x{len(queries)}", "SQLite FTS5 bm25", t_q, t_s,
                    note=("The two rank hits differently (BM25 against the store's own ranking): timed side"
                          " by side, answers not compared (both find hits for every query)."))

    def graph(self, section, store, entities, rows, ents) -> None:
        import networkx as nx

        n, rnd = self.args.repeats, random.Random(13)
        self.phase("networkx graphs")
        g = peers.NxGraphs(rows, CAUSAL)
        genes = [e for e in ents if e.startswith("ncbigene:")][:200]

        self.phase("bfs_claims")
        starts = genes[:50]

        def bfs_side_by_side():
            return side_by_side(n, lambda: [store.bfs_claims(e, 2) for e in starts],
                                lambda: [g.bfs_claims(entities, e, 2) for e in starts])

        def as_set(walks):
            return [sorted(w, key=lambda x: (x[0]["claim_id"], x[1])) for w in walks]

        (t_q, ours), (t_n, theirs) = bfs_side_by_side()
        pairs = sum(map(len, ours))
        same("bfs_claims vs networkx", as_set(ours), as_set(theirs))
        # The floor: the same answer (equal dicts, texts shared as the store
        # shares them) built by pickle's C loader, which reads nothing else.
        answer = pickle.dumps(ours, protocol=pickle.HIGHEST_PROTOCOL)
        del ours, theirs
        self.record(section, f"bfs_claims depth 2 x{len(starts)} ({pairs:,} pairs)", "networkx", t_q, t_n,
                    target=Target(speedup=1.5))
        with collector_off():
            (t_q, _), (t_n, _), (t_f, _) = side_by_side(
                n, lambda: [store.bfs_claims(e, 2) for e in starts],
                lambda: [g.bfs_claims(entities, e, 2) for e in starts], lambda: pickle.loads(answer))
        del answer
        self.record(section, f"bfs_claims depth 2 x{len(starts)}, collector off", "networkx, collector off", t_q, t_n)
        self.record(section, f"bfs_claims depth 2 x{len(starts)}, collector off", "the answer's dicts alone (floor)",
                    t_q, t_f, note=("The floor builds the same (claim dict, depth) pairs, equal and sharing texts"
                                    " as the store's do, with pickle's C loader from a byte string: what making"
                                    " the answer costs without reading anything."))

        self.phase("path_exists")
        pairs_ab = [(rnd.choice(genes), rnd.choice(genes)) for _ in range(200)]
        # The store walks from each id's canonical alias; networkx from the same node.
        canon = {e: store.resolve_readonly(e) for e in genes}
        peer_pairs = [(canon[a], canon[b]) for a, b in pairs_ab]
        (t_q, ours), (t_n, theirs), (t_b, bidi) = side_by_side(
            n, lambda: [store.path_exists(a, b, 3) for a, b in pairs_ab],
            lambda: [g.path_exists(a, b, 3) for a, b in peer_pairs],
            lambda: [g.path_exists_bidirectional(a, b, 3) for a, b in peer_pairs])
        same("path_exists vs networkx", ours, theirs)
        same("path_exists vs networkx bidirectional", ours, bidi)
        label = f"path_exists depth 3 x{len(pairs_ab)} ({sum(ours)} true)"
        self.record(section, label, "networkx, BFS with cutoff", t_q, t_n, target=Target(speedup=10))
        self.record(section, label, "networkx, bidirectional", t_q, t_b)

        self.closure(section, store, g, rows, ents)

        self.phase("betweenness")
        adj = store.get_adjacency_list()
        keep = set(sorted(adj, key=lambda k: -len(adj[k]))[:10000])
        big = nx.Graph()
        for k in keep:
            big.add_edges_from((k, v) for v in adj[k] if v in keep)
        (t_q, _), (t_n, _) = side_by_side(n, lambda: store.compute_betweenness_centrality(200, 42, False, 10000),
                                          lambda: nx.betweenness_centrality(big, k=200, seed=42))
        # The sampled sources differ between the two, so the answers are
        # compared on an exact run over the store's 300 best-connected nodes.
        exact = store.compute_betweenness_centrality(0, 42, False, 300)
        small = nx.Graph((k, v) for k in exact for v in adj[k] if v in exact)
        scale = 2 / small.number_of_nodes()
        theirs = nx.betweenness_centrality(small)
        if set(exact) != set(theirs) or any(abs(exact[k] - theirs[k] * scale) > 1e-9 for k in exact):
            raise SystemExit("betweenness: the exact scores differ from networkx's")
        self.record(section, "betweenness, 10k nodes, 200 sources", "networkx", t_q, t_n,
                    note=("Each side samples its own 200 sources, so the sampled scores differ; the scores"
                          " are checked equal to networkx's on an exact run (every node a source) over the"
                          " store's 300 best-connected nodes."))

    def closure(self, section, store, g, rows, ents) -> None:
        n, calls = self.args.repeats, 500
        self.phase("transitive_closure")
        subjects = sorted({r[0] for r in rows if r[4] in CAUSAL})

        def settled(e):
            # An entity whose closure is the same whichever order its edges
            # are walked in: the store must then give exactly networkx's answer.
            return g.closure(e, CLOSURE_DEPTH) == g.closure(e, CLOSURE_DEPTH, reverse=True)

        reaching = [e for e in subjects if store.transitive_closure(e, CAUSAL, CLOSURE_DEPTH)]
        chains = [e for e in reaching if settled(e)]
        if not chains:
            raise SystemExit("transitive_closure: no entity in the data has a causal chain")
        longest = max(d for e in chains for _, _, d, _ in store.transitive_closure(e, CAUSAL, CLOSURE_DEPTH))
        left_out = len(reaching) - len(chains)
        chain_note = (
            f"Chain seeds: the {len(chains)} entities of the data whose closure over {', '.join(CAUSAL)} reaches"
            f" two or more hops (here at most {longest}), called in turn: {', '.join(chains)}"
            + (f"; {left_out} more are left out, their answer depending on the order edges are walked in."
               if left_out else "."))
        one_hop = subjects[:calls]
        # No claim of the entity has any causal predicate, requested or not.
        causal_anywhere = {r[0] for r in rows if r[4] in peers.INDEXED_CAUSAL | peers.SELF_COMPOSING}
        nothing = [e for e in ents if e not in causal_anywhere]
        groups = [
            (chain_note, f"transitive_closure x{calls}, chain seeds", cycle(chains, calls), Target(speedup=2)),
            ("", f"transitive_closure x{len(one_hop)}, entities with outgoing causal claims", one_hop, None),
            ("", f"transitive_closure, {len(nothing)} entities without causal claims", cycle(nothing, 2000),
             Target(us_per_call=2)),
        ]
        for note, label, seeds, target in groups:
            (t_q, ours), (t_n, theirs) = side_by_side(
                n, per_pass(lambda: [store.transitive_closure(e, CAUSAL, CLOSURE_DEPTH) for e in seeds], 20),
                per_pass(lambda: [g.closure(e, CLOSURE_DEPTH) for e in seeds], 20))
            checked = [i for i, e in enumerate(seeds) if settled(e)]
            same(f"{label} vs networkx", [sorted(ours[i]) for i in checked], [sorted(theirs[i]) for i in checked])
            if target and target.us_per_call:
                self.record(section, f"{label} ({len(seeds)} calls)", "networkx", t_q / len(seeds), t_n / len(seeds),
                            PER_CALL, target)
            else:
                self.record(section, label, "networkx", t_q, t_n, target=target, note=note)

    def in_memory(self, section, entities, rows, ents, store=None, claim_ids=None) -> None:
        n = self.args.repeats
        self.phase("in-memory loads")
        (t_q, mem), (t_s, memdb), (t_n, graph), (t_p, (by_entity, alias)) = side_by_side(
            n, lambda: memory_load(entities, rows), lambda: peers.sqlite_memory_load(entities, rows),
            lambda: peers.nx_memory_graph(entities, rows), lambda: peers.plain_index(rows))
        sql = peers.SqlReader(memdb)
        for e in ents[:100]:
            ours = by_claim_id(mem.claims_for(e))
            same("in-memory load vs SQLite :memory:", ours, by_claim_id(sql.claims_for(e)))
            same("in-memory load vs networkx", ours, by_claim_id(peers.nx_memory_claims_for(graph, e)))
        del memdb, sql, graph
        self.record(section, "in-memory load", "SQLite :memory:, same indexes", t_q, t_s, target=Target(speedup=2))
        self.record(section, "in-memory load", "networkx MultiDiGraph, claim attributes", t_q, t_n,
                    target=Target(speedup=2))
        self.record(section, "in-memory load", "plain Python dicts (floor)", t_q, t_p)

        self.phase("in-memory claims_for")
        (t_q, ours), (t_p, theirs) = side_by_side(
            n, lambda: [mem.claims_for(e) for e in ents],
            lambda: [peers.plain_claims_for(entities, by_entity, alias, e) for e in ents])
        same("in-memory claims_for vs plain dicts", [by_claim_id(c) for c in ours], [by_claim_id(c) for c in theirs])
        self.record(section, f"in-memory claims_for x{len(ents)}", "plain Python dicts", t_q, t_p)
        if store is not None:
            self.lookup_floors(section, store, mem, claim_ids, ents)

    def lookup_floors(self, section, store, mem, claim_ids, ents) -> None:
        """The database's lookups against the same lookups of the in-memory
        store: equal dicts, made without an index read or a decoded record,
        so the gap is what reading the file costs."""
        self.phase("lookup floors")
        note = ("The in-memory store holds the same claims and returns equal dicts; it reads no file and decodes"
                " no record, so the gap between the two is the cost of reading the database.")
        for method, keys, passes in (("get_claim", claim_ids, 5), ("claims_for", ents, 1)):
            (t_q, ours), (t_m, theirs) = side_by_side(
                self.args.repeats, per_pass(lambda: [getattr(store, method)(k) for k in keys], passes),
                per_pass(lambda: [getattr(mem, method)(k) for k in keys], passes))
            if method == "claims_for":
                ours, theirs = [by_claim_id(c) for c in ours], [by_claim_id(c) for c in theirs]
            same(f"{method} vs the in-memory store", ours, theirs)
            self.record(section, f"{method} x{len(keys)}", "the same dicts from memory (floor)", t_q, t_m, note=note)


def lmdb_compacting_copy(src: Path, dst: Path) -> int | None:
    try:
        import lmdb
    except ImportError:
        print("the lmdb module is missing: no compacting-copy row")
        return None
    dst.mkdir()
    env = lmdb.open(str(src), readonly=True, lock=False, max_dbs=64)
    try:
        env.copy(str(dst), compact=True)
    finally:
        env.close()
    size = data_file(dst)
    shutil.rmtree(dst)
    return size


def samples(rows, entities, lookups: int) -> tuple[list[str], list[str]]:
    """Claim ids and entities to look up, the same for a given data set on every run."""
    rnd = random.Random(7)
    claim_ids = [r[2] for r in rnd.sample(rows, lookups)]
    ents = [e for e in rnd.sample(sorted(entities), lookups * 2) if not e.startswith("pmid:")][:lookups]
    return claim_ids, ents


def base_size(b: Bench, entities, rows) -> None:
    section = f"{len(rows):,} claims (the demo's Gene Ontology and gene annotation)"
    store_dir, sql_file = b.loads_and_sizes(section, entities, rows, "", {
        "load": Target(speedup=1.3), "size": Target(size_ratio=1.8), "compact": Target(size_ratio=1.7)}, True)
    oxi = peers.OxiReader(b.work / "oxi") if (b.work / "oxi").exists() else None
    store, db = QuarnStore(str(store_dir)), sqlite3.connect(sql_file)
    sql = peers.SqlReader(db)
    claim_ids, ents = samples(rows, entities, b.args.lookups)
    b.lookups(section, store, sql, claim_ids, ents,
              {"get_claim": Target(speedup=2), "claims_for": Target(speedup=1.5)}, oxi)
    b.index_reads(section, store, sql, len(rows))
    b.graph(section, store, entities, rows, ents)
    b.in_memory(section, entities, rows, ents, store, claim_ids)
    store.close()
    db.close()


def pubmed_size(b: Bench, go_path, gene_path) -> int:
    b.phase("building the PubMed rows")
    entities, rows = go_demo.build_entities_and_rows(go_path, gene_path, True)
    section = f"{len(rows):,} claims (the demo's PubMed option)"
    store_dir, sql_file = b.loads_and_sizes(section, entities, rows, "_pm", {
        "load": Target(speedup=1.0), "size": Target(size_ratio=1.8), "compact": Target(size_ratio=1.7)}, False)
    store, db = QuarnStore(str(store_dir)), sqlite3.connect(sql_file)
    claim_ids, ents = samples(rows, entities, b.args.lookups)
    b.lookups(section, store, peers.SqlReader(db), claim_ids, ents,
              {"get_claim": Target(speedup=2), "claims_for": Target(speedup=1.5)})
    store.close()
    db.close()
    return len(rows)


def commit() -> str:
    try:
        head = subprocess.run(["git", "rev-parse", "--short", "HEAD"], cwd=ROOT, capture_output=True, text=True,
                              check=True).stdout.strip()
        dirty = subprocess.run(["git", "status", "--porcelain", "--untracked-files=no"], cwd=ROOT,
                               capture_output=True, text=True, check=True).stdout.strip()
        return head + (" with local changes" if dirty else "")
    except (OSError, subprocess.CalledProcessError):
        return "unknown"


def main() -> None:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--repeats", type=int, default=3, help="runs per phase; figures are their medians")
    ap.add_argument("--lookups", type=int, default=2000, help="get_claim and claims_for calls per phase")
    ap.add_argument("--pubmed", action="store_true", help="also measure at 2.37M claims (the demo's PubMed links)")
    ap.add_argument("--cache", default=str(ROOT / "demo_cache"), help="the demo's download cache")
    ap.add_argument("--workdir", default=None, help="where the databases are built (default: a temporary folder)")
    ap.add_argument("--out", default=str(ROOT / "bench"), help="where results.md and results.png go")
    args = ap.parse_args()
    if args.repeats < 1 or args.lookups < 1:
        ap.error("--repeats and --lookups must be at least 1")

    run = report.Run(command=shlex.join(["python", "bench/compare.py", *sys.argv[1:]]),
                     started=datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC"),
                     commit=commit(), data=[])
    go_path, gene_path = go_demo.fetch(Path(args.cache).resolve())
    work = Path(tempfile.mkdtemp(prefix="veltor_bench_", dir=args.workdir))
    b = Bench(args, work)
    b.phase("building the rows")
    try:
        entities, rows = go_demo.build_entities_and_rows(go_path, gene_path, False)
        print(f"data: {len(entities):,} entities, {len(rows):,} claims")
        run.data.append(f"the demo's Gene Ontology and human gene annotation, {len(entities):,} entities and"
                        f" {len(rows):,} claims")
        base_size(b, entities, rows)
        del entities, rows
        for p in work.iterdir():  # room on disk for the larger set
            shutil.rmtree(p) if p.is_dir() else p.unlink()
        if args.pubmed:
            n = pubmed_size(b, go_path, gene_path)
            run.data.append(f"with the PubMed option, gene-to-article links added: {n:,} claims")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    b.phase("done")
    run.load_samples = b.loads
    report.write(Path(args.out), run, b.results)


if __name__ == "__main__":
    main()
