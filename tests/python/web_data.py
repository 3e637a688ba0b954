"""Small databases for the explorer's tests: a few genes with the cases its
pages must get right (aliases, corroboration, contradictions, a payload, a
retracted claim, ids that need encoding in a URL), and one full of hostile
text."""

from __future__ import annotations

from pathlib import Path

from veltor_quarn import QuarnStore
from veltor_quarn.ids import normalize_entity_id
from veltor_quarn.model import Claim, EntityRef, Payload

# Ids that a URL must carry intact: separators, escapes, fragments, queries,
# blanks, text beyond ASCII, and words the routes themselves use.
ODD_IDS = ["a/b", "50%", "x#y", "q?x=1", "two words", "ünïcødé", "claims", "..", ".", "~x", "%2f"]

GENES = {
    "brca1": ("gene", "BRCA1 DNA repair associated", {"entrez": "672", "hgnc": "HGNC:1100"}),
    "tp53": ("gene", "TP53 tumor protein p53", {"uniprot": "P04637"}),
    "mdm2": ("gene", "MDM2 proto-oncogene", {}),
    "cdkn1a": ("gene", "CDKN1A cyclin dependent kinase inhibitor", {}),
    "apoptosis": ("process", "apoptotic process", {"go": "GO:0006915"}),
}


def _claim(s: str, p: str, o: str, source: str, **kw: object) -> Claim:
    kw.setdefault("timestamp", 1_700_000_000)
    return Claim.new(s, p, o, source_id=source, source_type="literature", **kw)  # type: ignore[arg-type]


def gene_claims() -> list[Claim]:
    claims = [
        # One statement from two sources: corroboration 2.
        _claim("BRCA1", "interacts_with", "TP53", "pmid:1", claim_id="c-brca1-tp53-1", confidence=0.9),
        _claim("BRCA1", "interacts_with", "TP53", "pmid:2", claim_id="c-brca1-tp53-2", confidence=0.7),
        # Opposite statements about one pair: one contradiction each.
        _claim("TP53", "activates", "CDKN1A", "pmid:3", claim_id="c-tp53-act", confidence=0.8),
        _claim("TP53", "inhibits", "CDKN1A", "pmid:4", claim_id="c-tp53-inh", confidence=0.4),
        _claim("MDM2", "inhibits", "TP53", "pmid:3", claim_id="c-mdm2-tp53"),
        _claim("CDKN1A", "upregulates", "apoptosis", "pmid:5", claim_id="c-cdkn1a-apo",
               payload=Payload("evidence", {"assay": "western blot", "n": 3})),
        _claim("p53", "same_as", "TP53", "nomenclature", claim_id="c-alias"),
        _claim("TP53", "causes", "apoptosis", "pmid:6", claim_id="c-retracted"),
    ]
    claims += [_claim(odd, "interacts_with", "BRCA1", "odd", claim_id=f"claim {odd}") for odd in ODD_IDS]
    return claims


def build_genes(path: Path) -> Path:
    with QuarnStore(str(path)) as store:
        for eid, (etype, name, ext) in GENES.items():
            store.upsert_entity(eid, etype, name, ext)
        for odd in ODD_IDS:
            store.upsert_entity(normalize_entity_id(odd), "odd", f"odd {odd}")
        store.insert_claims_batch(gene_claims())
        store.retract_claim("c-retracted")
    return path


HOSTILE = [
    '<script>alert("id")</script>',
    '"><img src=x onerror=alert(1)>',
    "' onmouseover='alert(1)' x='",
    "javascript:alert(1)",
    "</title></textarea><script>alert(2)</script>",
    "<svg onload=alert(3)>",
    "{{ 7*7 }} ${7*7}",
]
# Too long for a key of the store: shown as names, provenance and payload.
LONG = "x" * 5_000 + "<b>long</b>"
# An entity type is a key of its own: the longest kind the store keeps.
LONG_TYPE = "y" * 470 + "<b>type</b>"


def build_hostile(path: Path) -> Path:
    """Every stored text a page shows is one of HOSTILE: ids, names, external
    ids, predicates, sources, provenance and payload."""
    with QuarnStore(str(path)) as store:
        store.upsert_entity("victim", "gene", "victim", {"go": HOSTILE[1]})
        for i, text in enumerate(HOSTILE):
            eid = normalize_entity_id(text)
            store.upsert_entity(eid, text, text, {"doi": text, "javascript": text, text: "javascript:alert(1)"})
            store.insert_claim(Claim.new(
                text, text, "victim", source_id=text, source_type=text, claim_id=f"hostile-{i}",
                method=text, chain=[text], labels={text: text}, namespace=text, timestamp=1_700_000_000,
                payload=Payload(text, {text: text}),
            ))
            store.insert_claim(Claim.new("victim", text, text, source_id=text, claim_id=text, timestamp=1_700_000_000))
        store.upsert_entity("long", LONG_TYPE, LONG, {"go": LONG, LONG: LONG})
        store.insert_claim(Claim.new(
            EntityRef("long", LONG_TYPE, LONG, {"doi": LONG}), "relates_to", "victim", source_id="long", claim_id="long",
            method=LONG, chain=[LONG], labels={LONG: LONG}, payload=Payload(LONG, {LONG: [LONG]}),
            timestamp=1_700_000_000,
        ))
    return path
