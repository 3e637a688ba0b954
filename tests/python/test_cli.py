"""The quarn command line, run as a user would: in a child process."""

from __future__ import annotations

import json
import os
import shlex
import shutil
import subprocess
import sys
from pathlib import Path

import lmdb
import pytest

from veltor_quarn import QuarnStore
from veltor_quarn.model import Claim
from veltor_quarn.cli.check import run_check

TRIPLES = "gene,relation,target,score\nBRCA1,interacts_with,TP53,0.9\nTP53,inhibits,MDM2,0.8\nMDM2,inhibits,CDKN1A,0.6\n"


def quarn(*args: str, cwd: Path | None = None) -> subprocess.CompletedProcess[str]:
    return subprocess.run([sys.executable, "-m", "veltor_quarn", *args], capture_output=True, text=True,
                          cwd=cwd, stdin=subprocess.DEVNULL, timeout=300)


@pytest.fixture(scope="module")
def db(tmp_path_factory: pytest.TempPathFactory) -> Path:
    root = tmp_path_factory.mktemp("cli")
    (root / "triples.csv").write_text(TRIPLES)
    out = quarn("import", str(root / "db"), str(root / "triples.csv"), "--source-id", "mine",
                "--column", "subject_id=gene", "--column", "predicate_id=relation",
                "--column", "object_id=target", "--column", "confidence=score")
    assert out.returncode == 0, out.stderr
    assert "3 claims stored" in out.stdout and out.stderr == ""  # no progress bar when piped
    return root / "db"


def copy_of(db: Path, tmp_path: Path) -> Path:
    shutil.copytree(db, tmp_path / "copy")
    return tmp_path / "copy"


@pytest.mark.parametrize(
    "args, status, expected",
    [
        (["info", "{db}"], 0, "claims          3"),
        (["info", "{db}", "--json"], 0, '"schema_version": 4'),
        (["export", "{db}", "{tmp}/out.nt"], 0, "3 claims written"),
        (["export", "{db}", "-", "--format", "jsonl", "--predicate", "inhibits"], 0, '"claim_id"'),
        (["claims", "{db}", "TP53"], 0, "interacts_with"),
        (["claims", "{db}", "TP53", "--json", "--limit", "1"], 0, '"source_id": "mine"'),
        (["search", "{db}", "mdm2"], 0, "MDM2"),
        (["neighbors", "{db}", "tp53", "--json"], 0, '"id": "brca1"'),
        (["path", "{db}", "brca1", "cdkn1a", "--format", "table"], 0, "brca1 -> tp53 -> mdm2 -> cdkn1a  (3 steps)"),
        (["path", "{db}", "brca1", "cdkn1a", "--max-depth", "1"], 1, "no path"),
        (["compact", "{copy}"], 0, "compacted"),
        (["merge", "{copy}", "{db}"], 0, "merged"),
        (["rebuild", "{copy}"], 0, "rebuilt"),
        (["check", "{db}"], 0, "no problems found"),
        (["info", "{tmp}/nothing"], 3, "no database at"),
        (["import", "{copy}", "{tmp}/x.txt"], 3, "no such file"),
        (["export", "{db}", "{tmp}/out.xml"], 2, "cannot tell the format"),
        (["frobnicate", "{db}"], 2, "invalid choice"),
    ],
)
def test_subcommands(db: Path, tmp_path: Path, args: list[str], status: int, expected: str) -> None:
    names = {"db": str(db), "tmp": str(tmp_path), "copy": str(tmp_path / "copy")}
    if any("{copy}" in a for a in args):
        copy_of(db, tmp_path)
    out = quarn(*[a.format(**names) for a in args])
    assert out.returncode == status, out.stdout + out.stderr
    assert expected in out.stdout + out.stderr


def test_every_subcommand_has_help() -> None:
    commands = ["info", "import", "export", "claims", "search", "neighbors", "path", "compact", "merge", "rebuild",
                "check", "resolve", "aliases", "claim", "evidence", "contradictions", "gaps", "closure", "predict",
                "central"]
    top = quarn("--help")
    assert top.returncode == 0 and all(c in top.stdout for c in commands) and "exit status" in top.stdout
    for command in commands:
        out = quarn(command, "--help")
        assert out.returncode == 0 and f"usage: quarn {command}" in out.stdout, command


def test_import_stops_at_a_bad_line_with_its_place(tmp_path: Path) -> None:
    f = tmp_path / "t.csv"
    f.write_text("subject_id,predicate_id,object_id,confidence\na,p,b,1\nb,p,c,high\nc,p,d,1\n")
    out = quarn("import", str(tmp_path / "db"), str(f), "--source-id", "s")
    assert out.returncode == 3
    assert f"{f}:3: confidence: 'high' is not a number" in out.stderr and "1 claim from the lines before it stored" in out.stderr
    # The stopped import created the database, and removed it again.
    assert "is removed" in out.stderr and not (tmp_path / "db").exists()
    skipped = quarn("import", str(tmp_path / "db"), str(f), "--source-id", "s", "--skip-bad", "--json")
    assert skipped.returncode == 3  # it went to the end, but left a record out
    assert json.loads(skipped.stdout)["skipped"] == 1 and json.loads(skipped.stdout)["inserted"] == 2


@pytest.mark.parametrize(
    "command", ["export {db} - --format jsonl", "export {db} - --format csv", "claims {db} hub --format json"]
)
def test_a_closed_pipe_ends_quietly(tmp_path_factory: pytest.TempPathFactory, command: str) -> None:
    db = tmp_path_factory.getbasetemp() / "big"
    if not db.exists():  # megabytes of output: far more than a pipe holds
        with QuarnStore(str(db)) as store:
            store.insert_claims_batch([Claim.new("hub", "binds", f"g{i}", source_id="s") for i in range(5000)])
    quarn_cli = shlex.join([sys.executable, "-m", "veltor_quarn"])
    done = subprocess.run(["bash", "-o", "pipefail", "-c", f"{quarn_cli} {command.format(db=db)} | head -n 2"],
                          capture_output=True, text=True, timeout=300)
    assert len(done.stdout.splitlines()) == 2
    # The status SIGPIPE gives any Unix tool, no message, and never a
    # report that every claim was written.
    assert (done.returncode, done.stderr) == (141, "")


def test_compact_gives_space_back_and_waits_for_other_users(db: Path, tmp_path: Path) -> None:
    copy = copy_of(db, tmp_path)
    with QuarnStore(str(copy)) as store:
        for i in range(300):
            store.upsert_entity(f"e{i}", "gene", "x" * 2000)
        assert store.purge_source("mine") == 3
        busy = quarn("compact", str(copy))
        assert busy.returncode == 3 and "another process has" in busy.stderr
    before = (copy / "data.mdb").stat().st_size
    assert quarn("compact", str(copy)).returncode == 0
    assert (copy / "data.mdb").stat().st_size < before
    with QuarnStore.open_read_only(str(copy)) as store:
        assert store.count_entities() > 300 and store.count_claims() == 0


def test_check_reports_a_damaged_copy(db: Path, tmp_path: Path) -> None:
    copy = copy_of(db, tmp_path)
    env = lmdb.open(str(copy), max_dbs=32)
    with env.begin(write=True) as txn:
        txn.put(b"ghost", (1).to_bytes(8, "big"), db=env.open_db(b"source_idx", txn=txn, dupsort=True))
    env.close()
    out = quarn("check", str(copy))
    assert out.returncode == 1
    assert "1 problem found" in out.stdout and "dangling_index_entry in source_idx [ghost]" in out.stdout
    report = json.loads(quarn("check", str(copy), "--json").stdout)
    assert report["ok"] is False and report["problem_count"] == 1


def test_a_crashing_checker_is_reported_not_fatal(db: Path, monkeypatch: pytest.MonkeyPatch) -> None:
    # Under a sanitizer run its own SIGSEGV handler would turn the crash into an exit status.
    monkeypatch.setenv("ASAN_OPTIONS", os.environ.get("ASAN_OPTIONS", "") + ":handle_segv=0")
    dies = [sys.executable, "-c", "import os, signal; os.kill(os.getpid(), signal.SIGSEGV)"]
    outcome = run_check(str(db), command=dies)
    assert outcome.crashed == "SIGSEGV" and not outcome.sound
    assert run_check(str(db)).sound
