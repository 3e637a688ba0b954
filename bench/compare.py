"""The store side by side with what a user would pick instead, on the real Gene
Ontology and human gene annotation data of the demo, in one run.

Every figure is the median over repeated runs of a whole phase (a load, or a
few thousand lookups), and the table puts the ratio first: how many times
faster the store is than the alternative on the same data with the same
results.

    python bench/compare.py [--repeats 3] [--lookups 2000] [--out bench]

Writes bench/results.md and bench/results.png.
"""

from __future__ import annotations

import argparse
import gc
import json
import os
import platform
import random
import shutil
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import time
from collections import defaultdict
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "examples"))

import go_demo  # noqa: E402  (data fetching and mapping are the demo's)
from veltor_quarn import QuarnStore  # noqa: E402

CAUSAL = ["regulates", "upregulates", "downregulates"]
TS = 1_669_161_600


def median_time(fn, repeats: int, setup=None) -> tuple[float, object]:
    times, result = [], None
    for _ in range(repeats):
        if setup:
            setup()
        gc.collect()
        start = time.perf_counter()
        result = fn()
        times.append(time.perf_counter() - start)
    return statistics.median(times), result


# ------------------------------------------------------------------ the store


def quarn_load(path: Path, entities, rows, bulk_mode: bool) -> float:
    """Loads entities, then claims; returns the seconds of the claims phase alone."""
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
    return time.perf_counter() - start


def memory_load(entities, rows) -> QuarnStore:
    store = QuarnStore.in_memory()
    store.upsert_entities_batch(entities, TS)
    store.insert_bulk({}, rows, TS)
    return store


# --------------------------------------------------------------------- SQLite

SCHEMA = """
create table claims (seq integer primary key, claim_id text not null unique, content_id text,
  subject text, subject_type text, subject_name text, object text, object_type text, object_name text,
  predicate text, predicate_type text, confidence real, source_type text, source_id text, timestamp integer);
create table entities (id text primary key, entity_type text, name text, external_ids text);
"""
INDEXES = """
create index claims_content on claims(content_id);
create index claims_subject on claims(subject);
create index claims_object on claims(object);
create index claims_source on claims(source_id);
create index claims_predicate on claims(predicate);
create index claims_time on claims(timestamp);
create virtual table entity_names using fts5(id unindexed, name);
insert into entity_names(id, name) select id, name from entities;
"""


def sqlite_load(path: Path, entities, rows) -> None:
    if path.exists():
        path.unlink()
    db = sqlite3.connect(path)
    db.executescript(SCHEMA)
    with db:
        db.executemany("insert into entities values (?,?,?,?)",
                       ((k, v[0], v[1], v[2]) for k, v in entities.items()))
        db.executemany(
            "insert or ignore into claims (claim_id, content_id, subject, subject_type, subject_name, object,"
            " object_type, object_name, predicate, predicate_type, confidence, source_type, source_id, timestamp)"
            " values (?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
            ((r[2], r[3], r[0], *entities.get(r[0], ("entity", r[0]))[:2], r[1],
              *entities.get(r[1], ("entity", r[1]))[:2], r[4], r[5], r[6], r[7], r[8], r[14]) for r in rows),
        )
        db.executescript(INDEXES)
    db.close()


def sqlite_claim_dict(r) -> dict:
    """The same dict shape the store returns, built from a row."""
    return {
        "claim_id": r[1], "content_id": r[2],
        "subject": {"id": r[3], "entity_type": r[4], "display_name": r[5], "external_ids": {}},
        "predicate": {"id": r[9], "predicate_type": r[10]},
        "object": {"id": r[6], "entity_type": r[7], "display_name": r[8], "external_ids": {}},
        "confidence": r[11],
        "provenance": {"source_type": r[12], "source_id": r[13], "method": None, "chain": [],
                       "model_version": None, "organization": None, "project": None, "agent_id": None,
                       "source_version": None, "labels": {}},
        "payload": None, "timestamp": r[14], "status": "active", "namespace": "", "expires_at": 0,
    }


# ------------------------------------------------------- plain Python dicts

def plain_index(rows):
    """Rows by entity and the alias map: what plain Python keeps in place of the in-memory store."""
    by_entity, alias = defaultdict(list), {}
    for r in rows:
        by_entity[r[0]].append(r)
        if r[1] != r[0]:
            by_entity[r[1]].append(r)
        if r[4] == "same_as":
            alias[r[0]] = r[1]
    return by_entity, alias


def row_claim_dict(entities, r) -> dict:
    """The store's claim dict for one input row, entity types and names filled in."""
    s, o = entities.get(r[0], ("entity", r[0])), entities.get(r[1], ("entity", r[1]))
    return sqlite_claim_dict((0, r[2], r[3], r[0], s[0], s[1], r[1], o[0], o[1], r[4], r[5], r[6], r[7], r[8], r[14]))


def plain_claims_for(entities, by_entity, alias, e) -> list:
    key = " ".join(e.lower().split())
    key = alias.get(key, key)
    return [row_claim_dict(entities, r) for r in by_entity.get(key, ())]


# ------------------------------------------------------------------ Oxigraph

# A claim becomes a node with one property per field and each entity a node
# with its type and name, the usual way to put such records in an RDF store.
EX = "http://veltor.example/"
CLAIM_FIELDS = ("content_id", "predicate", "predicate_type", "confidence", "source_type", "source_id", "timestamp")
ROW_INDEX = {"content_id": 3, "predicate": 4, "predicate_type": 5, "confidence": 6, "source_type": 7,
             "source_id": 8, "timestamp": 14}


def oxi_terms():
    import pyoxigraph as ox
    from urllib.parse import quote

    props = {k: ox.NamedNode(EX + k) for k in CLAIM_FIELDS + ("subject", "object", "entity_type", "name")}
    return ox, quote, props


def oxigraph_load(path: Path, entities, rows) -> None:
    ox, quote, P = oxi_terms()
    if path.exists():
        shutil.rmtree(path)

    def quads():
        for eid, (etype, name, _ext) in entities.items():
            node = ox.NamedNode(EX + "e/" + quote(eid, safe=""))
            yield ox.Quad(node, P["entity_type"], ox.Literal(etype))
            yield ox.Quad(node, P["name"], ox.Literal(name))
        for r in rows:
            c = ox.NamedNode(EX + "c/" + quote(r[2], safe=""))
            yield ox.Quad(c, P["subject"], ox.NamedNode(EX + "e/" + quote(r[0], safe="")))
            yield ox.Quad(c, P["object"], ox.NamedNode(EX + "e/" + quote(r[1], safe="")))
            for f in CLAIM_FIELDS:
                yield ox.Quad(c, P[f], ox.Literal(r[ROW_INDEX[f]]))

    store = ox.Store(str(path))
    store.bulk_extend(quads())
    store.flush()


class OxiReader:
    """Answers get_claim and claims_for from the RDF store, as the same dicts."""

    def __init__(self, path: Path):
        self.ox, self.quote, self.P = oxi_terms()
        self.store = self.ox.Store.read_only(str(path))
        self.prefix = len(EX)

    def _entity(self, node) -> dict:
        vals = {q.predicate.value[self.prefix:]: q.object.value for q in self.store.quads_for_pattern(node, None, None)}
        eid = node.value[self.prefix + 2:]
        from urllib.parse import unquote

        eid = unquote(eid)
        return {"id": eid, "entity_type": vals.get("entity_type", "entity"), "display_name": vals.get("name", eid),
                "external_ids": {}}

    def _claim(self, node) -> dict | None:
        vals = {}
        for q in self.store.quads_for_pattern(node, None, None):
            vals[q.predicate.value[self.prefix:]] = q.object
        if not vals:
            return None
        from urllib.parse import unquote

        return {
            "claim_id": unquote(node.value[self.prefix + 2:]), "content_id": vals["content_id"].value,
            "subject": self._entity(vals["subject"]),
            "predicate": {"id": vals["predicate"].value, "predicate_type": vals["predicate_type"].value},
            "object": self._entity(vals["object"]),
            "confidence": float(vals["confidence"].value),
            "provenance": {"source_type": vals["source_type"].value, "source_id": vals["source_id"].value,
                           "method": None, "chain": [], "model_version": None, "organization": None,
                           "project": None, "agent_id": None, "source_version": None, "labels": {}},
            "payload": None, "timestamp": int(vals["timestamp"].value), "status": "active", "namespace": "",
            "expires_at": 0,
        }

    def get_claim(self, claim_id: str):
        return self._claim(self.ox.NamedNode(EX + "c/" + self.quote(claim_id, safe="")))

    def claims_for(self, entity_id: str) -> list:
        node = self.ox.NamedNode(EX + "e/" + self.quote(entity_id, safe=""))
        seen, out = set(), []
        for prop in (self.P["subject"], self.P["object"]):
            for q in self.store.quads_for_pattern(None, prop, node):
                if q.subject.value not in seen:
                    seen.add(q.subject.value)
                    out.append(self._claim(q.subject))
        return out


# ------------------------------------------------------------------- networkx


def nx_graphs(rows):
    import networkx as nx

    undirected = nx.MultiGraph()
    causal = nx.MultiDiGraph()
    for r in rows:
        if r[0] != r[1]:
            undirected.add_edge(r[0], r[1], row=r)
        if r[4] in CAUSAL:
            causal.add_edge(r[0], r[1], predicate=r[4], confidence=r[6])
    return undirected, causal


def nx_bfs_claims(g, entities, start, depth):
    """The claims met level by level, as the same (claim dict, level) pairs the store returns."""
    seen, frontier, out = {start}, [start], []
    for level in range(1, depth + 1):
        nxt = []
        for node in frontier:
            if node not in g:
                continue
            for nb, edges in g[node].items():
                out.extend((row_claim_dict(entities, e["row"]), level) for e in edges.values())
                if nb not in seen:
                    seen.add(nb)
                    nxt.append(nb)
        frontier = nxt
    return out


def nx_closure(g, start, depth):
    from itertools import product  # noqa: F401

    best, frontier = {}, [(start, None, 1.0)]
    for level in range(1, depth + 1):
        nxt = []
        for node, pred, conf in frontier:
            if node not in g:
                continue
            for nb, edges in g[node].items():
                for e in edges.values():
                    p = e["predicate"] if pred is None else (pred if pred == e["predicate"] else None)
                    if p is None or nb == start or nb in best:
                        continue
                    best[nb] = (p, level, conf * e["confidence"])
                    nxt.append((nb, p, conf * e["confidence"]))
        frontier = nxt
    return best


# ---------------------------------------------------------------------- main


def main() -> None:
    ap = argparse.ArgumentParser()
    ap.add_argument("--repeats", type=int, default=3)
    ap.add_argument("--lookups", type=int, default=2000)
    ap.add_argument("--cache", default=str(ROOT / "demo_cache"))
    ap.add_argument("--out", default=str(ROOT / "bench"))
    args = ap.parse_args()
    rnd = random.Random(7)

    go_path, gene_path = go_demo.fetch(Path(args.cache).resolve())
    entities, rows = go_demo.build_entities_and_rows(go_path, gene_path, False)
    print(f"data: {len(entities):,} entities, {len(rows):,} claims")
    work = Path(tempfile.mkdtemp(prefix="veltor_bench_"))
    results: list[tuple[str, str, float, float, str]] = []  # (phase, peer, ours, theirs, unit)

    def record(phase, peer, ours, theirs, unit="s"):
        results.append((phase, peer, ours, theirs, unit))
        print(f"  {phase:<34} ours {ours * 1000:>10.1f} ms   {peer:<18} {theirs * 1000:>10.1f} ms"
              f"   x{theirs / ours:>7.2f}")

    # Loads. The floor writes claims only, so it is set against the claims
    # phase of our load; each floor run follows one of ours, so both see the
    # machine in the same state (disk write-back, page cache).
    n = len(rows)
    floor_bin = ROOT / "build" / "cpp" / "lmdb_floor"
    tsv = work / "rows.tsv"
    if floor_bin.exists():
        with open(tsv, "w") as f:
            for r in rows:
                f.write("\t".join(str(r[i]) for i in (0, 1, 2, 3, 4, 5, 6, 7, 8, 14)) + "\n")
    full_load, claims_phase, floor = [], [], []
    for _ in range(args.repeats):
        gc.collect()
        start = time.perf_counter()
        claims_phase.append(quarn_load(work / "q", entities, rows, False))
        full_load.append(time.perf_counter() - start)
        if floor_bin.exists():
            out = subprocess.run([str(floor_bin), str(tsv), str(work / "floor")], capture_output=True, text=True,
                                 check=True).stdout.split()
            floor.append(float(out[out.index("seconds") + 1]))
    t_bulk = statistics.median(full_load)
    t_mode, _ = median_time(lambda: quarn_load(work / "qm", entities, rows, True), args.repeats)
    t_sql, _ = median_time(lambda: sqlite_load(work / "s.db", entities, rows), args.repeats)
    record("bulk load (insert_bulk, counters)", "SQLite", t_bulk, t_sql)
    record("bulk load (bulk mode + rebuild)", "SQLite", t_mode, t_sql)
    if floor:
        record("claims phase (insert_bulk, counters)", "C++ LMDB floor", statistics.median(claims_phase),
               statistics.median(floor))
    try:
        import pyoxigraph  # noqa: F401

        t_oxi, _ = median_time(lambda: oxigraph_load(work / "oxi", entities, rows), args.repeats)
        record("bulk load (insert_bulk, counters)", "Oxigraph (RocksDB)", t_bulk, t_oxi)
        oxi = OxiReader(work / "oxi")
    except ImportError:
        oxi = None
        print("pyoxigraph missing: no RDF peer")

    store = QuarnStore(str(work / "q"))
    sql = sqlite3.connect(work / "s.db")
    claim_ids = [r[2] for r in rnd.sample(rows, args.lookups)]
    ents = [e for e in rnd.sample(sorted(entities), args.lookups * 2) if not e.startswith("pmid:")][: args.lookups]

    t_q, _ = median_time(lambda: [store.get_claim(c) for c in claim_ids], args.repeats)
    t_s, _ = median_time(lambda: [sqlite_claim_dict(sql.execute("select * from claims where claim_id=?", (c,))
                                                    .fetchone()) for c in claim_ids], args.repeats)
    record(f"get_claim x{len(claim_ids)}", "SQLite", t_q, t_s)
    if oxi:
        t_o, _ = median_time(lambda: [oxi.get_claim(c) for c in claim_ids], args.repeats)
        record(f"get_claim x{len(claim_ids)}", "Oxigraph", t_q, t_o)

    q_sql = ("select * from claims where subject=? union all select * from claims where object=? and subject<>?"
             " order by 1")
    t_q, _ = median_time(lambda: [store.claims_for(e) for e in ents], args.repeats)
    t_s, _ = median_time(lambda: [[sqlite_claim_dict(r) for r in sql.execute(q_sql, (e, e, e))] for e in ents],
                         args.repeats)
    record(f"claims_for x{len(ents)}", "SQLite", t_q, t_s)
    if oxi:
        t_o, _ = median_time(lambda: [oxi.claims_for(e) for e in ents], args.repeats)
        record(f"claims_for x{len(ents)}", "Oxigraph", t_q, t_o)

    src = "org.Hs.eg.db/go_mf"
    t_q, _ = median_time(lambda: store.claims_by_source_id(src), args.repeats)
    t_s, _ = median_time(lambda: [sqlite_claim_dict(r) for r in sql.execute(
        "select * from claims where source_id=? order by seq", (src,))], args.repeats)
    record("claims_by_source_id (84k claims)", "SQLite", t_q, t_s)

    windows = [(TS + s, TS + s + 1000) for s in (rnd.randrange(n - 1000) for _ in range(200))]
    t_q, _ = median_time(lambda: [store.claims_in_range(a, b) for a, b in windows], args.repeats)
    t_s, _ = median_time(lambda: [[sqlite_claim_dict(r) for r in sql.execute(
        "select * from claims where timestamp between ? and ? order by timestamp, seq", w)] for w in windows],
        args.repeats)
    record("claims_in_range x200 (1k each)", "SQLite", t_q, t_s)

    queries = ["tumor necrosis factor", "interleukin 6 receptor", "apoptotic process", "kinase activity",
               "mitochondrial membrane", "insulin", "dna repair", "t cell activation"] * 25
    t_q, _ = median_time(lambda: [store.search_entities(q, 10) for q in queries], args.repeats)
    t_s, _ = median_time(lambda: [sql.execute(
        "select id, name, bm25(entity_names) from entity_names where entity_names match ? order by 3 limit 10",
        (" OR ".join(q.split()),)).fetchall() for q in queries], args.repeats)
    record(f"search_entities x{len(queries)}", "SQLite FTS5 bm25", t_q, t_s)

    und, causal = nx_graphs(rows)
    genes = [e for e in ents if e.startswith("ncbigene:")][:200]
    t_q, _ = median_time(lambda: [store.bfs_claims(e, 2) for e in genes[:50]], args.repeats)
    t_n, _ = median_time(lambda: [nx_bfs_claims(und, entities, e, 2) for e in genes[:50]], args.repeats)
    record("bfs_claims depth 2 x50", "networkx", t_q, t_n)

    import networkx as nx

    pairs = [(rnd.choice(genes), rnd.choice(genes)) for _ in range(200)]
    t_q, _ = median_time(lambda: [store.path_exists(a, b, 3) for a, b in pairs], args.repeats)
    t_n, _ = median_time(lambda: [b in nx.single_source_shortest_path_length(und, a, cutoff=3) if a in und else False
                                  for a, b in pairs], args.repeats)
    record("path_exists depth 3 x200", "networkx", t_q, t_n)

    seeds = [e for e in causal.nodes if causal.out_degree(e) > 0][:500]
    t_q, _ = median_time(lambda: [store.transitive_closure(e, CAUSAL, 4) for e in seeds], args.repeats)
    t_n, _ = median_time(lambda: [nx_closure(causal, e, 4) for e in seeds], args.repeats)
    record(f"transitive_closure x{len(seeds)}", "networkx", t_q, t_n)

    adj = store.get_adjacency_list()
    keep = set(sorted(adj, key=lambda k: -len(adj[k]))[:10000])
    g = nx.Graph()
    for k in keep:
        g.add_edges_from((k, v) for v in adj[k] if v in keep)
    t_q, _ = median_time(lambda: store.compute_betweenness_centrality(200, 42, False, 10000), args.repeats)
    t_n, _ = median_time(lambda: nx.betweenness_centrality(g, k=200, seed=42), 1)
    record("betweenness, 10k nodes, 200 sources", "networkx", t_q, t_n)

    # In-memory backend against plain Python dicts doing the same work.
    t_mq, mem = median_time(lambda: memory_load(entities, rows), 1)

    t_mp, (by_entity, alias) = median_time(lambda: plain_index(rows), 1)
    record("in-memory load", "plain Python dicts", t_mq, t_mp)

    t_q, _ = median_time(lambda: [mem.claims_for(e) for e in ents], args.repeats)
    t_p, _ = median_time(lambda: [plain_claims_for(entities, by_entity, alias, e) for e in ents], args.repeats)
    record(f"in-memory claims_for x{len(ents)}", "plain Python dicts", t_q, t_p)

    store.close()
    shutil.rmtree(work, ignore_errors=True)
    write_report(Path(args.out), results, len(rows), args)


def write_report(out: Path, results, n_claims: int, args) -> None:
    cpu = "unknown"
    try:
        for line in open("/proc/cpuinfo"):
            if line.startswith("model name"):
                cpu = line.split(":", 1)[1].strip()
                break
    except OSError:
        pass
    lines = [
        "# Benchmark results",
        "",
        f"Machine: {cpu}, {os.cpu_count()} cores, Python {platform.python_version()}, {platform.system()}.",
        f"Data: the demo's Gene Ontology and human gene annotation, {n_claims:,} claims.",
        f"Command: `python bench/compare.py --repeats {args.repeats} --lookups {args.lookups}`"
        " (medians of whole phases).",
        "",
        "| phase | peer | speed-up | ours (ms) | peer (ms) |",
        "|---|---|---:|---:|---:|",
    ]
    for phase, peer, ours, theirs, _ in results:
        lines.append(f"| {phase} | {peer} | {theirs / ours:.2f}x | {ours * 1000:.1f} | {theirs * 1000:.1f} |")
    (out / "results.md").write_text("\n".join(lines) + "\n")
    try:
        import matplotlib

        matplotlib.use("Agg")
        import matplotlib.pyplot as plt

        labels = [f"{p}\nvs {peer}" for p, peer, *_ in results]
        ratios = [theirs / ours for _, _, ours, theirs, _ in results]
        fig, ax = plt.subplots(figsize=(10, 0.45 * len(labels) + 1.5))
        ax.barh(labels, ratios, color=["#2a7" if r >= 1 else "#c44" for r in ratios])
        ax.axvline(1.0, color="black", linewidth=0.8)
        ax.set_xscale("log")
        ax.set_xlabel("speed-up over the peer (log scale; >1 means the store is faster)")
        ax.invert_yaxis()
        ax.tick_params(axis="y", labelsize=7)
        fig.tight_layout()
        fig.savefig(out / "results.png", dpi=110)
    except ImportError:
        print("matplotlib missing: no chart written")
    print(f"wrote {out / 'results.md'}")


if __name__ == "__main__":
    main()
