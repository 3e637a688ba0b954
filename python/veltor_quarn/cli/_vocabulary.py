"""The causal vocabulary ``quarn closure`` and ``quarn predict`` use unless
told otherwise: the store's own causal predicates and how two of them
chain, and which predicates state the opposite of each other."""

from __future__ import annotations

CAUSAL_PREDICATES = (
    "activates", "inhibits", "upregulates", "downregulates", "promotes", "suppresses", "increases", "decreases",
    "causes", "prevents", "enables", "blocks", "enhances", "reduces", "regulates", "stabilizes", "destabilizes",
    "phosphorylates", "dephosphorylates", "methylates", "demethylates",
)

# A -first-> B -second-> C gives A -composed-> C. The store's closure
# composes by this table; a causal predicate repeated composes to itself
# where the table does not say otherwise.
COMPOSITION: dict[tuple[str, str], str] = {
    ("activates", "activates"): "activates",
    ("activates", "inhibits"): "inhibits",
    ("activates", "upregulates"): "upregulates",
    ("activates", "downregulates"): "downregulates",
    ("inhibits", "activates"): "inhibits",
    ("inhibits", "inhibits"): "activates",
    ("inhibits", "upregulates"): "downregulates",
    ("inhibits", "downregulates"): "upregulates",
    ("upregulates", "activates"): "upregulates",
    ("upregulates", "inhibits"): "downregulates",
    ("upregulates", "upregulates"): "upregulates",
    ("upregulates", "downregulates"): "downregulates",
    ("downregulates", "activates"): "downregulates",
    ("downregulates", "inhibits"): "upregulates",
    ("downregulates", "downregulates"): "upregulates",
    ("downregulates", "upregulates"): "downregulates",
    ("causes", "activates"): "activates",
    ("causes", "inhibits"): "inhibits",
    ("causes", "causes"): "causes",
    ("causes", "prevents"): "prevents",
    ("prevents", "activates"): "inhibits",
    ("prevents", "inhibits"): "activates",
    ("prevents", "causes"): "prevents",
    ("prevents", "prevents"): "causes",
}

_OPPOSITE_PAIRS = (
    ("activates", "inhibits"), ("upregulates", "downregulates"), ("promotes", "suppresses"),
    ("increases", "decreases"), ("causes", "prevents"), ("enables", "blocks"), ("enhances", "reduces"),
    ("stabilizes", "destabilizes"), ("phosphorylates", "dephosphorylates"), ("methylates", "demethylates"),
)
OPPOSITES: dict[str, str] = {a: b for pair in _OPPOSITE_PAIRS for a, b in (pair, pair[::-1])}
