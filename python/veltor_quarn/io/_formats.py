"""Format names, the format a file name implies, opening files for the
readers and writers (``-`` for the standard streams, ``.gz`` compressed), and
the collector pause both run under."""

from __future__ import annotations

import contextlib
import gc
import gzip
import os
import sys
import stat
from collections.abc import Iterator
from typing import IO, BinaryIO, cast

from veltor_quarn._leftovers import locked_work_file

__all__ = ["EXPORT_FORMATS", "FORMATS", "IMPORT_FORMATS", "UnknownFormatError", "format_for_path", "resolve_format"]

# Claims both ways; ontology and annotation files only in; graph files only out.
_BOTH = ("jsonl", "csv", "tsv", "nt", "parquet", "nq", "ttl", "rdfxml")
IMPORT_FORMATS = (*_BOTH, "obo", "gaf")
EXPORT_FORMATS = (*_BOTH, "graphml", "gexf", "cyjs", "dot")
FORMATS = (*_BOTH, "obo", "gaf", "graphml", "gexf", "cyjs", "dot")

_ALIASES = {
    "ndjson": "jsonl",
    "ntriples": "nt",
    "n-triples": "nt",
    "pq": "parquet",
    "nquads": "nq",
    "n-quads": "nq",
    "turtle": "ttl",
    "rdf": "rdfxml",
    "rdf/xml": "rdfxml",
    "owl": "rdfxml",
    "cytoscape": "cyjs",
    "gv": "dot",
}
_SUFFIXES = {
    ".jsonl": "jsonl",
    ".ndjson": "jsonl",
    ".csv": "csv",
    ".tsv": "tsv",
    ".tab": "tsv",
    ".nt": "nt",
    ".nq": "nq",
    ".ttl": "ttl",
    ".rdf": "rdfxml",
    ".owl": "rdfxml",
    ".parquet": "parquet",
    ".pq": "parquet",
    ".obo": "obo",
    ".gaf": "gaf",
    ".graphml": "graphml",
    ".gexf": "gexf",
    ".cyjs": "cyjs",
    ".dot": "dot",
    ".gv": "dot",
}
# Parquet compresses inside the file and needs random access to read.
_STREAMABLE = frozenset(FORMATS) - {"parquet"}

StrPath = str | os.PathLike[str]


class UnknownFormatError(ValueError):
    """The format was not given and the file name does not tell it, or a
    format name is not one of ``FORMATS``."""


def _name(path: StrPath) -> str:
    return os.fspath(path)


def format_for_path(path: StrPath) -> str:
    """The format a file name implies by its extension (a trailing ``.gz`` is
    looked through): ``.jsonl``/``.ndjson``, ``.csv``, ``.tsv``, ``.nt``,
    ``.nq``, ``.ttl``, ``.rdf``/``.owl`` (RDF/XML), ``.parquet``, ``.obo``,
    ``.gaf``, ``.graphml``, ``.gexf``, ``.cyjs`` (Cytoscape JSON),
    ``.dot``/``.gv``."""
    name = _name(path).lower()
    if name.endswith(".gz"):
        name = name[:-3]
    fmt = _SUFFIXES.get(os.path.splitext(name)[1])
    if fmt is None:
        raise UnknownFormatError(
            f"{_name(path)}: cannot tell the format from the file name; give it as one of {', '.join(FORMATS)}"
        )
    return fmt


def resolve_format(path: StrPath, fmt: str | None, allowed: tuple[str, ...] = FORMATS) -> str:
    """``fmt`` checked and spelled canonically, or the format ``path``
    implies; either must be one of ``allowed`` (``IMPORT_FORMATS`` for a
    reader, ``EXPORT_FORMATS`` for a writer)."""
    if fmt is None:
        if _name(path) == "-":
            raise UnknownFormatError("give the format when reading or writing a standard stream")
        canonical = format_for_path(path)
    else:
        canonical = _ALIASES.get(fmt.lower(), fmt.lower())
    if canonical not in allowed:
        if canonical in FORMATS:
            way = "written" if allowed == EXPORT_FORMATS else "read"
            raise UnknownFormatError(f"{_name(path)}: {canonical} files cannot be {way}; choose one of "
                                     f"{', '.join(allowed)}")
        raise UnknownFormatError(f"unknown format {fmt!r}: choose one of {', '.join(allowed)}")
    if _name(path) == "-" and canonical not in _STREAMABLE:
        raise UnknownFormatError(f"{canonical} needs a file: it cannot go through a standard stream")
    if _name(path).lower().endswith(".gz") and canonical not in _STREAMABLE:
        raise UnknownFormatError(f"{_name(path)}: {canonical} files are not gzip-compressed")
    return canonical


class Input:
    """A binary input stream and how far into the underlying file it has
    read, for progress bars (compressed files report compressed bytes)."""

    def __init__(self, path: StrPath):
        self.name = _name(path)
        self._raw: BinaryIO | None = None
        if self.name == "-":
            self.stream: BinaryIO = sys.stdin.buffer
            self.size: int | None = None
            return
        raw = open(path, "rb")
        self._raw = raw
        self.size = os.fstat(raw.fileno()).st_size
        compressed = self.name.lower().endswith(".gz")
        self.stream = cast(BinaryIO, gzip.GzipFile(fileobj=raw, mode="rb")) if compressed else raw

    def position(self) -> int:
        return self._raw.tell() if self._raw is not None else 0

    def close(self) -> None:
        if self._raw is not None:
            if self.stream is not self._raw:
                self.stream.close()
            self._raw.close()


@contextlib.contextmanager
def output(path: StrPath) -> Iterator[IO[bytes]]:
    """A binary stream to write ``path`` through (``-``: standard output).
    A file is written under a temporary name beside it and takes its name
    only when the block ends without an error, so a failed export leaves no
    truncated file behind and an earlier file of that name in place; an
    error writing it names ``path``. The temporary file is locked while it
    is written: one a killed export left is removed by the next export to
    ``path`` (``veltor_quarn._leftovers``). A path
    that names something other than a regular file (``/dev/null``, a pipe,
    ``/dev/stdout``) is written where it is: a rename would put a file in
    place of the device or pipe."""
    name = _name(path)
    if name == "-":
        yield sys.stdout.buffer
        sys.stdout.buffer.flush()
        return
    try:
        special = not stat.S_ISREG(os.stat(name).st_mode)
    except OSError:  # nothing there yet: a new file
        special = False
    if special:
        with open(name, "wb") as raw, _compressed(name, raw) as out:
            yield out
        return
    try:
        with locked_work_file(os.path.abspath(name)) as (tmp, lock):
            # The lock stays with `lock` until the file has its name.
            try:
                with os.fdopen(os.dup(lock), "wb") as raw, _compressed(name, raw) as out:
                    yield out
                os.replace(tmp, name)
            except BaseException:
                with contextlib.suppress(OSError):
                    os.unlink(tmp)
                raise
            finally:
                os.close(lock)
    except OSError as e:
        # Said of the file asked for, not of its temporary name.
        raise (OSError(e.errno, e.strerror, name) if e.errno else OSError(f"{name}: {e}")) from e


def write_all(out: IO[bytes], data: bytes | memoryview) -> None:
    """Write every byte of ``data``. A buffered stream hands a large write to
    the system in one call and returns what that call took: when the reader
    of a pipe goes away, or a disk fills up, part way, the rest would be lost
    without an error. Writing the rest raises the error that stopped it."""
    view = memoryview(data)
    while view:
        written = out.write(view)
        view = view[written if written is not None else len(view):]


@contextlib.contextmanager
def _compressed(name: str, raw: IO[bytes]) -> Iterator[IO[bytes]]:
    """``raw``, through gzip when ``name`` ends in .gz."""
    if not name.lower().endswith(".gz"):
        yield raw
        return
    with gzip.GzipFile(filename=os.path.basename(name)[:-3], fileobj=raw, mode="wb") as zipped:
        yield cast(IO[bytes], zipped)


@contextlib.contextmanager
def cyclic_gc_paused() -> Iterator[None]:
    """Claim dicts hold no reference cycles, yet the cyclic collector walks
    them again and again while a chunk of them is alive, and every other
    object of the process with them: about a third of an import's time. It
    pauses for a load or an export (reference counting still frees
    everything) and resumes as it was."""
    enabled = gc.isenabled()
    gc.disable()
    try:
        yield
    finally:
        if enabled:
            gc.enable()
