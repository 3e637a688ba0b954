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

Each method of ``QuarnStore`` has always raised ``RuntimeError`` or
``ValueError`` for a store failure (the reference says which), and still
does: the exception raised is also an instance of that built-in class, so
code that catches it keeps working, and a failure of the storage is no
``ValueError`` where a method raises ``RuntimeError`` (nor the other way
round), so code that tells the two apart keeps telling them apart.
``InvalidInputError`` alone is both: input a store cannot take (an id too
long for a key) is a ``ValueError`` whichever method was handed it.
``isinstance(e, DiskFullError)`` holds whichever built-in class it is.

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

    def __reduce__(self) -> tuple[Any, ...]:
        # The class raised is a private pairing of a public class with a
        # built-in one; it is found again by those two names.
        builtin = next((b.__name__ for b in _BUILTINS if isinstance(self, b)), None)  # the first suffices
        return _rebuild, (_public(type(self)).__name__, builtin, self.args), self.__dict__


class StorageError(QuarnError):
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


class ReadOnlyError(QuarnError):
    """A write to a store opened read-only, or to a medium that cannot be
    written."""

    kind = "read_only"


class InvalidInputError(QuarnError):
    """The call's input cannot be taken as it is: an id too long or empty for
    a stored key, an unknown status name, a path that is not a database
    directory. Nothing of the call was stored."""

    kind = "invalid_input"


class NotFoundError(QuarnError):
    """No database where one was named."""

    kind = "not_found"


_PUBLIC = (StorageError, DiskFullError, MapFullError, CorruptionError, BusyError, ReadOnlyError, InvalidInputError,
           NotFoundError)
_BUILTINS = (RuntimeError, ValueError)


def _pair(cls: type[QuarnError], *builtins: type[Exception]) -> type[QuarnError]:
    return type(cls.__name__, (cls, *builtins), {"__module__": __name__, "__qualname__": cls.__qualname__,
                                                 "__doc__": cls.__doc__})


# What the native module raises: each public class paired with the built-in
# class the failing method names; bad input is a ValueError as well.
_RAISED: dict[tuple[str, str], type[QuarnError]] = {
    (cls.__name__, builtin.__name__): _pair(cls, builtin) for cls in _PUBLIC for builtin in _BUILTINS
}
_INPUT = _pair(InvalidInputError, RuntimeError, ValueError)
_RAISED.update({("InvalidInputError", builtin.__name__): _INPUT for builtin in _BUILTINS})


def _public(cls: type[QuarnError]) -> type[QuarnError]:
    """The public class behind a raised one."""
    return next((c for c in cls.__mro__ if c in _PUBLIC or c is QuarnError), QuarnError)


def _rebuild(name: str, builtin: str | None, args: tuple[object, ...]) -> QuarnError:
    cls = _RAISED.get((name, builtin)) if builtin is not None else None
    if cls is None:
        cls = globals()[name]
    return cls(*args)


def __getattr__(name: str) -> Any:
    # Read from the native module when asked for: it loads this module
    # while it is being set up itself.
    if name == "InternalFault":
        from veltor_quarn._native import InternalFault

        return InternalFault
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
