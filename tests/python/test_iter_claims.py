"""Streaming every claim: iter_claims and end_position on both backends."""

from __future__ import annotations

from pathlib import Path

import pytest

from veltor_quarn import InternalFault, QuarnStore

from factory import make_claim


def fill(store: QuarnStore) -> None:
    """Ten claims: one verified, one retracted, two in another namespace."""
    for i in range(10):
        store.insert_claim(make_claim(f"c{i}", subject=f"e{i}", object=f"e{i + 1}", namespace="ns2" if i in (4, 7) else "ns1"))
    store.update_claim_status("c2", "verified")
    store.retract_claim("c5")


def ids(claims) -> list[str]:
    return [c["claim_id"] for c in claims]


@pytest.mark.parametrize(
    "settings",
    [{}, {"include_retracted": True}, {"namespaces": ["ns1"]}],
    ids=["default", "retracted included", "namespace filter"],
)
def test_every_batch_size_gives_all_claims(store: QuarnStore, settings: dict) -> None:
    fill(store)
    if "include_retracted" in settings:
        store.set_include_retracted(True)
    if "namespaces" in settings:
        store.set_namespace_filter(settings["namespaces"])
    expected = store.all_claims()
    assert ("c5" in ids(expected)) == ("include_retracted" in settings)
    assert ("c4" in ids(expected)) == ("namespaces" not in settings)
    for batch_size in (1, 3, 10_000):
        assert list(store.iter_claims(batch_size)) == expected, batch_size


def test_ranges_partition_the_claims(store: QuarnStore) -> None:
    assert store.end_position() == 0
    assert list(store.iter_claims()) == []
    fill(store)
    end = store.end_position()
    assert end == 10
    pieces = [list(store.iter_claims(2, start, min(start + 3, end))) for start in range(0, end, 3)]
    assert [c for piece in pieces for c in piece] == store.all_claims()
    assert list(store.iter_claims(start=end)) == []
    assert list(store.iter_claims(start=6, stop=6)) == []
    assert ids(store.iter_claims(start=3, stop=7)) == ["c3", "c4", "c6"]


def test_position_resumes_after_the_last_claim_returned(store: QuarnStore) -> None:
    fill(store)
    it = store.iter_claims(batch_size=4)
    assert it.position == 0
    head = [next(it) for _ in range(4)]  # c0, c1, c2, c3
    assert it.position == 4
    assert head + list(store.iter_claims(start=it.position)) == store.all_claims()
    list(it)
    assert it.position == store.end_position()


def test_claims_appended_during_iteration_are_seen(store: QuarnStore) -> None:
    fill(store)
    seen = []
    for claim in store.iter_claims(batch_size=2):
        seen.append(claim["claim_id"])
        if claim["claim_id"] == "c0":
            # No borrow is held between batches: the write goes through.
            assert store.insert_claim(make_claim("late", subject="x", object="y"))
    assert seen[-1] == "late"
    assert seen == ids(store.all_claims())


def test_iterator_keeps_its_store(tmp_path: Path) -> None:
    store = QuarnStore.in_memory()
    fill(store)
    expected = store.all_claims()
    it = store.iter_claims(3)
    del store
    assert list(it) == expected


def test_closed_store_raises_at_the_next_batch(tmp_path: Path) -> None:
    store = QuarnStore(str(tmp_path / "db"))
    fill(store)
    it = store.iter_claims(batch_size=2)
    assert ids([next(it), next(it)]) == ["c0", "c1"]
    store.close()
    with pytest.raises(InternalFault, match="use-after-close"):
        next(it)
    with pytest.raises(InternalFault):
        store.end_position()


@pytest.mark.parametrize(
    "kwargs, error, message",
    [
        ({"batch_size": 0}, ValueError, "batch_size must be positive"),
        ({"batch_size": -1}, OverflowError, None),
        ({"batch_size": "10"}, TypeError, "argument 'batch_size'"),
        ({"start": -1}, OverflowError, None),
        ({"stop": "end"}, TypeError, "argument 'stop'"),
        ({"size": 10}, TypeError, "unexpected keyword"),
    ],
)
def test_bad_arguments(kwargs: dict, error: type, message: str | None) -> None:
    with pytest.raises(error, match=message):
        QuarnStore.in_memory().iter_claims(**kwargs)
