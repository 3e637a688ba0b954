"""Load the Gene Ontology and the human gene annotation into a store and ask it
the questions a biologist would.

Data: Debian's r-bioc-go.db and r-bioc-org.hs.eg.db packages carry the GO and
NCBI gene tables as SQLite files. They are fetched with `apt-get download` and
unpacked with `dpkg-deb -x` into a cache folder (no R needed), read with
sqlite3, mapped to entities and claims, and loaded with the bulk loader.
A second run reuses the download and the loaded store.

    python examples/go_demo.py [--cache DIR] [--pubmed] [--reload]
"""

from __future__ import annotations

import argparse
import json
import os
import shutil
import sqlite3
import subprocess
import sys
import time
from collections import Counter, defaultdict
from collections.abc import Callable
from pathlib import Path
from typing import Any, TypeVar

from veltor_quarn import QuarnStore

PACKAGES = ("r-bioc-go.db", "r-bioc-org.hs.eg.db")
GO_SQLITE = "usr/lib/R/site-library/GO.db/extdata/GO.sqlite"
GENE_SQLITE = "usr/lib/R/site-library/org.Hs.eg.db/extdata/org.Hs.eg.sqlite"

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

# Confidence by strength of evidence: experiments above curated inference
# above computational inference above "no data".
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
COMPOSITION = {
    ("upregulates", "upregulates"): "upregulates",
    ("upregulates", "downregulates"): "downregulates",
    ("downregulates", "upregulates"): "downregulates",
    ("downregulates", "downregulates"): "upregulates",
    ("regulates", "regulates"): "regulates",
    ("upregulates", "regulates"): "regulates",
    ("downregulates", "regulates"): "regulates",
    ("regulates", "upregulates"): "regulates",
    ("regulates", "downregulates"): "regulates",
}
OPPOSITES = {"upregulates": "downregulates", "downregulates": "upregulates"}
# For prediction a gene's part in a regulation process counts as a first leg:
# taking part in "positive regulation of X" suggests the gene upregulates X.
PREDICT_CAUSAL = ["participates_in", *CAUSAL]
PREDICT_COMPOSITION = {
    **COMPOSITION,
    ("participates_in", "upregulates"): "upregulates",
    ("participates_in", "downregulates"): "downregulates",
    ("participates_in", "regulates"): "regulates",
}


# --------------------------------------------------------------------------- data


def fetch(cache: Path) -> tuple[Path, Path]:
    root = cache / "root"
    go, genes = root / GO_SQLITE, root / GENE_SQLITE
    if go.exists() and genes.exists():
        return go, genes
    debs = cache / "debs"
    debs.mkdir(parents=True, exist_ok=True)
    print(f"fetching {', '.join(PACKAGES)} into {debs}")
    cmd = ["apt-get", "download", *PACKAGES]
    if subprocess.run(cmd, cwd=debs).returncode != 0:
        # A fresh machine may not have package lists yet.
        subprocess.run(["apt-get", "update", "-qq"], check=True)
        subprocess.run(cmd, cwd=debs, check=True)
    for deb in sorted(debs.glob("*.deb")):
        subprocess.run(["dpkg-deb", "-x", str(deb), str(root)], check=True)
    if not (go.exists() and genes.exists()):
        sys.exit("the downloaded packages do not contain the expected SQLite files")
    return go, genes


def norm(text: str) -> str:
    """Stored ids are written in the canonical lookup form (lower case, single
    spaces), so that lookups, which normalise the caller's id, find them."""
    return " ".join(text.lower().split())


class Progress:
    def __init__(self, label: str, total: int):
        self.label, self.total, self.done, self.start = label, total, 0, time.perf_counter()

    def advance(self, n: int) -> None:
        self.done += n
        elapsed = max(time.perf_counter() - self.start, 1e-9)
        width = 30
        filled = int(width * self.done / max(self.total, 1))
        bar = "#" * filled + "-" * (width - filled)
        sys.stdout.write(
            f"\r  {self.label:<12} [{bar}] {self.done:>9,}/{self.total:,}  {self.done / elapsed:>10,.0f}/s"
        )
        sys.stdout.flush()

    def finish(self) -> float:
        elapsed = time.perf_counter() - self.start
        sys.stdout.write("\n")
        return elapsed


# A bulk-loader row: 16 items, see QuarnStore.insert_bulk.
Row = tuple[Any, ...]
T = TypeVar("T")


def build_entities_and_rows(
    go_path: Path, gene_path: Path, with_pubmed: bool
) -> tuple[dict[str, tuple[str, str, str]], list[Row]]:
    go = sqlite3.connect(go_path)
    gene = sqlite3.connect(gene_path)
    entities: dict[str, tuple[str, str, str]] = {}
    rows: list[Row] = []
    # Claims get distinct times from the packages' data date (2022-11-23)
    # onwards, one second apart in load order, so time-range questions have
    # something to select.
    epoch = 1_669_161_600

    def when() -> int:
        return epoch + len(rows)

    go_by_rowid = {}
    for rowid, go_id, term, ontology in go.execute("select _id, go_id, term, ontology from go_term"):
        eid = norm(go_id)
        go_by_rowid[rowid] = eid
        entities[eid] = (ONTOLOGY_TYPES.get(ontology, "go_term"), term, json.dumps({"go": go_id}))

    for table in ("go_bp_parents", "go_mf_parents", "go_cc_parents"):
        for child, parent, rel in go.execute(f"select _id, _parent_id, relationship_type from {table}"):
            pred, ptype = RELATION_PREDICATES[rel]
            s, o = go_by_rowid[child], go_by_rowid[parent]
            cid = f"{s}|{pred}|{o}"
            rows.append((s, o, f"go:{cid}", cid, pred, ptype, 1.0, "ontology", "GO.db", None, None, None, None, None, when(), None))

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
            rows.append((s, o, f"{table}:{cid}|{evidence}", cid, pred, "annotation", conf, evidence,
                         f"org.Hs.eg.db/{table}", None, None, None, None, None, when(), None))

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
        rows.append((alias, eid, f"alias:{cid}", cid, "same_as", "identity", 1.0, "nomenclature",
                     "org.Hs.eg.db/alias", None, None, None, None, None, when(), None))

    if with_pubmed:
        for rowid, pmid in gene.execute("select _id, pubmed_id from pubmed"):
            s, o = gene_by_rowid[rowid], f"pmid:{pmid}"
            cid = f"{s}|mentioned_in|{o}"
            rows.append((s, o, f"pubmed:{cid}", cid, "mentioned_in", "literature", 0.6, "literature",
                         f"pmid:{pmid}", None, None, None, None, None, when(), None))
    return entities, rows


def load(store: QuarnStore, entities: dict[str, tuple[str, str, str]], rows: list[Row], chunk: int = 50_000) -> None:
    print(f"loading {len(entities):,} entities and {len(rows):,} claims")
    items = list(entities.items())
    bar = Progress("entities", len(items))
    for i in range(0, len(items), chunk):
        part = dict(items[i : i + chunk])
        store.upsert_entities_batch(part, 1_669_161_600)
        bar.advance(len(part))
    bar.finish()
    bar = Progress("claims", len(rows))
    inserted = 0
    for i in range(0, len(rows), chunk):
        row_part = rows[i : i + chunk]
        inserted += store.insert_bulk({}, row_part, 1_669_161_600)
        bar.advance(len(row_part))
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


def name_of(store: QuarnStore, eid: str) -> str:
    e = store.get_entity(eid)
    return f"{eid} ({e['name']})" if e else eid


def showcase(store: QuarnStore) -> None:
    stats = ask("Store statistics", store.stats)
    print(f"  {stats['total_claims']:,} claims, {stats['entity_count']:,} entities")
    for key in ("entity_types", "predicate_types", "source_types"):
        top = sorted(stats[key].items(), key=lambda kv: -kv[1])[:6]
        print(f"  {key}: " + ", ".join(f"{k}={v:,}" for k, v in top))

    hits = ask('Ranked search: "tumor necrosis factor"', lambda: store.search_entities("tumor necrosis factor", 8))
    for h in hits:
        print(f"  {h['id']:<16} {h['entity_type']:<20} {h['name'][:60]}")

    claims = ask('Claims of gene "TNF" (found through its symbol alias)', lambda: store.claims_for("TNF"))
    by_pred = defaultdict(list)
    for c in claims:
        by_pred[c["predicate"]["id"]].append(c)
    for pred, group in sorted(by_pred.items(), key=lambda kv: -len(kv[1])):
        sample = ", ".join(sorted({name_of(store, c["object"]["id"]) for c in group[:3]}))
        print(f"  {pred:<16} {len(group):>4} claims, e.g. {sample[:100]}")

    canon = ask('Alias resolution of "TNFA" and "DIF"', lambda: (store.resolve("TNFA"), store.resolve("DIF")))
    print(f"  TNFA -> {name_of(store, canon[0])}")
    print(f"  DIF  -> {name_of(store, canon[1])}")
    aliases = store.get_alias_group_readonly("TNFA")
    print(f"  alias group: {', '.join(sorted(aliases))}")

    seed = "go:1901321"  # positive regulation of heart induction
    closure = ask(f"Causal closure of {name_of(store, seed)}, depth 4",
                  lambda: store.transitive_closure(seed, CAUSAL, 4))
    for target, pred, depth, conf in sorted(closure, key=lambda t: (t[2], t[0]))[:10]:
        print(f"  depth {depth}: {pred:<14} {name_of(store, target)[:80]}  conf {conf:.2f}")
    print(f"  ({len(closure)} targets in all)")

    seed = store.resolve("TNF")
    preds = ask(f"Two-step causal predictions for {name_of(store, seed)[:60]} (gene -> regulation process -> process)",
                lambda: store.predict_causal(seed, PREDICT_CAUSAL, PREDICT_COMPOSITION, OPPOSITES, 200, 1, 100000))
    for target, pred, sup, opp, gap, _ in preds[:8]:
        print(f"  {pred:<14} {name_of(store, target)[:70]}  support {sup}, against {opp}{', new' if gap else ''}")
    print(f"  ({len(preds)} predictions in all)")

    scores = ask("Most central entities by betweenness (200 sampled sources)",
                 lambda: store.compute_betweenness_centrality(200, 42, True, 10000))
    for eid, score in sorted(scores.items(), key=lambda kv: -kv[1])[:8]:
        print(f"  {score:.4f}  {name_of(store, eid)[:80]}")

    gaps = ask("Gap analysis: genes lacking a process, a function or a location (first 8)",
               lambda: store.gap_analysis("gene", ["participates_in", "enables", "located_in"], 8))
    for eid, missing in gaps:
        print(f"  {name_of(store, eid)[:60]:<60} missing {', '.join(missing)}")

    contra = ask('Contradictions: pairs stated both "upregulates" and "downregulates"',
                 lambda: store.find_contradictions("upregulates", "downregulates"))
    for s, o, ca, cb, _, _ in contra[:8]:
        print(f"  {name_of(store, s)[:50]} -> {name_of(store, o)[:50]}  ({ca} up, {cb} down)")
    print(f"  ({len(contra)} pairs in all)")

    sources = ask('Evidence profile of "TP53"', lambda: store.entity_source_counts(store.resolve("TP53")))
    for src, count, avg in sources[:6]:
        print(f"  {src:<28} {count:>4} claims, mean confidence {avg:.2f}")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cache", default=os.environ.get("VELTOR_DEMO_CACHE", "demo_cache"))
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
        entities, rows = build_entities_and_rows(go_path, gene_path, args.pubmed)
        print(f"read the SQLite tables in {time.perf_counter() - start:.1f} s")
        with QuarnStore(str(db)) as store:
            load(store, entities, rows)
        marker.write_text(f"{len(entities)} entities, {len(rows)} claims\n")
    else:
        print(f"reusing the store in {db} ({marker.read_text().strip()})")

    with QuarnStore(str(db)) as store:
        showcase(store)


if __name__ == "__main__":
    main()
