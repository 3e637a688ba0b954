"""Load the Gene Ontology and the human gene annotation into a store and ask it
the questions a biologist would.

Data: Debian's r-bioc-go.db and r-bioc-org.hs.eg.db packages carry the GO and
NCBI gene tables as SQLite files. They are fetched with `apt-get download` and
unpacked with `dpkg-deb -x` into a cache folder (no R needed), read with
sqlite3, mapped to entities and claim rows, and loaded with the bulk loader
(`insert_bulk`, no claim objects). A second run reuses the download and the
loaded store.

What goes in:
- GO terms as entities, and the ontology's own edges between them: is_a,
  part_of, and the three regulation relations, stored as the causal
  predicates regulates / upregulates / downregulates;
- human genes as entities, their GO annotations (participates_in, enables,
  located_in; confidence by evidence code), and their symbols and alias
  symbols as `same_as` claims, so that "TNFA" finds the TNF gene;
- regulatory claims about genes: where an experiment (evidence EXP, IDA,
  IMP, IGI, IPI, IEP and the high-throughput codes) puts a gene in
  "positive regulation of X", the gene upregulates X; "negative
  regulation" gives downregulates, plain "regulation" regulates. One claim
  per annotation line, so independent lines of evidence corroborate.

Every entity id is stored in the form lookups use (the store's own
normalisation), so a lookup of "GO:0006915" or "TNF" finds it.

    python examples/go_demo.py [--cache DIR] [--out DIR] [--pubmed] [--reload]
"""

from __future__ import annotations

import argparse
import functools
import importlib
import json
import os
import shutil
import sqlite3
import subprocess
import sys
import textwrap
import time
from collections import Counter, defaultdict
from collections.abc import Callable
from pathlib import Path
from typing import Any, TypeVar

from veltor_quarn import QuarnStore
from veltor_quarn.ids import normalize_entity_id


PACKAGES = ("r-bioc-go.db", "r-bioc-org.hs.eg.db")
GO_SQLITE = "usr/lib/R/site-library/GO.db/extdata/GO.sqlite"
GENE_SQLITE = "usr/lib/R/site-library/org.Hs.eg.db/extdata/org.Hs.eg.sqlite"
# Claims get distinct times from the packages' data date (2022-11-23)
# onwards, one second apart in load order.
EPOCH = 1_669_161_600

# GO child -> parent relations. The regulation types become the store's causal
# predicates so that closure and prediction have real chains to walk.
RELATION_PREDICATES = {
    "isa": ("is_a", "ontology"),
    "part of": ("part_of", "ontology"),
    "regulates": ("regulates", "causal"),
    "positively regulates": ("upregulates", "causal"),
    "negatively regulates": ("downregulates", "causal"),
}
ANNOTATION_PREDICATES = {
    "go_bp": "participates_in",
    "go_mf": "enables",
    "go_cc": "located_in",
}
ONTOLOGY_TYPES = {"BP": "biological_process", "MF": "molecular_function", "CC": "cellular_component"}
# GO.db puts one row above the three ontologies, "all": a handle of the
# package, not a GO term; it and its three edges are left out.
ROOT_PSEUDO_TERM = "all"

# Confidence by strength of evidence: experiments above curated inference
# above computational inference above "no data".
EXPERIMENTAL = {"EXP", "IDA", "IPI", "IMP", "IGI", "IEP", "HTP", "HDA", "HMP", "HGI", "HEP"}
EVIDENCE_CONFIDENCE = {
    **dict.fromkeys(["EXP", "IDA", "IPI", "IMP", "IGI", "IEP"], 0.9),
    **dict.fromkeys(["HTP", "HDA", "HMP", "HGI", "HEP"], 0.85),
    "TAS": 0.8,
    "IC": 0.75,
    **dict.fromkeys(["ISS", "ISO", "ISA", "ISM", "IGC", "IBA", "IBD", "IKR", "IRD", "RCA"], 0.7),
    "NAS": 0.6,
    "IEA": 0.5,
    "ND": 0.1,
}

CAUSAL = ["regulates", "upregulates", "downregulates"]
INVERSE = {"upregulates": "upregulated_by", "downregulates": "downregulated_by"}
OPPOSITES = {"upregulates": "downregulates", "downregulates": "upregulates"}
# The closure walks from a gene through the regulation processes it drives
# (activates) to the processes those regulate; the store composes the
# predicates: activates then upregulates gives upregulates, activates then
# downregulates gives downregulates.
CLOSURE_PREDICATES = ["activates", "upregulates", "downregulates"]
# For prediction, a gene's part in a regulation process counts as a first leg:
# taking part in "positive regulation of X" suggests the gene upregulates X.
PREDICT_CAUSAL = ["participates_in", *CAUSAL]
PREDICT_COMPOSITION = {
    ("participates_in", "upregulates"): "upregulates",
    ("participates_in", "downregulates"): "downregulates",
    ("participates_in", "regulates"): "regulates",
    ("upregulates", "upregulates"): "upregulates",
    ("upregulates", "downregulates"): "downregulates",
    ("downregulates", "upregulates"): "downregulates",
    ("downregulates", "downregulates"): "upregulates",
}

# The well-known gene the showcase follows (experiments put it in dozens of
# regulation processes), and a well-known gene whose regulation annotations
# are curated or computed only, for which the store predicts.
GENE = "TNF"
PREDICT_GENE = "PTGS2"


# --------------------------------------------------------------------------- data

# insert_bulk's inputs: {id: (type, display name, external ids as JSON)} and
# 16-item claim rows.
Entities = dict[str, tuple[str, str, str]]
Row = tuple[str, str, str, str, str, str, float, str, str, None, None, None, None, None, int, None]
T = TypeVar("T")


def fetch(cache: Path) -> tuple[Path, Path]:
    root = cache / "root"
    go, genes = root / GO_SQLITE, root / GENE_SQLITE
    if go.exists() and genes.exists():
        return go, genes
    debs = cache / "debs"
    debs.mkdir(parents=True, exist_ok=True)
    print(f"fetching {', '.join(PACKAGES)} (about 50 MB) into {debs}")
    cmd = ["apt-get", "download", "-q", *PACKAGES]
    if os.geteuid() == 0:
        # apt's download user cannot write into a root-owned work tree.
        cmd[2:2] = ["-o", "APT::Sandbox::User=root"]
    if subprocess.run(cmd, cwd=debs).returncode != 0:
        # A fresh machine may not have package lists yet.
        subprocess.run(["apt-get", "update", "-qq"], check=True)
        subprocess.run(cmd, cwd=debs, check=True)
    print(f"unpacking into {root}")
    for deb in sorted(debs.glob("*.deb")):
        subprocess.run(["dpkg-deb", "-x", str(deb), str(root)], check=True)
    if not (go.exists() and genes.exists()):
        sys.exit("the downloaded packages do not contain the expected SQLite files")
    return go, genes


# Each distinct id is normalised once; the data repeats ids many times.
norm = functools.lru_cache(maxsize=None)(normalize_entity_id)


class Progress:
    """A one-line progress bar on a terminal; a single summary line otherwise."""

    def __init__(self, label: str, total: int) -> None:
        self.label, self.total, self.done, self.start = label, total, 0, time.perf_counter()
        self.live = sys.stdout.isatty()

    def advance(self, n: int) -> None:
        self.done += n
        if not self.live:
            return
        rate = self.done / max(time.perf_counter() - self.start, 1e-9)
        filled = int(30 * self.done / max(self.total, 1))
        bar = "#" * filled + "-" * (30 - filled)
        sys.stdout.write(f"\r  {self.label:<9} [{bar}] {self.done:>9,}/{self.total:,}  {rate:>9,.0f}/s")
        sys.stdout.flush()

    def finish(self) -> float:
        elapsed = time.perf_counter() - self.start
        if self.live:
            sys.stdout.write("\n")
        else:
            print(f"  {self.label:<9} {self.done:,} in {elapsed:.1f} s")
        return elapsed


def row(subject: str, obj: str, claim_id: str, content_id: str, pred: str, ptype: str, conf: float,
        source_type: str, source_id: str, ts: int) -> Row:
    """One bulk row: the loader reads positions 0-8 and 14; the others are free."""
    return (subject, obj, claim_id, content_id, pred, ptype, conf, source_type, source_id,
            None, None, None, None, None, ts, None)


def build_entities_and_rows(
    go_path: Path, gene_path: Path, with_pubmed: bool, derived: bool = False
) -> tuple[Entities, list[Row]]:
    """Entities as {id: (type, name, external ids as JSON)} and claims as bulk
    rows, every entity id normalised. `derived` adds the gene-level
    regulatory claims described at the top of this file."""
    go = sqlite3.connect(go_path)
    gene = sqlite3.connect(gene_path)
    entities: Entities = {}
    rows: list[Row] = []

    def when() -> int:
        return EPOCH + len(rows)

    go_by_rowid = {}
    for rowid, go_id, term, ontology in go.execute("select _id, go_id, term, ontology from go_term"):
        if go_id == ROOT_PSEUDO_TERM:
            continue
        eid = norm(go_id)
        go_by_rowid[rowid] = eid
        entities[eid] = (ONTOLOGY_TYPES.get(ontology, "go_term"), term, json.dumps({"go": go_id}))

    regulated = defaultdict(list)  # regulation term -> [(predicate, regulated term)]
    for table in ("go_bp_parents", "go_mf_parents", "go_cc_parents"):
        for child, parent, rel in go.execute(f"select _id, _parent_id, relationship_type from {table}"):
            if child not in go_by_rowid or parent not in go_by_rowid:
                continue  # an edge to the root pseudo-term
            pred, ptype = RELATION_PREDICATES[rel]
            s, o = go_by_rowid[child], go_by_rowid[parent]
            if ptype == "causal":
                regulated[s].append((pred, o))
            cid = f"{s}|{pred}|{o}"
            rows.append(row(s, o, f"go:{cid}", cid, pred, ptype, 1.0, "ontology", "GO.db", when()))

    gene_by_rowid = {}
    symbols = {}
    for rowid, gene_id, name, symbol in gene.execute(
        "select g._id, g.gene_id, i.gene_name, i.symbol from genes g join gene_info i on i._id = g._id"
    ):
        eid = f"ncbigene:{gene_id}"
        gene_by_rowid[rowid] = eid
        symbols[eid] = symbol
        entities[eid] = ("gene", f"{symbol} {name}", json.dumps({"symbol": symbol, "entrez": gene_id}))

    for table, pred in ANNOTATION_PREDICATES.items():
        for rowid, go_id, evidence in gene.execute(f"select _id, go_id, evidence from {table}"):
            s, o = gene_by_rowid[rowid], norm(go_id)
            cid = f"{s}|{pred}|{o}"
            conf = EVIDENCE_CONFIDENCE.get(evidence, 0.5)
            rows.append(row(s, o, f"{table}:{cid}|{evidence}", cid, pred, "annotation", conf, evidence,
                            f"org.Hs.eg.db/{table}", when()))
            if derived and table == "go_bp" and evidence in EXPERIMENTAL and o in regulated:
                # An experiment puts the gene in a regulation process: the
                # gene drives that process, and the regulated process is
                # raised or lowered by the gene.
                acid = f"{s}|activates|{o}"
                rows.append(row(s, o, f"exp:{acid}|{evidence}", acid, "activates", "causal", conf, evidence,
                                "org.Hs.eg.db/go_bp experiments", when()))
                for rpred, target in regulated[o]:
                    if rpred in INVERSE:
                        icid = f"{target}|{INVERSE[rpred]}|{s}"
                        rows.append(row(target, s, f"exp:{icid}|via {o}|{evidence}", icid, INVERSE[rpred],
                                        "causal", conf, evidence, "org.Hs.eg.db/go_bp experiments", when()))

    # Official symbols and unambiguous alias symbols join the gene's alias
    # group; an alias shared by several genes (or equal to another gene's
    # symbol) would merge unrelated genes, so it is left out.
    official = {norm(sym): eid for eid, sym in symbols.items()}
    alias_genes = defaultdict(set)
    for rowid, alias in gene.execute("select _id, alias_symbol from alias"):
        alias_genes[norm(alias)].add(gene_by_rowid[rowid])
    for sym, eid in official.items():
        alias_genes[sym].add(eid)
    for alias, owners in alias_genes.items():
        if len(owners) != 1:
            continue
        (eid,) = owners
        if official.get(alias, eid) != eid:
            continue
        cid = f"{alias}|same_as|{eid}"
        rows.append(row(alias, eid, f"alias:{cid}", cid, "same_as", "identity", 1.0, "nomenclature",
                        "org.Hs.eg.db/alias", when()))

    if with_pubmed:
        for rowid, pmid in gene.execute("select _id, pubmed_id from pubmed"):
            s, o = gene_by_rowid[rowid], f"pmid:{pmid}"
            cid = f"{s}|mentioned_in|{o}"
            rows.append(row(s, o, f"pubmed:{cid}", cid, "mentioned_in", "literature", 0.6, "literature",
                            f"pmid:{pmid}", when()))
    return entities, rows


def load(store: QuarnStore, entities: Entities, rows: list[Row], chunk: int = 50_000) -> None:
    print(f"loading {len(entities):,} entities and {len(rows):,} claims")
    items = list(entities.items())
    bar = Progress("entities", len(items))
    for i in range(0, len(items), chunk):
        batch = dict(items[i : i + chunk])
        store.upsert_entities_batch(batch, EPOCH)
        bar.advance(len(batch))
    bar.finish()
    bar = Progress("claims", len(rows))
    inserted = 0
    for i in range(0, len(rows), chunk):
        part = rows[i : i + chunk]
        inserted += store.insert_bulk({}, part, EPOCH)
        bar.advance(len(part))
    elapsed = bar.finish()
    print(f"  {inserted:,} claims stored in {elapsed:.1f} s ({inserted / max(elapsed, 1e-9):,.0f} claims/s)")
    store.checkpoint()


# ---------------------------------------------------------------------- questions


def ask(title: str, fn: Callable[[], T]) -> T:
    start = time.perf_counter()
    result = fn()
    ms = (time.perf_counter() - start) * 1000
    print(f"\n== {title}  ({ms:,.1f} ms)")
    return result


def means(text: str) -> None:
    for line in textwrap.wrap(text, 96):
        print(f"  > {line}")


def name_of(store: QuarnStore, eid: str) -> str:
    e = store.get_entity(eid)
    return e["name"] if e else eid


def entity_type(store: QuarnStore, eid: str) -> str:
    e = store.get_entity(eid)
    return e["entity_type"] if e else ""


def short(text: str, width: int) -> str:
    return text if len(text) <= width else text[: width - 1] + "…"


def label(store: QuarnStore, eid: str, width: int = 70) -> str:
    return f"{eid} ({name_of(store, eid)})"[:width]


def showcase(store: QuarnStore, out: Path) -> list[Path]:
    stats = ask("Store statistics", store.stats)
    print(f"  {stats['total_claims']:,} claims, {stats['entity_count']:,} entities")
    for key in ("entity_types", "predicate_types", "source_types"):
        top = sorted(stats[key].items(), key=lambda kv: -kv[1])[:6]
        print(f"  {key}: " + ", ".join(f"{k}={v:,}" for k, v in top))

    hits = ask('Ranked search: "tumor necrosis factor"', lambda: store.search_entities("tumor necrosis factor", 8))
    for h in hits:
        print(f"  {h['id']:<16} {h['entity_type']:<20} {h['name'][:60]}")
    means("Entities ranked by BM25 over their names and ids: the GO terms and the gene whose names "
          "carry all three words come first.")

    gene = store.resolve_readonly(GENE)
    claims = ask(f'Claims of "{GENE}" (typed as a symbol, found through the alias group)',
                 lambda: store.claims_for(GENE))
    by_pred = defaultdict(list)
    for c in claims:
        by_pred[c["predicate"]["id"]].append(c)
    members = store.get_alias_group_readonly(gene)
    for pred, group in sorted(by_pred.items(), key=lambda kv: -len(kv[1])):
        # The other end of each claim: the object, or the subject of claims pointing at the gene.
        others = {c["subject"]["id"] if c["object"]["id"] in members else c["object"]["id"] for c in group}
        sample = "; ".join(sorted(short(name_of(store, o), 40) for o in others)[:3])
        print(f"  {pred:<16} {len(group):>4} claims, e.g. {short(sample, 90)}")
    means(f'"{GENE}" is not an id in the store: lookups normalise it to "{norm(GENE)}", a member of the alias '
          f"group of {gene}, and return the claims of every member of the group.")

    tnfa, dif, members = ask('Alias resolution of "TNFA" and "DIF"',
                             lambda: (store.resolve_readonly("TNFA"), store.resolve_readonly("DIF"),
                                      store.get_alias_group_readonly("TNFA")))
    print(f"  TNFA -> {label(store, tnfa)}")
    print(f"  DIF  -> {label(store, dif)}")
    print(f"  group: {', '.join(sorted(members))}")
    means("Old and alternative gene symbols are same_as claims; the store merges them into one group, "
          "so any of them leads to the same gene.")

    drives = Counter(c["content_id"] for c in claims if c["predicate"]["id"] == "activates")
    top = ask(f"Corroboration: the regulation processes experiments put {GENE} in most often",
              lambda: [(cid, store.corroboration_count(cid)) for cid, _ in drives.most_common(5)])
    for cid, n in top:
        print(f"  {n} lines of evidence: {GENE} activates {name_of(store, cid.split('|')[2])}")
    means("Claims from different experiments that state the same thing share a content id; the "
          "corroboration count is how many claims stand behind one statement.")

    closure = ask(f"Causal closure of {GENE} over {', '.join(CLOSURE_PREDICATES)}, depth 4",
                  lambda: store.transitive_closure(GENE, CLOSURE_PREDICATES, 4))
    for pred in OPPOSITES:
        reached = sorted(name_of(store, t) for t, p, _, _ in closure if p == pred)
        text = f"{pred} ({len(reached)}): " + "; ".join(reached[:8]) + ("; ..." if len(reached) > 8 else "")
        print(textwrap.fill(text, 100, initial_indent="  ", subsequent_indent="      "))
    means(f"Experiments put {GENE} in regulation processes (depth 1, not listed); the ontology says what "
          f"each of those raises or lowers. The store composes the two steps, so these {len(closure)} "
          f"processes are what {GENE} itself raises or lowers, at depth 2.")

    target = store.resolve_readonly(PREDICT_GENE)
    preds = ask(f"Two-step predictions for {PREDICT_GENE} (gene -> regulation process it takes part in -> process)",
                lambda: store.predict_causal(target, PREDICT_CAUSAL, PREDICT_COMPOSITION, OPPOSITES, 300, 1, 100000))
    for t, pred, sup, opp, gap, _ in preds[:8]:
        print(f"  {pred:<14} {name_of(store, t)[:56]:<56} support {sup}, against {opp}{', new' if gap else ''}")
    new = sum(1 for p in preds if p[4])
    means(f"{PREDICT_GENE} has no experiment-backed regulation claim here, only curated or computed "
          f"annotations to regulation processes; composing them with the ontology predicts {len(preds)} "
          f"effects ({new} new: not stated directly); the best-supported come first.")

    scores = ask("Most central entities by betweenness (200 sampled sources, 10,000 best-connected nodes)",
                 lambda: store.compute_betweenness_centrality(200, 42, True, 10000))
    ranked = sorted(scores.items(), key=lambda kv: -kv[1])[:10]
    print(f"  {'rank':>4}  {'score':>9}  {'degree':>7}  entity")
    for i, (eid, score) in enumerate(ranked, 1):
        print(f"  {i:>4}  {score:>9.2e}  {len(store.neighbors(eid)):>7,}  {label(store, eid, 70)}")
    means("Betweenness is the share of sampled shortest paths through an entity: the general GO terms "
          "that thousands of genes are annotated with (degree = neighbours) are the crossroads of this graph. The scale is "
          "averaged over the sampled sources, so scores are small; the ranking is what matters.")

    gaps = ask("Gap analysis: genes annotated in some GO aspects but not all (first 8)",
               lambda: store.gap_analysis("gene", ["participates_in", "enables", "located_in"], 8))
    for eid, missing in gaps:
        print(f"  {label(store, eid, 58):<58} missing {', '.join(sorted(missing))}")
    means("Each of these genes has at least one kind of annotation and lacks another: candidates for "
          "curation (many are microRNAs, which GO annotates by process only).")

    contra = ask('Contradictions: genes that both raise and lower one process '
                 '(the process "upregulated_by" and "downregulated_by" the gene)',
                 lambda: store.find_contradictions("upregulated_by", "downregulated_by"))
    print(f"  {'gene':<9} {'process':<56} {'up':>4} {'down':>5}")
    for o, g, ca, cb, _, _ in contra[:8]:
        print(f"  {name_of(store, g).split()[0]:<9} {name_of(store, o)[:56]:<56} {ca:>4} {cb:>5}")
    means(f"{len(contra)} pairs over {len({g for _, g, *_ in contra})} genes where experiments put the gene in "
          f"both the positive and the negative regulation of one process: dual regulators (transcription "
          f"factors acting as activator or repressor, context-dependent signalling) or annotations worth a "
          f"second look.")

    sources = ask('Evidence profile of "TP53"', lambda: store.entity_source_counts(store.resolve_readonly("TP53")))
    for src, count, avg in sources[:6]:
        print(f"  {src:<30} {count:>4} claims, mean confidence {avg:.2f}")
    means("Where the claims about TP53 come from and how strong their evidence is on average.")

    return figures(store, out, gene, scores)


# ------------------------------------------------------------------------ figures


def figures(store: QuarnStore, out: Path, gene: str, scores: dict[str, float]) -> list[Path]:
    """Two pictures: the gene's alias-resolved neighbourhood and the most central GO terms."""
    # The plotting libraries are the demo's own requirements, not the
    # package's: looked up at run time, so type checks need not see them.
    matplotlib: Any = importlib.import_module("matplotlib")
    matplotlib.use("Agg")
    plt: Any = importlib.import_module("matplotlib.pyplot")
    patches: Any = importlib.import_module("matplotlib.patches")
    nx: Any = importlib.import_module("networkx")

    out.mkdir(parents=True, exist_ok=True)
    paths = [out / "tnf_neighbourhood.png", out / "central_go_terms.png"]

    # 1. Neighbourhood: the alias symbols around the gene, and the processes
    # it is experimentally shown to up- or down-regulate (the best corroborated).
    aliases = sorted(store.get_alias_group_readonly(gene) - {gene})
    support: Counter[tuple[str, str]] = Counter()
    direction = {v: k for k, v in INVERSE.items()}
    for c in store.claims_for(gene, predicate_type="causal"):
        if c["predicate"]["id"] in direction:
            support[(direction[c["predicate"]["id"]], c["subject"]["id"])] += 1
    # Nodes are (direction, process): a process the gene both raises and
    # lowers appears once on each side.
    up = [k for k, _ in support.most_common() if k[0] == "upregulates"][:9]
    down = [k for k, _ in support.most_common() if k[0] == "downregulates"][:9]
    both = {o for _, o in up} & {o for _, o in down}
    g = nx.Graph()
    g.add_edges_from((gene, a) for a in aliases)
    g.add_edges_from((gene, k) for k in up + down)
    pos: dict[str | tuple[str, str], tuple[float, float]] = {gene: (0.0, 0.0)}
    for i, a in enumerate(aliases):
        pos[a] = (-0.6, 0.8 - 1.6 * i / max(len(aliases) - 1, 1))
    for i, k in enumerate(up):
        pos[k] = (0.75, 1.0 - 0.9 * i / max(len(up) - 1, 1))
    for i, k in enumerate(down):
        pos[k] = (0.75, -0.1 - 0.9 * i / max(len(down) - 1, 1))
    fig, ax = plt.subplots(figsize=(13, 8))
    nx.draw_networkx_edges(g, pos, edgelist=[(gene, a) for a in aliases], style="dashed", edge_color="#999", ax=ax)
    for keys, colour in ((up, "#2a9d3f"), (down, "#c0392b")):
        nx.draw_networkx_edges(g, pos, edgelist=[(gene, k) for k in keys], edge_color=colour,
                               width=[0.8 + 0.8 * support[k] for k in keys], ax=ax)
    nx.draw_networkx_nodes(g, pos, nodelist=[gene], node_color="#f4d35e", node_size=3000, ax=ax)
    nx.draw_networkx_nodes(g, pos, nodelist=aliases, node_color="#e4e4e4", node_size=1500, ax=ax)
    nx.draw_networkx_nodes(g, pos, nodelist=up, node_color="#a8e0b4", node_size=220, ax=ax)
    nx.draw_networkx_nodes(g, pos, nodelist=down, node_color="#f2a7a0", node_size=220, ax=ax)
    ax.text(0, 0, GENE, ha="center", va="center", fontsize=13, weight="bold")
    ax.text(0, -0.12, gene, ha="center", va="top", fontsize=9)
    for a in aliases:
        ax.text(*pos[a], a, ha="center", va="center", fontsize=9)
    for k in up + down:
        mark = "  [raised and lowered]" if k[1] in both else ""
        ax.text(pos[k][0] + 0.03, pos[k][1], f"{short(name_of(store, k[1]), 52)}  x{support[k]}{mark}", ha="left",
                va="center", fontsize=9)
    ax.text(-0.6, 1.0, "alias symbols (same_as)", ha="center", fontsize=10, style="italic")
    ax.text(0.75, 1.1, "raises (green) / lowers (red)", ha="left", fontsize=10, style="italic")
    ax.set_title(f"{GENE} and its alias group, with the processes experiments say it raises or lowers\n"
                 "(the best-supported nine each way; xN = lines of evidence, also the edge width)", fontsize=12)
    ax.set_xlim(-0.85, 1.95)
    ax.set_ylim(-1.1, 1.2)
    ax.axis("off")
    fig.tight_layout()
    fig.savefig(paths[0], dpi=110)
    plt.close(fig)

    # 2. The most central GO terms as a bar chart, the best at the top.
    terms = [(eid, s) for eid, s in sorted(scores.items(),
                                         key=lambda kv: -kv[1]) if eid.startswith("go:")][:15]
    aspect_colour = {"biological_process": "#3d7ab8", "molecular_function": "#e07b39",
                     "cellular_component": "#5aa469"}
    kinds = [entity_type(store, eid) for eid, _ in terms]
    fig, ax = plt.subplots(figsize=(11, 6.5))
    names = [f"{i}. {short(name_of(store, eid), 46)}" for i, (eid, _) in enumerate(terms, 1)]
    values = [v for _, v in terms]
    # The first few terms lie an order of magnitude above the rest: on a
    # logarithmic axis the tail of the ranking stays readable.
    floor = min(values) / 3
    ax.barh(range(len(terms)), [v - floor for v in values], left=floor,
            color=[aspect_colour.get(k, "#888") for k in kinds])
    for i, v in enumerate(values):
        ax.text(v, i, f" {v:.2e}", va="center", fontsize=9)
    ax.set_yticks(range(len(terms)), names, fontsize=10)
    ax.invert_yaxis()
    ax.set_xscale("log")
    ax.set_xlim(floor, max(values) * 3)
    ax.set_xlabel("betweenness, log scale: the share of shortest paths between other entities that run through "
                  "the term\n(averaged over 200 sampled source entities, so the values are small)")
    ax.legend(handles=[patches.Patch(color=c, label=k.replace("_", " ")) for k, c in aspect_colour.items()],
              loc="lower right")
    ax.set_title("The 15 most central GO terms: the crossroads between genes", fontsize=12)
    fig.tight_layout()
    fig.savefig(paths[1], dpi=110)
    plt.close(fig)
    return paths


def main() -> None:
    summary, data = __doc__.split("\n\n")[:2]
    parser = argparse.ArgumentParser(description=" ".join(summary.split()), epilog=" ".join(data.split()))
    parser.add_argument("--cache", default=os.environ.get("VELTOR_DEMO_CACHE", "demo_cache"),
                        help="where the download, the unpacked packages and the store live")
    parser.add_argument("--out", default="demo_out", help="where the figures go")
    parser.add_argument("--pubmed", action="store_true", help="also load 1.8 million gene-to-PubMed links")
    parser.add_argument("--reload", action="store_true", help="rebuild the store from the download")
    args = parser.parse_args()

    cache = Path(args.cache).resolve()
    go_path, gene_path = fetch(cache)
    db = cache / ("store_pubmed" if args.pubmed else "store")
    marker = db / "loaded.ok"
    if args.reload and db.exists():
        shutil.rmtree(db)
    if not marker.exists():
        if db.exists():
            shutil.rmtree(db)  # an interrupted load starts over
        start = time.perf_counter()
        entities, rows = build_entities_and_rows(go_path, gene_path, args.pubmed, derived=True)
        print(f"read the SQLite tables in {time.perf_counter() - start:.1f} s")
        with QuarnStore(str(db)) as store:
            load(store, entities, rows)
        marker.write_text(f"{len(entities)} entities, {len(rows)} claims\n")
    else:
        print(f"reusing the store in {db} ({marker.read_text().strip()})")

    with QuarnStore.open_read_only(str(db)) as store:
        paths = showcase(store, Path(args.out).resolve())
    print("\nfigures:")
    for p in paths:
        print(f"  {p}")
    print(f"\nexplore the store in a web browser:\n  quarn serve {db} --open")


if __name__ == "__main__":
    main()
