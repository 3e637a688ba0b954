"""Failures have names: each store failure raises the class of
veltor_quarn.errors that says what happened, carrying the path and errno
where there are ones, while staying an instance of the class each method
has always raised and keeping its message."""

from __future__ import annotations

import errno
import os
import pickle
from collections.abc import Callable
from pathlib import Path
from typing import Any

import pytest

import veltor_quarn
from veltor_quarn import QuarnStore
from veltor_quarn._native import check_database, combine_databases
from veltor_quarn.errors import (
    BusyError,
    InvalidInputError,
    NotFoundError,
    QuarnError,
    ReadOnlyError,
)

from factory import make_claim


def database(path: Path, *claim_ids: str) -> Path:
    s = QuarnStore(str(path))
    for cid in claim_ids:
        s.insert_claim(make_claim(cid, "a", "causes", "b"))
    s.close()
    return path


def read_only_store(tmp_path: Path) -> QuarnStore:
    return QuarnStore.open_read_only(str(database(tmp_path / "ro", "c1")))


def plain_file(tmp_path: Path) -> Path:
    f = tmp_path / "file"
    f.write_text("not a database")
    return f


def held_twice(tmp_path: Path) -> None:
    db = str(database(tmp_path / "held"))
    writer = QuarnStore(db)
    try:
        QuarnStore.open_read_only(db)  # another map size, in the same process
    finally:
        writer.close()


# (what fails, class, kind, the built-in class of the method's row, what the
# message starts with, path, errno); the path is relative to tmp_path.
CASES: list[tuple[str, Callable[[Path], Any], type[QuarnError], str, type[Exception], str, str | None, int | None]] = [
    ("retract on a read-only store", lambda t: read_only_store(t).retract_claim("c1"), ReadOnlyError, "read_only",
     RuntimeError, "ReadOnlyError: store is read-only", None, None),
    ("merge into a read-only store", lambda t: read_only_store(t).merge_from(str(t / "ro")), ReadOnlyError,
     "read_only", RuntimeError, "ProvenanceError: cannot merge into a read-only store", None, None),
    ("unknown status", lambda t: QuarnStore.in_memory().update_claim_status("c", "Bogus"), InvalidInputError,
     "invalid_input", RuntimeError, "ValidationError: Unknown claim status: Bogus", None, None),
    ("merge into an in-memory store", lambda t: QuarnStore.in_memory().merge_from(str(t)), InvalidInputError,
     "invalid_input", RuntimeError, "ProvenanceError: merge_from is only supported on LMDB backends", None, None),
    ("read-only open of a missing path", lambda t: QuarnStore.open_read_only(str(t / "missing")), NotFoundError,
     "not_found", RuntimeError, "ProvenanceError: database not found: ", "missing", errno.ENOENT),
    ("check of a missing path", lambda t: check_database(str(t / "missing")), NotFoundError, "not_found",
     RuntimeError, "ProvenanceError: database not found: ", "missing", errno.ENOENT),
    ("read-write open of a file", lambda t: QuarnStore(str(plain_file(t))), InvalidInputError, "invalid_input",
     ValueError, "ProvenanceError: Legacy database format detected at ", "file", errno.ENOTDIR),
    ("read-only open of a file", lambda t: QuarnStore.open_read_only(str(plain_file(t))), InvalidInputError,
     "invalid_input", RuntimeError, "ProvenanceError: open read-only LMDB: ", "file", errno.ENOTDIR),
    ("directory below a file", lambda t: QuarnStore(str(plain_file(t) / "db")), InvalidInputError, "invalid_input",
     ValueError, "ProvenanceError: create directory: ", "file/db", errno.ENOTDIR),
    ("combine into an existing path", lambda t: combine_databases([], str(plain_file(t))), InvalidInputError,
     "invalid_input", RuntimeError, "ProvenanceError: combine: target exists: ", "file", errno.EEXIST),
    ("opened twice in one process, differently", held_twice, BusyError, "busy", RuntimeError,
     "ProvenanceError: open read-only LMDB: ", "held", None),
]


@pytest.mark.parametrize(
    "fails, cls, kind, row_class, starts, path, number", [c[1:] for c in CASES], ids=[c[0] for c in CASES]
)
def test_each_failure_raises_the_class_that_names_it(
    tmp_path: Path,
    fails: Callable[[Path], Any],
    cls: type[QuarnError],
    kind: str,
    row_class: type[Exception],
    starts: str,
    path: str | None,
    number: int | None,
) -> None:
    with pytest.raises(cls) as raised:
        fails(tmp_path)
    e = raised.value
    assert type(e).__name__ == cls.__name__
    assert isinstance(e, row_class) and isinstance(e, QuarnError)
    # Input a store cannot take is a ValueError too; other failures are only
    # what the method's row names.
    assert isinstance(e, ValueError) == (row_class is ValueError or cls is InvalidInputError)
    assert e.kind == kind
    assert str(e).startswith(starts), str(e)
    assert e.args == (str(e),)
    assert e.path == (None if path is None else str(tmp_path / path))
    assert e.errno == number


def test_a_storage_failure_is_one_builtin_class_and_survives_pickling(tmp_path: Path) -> None:
    # A storage failure of a method whose row names ValueError is no
    # RuntimeError, and the other way round: callers that tell the two
    # built-in classes apart (an importer bisecting a batch on ValueError)
    # must not take a failing disk for bad input.
    with pytest.raises(BusyError) as busy:
        held_twice(tmp_path)
    e = busy.value
    assert isinstance(e, RuntimeError) and not isinstance(e, ValueError)
    back = pickle.loads(pickle.dumps(e))
    assert (type(back), back.args, back.path, back.errno, back.kind) == (type(e), e.args, e.path, e.errno, "busy")
    plain = BusyError("ProvenanceError: held")
    plain.path, plain.errno = "/db", errno.EAGAIN
    back = pickle.loads(pickle.dumps(plain))
    assert (type(back), back.path, back.errno) == (BusyError, "/db", errno.EAGAIN)
    assert veltor_quarn.errors.InternalFault is veltor_quarn.InternalFault


# ----- paths -------------------------------------------------------------------


@pytest.mark.parametrize("as_path", [Path, os.fsencode, str], ids=["PathLike", "bytes", "str"])
def test_paths_may_be_path_objects(tmp_path: Path, as_path: Callable[[Any], Any]) -> None:
    db = tmp_path / "db"
    with QuarnStore(as_path(db)) as s:
        assert s.insert_claim(make_claim("c1"))
    ro = QuarnStore.open_read_only(as_path(db))
    assert ro.count_claims() == 1
    ro.close()
    assert check_database(as_path(db))["ok"]
    assert combine_databases([as_path(db)], as_path(tmp_path / "combined")) == 1
    with QuarnStore(as_path(tmp_path / "merged")) as merged:
        assert merged.merge_from(as_path(db)) == 1
