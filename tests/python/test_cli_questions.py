"""The query commands of quarn as a shell user meets them: every question the
Python API answers, output formats that survive pipes, one exit status for
"nothing found", and progress only on a terminal."""

from __future__ import annotations

import csv
import fcntl
import io
import json
import os
import pty
import select
import shutil
import struct
import subprocess
import sys
import termios
from pathlib import Path

import pytest

from veltor_quarn import QuarnStore
from veltor_quarn.model import Claim

QUARN = f"{sys.executable} -m veltor_quarn"


def quarn(*args: str) -> subprocess.CompletedProcess[str]:
    return subprocess.run([sys.executable, "-m", "veltor_quarn", *args], capture_output=True, text=True,
                          stdin=subprocess.DEVNULL, timeout=300)


def shell(pipeline: str, pipefail: bool = True) -> subprocess.CompletedProcess[str]:
    """A pipeline as a shell runs it; with pipefail its status is the last
    failing command's."""
    options = ["-o", "pipefail"] if pipefail else []
    return subprocess.run(["bash", *options, "-c", pipeline], capture_output=True, text=True, timeout=300)


STATEMENTS = [
    # id, subject, predicate, object, source, confidence
    ("c1", "TP53", "activates", "CDKN1A", "lab 4", 0.9),
    ("c2", "TP53", "activates", "CDKN1A", "pmid:1", 0.7),
    ("c3", "MDM2", "inhibits", "TP53", "lab 4", 0.8),
    ("c4", "TP53", "inhibits", "CDKN1A", "pmid:2", 0.4),
    ("c5", "CDKN1A", "inhibits", "CDK2", "pmid:3", 0.9),
    ("c6", "CDK2", "activates", "RB1", "pmid:3", 0.9),
    ("c7", "P53", "same_as", "TP53", "hgnc", 1.0),
]
NAMES = {"tp53": "TP53 tumor protein p53", "mdm2": "MDM2 proto-oncogene", "cdkn1a": "CDKN1A kinase inhibitor 1A",
         "cdk2": "CDK2 cyclin dependent kinase 2", "rb1": "RB1 transcriptional corepressor 1"}


@pytest.fixture(scope="module")
def db(tmp_path_factory: pytest.TempPathFactory) -> Path:
    path = tmp_path_factory.mktemp("questions") / "db"
    with QuarnStore(str(path)) as store:
        for eid, name in NAMES.items():
            store.upsert_entity(eid, "gene", name)
        for cid, s, p, o, source, conf in STATEMENTS:
            assert store.insert_claim(Claim.new(s, p, o, source_id=source, confidence=conf, claim_id=cid))
    return path


@pytest.fixture
def copy(db: Path, tmp_path: Path) -> Path:
    shutil.copytree(db, tmp_path / "copy")
    return tmp_path / "copy"


def rows(out: str) -> list[list[str]]:
    """TSV lines as cells, without the header."""
    return [line.split("\t") for line in out.splitlines()[1:]]


def test_path_follows_claims_from_subject_to_object(db: Path) -> None:
    forwards = quarn("path", str(db), "mdm2", "cdk2", "--format", "table")
    assert forwards.returncode == 0, forwards.stderr
    assert forwards.stdout.splitlines()[0] == "mdm2 -> tp53 -> cdkn1a -> cdk2  (3 steps)"
    backwards = quarn("path", str(db), "cdk2", "mdm2")
    assert backwards.returncode == 1 and backwards.stdout == ""
    assert "no path from cdk2 to mdm2 within 3 steps" in backwards.stderr and "--undirected" in backwards.stderr
    either = quarn("path", str(db), "cdk2", "mdm2", "--undirected")
    assert either.returncode == 0
    # Every claim behind every step, the alias group of tp53 included.
    hops = [(r[0], r[-1]) for r in rows(either.stdout)]
    assert hops == [("1", "c5"), ("2", "c1"), ("2", "c2"), ("2", "c4"), ("3", "c3")]
    whole = json.loads(quarn("path", str(db), "MDM2", "P53", "--format", "json").stdout)
    assert whole["path"] == ["mdm2", "tp53"] and [c["claim_id"] for c in whole["hops"][0]] == ["c3"]
    help_text = quarn("path", "--help").stdout
    assert "from a claim's subject to its object" in " ".join(help_text.split())


@pytest.mark.parametrize(
    "args, first",
    [
        (["resolve", "P53", "mdm2"], ["P53", "tp53", "TP53 tumor protein p53"]),
        (["aliases", "p53"], ["tp53", "true", "gene", "TP53 tumor protein p53"]),
        (["claim", "get", "c3"], ["mdm2", "inhibits", "tp53", "0.8", "lab 4", "active", "c3"]),
        (["evidence", "P53", "activates", "cdkn1a"], ["lab 4", "unspecified", "1", "0.9", "", "active", "c1"]),
        (["contradictions", "activates", "inhibits"], ["tp53", "cdkn1a", "2", "1", "0.8", "0.4"]),
        (["gaps", "gene", "activates", "inhibits"], ["mdm2", "activates"]),
        # mdm2 inhibits tp53, which inhibits cdkn1a: mdm2 activates cdkn1a.
        (["closure", "mdm2", "--predicate", "inhibits"], ["cdkn1a", "activates", "2", "0.4225"]),
        (["predict", "cdkn1a"], ["rb1", "inhibits", "1", "0", "true", "RB1 transcriptional corepressor 1"]),
        (["central", "--top", "1"], ["1", "tp53"]),
        (["search", "p53"], ["tp53", "alias", "gene", "5"]),
    ],
)
def test_questions(db: Path, args: list[str], first: list[str]) -> None:
    out = quarn(args[0], *args[1:2], str(db), *args[2:]) if args[0] == "claim" else quarn(args[0], str(db), *args[1:])
    assert out.returncode == 0, out.stderr
    got = rows(out.stdout)
    assert got and got[0][: len(first)] == first, out.stdout


@pytest.mark.parametrize(
    "args",
    [
        ["claims", "{db}", "nobody"],
        ["search", "{db}", "nothing like this"],
        ["neighbors", "{db}", "nobody"],
        ["path", "{db}", "rb1", "mdm2"],
        ["aliases", "{db}", "mdm2"],
        ["claim", "get", "{db}", "c99"],
        ["evidence", "{db}", "mdm2", "activates", "tp53"],
        ["contradictions", "{db}", "causes", "prevents"],
        ["gaps", "{db}", "protein", "activates"],
        ["closure", "{db}", "rb1"],
        ["predict", "{db}", "rb1"],
    ],
)
def test_nothing_found_is_status_1_everywhere(db: Path, args: list[str]) -> None:
    out = quarn(*[a.format(db=db) for a in args])
    assert out.returncode == 1, out.stdout + out.stderr
    assert out.stderr and "Traceback" not in out.stderr
    assert len(out.stdout.splitlines()) <= 1  # a TSV header at most


def test_claim_retract_hides_the_claim(copy: Path) -> None:
    out = quarn("claim", "retract", str(copy), "c4", "c99")
    assert out.returncode == 1 and "retracted c4" in out.stdout and "no claim c99" in out.stderr
    assert quarn("contradictions", str(copy), "activates", "inhibits").returncode == 1
    assert rows(quarn("claim", "get", str(copy), "c4").stdout)[0][5] == "tombstoned"


def test_formats_carry_the_same_rows(db: Path) -> None:
    tsv = rows(quarn("claims", str(db), "tp53").stdout)
    as_csv = list(csv.reader(io.StringIO(quarn("claims", str(db), "tp53", "--format", "csv").stdout)))[1:]
    lines = quarn("claims", str(db), "tp53", "--format", "jsonl").stdout.splitlines()
    whole = json.loads(quarn("claims", str(db), "tp53", "--json").stdout)
    assert len(tsv) == 5 and tsv == as_csv
    assert [json.loads(line) for line in lines] == whole
    assert [c["claim_id"] for c in whole] == [r[-1] for r in tsv]
    assert whole[0]["provenance"]["source_id"] in ("lab 4", "pmid:1", "pmid:2")  # whole claim dicts


def test_table_columns_hold_cells_with_blanks(db: Path) -> None:
    table = quarn("claims", str(db), "mdm2", "--format", "table").stdout.splitlines()
    header, row = table[0], table[1]
    for column, cell in [("source", "lab 4"), ("status", "active"), ("claim_id", "c3")]:
        assert row.index(cell) == header.index(column), table


@pytest.mark.parametrize(
    "pipeline, out",
    [
        ("{quarn} claims {db} mdm2 | cut -f5", "source\nlab 4\n"),
        ("{quarn} evidence {db} tp53 activates cdkn1a --format csv | cut -d, -f1,3", "source,claims\nlab 4,1\npmid:1,1\n"),
        ("{quarn} claims {db} tp53 --format jsonl | head -n 1 | cut -c1-12", '{"claim_id":\n'),
    ],
)
def test_output_pipes_into_cut_and_head(db: Path, pipeline: str, out: str) -> None:
    # Whether quarn has written all before head leaves is a race: only the
    # status of the last command is looked at.
    done = shell(pipeline.format(quarn=QUARN, db=db), pipefail=False)
    assert (done.returncode, done.stdout, done.stderr) == (0, out, "")


def on_a_terminal(args: list[str]) -> str:
    """What a command writes to standard error when that is a terminal."""
    main, child = pty.openpty()
    # A new terminal is 0 columns wide, and a bar fits nothing into that.
    fcntl.ioctl(child, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 200, 0, 0))
    try:
        proc = subprocess.Popen([sys.executable, "-m", "veltor_quarn", *args], stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=child)
    finally:
        os.close(child)
    seen = b""
    while True:
        ready, _, _ = select.select([main], [], [], 60)
        try:
            chunk = os.read(main, 4096) if ready else b""
        except OSError:  # the terminal closed with the last writer
            chunk = b""
        if not chunk:
            break
        seen += chunk
    os.close(main)
    assert proc.wait(timeout=60) == 0
    return seen.decode(errors="replace")


@pytest.mark.parametrize("command, doing", [("check", "checking"), ("compact", "compacting")])
def test_long_commands_show_progress_on_a_terminal_only(copy: Path, command: str, doing: str) -> None:
    bar = f"{doing} {copy}:"
    assert bar in on_a_terminal([command, str(copy)])
    assert bar not in on_a_terminal([command, str(copy), "--no-progress"])
    piped = quarn(command, str(copy))
    assert piped.returncode == 0 and bar not in piped.stderr
