"""Typical use of the package, checked by `mypy --strict` (test_typing.py).

Every `type: ignore` below marks a misuse that mypy must reject; with
warn_unused_ignores (part of --strict) an ignore that catches nothing is an
error, so the check fails if the stubs stop rejecting it."""

from __future__ import annotations

from veltor_quarn import InternalFault, QuarnStore, __version__
from veltor_quarn.ids import normalize_entity_id
from veltor_quarn.model import Claim, ClaimStatus, EntityRef, Payload


def load(store: QuarnStore) -> list[str]:
    claims = [
        Claim.new("BRCA1", "interacts_with", "TP53", source_id="pmid:1", confidence=0.9),
        Claim.new(
            EntityRef("GO:0005515", "go_term", "protein binding"),
            "part_of",
            "GO:0003674",
            source_id="go",
            payload=Payload("evidence/v1", {"code": "IDA"}),
            status=ClaimStatus.VERIFIED,
        ),
    ]
    store.insert_claims_batch(claims)
    store.insert_claim(claims[0])
    names: list[str] = []
    for found in store.claims_for(normalize_entity_id("BRCA1"), min_confidence=0.5):
        names.append(found["object"]["display_name"])
        again: Claim = Claim.from_dict(found)
        names.append(again.to_dict()["claim_id"])
    return names


def misuse(store: QuarnStore) -> None:
    store.insert_claim({"claim_id": "c1", "content_id": "k"})  # type: ignore[arg-type]
    store.insert_claims_batch([{"claim_id": "c1"}])  # type: ignore[type-var]
    store.claims_for(42)  # type: ignore[arg-type]
    Claim.new("a", "b", "c")  # type: ignore[call-arg]


if __name__ == "__main__":
    try:
        with QuarnStore.in_memory() as s:
            print(__version__, load(s))
    except InternalFault:
        raise
