"""The store's failures by name.

Every failure a store method reports is an instance of one of the classes
below, chosen by what happened rather than by the words of its message::

    QuarnError
    ├── StorageError          the storage failed (``errno`` when the system said why)
    │   ├── DiskFullError
    │   ├── MapFullError
    │   ├── CorruptionError
    │   └── BusyError         held by another user: a lock, the reader table
    ├── ReadOnlyError
    ├── InvalidInputError
    └── NotFoundError

Each carries ``kind`` (a short name such as ``"disk_full"``), ``path`` (the
database or file concerned, or ``None``) and ``errno`` (the system's error
number, or ``None``). The message is the store's own text, unchanged.

The classes other than ``QuarnError`` also derive from both ``RuntimeError``
and ``ValueError``: each method of ``QuarnStore`` has always raised one of
the two, and code that catches it keeps working whichever a method uses.
Catch the specific classes first where the two built-in ones are told apart.

``InternalFault`` (use of a store after ``close()``) is not among them: it
derives from ``BaseException`` and is importable from here as well.
"""

from __future__ import annotations

from typing import TYPE_CHECKING, Any

if TYPE_CHECKING:
    from veltor_quarn._native import InternalFault as InternalFault

__all__ = [
    "BusyError",
    "CorruptionError",
    "DiskFullError",
    "InternalFault",
    "InvalidInputError",
    "MapFullError",
    "NotFoundError",
    "QuarnError",
    "ReadOnlyError",
    "StorageError",
]


class QuarnError(Exception):
    """A failure reported by the store."""

    kind: str = "error"
    path: str | None
    errno: int | None

    def __init__(self, *args: object) -> None:
        super().__init__(*args)
        self.path = None
        self.errno = None


class StorageError(QuarnError, RuntimeError, ValueError):
    """The storage failed: an I/O error, a refused file, a transaction LMDB
    could not complete. ``errno`` says why when the system gave a reason."""

    kind = "storage"


class DiskFullError(StorageError):
    """The file system holding the database has no room left. Nothing of the
    failing write is stored; free space and retry."""

    kind = "disk_full"


class MapFullError(StorageError):
    """The database has filled the map size fixed when it was opened. Close
    the store and open it again: the new map is four times the file."""

    kind = "map_full"


class CorruptionError(StorageError):
    """Stored bytes are not what the store wrote: a file cut short, a page of
    the wrong type, a counter that does not read."""

    kind = "corruption"


class BusyError(StorageError):
    """The database is held by another user: a lock this process cannot take,
    a full reader table, an environment being closed or opened differently
    in this process. Retry later, or free the reader slots of dead processes
    with ``reader_check()``."""

    kind = "busy"


class ReadOnlyError(QuarnError, RuntimeError, ValueError):
    """A write to a store opened read-only, or to a medium that cannot be
    written."""

    kind = "read_only"


class InvalidInputError(QuarnError, RuntimeError, ValueError):
    """The call's input cannot be taken as it is: an id too long or empty for
    a stored key, an unknown status name, a path that is not a database
    directory. Nothing of the call was stored."""

    kind = "invalid_input"


class NotFoundError(QuarnError, RuntimeError, ValueError):
    """No database where one was named."""

    kind = "not_found"


def __getattr__(name: str) -> Any:
    # Read from the native module when asked for: it loads this module
    # while it is being set up itself.
    if name == "InternalFault":
        from veltor_quarn._native import InternalFault

        return InternalFault
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
