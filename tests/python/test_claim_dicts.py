"""insert_claim_dicts: claim dicts go in as the store hands them out."""

from __future__ import annotations

from typing import Any

import lmdb
import pytest

from veltor_quarn import QuarnStore
from veltor_quarn.model import Claim, Payload


def full_claim(claim_id: str = "c1", **overrides: Any) -> dict[str, Any]:
    claim = Claim.new(
        "BRCA1",
        "inhibits",
        "TP53",
        source_id="pmid:1",
        source_type="paper",
        confidence=0.25,
        method="curation",
        chain=["a", "b"],
        project="p",
        labels={"k": "v"},
        payload=Payload("schema:x", {"b": 1, "a": [1, 2.5]}),
        namespace="ns",
        timestamp=1234,
        expires_at=99,
        claim_id=claim_id,
    ).to_dict()
    claim["subject"]["external_ids"] = {"hgnc": "1100"}
    claim.update(overrides)
    return claim


def test_dicts_read_back_equal_on_both_backends(store: QuarnStore) -> None:
    dicts = [full_claim("c1"), full_claim("c2", payload=None, status="disputed"), full_claim("c1")]
    assert store.insert_claim_dicts(dicts) == 2
    assert store.get_claim("c1") == dicts[0]
    assert store.get_claim("c2") == dicts[1]
    # Read back and written again: the same dicts, so nothing new.
    assert store.insert_claim_dicts([store.get_claim("c1")]) == 0


def test_optional_keys_take_the_attribute_defaults(memory_store: QuarnStore) -> None:
    d = full_claim()
    for key in ("namespace", "expires_at", "payload"):
        del d[key]
    for key in ("display_name", "external_ids"):
        del d["object"][key]
    d["provenance"] = {"source_type": "paper", "source_id": "s", "chain": "not a list", "labels": {"k": 1}}
    assert memory_store.insert_claim_dicts([d]) == 1
    got = memory_store.get_claim("c1")
    assert got is not None
    assert (got["namespace"], got["expires_at"], got["payload"]) == ("", 0, None)
    assert got["object"]["display_name"] == "" and got["object"]["external_ids"] == {}
    assert got["provenance"]["method"] is None
    assert got["provenance"]["chain"] == [] and got["provenance"]["labels"] == {}


def _without(path: str) -> dict[str, Any]:
    d = full_claim()
    *parents, last = path.split(".")
    target = d
    for p in parents:
        target = target[p]
    del target[last]
    return d


def _with(path: str, value: Any) -> dict[str, Any]:
    d = full_claim()
    *parents, last = path.split(".")
    target = d
    for p in parents:
        target = target[p]
    target[last] = value
    return d


@pytest.mark.parametrize(
    "bad, error, text",
    [
        (_without("claim_id"), KeyError, "claim_id"),
        (_without("status"), KeyError, "status"),
        (_without("provenance.source_id"), KeyError, "provenance.source_id"),
        (_without("subject.entity_type"), KeyError, "subject.entity_type"),
        (_with("subject.id", 7), TypeError, "claim field 'subject.id' must be str, not int"),
        (_with("predicate", "inhibits"), TypeError, "claim field 'predicate' must be a dict"),
        (_with("timestamp", 2**70), OverflowError, ""),
        (_with("confidence", "high"), TypeError, ""),
        (_with("status", "Active"), ValueError, "invalid claim status: Active"),
        (_with("payload", {"schema_ref": "s", "data_json": "{nope"}), ValueError, "invalid payload JSON: "),
        (["not a dict"], TypeError, "claim must be a dict, not list"),
    ],
)
def test_a_bad_dict_stores_nothing(memory_store: QuarnStore, bad: Any, error: type[Exception], text: str) -> None:
    good = full_claim("c0")
    with pytest.raises(error) as info:
        memory_store.insert_claim_dicts([good, bad])
    assert text in str(info.value)
    assert memory_store.count_claims() == 0


def test_argument_must_be_a_list_and_store_rules_apply(tmp_path: Any) -> None:
    s = QuarnStore(str(tmp_path / "db"))
    with pytest.raises(TypeError):
        s.insert_claim_dicts(tuple([full_claim()]))  # type: ignore[arg-type]
    assert s.insert_claim_dicts([]) == 0
    s.insert_claim_dicts([full_claim()])
    s.close()
    ro = QuarnStore.open_read_only(str(tmp_path / "db"))
    assert ro.insert_claim_dicts([full_claim("c9")]) == 0
    ro.close()



def test_a_storage_failure_raises_and_says_what_was_committed(tmp_path: Any) -> None:
    path = str(tmp_path / "db")
    QuarnStore(path).close()
    # A stored next_seq with one number left: the batch's chunk cannot be numbered.
    env = lmdb.open(path, max_dbs=32)
    with env.begin(write=True) as txn:
        txn.put(b"next_seq", (2**64 - 2).to_bytes(8, "little"), db=env.open_db(b"meta_blobs", txn=txn))
    env.close()
    s = QuarnStore(path)
    with pytest.raises(RuntimeError, match="no sequence number left.*; 0 claims were committed before the failing chunk"):
        s.insert_claim_dicts([full_claim("c1"), full_claim("c2")])
    assert s.count_claims() == 0
    s.close()
