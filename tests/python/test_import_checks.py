"""Claims are checked where they enter the package: Claim.new, the
importers and from_networkx refuse a confidence that is not a number from 0
to 1, an empty id, and ids too long for a database's keys, naming the
field, the record and the rule; an import's summary counts duplicates,
refused records and failed writes apart."""

from __future__ import annotations

import json
import math
import subprocess
import sys
from pathlib import Path
from typing import Any

import pytest
from veltor_quarn import QuarnStore
from veltor_quarn.interop import from_networkx
from veltor_quarn.io import BadLineError, ClaimDefaults, export_claims, import_claims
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


ROWS = "subject_id,predicate_id,object_id,confidence,source_id\n"
BAD_ROWS = [
    ("a,p,b,nan,s", "confidence: NaN is not a number from 0 to 1"),
    ("a,p,b,inf,s", "confidence: inf is not a number from 0 to 1"),
    ("a,p,b,1.01,s", "confidence: 1.01 is not a number from 0 to 1"),
    (f"{'g' * 600},p,b,0.5,s", "subject id: 600 bytes"),
    (f"a,p,b,0.5,{'s' * 515}", "source id: 515 bytes"),
]


@pytest.mark.parametrize("row, message", BAD_ROWS)
def test_import_refuses_a_record_with_its_line(store: QuarnStore, tmp_path: Path, row: str, message: str) -> None:
    path = tmp_path / "in.csv"
    path.write_text(ROWS + "a,p,b,0.5,s\n" + row + "\n" + "c,p,d,0.5,s\n")
    with pytest.raises(BadLineError) as stopped:
        import_claims(store, path)
    assert (stopped.value.bad_line.line, stopped.value.summary.inserted) == (3, 1)
    assert message in str(stopped.value)
    summary = import_claims(store, path, skip_bad=True)
    assert (summary.inserted, summary.duplicates, summary.skipped, summary.failed) == (1, 1, 1, 0)
    assert [b.line for b in summary.bad_lines] == [3]
    assert store.count_claims() == 2


def test_a_refused_confidence_never_reaches_an_export(tmp_path: Path) -> None:
    """NaN was stored, exported as null, and the export did not import back."""
    source = tmp_path / "in.csv"
    source.write_text(ROWS + "a,p,b,0.5,s\nc,p,d,nan,s\n")
    with QuarnStore(str(tmp_path / "a")) as a:
        summary = import_claims(a, source, skip_bad=True)
        assert (summary.inserted, summary.skipped) == (1, 1)
        export_claims(a, tmp_path / "out.jsonl")
    with QuarnStore(str(tmp_path / "b")) as b:
        assert import_claims(b, tmp_path / "out.jsonl").inserted == 1


def test_from_networkx_refuses_bad_edges(tmp_path: Path) -> None:
    nx = pytest.importorskip("networkx")
    graph = nx.MultiDiGraph()
    graph.add_edge("a", "b", confidence=0.5)
    graph.add_edge("b", "c", confidence=math.nan)
    graph.add_edge("c", "d", confidence=0.5, predicate="")
    graph.add_edge("d", "e", weight=2.0)
    store = QuarnStore.in_memory()
    defaults = ClaimDefaults(source_id="s", predicate="linked")
    with pytest.raises(BadLineError, match=r":2: edge 'b' -> 'c': confidence: NaN"):
        from_networkx(graph, store, defaults=defaults)
    summary = from_networkx(graph, store, defaults=defaults, skip_bad=True)
    # An empty predicate takes the default one; a weight is not read as a confidence.
    assert [b.line for b in summary.bad_lines] == [2]
    assert (summary.skipped, store.count_claims()) == (1, 3)


def test_cli_import_with_refused_records_fails(tmp_path: Path) -> None:
    path = tmp_path / "in.csv"
    path.write_text(ROWS + "a,p,b,0.5,s\na,p,c,2,s\n")
    db = str(tmp_path / "db")

    def quarn(*args: str) -> subprocess.CompletedProcess[str]:
        return subprocess.run([sys.executable, "-m", "veltor_quarn", "import", db, str(path), *args],
                              capture_output=True, text=True)

    first = quarn("--skip-bad", "--json")
    assert first.returncode == 3, first.stderr
    counts = json.loads(first.stdout)
    assert (counts["inserted"], counts["duplicates"], counts["skipped"], counts["failed"]) == (1, 0, 1, 0)
    again = quarn("--skip-bad")
    assert again.returncode == 3 and "1 already present, 1 record refused and skipped" in again.stdout
    path.write_text(ROWS + "a,p,b,0.5,s\n")
    assert quarn().returncode == 0  # duplicates alone are no failure
