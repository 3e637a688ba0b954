"""The tools a user would pick instead of the store, each answering the same
questions with the same results: SQLite (on disk and in memory, the same
indexes, FTS5 for names), plain Python dicts, Oxigraph and networkx.

Rows are the demo's bulk rows (examples/go_demo.py): subject, object, claim id,
content id, predicate, predicate type, confidence, source type, source id at
positions 0-8 and the timestamp at 14. Where the store answers with claim
dicts, the peers build the same dicts from their own records, so both sides
hand the caller the same objects.
"""

from __future__ import annotations

import shutil
import sqlite3
from collections import defaultdict, deque
from pathlib import Path
from urllib.parse import quote, unquote

# The closure composes predicates with the store's built-in table; a chain
# through a weak predicate, or a pair the table does not list, carries no
# relation and is not followed.
WEAK = {"associated_with", "relates_to", "resembles", "interacts_with", "interacts", "coexpressed_with", "same_as",
        "associates", "participates_in", "investigated_in", "expresses"}
SELF_COMPOSING = {"activates", "inhibits", "upregulates", "downregulates", "promotes", "suppresses", "increases",
                  "decreases", "causes", "prevents", "enables", "blocks", "enhances", "reduces", "regulates",
                  "stabilizes", "destabilizes", "phosphorylates", "dephosphorylates", "methylates", "demethylates"}
COMPOSITION = {
    ("activates", "activates"): "activates", ("activates", "inhibits"): "inhibits",
    ("activates", "upregulates"): "upregulates", ("activates", "downregulates"): "downregulates",
    ("inhibits", "activates"): "inhibits", ("inhibits", "inhibits"): "activates",
    ("inhibits", "upregulates"): "downregulates", ("inhibits", "downregulates"): "upregulates",
    ("upregulates", "activates"): "upregulates", ("upregulates", "inhibits"): "downregulates",
    ("upregulates", "upregulates"): "upregulates", ("upregulates", "downregulates"): "downregulates",
    ("downregulates", "activates"): "downregulates", ("downregulates", "inhibits"): "upregulates",
    ("downregulates", "downregulates"): "upregulates", ("downregulates", "upregulates"): "downregulates",
    ("causes", "activates"): "activates", ("causes", "inhibits"): "inhibits", ("causes", "causes"): "causes",
    ("causes", "prevents"): "prevents", ("prevents", "activates"): "inhibits", ("prevents", "inhibits"): "activates",
    ("prevents", "causes"): "prevents", ("prevents", "prevents"): "causes",
}
# Claims with these predicates enter the store's causal index, whose edges
# all weigh 0.65 in a closure.
INDEXED_CAUSAL = {"activates", "inhibits", "upregulates", "downregulates", "regulates", "promotes", "suppresses",
                  "increases", "decreases", "causes", "prevents", "enables", "blocks"}
INDEXED_EDGE_CONFIDENCE = 0.65
CLOSURE_DEPTH_CAP = 5


def compose(first: str, second: str) -> str:
    if first in WEAK or second in WEAK:
        return "associated_with"
    if (first, second) in COMPOSITION:
        return COMPOSITION[first, second]
    return first if first == second and first in SELF_COMPOSING else "associated_with"


def claim_dict(claim_id, content_id, s_id, s_type, s_name, o_id, o_type, o_name, pred, pred_type, conf,
               source_type, source_id, ts) -> dict:
    """The dict the store returns for a claim loaded by insert_bulk."""
    return {
        "claim_id": claim_id, "content_id": content_id,
        "subject": {"id": s_id, "entity_type": s_type, "display_name": s_name, "external_ids": {}},
        "predicate": {"id": pred, "predicate_type": pred_type},
        "object": {"id": o_id, "entity_type": o_type, "display_name": o_name, "external_ids": {}},
        "confidence": conf,
        "provenance": {"source_type": source_type, "source_id": source_id, "method": None, "chain": [],
                       "model_version": None, "organization": None, "project": None, "agent_id": None,
                       "source_version": None, "labels": {}},
        "payload": None, "timestamp": ts, "status": "active", "namespace": "", "expires_at": 0,
    }


def row_claim_dict(entities, r) -> dict:
    """The store's claim dict for one input row, entity types and names filled in."""
    s, o = entities.get(r[0], ("entity", r[0])), entities.get(r[1], ("entity", r[1]))
    return claim_dict(r[2], r[3], r[0], s[0], s[1], r[1], o[0], o[1], r[4], r[5], r[6], r[7], r[8], r[14])


def alias_groups(rows) -> dict[str, set[str]]:
    """Entity id -> the members of its same_as group, for the entities that have one."""
    parent: dict[str, str] = {}

    def find(x: str) -> str:
        root = x
        while parent.get(root, root) != root:
            root = parent[root]
        while parent.get(x, x) != root:
            parent[x], x = root, parent[x]
        return root

    for r in rows:
        if r[4] == "same_as" and r[0] != r[1]:
            a, b = find(r[0]), find(r[1])
            parent.setdefault(b, b)
            if a != b:
                parent[a] = b
    groups: dict[str, set[str]] = defaultdict(set)
    for x in parent:
        groups[find(x)].add(x)
    return {m: g for g in groups.values() for m in g}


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


def sqlite_fill(db: sqlite3.Connection, entities, rows) -> None:
    """Rows first, then the indexes: the fast way to bulk-load SQLite."""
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


def sqlite_load(path: Path, entities, rows) -> None:
    if path.exists():
        path.unlink()
    db = sqlite3.connect(path)
    sqlite_fill(db, entities, rows)
    db.close()


def sqlite_memory_load(entities, rows) -> sqlite3.Connection:
    db = sqlite3.connect(":memory:")
    sqlite_fill(db, entities, rows)
    return db


def sqlite_claim_dict(r) -> dict:
    """The same dict shape the store returns, built from a row of `claims`."""
    return claim_dict(r[1], r[2], r[3], r[4], r[5], r[6], r[7], r[8], r[9], r[10], r[11], r[12], r[13], r[14])


class SqlReader:
    """The store's lookups as SQL over one connection, answering with the same dicts."""

    FOR_ENTITY = ("select * from claims where subject=? union all select * from claims where object=? and subject<>?"
                  " order by 1")

    def __init__(self, db: sqlite3.Connection):
        self.db = db

    def get_claim(self, claim_id: str):
        r = self.db.execute("select * from claims where claim_id=?", (claim_id,)).fetchone()
        return None if r is None else sqlite_claim_dict(r)

    def claims_for(self, e: str) -> list:
        return [sqlite_claim_dict(r) for r in self.db.execute(self.FOR_ENTITY, (e, e, e))]

    def claims_by_source_id(self, source: str) -> list:
        return [sqlite_claim_dict(r) for r in self.db.execute(
            "select * from claims where source_id=? order by seq", (source,))]

    def claims_in_range(self, lo: int, hi: int) -> list:
        return [sqlite_claim_dict(r) for r in self.db.execute(
            "select * from claims where timestamp between ? and ? order by timestamp, seq", (lo, hi))]

    def search(self, query: str, k: int) -> list:
        return self.db.execute(
            "select id, name, bm25(entity_names) from entity_names where entity_names match ? order by 3 limit ?",
            (" OR ".join(query.split()), k)).fetchall()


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

    props = {k: ox.NamedNode(EX + k) for k in CLAIM_FIELDS + ("subject", "object", "entity_type", "name")}
    return ox, props


def oxigraph_load(path: Path, entities, rows) -> None:
    ox, P = oxi_terms()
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
        self.ox, self.P = oxi_terms()
        self.store = self.ox.Store.read_only(str(path))
        self.prefix = len(EX)

    def _entity(self, node) -> tuple[str, str, str]:
        vals = {q.predicate.value[self.prefix:]: q.object.value for q in self.store.quads_for_pattern(node, None, None)}
        eid = unquote(node.value[self.prefix + 2:])
        return eid, vals.get("entity_type", "entity"), vals.get("name", eid)

    def _claim(self, node) -> dict | None:
        vals = {q.predicate.value[self.prefix:]: q.object for q in self.store.quads_for_pattern(node, None, None)}
        if not vals:
            return None
        return claim_dict(unquote(node.value[self.prefix + 2:]), vals["content_id"].value,
                          *self._entity(vals["subject"]), *self._entity(vals["object"]), vals["predicate"].value,
                          vals["predicate_type"].value, float(vals["confidence"].value),
                          vals["source_type"].value, vals["source_id"].value, int(vals["timestamp"].value))

    def get_claim(self, claim_id: str):
        return self._claim(self.ox.NamedNode(EX + "c/" + quote(claim_id, safe="")))

    def claims_for(self, entity_id: str) -> list:
        node = self.ox.NamedNode(EX + "e/" + quote(entity_id, safe=""))
        seen, out = set(), []
        for prop in (self.P["subject"], self.P["object"]):
            for q in self.store.quads_for_pattern(None, prop, node):
                if q.subject.value not in seen:
                    seen.add(q.subject.value)
                    out.append(self._claim(q.subject))
        return out


# ------------------------------------------------------------------- networkx


class NxGraphs:
    """The graphs a networkx user builds from the claims: an undirected
    multigraph with the claim row on each edge (walks), a directed one with
    the causal predicate on each edge (closure), and the same_as groups."""

    def __init__(self, rows, causal_predicates):
        import networkx as nx

        self.walk = nx.MultiGraph()
        self.causal = nx.MultiDiGraph()
        for r in rows:
            # A claim from an entity to itself is met at its entity, like any other.
            self.walk.add_edge(r[0], r[1], key=r[2], row=r)
            if r[4] in causal_predicates and r[4] in INDEXED_CAUSAL:
                self.causal.add_edge(r[0], r[1], predicate=r[4])
        self.groups = alias_groups(rows)

    def bfs_claims(self, entities, start, depth):
        """The claims met level by level from the start's alias group, each
        once per level, as (claim dict, level) pairs."""
        g = self.walk
        frontier = list(self.groups.get(start, (start,)))
        seen, out = set(frontier), []
        for level in range(1, depth + 1):
            nxt, fetched = [], set()
            for node in frontier:
                if node not in g:
                    continue
                for edges in g[node].values():
                    for key, e in edges.items():
                        if key in fetched:
                            continue
                        fetched.add(key)
                        r = e["row"]
                        for x in (r[0], r[1]):
                            if x not in seen:
                                seen.add(x)
                                nxt.append(x)
                        out.append((row_claim_dict(entities, r), level))
            frontier = nxt
        return out

    def path_exists(self, a, b, depth) -> bool:
        import networkx as nx

        return a == b or (a in self.walk and b in nx.single_source_shortest_path_length(self.walk, a, cutoff=depth))

    def path_exists_bidirectional(self, a, b, depth) -> bool:
        import networkx as nx

        try:
            return nx.shortest_path_length(self.walk, a, b) <= depth
        except (nx.NetworkXNoPath, nx.NodeNotFound):
            return False

    def closure(self, start, depth, reverse=False):
        """Targets two or more hops away, each with the composed predicate,
        depth and confidence of the first path that reaches it, walking
        breadth first; `reverse` walks each node's edges in the other order,
        to tell seeds whose answer depends on edge order."""
        g = self.causal
        limit = min(depth, CLOSURE_DEPTH_CAP)

        def edges(node):
            if node not in g:
                return []
            out = [(t, e["predicate"]) for t, es in g[node].items() for e in es.values()]
            return out[::-1] if reverse else out

        visited, results = {start}, []
        queue = deque((t, p, 1, INDEXED_EDGE_CONFIDENCE) for t, p in edges(start) if t not in visited)
        while queue:
            t, p, d, c = entry = queue.popleft()
            if t in visited:
                continue
            visited.add(t)
            if d < limit:
                for t2, p2 in edges(t):
                    if t2 in visited:
                        continue
                    q = compose(p, p2)
                    if q != "associated_with":
                        queue.append((t2, q, d + 1, c * INDEXED_EDGE_CONFIDENCE))
            if d >= 2:
                results.append(entry)
        return results


def nx_memory_graph(entities, rows):
    """A networkx MultiDiGraph holding what the in-memory store holds: entities
    with their type, name and external ids, and every claim as an edge keyed
    by its claim id with its fields as attributes."""
    import networkx as nx

    g = nx.MultiDiGraph()
    g.add_nodes_from((k, {"entity_type": v[0], "name": v[1], "external_ids": v[2]}) for k, v in entities.items())
    g.add_edges_from((r[0], r[1], r[2], {"content_id": r[3], "predicate": r[4], "predicate_type": r[5],
                                         "confidence": r[6], "source_type": r[7], "source_id": r[8],
                                         "timestamp": r[14]}) for r in rows)
    return g


def nx_memory_claims_for(g, e) -> list:
    """claims_for answered from nx_memory_graph, as the store's dicts."""
    if e not in g:
        return []
    nodes = g.nodes

    def of(x):
        n = nodes[x]
        return x, n.get("entity_type", "entity"), n.get("name", x)

    out = []
    for s, o, k, a in list(g.out_edges(e, keys=True, data=True)) + [
            x for x in g.in_edges(e, keys=True, data=True) if x[0] != e]:
        out.append(claim_dict(k, a["content_id"], *of(s), *of(o), a["predicate"], a["predicate_type"],
                              a["confidence"], a["source_type"], a["source_id"], a["timestamp"]))
    return out
