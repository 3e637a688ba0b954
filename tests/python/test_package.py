"""The package layer: what `import veltor_quarn` exposes, the claim classes of
veltor_quarn.model and the id normalisation of veltor_quarn.ids."""

from __future__ import annotations

import hashlib
import time
import tomllib
from pathlib import Path

import pytest

import veltor_quarn
import veltor_quarn._native as native
from veltor_quarn import QuarnStore
from veltor_quarn.ids import normalize_entity_id
from veltor_quarn.model import Claim, ClaimStatus, EntityRef, Payload, PredicateRef, Provenance, content_id_for

ROOT = Path(__file__).resolve().parents[2]


def test_import_surface() -> None:
    assert veltor_quarn.__doc__ == "Python module definition."
    assert veltor_quarn.__all__ == ["QuarnStore"]
    assert veltor_quarn.QuarnStore is native.QuarnStore
    assert veltor_quarn.InternalFault is native.InternalFault
    assert QuarnStore.__name__ == "QuarnStore" and QuarnStore.__module__ == "builtins"
    with (ROOT / "pyproject.toml").open("rb") as f:
        assert veltor_quarn.__version__ == tomllib.load(f)["project"]["version"]


def test_every_status_is_accepted_and_read_back(store: QuarnStore) -> None:
    for status in ClaimStatus:
        claim = Claim.new("a", "causes", "b", source_id="s", status=status, claim_id=f"c-{status.value}")
        assert store.insert_claim(claim)
        got = store.get_claim(claim.claim_id)
        assert got is not None and got["status"] == status.value == status
    assert len(ClaimStatus) == 7


def test_claim_new_defaults() -> None:
    before = int(time.time())
    claim = Claim.new("A", "causes", "B", source_id="s")
    assert before <= claim.timestamp <= int(time.time())
    other = Claim.new("A", "causes", "B", source_id="s")
    assert claim.claim_id != other.claim_id and len(claim.claim_id) == 32
    assert claim.content_id == other.content_id
    assert claim.status is ClaimStatus.ACTIVE and claim.confidence == 1.0
    assert claim.namespace == "" and claim.payload is None and claim.expires_at == 0
    assert claim.predicate == PredicateRef("causes", "causes")
    assert claim.provenance == Provenance(source_type="unspecified", source_id="s")
    assert claim.provenance.method is None and claim.provenance.chain == () and claim.provenance.labels == {}
    assert claim.subject == EntityRef("a", "entity", "A")
    with pytest.raises(AttributeError):
        claim.confidence = 0.5  # type: ignore[misc]


@pytest.mark.parametrize(
    "subject, normalize, stored_id, display",
    [
        ("BRCA1", True, "brca1", "BRCA1"),
        ("  TNF   Alpha ", True, "tnf alpha", "  TNF   Alpha "),
        ("TNF-\u03b1", True, "tnf-alpha", "TNF-\u03b1"),
        ("BRCA1", False, "BRCA1", "BRCA1"),
        (EntityRef("GO:0005515", "go_term"), True, "go:0005515", "GO:0005515"),
        (EntityRef("GO:0005515", "go_term", "protein binding"), True, "go:0005515", "protein binding"),
        (EntityRef("GO:0005515", "go_term"), False, "GO:0005515", ""),
    ],
)
def test_claim_new_entity_ids(subject: str | EntityRef, normalize: bool, stored_id: str, display: str) -> None:
    claim = Claim.new(subject, "part_of", "x", source_id="s", normalize=normalize)
    assert (claim.subject.id, claim.subject.display_name) == (stored_id, display)
    if isinstance(subject, EntityRef):
        assert claim.subject.entity_type == subject.entity_type


def test_content_id_recipe_and_corroboration(store: QuarnStore) -> None:
    first = Claim.new("BRCA1", "interacts_with", "TP53", source_id="paper-1")
    second = Claim.new("brca1", "interacts_with", " tp53", source_id="paper-2", confidence=0.4)
    different = Claim.new("TP53", "interacts_with", "BRCA1", source_id="paper-1")
    digest = hashlib.sha256("brca1\x1finteracts_with\x1ftp53".encode()).hexdigest()[:32]
    assert first.content_id == second.content_id == content_id_for("brca1", "interacts_with", "tp53") == digest
    assert different.content_id != first.content_id
    assert store.insert_claims_batch([first, second, different]) == 3
    assert store.corroboration_count(first.content_id) == 2
    assert {c["claim_id"] for c in store.claims_by_content_id(first.content_id)} == {first.claim_id, second.claim_id}


def full_claim() -> Claim:
    return Claim(
        claim_id="full-1",
        content_id="content-1",
        confidence=0.25,
        timestamp=-5,
        subject=EntityRef("brca1", "gene", "BRCA1", {"hgnc": "1100", "entrez": "672"}),
        predicate=PredicateRef("interacts_with", "physical"),
        object=EntityRef("tp53", "gene"),
        provenance=Provenance(
            "paper",
            "pmid:1",
            method="",
            chain=("pmid:0", "pmid:1"),
            model_version="m1",
            organization=None,
            project="p",
            agent_id="agent",
            source_version="v2",
            labels={"curated": "yes"},
        ),
        payload=Payload("evidence/v1", {"b": 1, "a": [1, 2.5, None], "t": "\u00e9"}),
        status=ClaimStatus.DISPUTED,
        namespace="ns",
        expires_at=99,
    )


@pytest.mark.parametrize("second_kind", ["memory", "lmdb"])
def test_dict_round_trip_between_stores(store: QuarnStore, second_kind: str, tmp_path: Path) -> None:
    claim = full_claim()
    assert store.insert_claim(claim)
    stored = store.get_claim(claim.claim_id)
    assert stored is not None
    assert claim.to_dict() == stored and list(claim.to_dict()) == list(stored)
    assert Claim.from_dict(stored) == claim
    other = QuarnStore.in_memory() if second_kind == "memory" else QuarnStore(str(tmp_path / "second"))
    try:
        assert other.insert_claim(Claim.from_dict(stored))
        assert other.get_claim(claim.claim_id) == stored
    finally:
        other.close()


def test_from_dict_fills_what_a_hand_written_dict_leaves_out() -> None:
    claim = Claim.from_dict(
        {
            "claim_id": "c",
            "content_id": "k",
            "subject": {"id": "a", "entity_type": "gene"},
            "predicate": {"id": "causes", "predicate_type": "causal"},
            "object": {"id": "b", "entity_type": "gene"},
            "provenance": {"source_type": "paper", "source_id": "s"},
            "payload": {"schema_ref": "r", "data": [1]},
        }
    )
    assert claim.status is ClaimStatus.ACTIVE and claim.confidence == 1.0 and claim.namespace == ""
    assert claim.payload == Payload("r", [1]) and claim.provenance.method is None


@pytest.mark.parametrize(
    "text",
    ["BRCA1", "GO:0005515", "  TNF   Alpha ", "TNF-\u0391", "IL\u20111\u03b2", "\u00b5", "caf\u00e9",
     "p53\u200bgene", "\ufb01", "\uff21", "\u03a8", "a\t\nb", " \t", ""],
)
def test_normalize_entity_id_is_what_lookups_use(memory_store: QuarnStore, text: str) -> None:
    assert normalize_entity_id(text) == memory_store.resolve_readonly(text)
    assert normalize_entity_id(normalize_entity_id(text)) == normalize_entity_id(text)


def test_claims_stored_through_claim_new_are_found_by_any_spelling(store: QuarnStore) -> None:
    found = Claim.new("BRCA1", "interacts_with", "TP53", source_id="s")
    hidden = Claim.new("BRCA2", "interacts_with", "TP53", source_id="s", normalize=False)
    store.insert_claims_batch([found, hidden])
    for spelling in ("BRCA1", "brca1", " Brca1 "):
        assert [c["claim_id"] for c in store.claims_for(spelling)] == [found.claim_id]
    assert store.claims_for("BRCA2") == []
    assert store.path_exists("BRCA1", "TP53")


def test_normalize_entity_id_binds_like_the_store_methods() -> None:
    with pytest.raises(TypeError, match="argument 'entity_id'"):
        normalize_entity_id(1)  # type: ignore[arg-type]
    assert normalize_entity_id(entity_id="X") == "x"
