"""iter_claims_jsonl: the claims of iter_claims as JSON Lines written by the
store, byte for byte what orjson makes of the claim dicts, on both backends;
and the JSONL export that uses it."""

from __future__ import annotations

import gzip
import math
from pathlib import Path
from typing import Any

import orjson
import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

from veltor_quarn import QuarnStore
from veltor_quarn.io import export_claims, write_claims

from factory import Obj, Status, entity, make_claim, provenance

LINE = orjson.OPT_APPEND_NEWLINE


def dict_lines(claims: Any) -> list[bytes]:
    return [orjson.dumps(c, option=LINE) for c in claims]


def native_lines(blocks: Any) -> list[bytes]:
    return b"".join(blocks).splitlines(keepends=True)


AWKWARD = "\x00\x01\x1f\x7f \"quoted\" back\\slash /\b\f\n\r\t \u2028\u2029\u0085 é ω 日本 \U0001d11e \U0001f600 \ufffd"

# Claims whose every kind of field takes an awkward value; the float
# confidences cover orjson's switches between fixed and exponent notation.
CASES: list[tuple[str, dict[str, Any]]] = [
    ("texts", dict(
        subject="s" + AWKWARD, object=AWKWARD, predicate="p\u2028", content_id=AWKWARD, namespace="ns\n",
        source_id=AWKWARD, source_type="\U0001d11e",
    )),
    ("entity fields", dict(subject_entity=entity("e1", "type\t", AWKWARD, {"k\"": AWKWARD, "": "", "é": "\x00"}))),
    ("provenance", dict(provenance=provenance(
        "src", "paper", method="", chain=["a", AWKWARD, ""], model_version=AWKWARD, organization="org",
        project=None, agent_id="\U0001f600", source_version="1.0", labels={"lab": "ω", AWKWARD: "\\"},
    ))),
    ("payload", dict(payload=Obj(schema_ref="schema:" + AWKWARD, data={
        "b": [1, 2.5, None, True, {"deep": [[AWKWARD]]}], "a": "naïve", "f": 1e-7, "big": 2 ** 62, "neg": -0.0,
    }))),
    ("integers", dict(timestamp=-(2 ** 63), expires_at=2 ** 63 - 1)),
    ("alias", dict(predicate="same_as", predicate_type="alias", subject="x", object="y")),
] + [
    (f"confidence {v!r}", dict(confidence=v))
    for v in (0.0, 1.0, 0.1, 0.3, -0.0, 1e-7, 1e-5, 1e-6, 2.5e-5, 1e15, 1e16, 1.5e16, 123456789.0,
              9007199254740993.0, 1234567890123456.7, 5e-324, 1.7976931348623157e308, 1e100, -1e-300,
              math.nan, math.inf, -math.inf)
]

STATUSES = ["verified", "disputed", "archived", "provenance_degraded", "verification_failed"]


def fill_awkward(store: QuarnStore) -> None:
    for i, (_, overrides) in enumerate(CASES):
        overrides = dict(overrides)
        subject = overrides.pop("subject_entity", None)
        if i < len(STATUSES):
            overrides["status"] = Status(STATUSES[i])
        claim = make_claim(f"c{i}", **overrides)
        claim.subject = subject or claim.subject
        store.insert_claim(claim)
    # An override: a scan of a database still shows the stored status.
    store.update_claim_status(f"c{len(STATUSES)}", "disputed")
    store.retract_claim(f"c{len(STATUSES) + 1}")


def test_lines_are_the_bytes_orjson_makes_of_the_dicts(store: QuarnStore) -> None:
    fill_awkward(store)
    store.set_include_retracted(True)
    dicts = list(store.iter_claims())
    lines = native_lines(store.iter_claims_jsonl())
    assert [orjson.loads(line)["claim_id"] for line in lines] == [f"c{i}" for i in range(len(CASES))]
    for (name, _), claim, line in zip(CASES, dicts, lines, strict=True):
        assert line == orjson.dumps(claim, option=LINE), name
        # JSON has no NaN or infinity: those come back as null, as from orjson.
        if isinstance(claim["confidence"], float) and not math.isfinite(claim["confidence"]):
            continue
        parsed = orjson.loads(line)
        assert parsed == claim, name
        # A database shows the stored status in a scan, an override only to
        # get_claim; everything else is the same.
        assert {**parsed, "status": None} == {**store.get_claim(claim["claim_id"]), "status": None}, name
    assert {orjson.loads(line)["status"] for line in lines} >= {*STATUSES, "tombstoned", "active"}


texts = st.text(st.characters(exclude_categories=["Cs"]), max_size=12)


@settings(max_examples=150, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(confidence=st.floats(), name=texts, label=texts, timestamp=st.integers(-(2 ** 63), 2 ** 63 - 1))
def test_any_float_text_and_integer_matches_orjson(confidence: float, name: str, label: str, timestamp: int) -> None:
    store = QuarnStore.in_memory()
    store.insert_claim(make_claim(
        "c", subject=name or "s", confidence=confidence, timestamp=timestamp,
        provenance=provenance(labels={label: name}, method=label),
    ))
    assert native_lines(store.iter_claims_jsonl()) == dict_lines(store.iter_claims())


def fill_plain(store: QuarnStore) -> None:
    """Ten claims: one verified, one retracted, two in another namespace."""
    for i in range(10):
        store.insert_claim(make_claim(f"p{i}", subject=f"e{i}", object=f"e{i + 1}",
                                      namespace="ns2" if i in (4, 7) else "ns1"))
    store.update_claim_status("p2", "verified")
    store.retract_claim("p5")


@pytest.mark.parametrize(
    "read_settings",
    [{}, {"include_retracted": True}, {"namespaces": ["ns1"]}],
    ids=["default", "retracted included", "namespace filter"],
)
def test_same_claims_order_and_positions_as_iter_claims(store: QuarnStore, read_settings: dict) -> None:
    fill_plain(store)
    if "include_retracted" in read_settings:
        store.set_include_retracted(True)
    if "namespaces" in read_settings:
        store.set_namespace_filter(read_settings["namespaces"])
    end = store.end_position()
    for batch_size in (1, 3, 10_000):
        for start, stop in ((0, None), (3, 7), (6, 6), (2, end), (end, None)):
            dicts = store.iter_claims(batch_size, start, stop)
            blocks = store.iter_claims_jsonl(batch_size, start, stop)
            assert blocks.position == dicts.position == start
            for block in blocks:
                lines = block.splitlines(keepends=True)
                assert 0 < len(lines) <= batch_size
                # The dict iterator stands where the block ends.
                assert lines == dict_lines(next(dicts) for _ in lines)
                assert blocks.position == dicts.position
            assert list(dicts) == []
            assert blocks.position == dicts.position, (batch_size, start, stop)


def test_claims_stored_between_batches_are_seen(store: QuarnStore) -> None:
    fill_plain(store)
    blocks = store.iter_claims_jsonl(batch_size=4)
    first = next(blocks)
    # No borrow is held between batches: the write goes through.
    assert store.insert_claim(make_claim("late", subject="x", object="y"))
    lines = native_lines([first, *blocks])
    assert orjson.loads(lines[-1])["claim_id"] == "late"
    assert lines == dict_lines(store.iter_claims())


@pytest.mark.parametrize(
    "kwargs, error",
    [({"batch_size": 0}, ValueError), ({"start": -1}, OverflowError), ({"stop": "end"}, TypeError)],
)
def test_bad_arguments_are_refused_as_by_iter_claims(kwargs: dict, error: type) -> None:
    with pytest.raises(error):
        QuarnStore.in_memory().iter_claims_jsonl(**kwargs)


def read_back(path: Path) -> bytes:
    return gzip.decompress(path.read_bytes()) if path.suffix == ".gz" else path.read_bytes()


@pytest.mark.parametrize("name", ["claims.jsonl", "claims.jsonl.gz"])
@pytest.mark.parametrize(
    "filters", [{}, {"namespace": "ns1"}, {"status": ["active", "tombstoned"]}], ids=["whole store", "namespace", "status"])
def test_export_writes_what_the_dict_path_writes(store: QuarnStore, tmp_path: Path, name: str, filters: dict) -> None:
    fill_awkward(store)
    fill_plain(store)
    store.set_include_retracted(True)
    exported = tmp_path / name
    n = export_claims(store, exported, batch_size=4, progress=True, **filters)
    through_dicts = tmp_path / ("dicts-" + name)
    claims = [c for c in store.iter_claims()
              if c["namespace"] == filters.get("namespace", c["namespace"])
              and c["status"] in filters.get("status", [c["status"]])]
    assert write_claims(claims, through_dicts) == n == len(claims) > 0
    assert read_back(exported) == read_back(through_dicts) == b"".join(dict_lines(claims))
