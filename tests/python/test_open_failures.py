"""Opening a database that cannot be used as it is: a data file cut short or
a full disk is refused with an error instead of killing the process, errors
name the path and say what happened, and a database on media this process
cannot write is read in place."""

from __future__ import annotations

import errno
import os
import shutil
import subprocess
import sys
from collections.abc import Iterator
from pathlib import Path

import pytest

from veltor_quarn import QuarnStore
from veltor_quarn.errors import InvalidInputError, ReadOnlyError

from factory import make_claim


def filled_store(path: Path, n: int = 2000) -> None:
    s = QuarnStore(str(path))
    s.insert_claims_batch([make_claim(f"c{i}", f"e{i % 40}", "causes", f"e{(i + 1) % 40}") for i in range(n)])
    s.insert_claim(make_claim("j1", "e1", "same_as", "e2"))
    s.upsert_entity("e1", "gene", "Kinase One")
    s.register_predicate("causes", {"transitive": True})
    s.close()


OPENERS = ["QuarnStore", "QuarnStore.open_read_only", "check_database"]


def open_in_child(opener: str, db: str) -> subprocess.CompletedProcess[str]:
    """Opens in a child process, so that a crash shows as its exit status.
    A failure prints its class, path and errno on one line, then its text."""
    code = (
        "import sys\nfrom veltor_quarn import QuarnStore\nfrom veltor_quarn._native import check_database\n"
        "from veltor_quarn.errors import QuarnError\n"
        f"try:\n    {opener}({db!r})\nexcept QuarnError as e:\n"
        "    print(type(e).__name__, e.path, e.errno)\n    print(e)\n    sys.exit(3)\n"
    )
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)


@pytest.mark.parametrize("opener", OPENERS)
def test_data_file_cut_short_is_refused_naming_it(tmp_path: Path, opener: str) -> None:
    db = tmp_path / "db"
    filled_store(db)
    data = db / "data.mdb"
    os.truncate(data, data.stat().st_size // 2)
    done = open_in_child(opener, str(db))
    assert done.returncode == 3, (done.returncode, done.stderr)
    assert done.stdout.startswith(f"CorruptionError {db} None\n"), done.stdout
    assert "data.mdb is cut short" in done.stdout, done.stdout


@pytest.mark.parametrize("opener", OPENERS[1:])
def test_empty_data_file_is_no_database(tmp_path: Path, opener: str) -> None:
    """An empty data.mdb, as a creation that failed at its first write leaves
    it, is not read as an empty database; a read-write open creates one."""
    db = tmp_path / "db"
    db.mkdir()
    (db / "data.mdb").touch()
    done = open_in_child(opener, str(db))
    assert done.returncode == 3, (done.returncode, done.stderr)
    assert done.stdout.startswith(f"NotFoundError {db} {errno.ENOENT}\n"), done.stdout
    assert f"database not found: {db}: data.mdb is empty" in done.stdout
    assert sorted(os.listdir(db)) == ["data.mdb"]
    with QuarnStore(str(db)) as s:
        assert s.schema_version() == 4


def test_directory_that_cannot_be_created_is_named(tmp_path: Path) -> None:
    plain = tmp_path / "plain"
    plain.write_text("not a directory")
    target = str(plain / "db")
    with pytest.raises(InvalidInputError) as raised:
        QuarnStore(target)
    assert isinstance(raised.value, ValueError)
    assert (raised.value.path, raised.value.errno) == (target, errno.ENOTDIR)
    assert "create directory" in str(raised.value)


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

    with pytest.raises(ReadOnlyError) as raised:
        QuarnStore(db)
    assert isinstance(raised.value, ValueError)
    assert (raised.value.path, raised.value.errno) == (db, errno.EROFS)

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


# ----- a full disk ------------------------------------------------------------------


@pytest.fixture
def small_tmpfs(tmp_path: Path) -> Iterator[Path]:
    """A file system of its own, small enough to fill (root only)."""
    if os.geteuid() != 0 or shutil.which("mount") is None:
        pytest.skip("mounting needs root")
    mnt = tmp_path / "tmpfs"
    mnt.mkdir()
    if not mount("-t", "tmpfs", "-o", "size=2m", "tmpfs", str(mnt)):
        pytest.skip("tmpfs mounts are not allowed here")
    try:
        yield mnt
    finally:
        subprocess.run(["umount", str(mnt)], capture_output=True)


def fill_up(mnt: Path, leave: int = 0) -> Path:
    """Fills the file system but for `leave` bytes; returns the filler."""
    filler = mnt / "filler"
    fd = os.open(filler, os.O_WRONLY | os.O_CREAT)
    try:
        while os.write(fd, b"\1" * 4096) > 0:
            pass
    except OSError as e:
        assert e.errno == errno.ENOSPC
    finally:
        os.close(fd)
    os.truncate(filler, max(0, filler.stat().st_size - leave))
    return filler


def test_creating_a_database_on_a_full_disk_fails_and_leaves_nothing(small_tmpfs: Path) -> None:
    fill_up(small_tmpfs)
    db = small_tmpfs / "new" / "db"
    done = open_in_child("QuarnStore", str(db))
    assert done.returncode == 3, (done.returncode, done.stderr)
    assert done.stdout.startswith(f"DiskFullError {db} {errno.ENOSPC}\n"), done.stdout
    assert not (small_tmpfs / "new").exists()


@pytest.mark.parametrize("opener", OPENERS[:2])
def test_opening_a_database_without_its_lock_file_on_a_full_disk_fails_cleanly(
    small_tmpfs: Path, opener: str
) -> None:
    """LMDB would create lock.mdb sparse and write it through its map: a
    SIGBUS on a full disk. The open reserves its blocks first."""
    db = small_tmpfs / "db"
    filled_store(db, n=50)
    (db / "lock.mdb").unlink()
    filler = fill_up(small_tmpfs)
    done = open_in_child(opener, str(db))
    assert done.returncode == 3, (done.returncode, done.stderr)
    assert done.stdout.startswith(f"DiskFullError {db} {errno.ENOSPC}\n"), done.stdout
    assert sorted(os.listdir(db)) == ["data.mdb"]
    filler.unlink()
    s = QuarnStore.open_read_only(str(db))
    assert s.count_claims() == 51
    s.close()
