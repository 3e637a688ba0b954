"""quarn import and export with the formats from elsewhere, run as a user
would: in a child process."""

from __future__ import annotations

import json
import subprocess
import sys
from pathlib import Path

import pytest

from veltor_quarn import QuarnStore

DATA = Path(__file__).parent / "data"
pytest.importorskip("pyoxigraph")


def quarn(*args: str) -> subprocess.CompletedProcess[str]:
    return subprocess.run([sys.executable, "-m", "veltor_quarn", *map(str, args)], capture_output=True, text=True,
                          stdin=subprocess.DEVNULL, timeout=300)


def test_ids_merged_by_normalising_fail_the_import_unless_accepted(tmp_path: Path) -> None:
    db = tmp_path / "doap.db"
    out = quarn("import", db, DATA / "doap-repository.ttl", "--source-id", "doap")
    assert out.returncode == 3, out.stderr
    assert "'http://usefulinc.com/ns/doap#Repository' / 'http://usefulinc.com/ns/doap#repository'" in out.stderr
    assert "--merge-case-variants" in out.stderr and not db.exists()

    merged = quarn("import", db, DATA / "doap-repository.ttl", "--source-id", "doap", "--merge-case-variants",
                   "--json")
    assert merged.returncode == 0, merged.stderr
    assert json.loads(merged.stdout)["case_variants"] == 1
    assert quarn("import", tmp_path / "apart.db", DATA / "doap-repository.ttl", "--source-id", "doap",
                 "--keep-ids").returncode == 0


def test_a_failed_import_leaves_no_database_it_created(tmp_path: Path) -> None:
    bad = tmp_path / "t.csv"
    bad.write_text("subject_id,predicate_id,object_id\na,p,b\nc,p\n")
    db = tmp_path / "new" / "db"
    out = quarn("import", db, bad, "--source-id", "s")
    assert out.returncode == 3 and "t.csv:3" in out.stderr and "is removed" in out.stderr
    assert out.stderr.index("t.csv:3") < out.stderr.index("is removed")  # the outcome follows the cause
    assert not (tmp_path / "new").exists()

    kept = tmp_path / "kept"
    # The sample's one bad line is left out: the run fails, yet keeps what it stored.
    assert quarn("import", kept, DATA / "annotations.gaf", "--skip-bad").returncode == 3
    assert quarn("import", kept, bad, "--source-id", "s").returncode == 3
    with QuarnStore.open_read_only(str(kept)) as store:  # an existing database keeps what it had
        assert store.count_claims() == 5


@pytest.mark.parametrize(
    "args, status, message",
    [
        (["--no-header", "--predicate", "binds", "--column", "subject_id=1", "--column", "object_id=3"], 0, ""),
        (["--no-header", "--column", "subject_id=0"], 2, "counted from 1"),
        (["--no-header", "--column", "subject_id=gene"], 2, "named by position"),
        ([], 3, "no column for subject_id"),  # with a header, the first line would be one
    ],
)
def test_headerless_files_name_columns_by_position(tmp_path: Path, args: list[str], status: int, message: str) -> None:
    tsv = tmp_path / "train.txt"
    tsv.write_text("IL6\tx\tSTAT3\nTNF\tx\tIL6\n")
    db = tmp_path / "db"
    out = quarn("import", db, tsv, "--format", "tsv", "--source-id", "umls", *args)
    assert out.returncode == status, out.stderr
    assert message in out.stderr
    if status == 0:
        with QuarnStore.open_read_only(str(db)) as store:
            assert sorted(store.neighbors("il6")) == ["stat3", "tnf"]


def test_obo_in_and_graph_out(tmp_path: Path) -> None:
    pytest.importorskip("fastobo")
    db = tmp_path / "go.db"
    assert quarn("import", db, DATA / "go-excerpt.obo").returncode == 0
    out = quarn("export", db, "-", "--format", "graphml")
    assert out.returncode == 0, out.stderr
    assert '<node id="GO:0006915">' in out.stdout  # the id as the ontology writes it
    assert quarn("export", db, tmp_path / "x.gaf").returncode == 2
