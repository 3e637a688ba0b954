"""veltor_quarn.io: files in every format, both ways, on both backends."""

from __future__ import annotations

import json
from pathlib import Path
from typing import Any

import pytest

from veltor_quarn import QuarnStore
from veltor_quarn.io import (
    BadLineError,
    ClaimDefaults,
    ColumnError,
    UnknownFormatError,
    export_claims,
    import_claims,
    read_claims,
)

from factory import every_claim, fill, fresh_like, sample_claims


@pytest.mark.parametrize("name", ["claims.jsonl", "claims.jsonl.gz", "claims.csv", "claims.tsv", "claims.parquet"])
def test_round_trip_gives_equal_claim_dicts(store: QuarnStore, tmp_path: Path, name: str) -> None:
    if name.endswith(".parquet"):
        pytest.importorskip("pyarrow")
    fill(store)
    store.set_include_retracted(True)
    assert export_claims(store, tmp_path / name, batch_size=3) == 4

    other = fresh_like(store, tmp_path / "other")
    summary = import_claims(other, tmp_path / name, keep_ids=True, chunk_size=3)
    assert (summary.read, summary.inserted, summary.skipped) == (4, 4, 0)
    other.set_include_retracted(True)
    assert every_claim(other) == every_claim(store)
    # The retracted claim is hidden again once retracted claims are.
    store.set_include_retracted(False)
    other.set_include_retracted(False)
    assert [c["claim_id"] for c in every_claim(other)] == ["c1", "c2", "c3"]
    assert every_claim(other) == every_claim(store)
    # The same file again adds nothing.
    assert import_claims(other, tmp_path / name, keep_ids=True).inserted == 0


def test_ntriples_carry_the_active_triples(store: QuarnStore, tmp_path: Path) -> None:
    pytest.importorskip("pyoxigraph")
    fill(store)
    nt = tmp_path / "claims.nt"
    assert export_claims(store, nt) == 2  # c2 is disputed, c4 retracted
    assert nt.read_text().splitlines()[0] == "<urn:veltor:BRCA1> <urn:veltor:inhibits> <urn:veltor:TP53> ."

    other = fresh_like(store, tmp_path / "other")
    defaults = ClaimDefaults(source_id="rdf-dump", source_type="rdf", confidence=0.5)
    assert import_claims(other, nt, defaults=defaults, keep_ids=True).inserted == 2
    got = {(c["subject"]["id"], c["predicate"]["id"], c["object"]["id"]) for c in every_claim(other)}
    assert got == {("BRCA1", "inhibits", "TP53"), ('name, with "quotes"', "same_as", "tab\there\nnewline")}
    assert {(c["provenance"]["source_id"], c["confidence"]) for c in every_claim(other)} == {("rdf-dump", 0.5)}


def test_foreign_files_get_normalised_ids_and_mapped_columns(tmp_path: Path) -> None:
    csv_file = tmp_path / "pairs.csv"
    csv_file.write_text("gene,target,score,evidence\nBRCA1,TP53,0.9,IDA\nTP53,MDM2 ,0.7,\n")
    store = QuarnStore.in_memory()
    columns = {"subject_id": "gene", "object_id": "target", "confidence": "score", "source_type": "evidence"}
    defaults = ClaimDefaults(source_id="mine", source_type="unknown", predicate="interacts_with")
    assert import_claims(store, csv_file, columns=columns, defaults=defaults).inserted == 2
    (found,) = store.claims_for("Brca1")
    assert found["subject"] == {"id": "brca1", "entity_type": "entity", "display_name": "BRCA1", "external_ids": {}}
    assert (found["predicate"]["id"], found["confidence"], found["provenance"]["source_type"]) == (
        "interacts_with",
        0.9,
        "IDA",
    )
    assert store.get_entity("brca1") is not None  # entity records come with the claims
    assert [c["provenance"]["source_type"] for c in store.claims_for("mdm2")] == ["unknown"]

    kept = QuarnStore.in_memory()
    import_claims(kept, csv_file, columns=columns, defaults=defaults, keep_ids=True)
    assert {c["subject"]["id"] for c in every_claim(kept)} == {"BRCA1", "TP53"}


def test_partial_json_lines_take_defaults(tmp_path: Path) -> None:
    f = tmp_path / "partial.jsonl"
    f.write_text(json.dumps({"subject": "Gene A", "predicate": {"id": "binds"}, "object": {"id": "B", "entity_type": "protein"}}) + "\n")
    (claim,) = read_claims(f, defaults=ClaimDefaults(source_id="s", timestamp=5), keep_ids=False)
    assert claim["subject"]["id"] == "gene a" and claim["subject"]["display_name"] == "Gene A"
    assert claim["object"]["entity_type"] == "protein"
    assert (claim["timestamp"], claim["status"], claim["confidence"]) == (5, "active", 1.0)


BAD_LINES = [
    pytest.param("{not json", "not valid JSON", id="syntax"),
    pytest.param('{"subject": "a", "object": "b"}', "empty predicate_id", id="missing-field"),
    # Complete, so it goes to the store as it is, which refuses its status.
    pytest.param(json.dumps({**sample_claims()[0], "claim_id": "bad", "status": "Active"}), "invalid claim status",
                 id="refused-by-store"),
]


def _file_with_bad_line(tmp_path: Path, bad: str) -> Path:
    lines = [json.dumps(d) for d in sample_claims()]
    lines.insert(2, bad)  # line 3
    f = tmp_path / "claims.jsonl"
    f.write_text("\n".join(lines) + "\n")
    return f


@pytest.mark.parametrize("bad, message", BAD_LINES)
def test_a_bad_line_stops_the_import_after_the_lines_before_it(tmp_path: Path, bad: str, message: str) -> None:
    store = QuarnStore(str(tmp_path / "db"))
    f = _file_with_bad_line(tmp_path, bad)
    with pytest.raises(BadLineError) as info:
        import_claims(store, f, chunk_size=10)
    assert info.value.bad_line.file == str(f) and info.value.bad_line.line == 3
    assert message in str(info.value) and f"{f}:3:" in str(info.value)
    assert info.value.summary is not None and info.value.summary.inserted == 2
    assert [c["claim_id"] for c in every_claim(store)] == ["c1", "c2"]


@pytest.mark.parametrize("bad, message", BAD_LINES)
def test_skip_bad_counts_and_leaves_out_bad_lines(tmp_path: Path, bad: str, message: str) -> None:
    store = QuarnStore.in_memory()
    summary = import_claims(store, _file_with_bad_line(tmp_path, bad), skip_bad=True, chunk_size=2)
    assert (summary.inserted, summary.skipped) == (4, 1)
    assert summary.bad_lines[0].line == 3 and message in summary.bad_lines[0].message


def test_missing_column_stops_before_anything_is_stored(tmp_path: Path) -> None:
    f = tmp_path / "triples.csv"
    f.write_text("subject_id,object_id,source_id\na,b,s\n")
    store = QuarnStore.in_memory()
    with pytest.raises(ColumnError, match="no column for predicate_id"):
        import_claims(store, f)
    with pytest.raises(ColumnError, match="'gene' .* is not in the header"):
        import_claims(store, f, columns={"subject_id": "gene"})
    assert store.count_claims() == 0


def test_unknown_format_is_refused_before_reading(tmp_path: Path) -> None:
    good, odd = tmp_path / "a.jsonl", tmp_path / "b.txt"
    good.write_text(json.dumps(sample_claims()[0]) + "\n")
    odd.write_text("whatever\n")
    store = QuarnStore.in_memory()
    with pytest.raises(UnknownFormatError, match="cannot tell the format"):
        import_claims(store, [good, odd])
    with pytest.raises(UnknownFormatError, match="unknown format 'xml'"):
        export_claims(store, tmp_path / "out.xml", "xml")
    assert store.count_claims() == 0 and not (tmp_path / "out.xml").exists()


@pytest.mark.parametrize("name", ["out.jsonl", "out.csv"])
def test_export_to_a_pipe_writes_into_it_and_leaves_it_a_pipe(tmp_path: Path, name: str) -> None:
    import os
    import stat
    import threading

    store = QuarnStore.in_memory()
    fill(store)
    pipe = tmp_path / name
    os.mkfifo(pipe)
    received: list[bytes] = []
    reader = threading.Thread(target=lambda: received.append(pipe.read_bytes()), daemon=True)
    reader.start()
    n = export_claims(store, pipe)
    reader.join(timeout=60)
    assert stat.S_ISFIFO(os.stat(pipe).st_mode)
    assert sorted(p.name for p in tmp_path.iterdir()) == [name]
    regular = tmp_path / ("file-" + name)
    assert export_claims(store, regular) == n == 3
    assert received == [regular.read_bytes()]
