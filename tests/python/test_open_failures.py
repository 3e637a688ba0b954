"""Opening a database that cannot be used as it is: a data file cut short is
refused with an error instead of killing the process, errors name the path
and say what happened, and a database on media this process cannot write is
read in place."""

from __future__ import annotations

import os
import shutil
import subprocess
import sys
from collections.abc import Iterator
from pathlib import Path

import pytest

from veltor_quarn import QuarnStore

from factory import make_claim


def filled_store(path: Path, n: int = 2000) -> None:
    s = QuarnStore(str(path))
    s.insert_claims_batch([make_claim(f"c{i}", f"e{i % 40}", "causes", f"e{(i + 1) % 40}") for i in range(n)])
    s.insert_claim(make_claim("j1", "e1", "same_as", "e2"))
    s.upsert_entity("e1", "gene", "Kinase One")
    s.register_predicate("causes", {"transitive": True})
    s.close()


def open_in_child(opener: str, db: str) -> subprocess.CompletedProcess[str]:
    """Opens in a child process, so that a crash shows as its exit status."""
    code = (
        "import sys\nfrom veltor_quarn import QuarnStore\nfrom veltor_quarn._native import check_database\n"
        f"try:\n    {opener}({db!r})\nexcept (ValueError, RuntimeError) as e:\n    print(e)\n    sys.exit(3)\n"
    )
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)


@pytest.mark.parametrize("opener", ["QuarnStore", "QuarnStore.open_read_only", "check_database"])
def test_data_file_cut_short_is_refused_naming_it(tmp_path: Path, opener: str) -> None:
    db = tmp_path / "db"
    filled_store(db)
    data = db / "data.mdb"
    os.truncate(data, data.stat().st_size // 2)
    done = open_in_child(opener, str(db))
    assert done.returncode == 3, (done.returncode, done.stderr)
    assert str(db) in done.stdout and "data.mdb is cut short" in done.stdout, done.stdout


def test_directory_that_cannot_be_created_is_named(tmp_path: Path) -> None:
    plain = tmp_path / "plain"
    plain.write_text("not a directory")
    target = str(plain / "db")
    with pytest.raises(ValueError) as raised:
        QuarnStore(target)
    assert str(raised.value) == f"ProvenanceError: create directory: {target}: Not a directory"


# ----- media this process cannot write ------------------------------------------


def mount(*args: str) -> bool:
    return subprocess.run(["mount", *args], capture_output=True).returncode == 0


@pytest.fixture
def read_only_mount(tmp_path: Path) -> Iterator[tuple[Path, Path]]:
    """A directory and a read-only bind mount of it (root only: plain file
    modes do not stop root, so only a read-only mount shows the real thing)."""
    if os.geteuid() != 0 or shutil.which("mount") is None:
        pytest.skip("mounting needs root")
    src, mnt = tmp_path / "src", tmp_path / "mnt"
    src.mkdir()
    mnt.mkdir()
    if not mount("--bind", str(src), str(mnt)):
        pytest.skip("bind mounts are not allowed here")
    try:
        if not mount("-o", "remount,bind,ro", str(mnt)):
            pytest.skip("read-only remounts are not allowed here")
        yield src, mnt
    finally:
        subprocess.run(["umount", str(mnt)], capture_output=True)


def test_database_on_a_read_only_mount_is_read_in_place(read_only_mount: tuple[Path, Path]) -> None:
    src, mnt = read_only_mount
    filled_store(src / "db")
    db = str(mnt / "db")

    with pytest.raises(ValueError) as raised:
        QuarnStore(db)
    assert str(raised.value) == f"ProvenanceError: open LMDB environment: {db}: Read-only file system"

    ro = QuarnStore.open_read_only(db)
    assert ro.is_read_only()
    assert ro.count_claims() == 2001
    assert len(ro.claims_for("e3")) == 100
    assert ro.get_alias_group_readonly("e1") == {"e1", "e2"}
    assert ro.get_entity("e1")["name"] == "Kinase One"
    assert ro.get_predicate_constraints() == {"causes": {"transitive": True}}
    assert ro.insert_claim(make_claim("new")) is False
    ro.close()


def test_database_in_a_directory_this_process_cannot_write_is_read_in_place(tmp_path: Path) -> None:
    """A published dataset: neither the directory nor lock.mdb may be
    written. The reader runs without the capabilities that let root ignore
    file modes."""
    setpriv = shutil.which("setpriv")
    if os.geteuid() != 0 or setpriv is None:
        pytest.skip("needs root and setpriv to drop the file-mode override")
    db = tmp_path / "db"
    filled_store(db)
    for f in ("data.mdb", "lock.mdb"):
        (db / f).chmod(0o444)
    db.chmod(0o555)
    try:
        code = (
            "from veltor_quarn import QuarnStore\n"
            f"s = QuarnStore.open_read_only({str(db)!r})\n"
            "print(s.count_claims(), sorted(s.get_alias_group_readonly('e2')))\ns.close()\n"
        )
        without_override = [setpriv, "--inh-caps=-all", "--ambient-caps=-all", "--bounding-set=-all"]
        denied = subprocess.run([*without_override, sys.executable, "-c", f"open({str(db / 'x')!r}, 'w')"],
                                capture_output=True, text=True)
        assert "Permission denied" in denied.stderr, denied.stderr
        done = subprocess.run([*without_override, sys.executable, "-c", code], capture_output=True, text=True,
                              timeout=60)
        assert done.returncode == 0, done.stderr
        assert done.stdout == "2001 ['e1', 'e2']\n"
        # The check reads it in place too, and leaves it as it was.
        check = "from veltor_quarn._native import check_database\n" f"print(check_database({str(db)!r})['ok'])\n"
        done = subprocess.run([*without_override, sys.executable, "-c", check], capture_output=True, text=True,
                              timeout=60)
        assert (done.returncode, done.stdout) == (0, "True\n"), done.stderr
    finally:
        db.chmod(0o755)
