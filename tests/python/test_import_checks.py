"""Claims are checked where they enter the package: Claim.new refuses a
confidence that is not a number from 0 to 1, an empty id, and ids too long
for a database's keys, naming the field, the record and the rule."""

from __future__ import annotations

import math
from pathlib import Path
from typing import Any

import pytest
from veltor_quarn import QuarnStore
from veltor_quarn.limits import MAX_KEY_BYTES, key_size_problem
from veltor_quarn.model import Claim, EntityRef, PredicateRef, Provenance

CJK = "\u4e2d"  # three bytes in UTF-8

# (keyword arguments for Claim.new, the field the refusal names)
REFUSED = [
    ({"confidence": math.nan}, "confidence"),
    ({"confidence": math.inf}, "confidence"),
    ({"confidence": -0.1}, "confidence"),
    ({"confidence": 1.5}, "confidence"),
    ({"confidence": "0.5"}, "confidence"),
    ({"subject": ""}, "subject id"),
    ({"object": ""}, "object id"),
    ({"predicate": ""}, "predicate id"),
    ({"source_id": ""}, "source id"),
    ({"subject": CJK * 210}, "subject id"),
    ({"claim_id": "c" * 512}, "claim_id"),
    ({"source_id": "s" * 600}, "source id"),
    ({"subject": "s" * 400, "predicate": "p" * 111}, "subject id and predicate id"),
    ({"object": "o" * 600, "predicate": "p" * 21}, "object id and predicate id"),
    ({"object": "o" * 600, "source_id": "s" * 41}, "object id and source id"),
    ({"namespace": "n" * 512}, "namespace"),
]


def new(**kw: Any) -> Claim:
    args = {"subject": "a", "predicate": "p", "object": "b", "source_id": "s", "claim_id": "c1", "normalize": False}
    args.update(kw)
    return Claim.new(args.pop("subject"), args.pop("predicate"), args.pop("object"), **args)


@pytest.mark.parametrize("kw, field", REFUSED, ids=[f"{f}-{i}" for i, (_, f) in enumerate(REFUSED)])
def test_claim_new_refuses_naming_claim_field_and_rule(kw: dict[str, Any], field: str) -> None:
    with pytest.raises(ValueError) as refused:
        new(**kw)
    text = str(refused.value)
    assert f"{field}:" in text
    assert repr(kw.get("claim_id", "c1")[:40]) in text
    assert any(rule in text for rule in ("not a number", "empty", f"{MAX_KEY_BYTES} bytes"))


@pytest.mark.parametrize("kw", [
    {"confidence": 0}, {"confidence": 1.0},
    {"object": "o" * 600},  # stored, indexed under its subject only
    {"subject": "s" * 300, "predicate": "p" * 210},
    {"subject": CJK * 160, "normalize": True},
])
def test_claim_new_keeps_valid_claims(tmp_path: Path, kw: dict[str, Any]) -> None:
    claim = new(**kw)
    with QuarnStore(str(tmp_path / "db")) as store:
        assert store.insert_claim(claim)


def test_numpy_confidence_is_a_number() -> None:
    np = pytest.importorskip("numpy")
    assert new(confidence=np.float32(0.25)).confidence == np.float32(0.25)


def inserted(store: QuarnStore, claim: Claim) -> bool:
    """Whether a database stores the claim: the engine either leaves it out
    of the count or raises ValueError for a key it cannot hold."""
    try:
        return store.insert_claims_batch([claim]) == 1
    except ValueError:
        return False


@pytest.mark.parametrize("subject, predicate, obj, source", [
    ("s" * 500, "p", "o", "r"), ("s" * 510, "p", "o", "r"), ("s" * 512, "p", "o", "r"),
    ("s" * 400, "p" * 110, "o", "r"), ("s" * 400, "p" * 111, "o", "r"), ("s" * 400, "p", "o", "r" * 111),
    ("s", "p" * 20, "o" * 491, "r"), ("s", "p" * 21, "o" * 491, "r"),
    ("s", "p", "o" * 800, "r" * 40), ("s", "p", "o" * 800, "r" * 41), ("s", "p", "o" * 469 + CJK, "r" * 41),
    ("x" * 505, "p" * 5, "x" * 505, "r" * 5), ("x" * 505, "p" * 6, "x" * 505, "r"),
    ("s", "", "o", "r"), ("s", "p", "", "r"), ("s", "p", "o", ""),
])
def test_key_sizes_agree_with_the_database(tmp_path: Path, subject: str, predicate: str, obj: str,
                                           source: str) -> None:
    """The package's key sizes are those the database cannot hold: near each
    limit, a claim passes the check exactly when a database stores it."""
    content_id = "k" * 32
    problem = key_size_problem(claim_id="c", content_id=content_id, subject_id=subject, predicate_id=predicate,
                               object_id=obj, source_id=source, predicate_type="t", source_type="paper")
    claim = Claim(claim_id="c", content_id=content_id, subject=EntityRef(subject),
                  predicate=PredicateRef(predicate, "t"), object=EntityRef(obj),
                  provenance=Provenance("paper", source))
    with QuarnStore(str(tmp_path / "db")) as store:
        assert inserted(store, claim) == (problem is None), problem
