"""What an import leaves behind when it does not succeed: no database it
created, and no silent merge of ids that the input wrote apart."""

from __future__ import annotations

import contextlib
import os
import shutil
from collections.abc import Callable

from veltor_quarn.io import ImportSummary
from veltor_quarn.io._import import counted

# The files an LMDB environment consists of.
_DATABASE_FILES = ("data.mdb", "lock.mdb")


def database_cleanup(db: str) -> Callable[[], bool] | None:
    """For a database that does not exist yet, a function that removes what
    opening it creates (the directory too, when it did not exist either) and
    says whether it did; None for an existing database, which is kept."""
    if os.path.exists(os.path.join(db, "data.mdb")):
        return None
    # Opening creates the directory with its missing parents: the outermost
    # of them goes.
    top, path = None, os.path.abspath(db)
    while not os.path.exists(path):
        top, path = path, os.path.dirname(path)

    def remove() -> bool:
        if top is not None:
            shutil.rmtree(top, ignore_errors=True)
        else:
            for name in _DATABASE_FILES:
                with contextlib.suppress(FileNotFoundError):
                    os.unlink(os.path.join(db, name))
        return True

    return remove


def case_variant_report(summary: ImportSummary, db: str, removed: bool) -> str:
    """Why an import that merged differently written ids did not succeed."""
    n = summary.case_variants
    head = (f"{counted(n, 'id')} of the input {'is' if n == 1 else 'are'} written in more than one way "
            "(case, spacing or Unicode form), and normalising made each of them one id, merging what the "
            "input kept apart:")
    if removed:
        outcome = f"nothing is kept: the new database {db} is removed."
    else:
        outcome = f"{db} keeps the {counted(summary.inserted, 'claim')} stored, with these ids merged."
    return (f"{head}\n{summary.describe_case_variants()}\n{outcome} Rerun with --keep-ids to keep them apart "
            "(lookups then need the exact id), or with --merge-case-variants to merge them.")
