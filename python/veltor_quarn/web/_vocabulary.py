"""The predicate vocabulary the explorer reasons with: which predicates are
causal, how two of them compose along a chain, and which contradict each
other. The causal list and the composition table are the store's own
built-in ones, so a prediction composes as the closure does."""

from __future__ import annotations

__all__ = ["CAUSAL_PREDICATES", "COMPOSITION", "OPPOSITES", "opposite_of"]

CAUSAL_PREDICATES: tuple[str, ...] = (
    "activates", "inhibits", "upregulates", "downregulates", "promotes", "suppresses", "increases", "decreases",
    "causes", "prevents", "enables", "blocks", "enhances", "reduces", "regulates", "stabilizes", "destabilizes",
    "phosphorylates", "dephosphorylates", "methylates", "demethylates",
)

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

# Two claims about the same subject and object contradict each other when
# their predicates form one of these pairs (in either order); the passive
# forms pair up as the active ones do.
_PAIRS = (
    ("activates", "inhibits"), ("upregulates", "downregulates"), ("increases", "decreases"),
    ("promotes", "suppresses"), ("causes", "prevents"), ("enhances", "reduces"), ("enables", "blocks"),
    ("stabilizes", "destabilizes"), ("phosphorylates", "dephosphorylates"), ("methylates", "demethylates"),
    ("activated_by", "inhibited_by"), ("upregulated_by", "downregulated_by"), ("promoted_by", "suppressed_by"),
    ("caused_by", "prevented_by"), ("stabilized_by", "destabilized_by"), ("same_as", "not_same_as"),
)
OPPOSITES: dict[str, str] = {**dict(_PAIRS), **{b: a for a, b in _PAIRS}}


def opposite_of(predicate_id: str) -> str | None:
    return OPPOSITES.get(predicate_id)
