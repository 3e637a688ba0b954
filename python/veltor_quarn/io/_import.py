"""Loading claims into a store from files, in chunks, with bad records
reported by file and line."""

from __future__ import annotations

import contextlib
import dataclasses
import errno
import os
import re
import signal
import threading
import time
import zlib
from collections.abc import Iterable, Iterator, Mapping, Sequence
from dataclasses import dataclass, field
from typing import Any

import orjson
from tqdm import tqdm  # type: ignore[import-untyped]

from veltor_quarn._native import QuarnStore, entity_key_problem
from veltor_quarn.checks import claim_dict_problem
from veltor_quarn.io._formats import (
    IMPORT_FORMATS,
    StrPath,
    cyclic_gc_paused,
    resolve_format,
)
from veltor_quarn.io._ids import IdVariants
from veltor_quarn.io._readers import (
    DEFAULT_BASE_IRI,
    EntityRecord,
    FatalRecordError,
    ReadOptions,
    Record,
    UnreadableError,
    open_source,
)
from veltor_quarn.io.columns import ClaimDefaults, RecordError
from veltor_quarn.limits import SURELY_FITS

__all__ = ["BadLine", "BadLineError", "ImportStoppedError", "ImportSummary", "import_claims", "load_records",
           "read_claims"]

DEFAULT_CHUNK_SIZE = 20_000
# Formats that carry whole claims as a store wrote them keep their ids by
# default; the others usually bring data from elsewhere, whose ids are put in
# the form lookups use.
_DUMP_FORMATS = frozenset({"jsonl", "parquet"})
# Bad lines kept in a summary for display; all of them are counted.
_KEPT_BAD_LINES = 100
# What the store raises for a claim dict it cannot convert; nothing of the
# batch is stored then. Any other failure of a write (RuntimeError) is the
# storage's: the disk is full, the file cannot be written.
_CONVERSION_ERRORS = (KeyError, TypeError, ValueError, OverflowError)
# The store writes a batch in transactions of this many claims: a call with
# no more than that commits all of it or nothing.
_STORE_TRANSACTION = 100_000
_CALL_COUNT = re.compile(r"; [\d,]+ claims? (?:was|were) committed before the failing chunk$")


@dataclass(frozen=True, slots=True)
class BadLine:
    """A record that could not be stored: the file, the line (row for
    Parquet, edge for graphs, statement for Turtle and RDF/XML, frame for
    OBO, counted from 1) and why. ``fatal``: the file cannot be read past
    it (a syntax error in a Turtle document), so skipping it is no help."""

    file: str
    line: int
    message: str
    fatal: bool = False

    def __str__(self) -> str:
        return f"{self.file}:{self.line}: {self.message}"


@dataclass(slots=True)
class ImportSummary:
    """What an import did. ``read`` counts the records that became claims
    and were handed to the store, ``inserted`` those the store added (the
    rest, ``duplicates``, were stored already or repeated), ``skipped`` the
    records refused and left out (bad lines, failed checks), ``failed`` the
    records whose write the store could not make, ``chunks`` the batches
    committed, ``entities`` the entity records the input stated.
    ``bad_lines`` holds the first refused records, in file and line order.
    ``case_variants`` counts the ids that the input wrote in more than one
    way ("BRCA1", "brca1") and that normalisation made one, so that two
    things the input kept apart are merged; ``case_variant_examples``
    shows some of them as (stored id, spellings)."""

    files: list[str] = field(default_factory=list)
    read: int = 0
    inserted: int = 0
    skipped: int = 0
    failed: int = 0
    chunks: int = 0
    bad_lines: list[BadLine] = field(default_factory=list)
    seconds: float = 0.0
    entities: int = 0
    case_variants: int = 0
    case_variant_examples: list[tuple[str, list[str]]] = field(default_factory=list)

    @property
    def duplicates(self) -> int:
        """Claims read but not added because their claim id was stored
        already (by an earlier import or earlier in this one)."""
        return self.read - self.inserted

    @property
    def not_inserted(self) -> int:
        """The older name of ``duplicates``."""
        return self.duplicates

    @property
    def complete(self) -> bool:
        """Whether every record read was stored or was a duplicate: nothing
        refused, nothing failed."""
        return not self.skipped and not self.failed

    def describe(self) -> str:
        rate = self.read / self.seconds if self.seconds > 0 else 0.0
        text = (
            f"{counted(self.inserted, 'claim')} stored from {counted(len(self.files), 'file')} in {self.seconds:.1f} s "
            f"({rate:,.0f} claims/s); {self.read:,} read, {self.duplicates:,} already present"
        )
        if self.skipped:
            text += f", {counted(self.skipped, 'record')} refused and skipped"
        if self.failed:
            text += f", {counted(self.failed, 'record')} not written (the store failed)"
        if self.case_variants:
            text += f"; {counted(self.case_variants, 'id')} written in more than one way merged"
        return text

    def describe_case_variants(self) -> str:
        """The merged spellings, one stored id a line, for a report."""
        lines = [f"  {' / '.join(repr(v) for v in spellings)} -> {stored!r}"
                 for stored, spellings in self.case_variant_examples]
        more = self.case_variants - len(self.case_variant_examples)
        if more > 0:
            lines.append(f"  ... and {more:,} more")
        return "\n".join(lines)

    def stopped(self) -> str:
        """What an import that stopped early had committed, for its error."""
        return (f"import stopped: {counted(self.inserted, 'claim')} from the lines before it stored, "
                f"in {counted(self.chunks, 'committed chunk')}")


class BadLineError(ValueError):
    """A bad record stopped an import (or a read). Everything before it is
    committed: ``summary`` (``None`` for ``read_claims``) says how much."""

    def __init__(self, bad_line: BadLine, summary: ImportSummary | None = None):
        self.bad_line = bad_line
        self.summary = summary
        text = str(bad_line)
        if summary is not None:
            text += f" ({summary.stopped()})"
        super().__init__(text)


class ImportStoppedError(RuntimeError):
    """Something other than a bad record stopped an import: a file that
    cannot be read on (cut short, damaged, unreadable) or a write the store
    could not make (a full disk). ``file`` and ``line`` (row for Parquet,
    ``None`` when the failure is not at a record) say where; everything
    ``summary`` counts is committed. The original exception is the
    ``__cause__``."""

    def __init__(self, file: str, line: int | None, reason: str, summary: ImportSummary):
        self.file, self.line, self.reason, self.summary = file, line, reason, summary
        where = file if line is None else f"{file}:{line}"
        super().__init__(f"{where}: {reason} ({summary.stopped()})")


def counted(n: int, noun: str) -> str:
    """"1 claim", "2 claims"."""
    return f"{n:,} {noun}" if n == 1 else f"{n:,} {noun}s"


def _error_text(e: BaseException) -> str:
    if isinstance(e, KeyError):
        return f"missing key {e.args[0]!r}" if e.args else "missing key"
    return f"{type(e).__name__}: {e}" if isinstance(e, (TypeError, OverflowError)) else str(e)


def _read_failure(e: BaseException) -> str | None:
    """What stopped a file from being read on, or None when ``e`` is not a
    failure to read (a bad record, a column error, a bug)."""
    if isinstance(e, UnreadableError):
        return str(e)
    if isinstance(e, EOFError):
        return "the compressed data ends early: the file is cut short"
    if isinstance(e, zlib.error) or type(e).__name__ == "BadGzipFile":
        return f"the compressed data is damaged ({e})"
    if isinstance(e, OSError):
        return f"cannot be read: {e.strerror or e}"
    return None


def _write_failure(e: BaseException) -> str:
    """The store's message for a failed write, without its count of the
    claims its call committed: a call of the loader is one transaction, and
    the summary counts the whole import."""
    return _CALL_COUNT.sub("", str(e))


def _entity_rows(dicts: Iterable[Mapping[str, Any]]) -> dict[str, tuple[str, str, str]]:
    """Entity records for the ends of stored claims, for upsert_entities_batch.
    An end whose id or type cannot be an entity record (an object id too long
    for one is stored with its claim all the same) gets none."""
    rows: dict[str, tuple[str, str, str]] = {}
    for d in dicts:
        for end in (d["subject"], d["object"]):
            i = end["id"]
            if i not in rows and ((len(i) <= SURELY_FITS and len(end["entity_type"]) <= SURELY_FITS)
                                  or entity_key_problem(i, end["entity_type"]) is None):
                rows[i] = _entity_row(end)
    return rows


def _entity_row(end: Mapping[str, Any]) -> tuple[str, str, str]:
    ext = end.get("external_ids")
    try:
        ext_json = orjson.dumps(ext).decode() if ext and isinstance(ext, dict) else ""
    except TypeError:
        ext_json = ""
    return end["entity_type"], end.get("display_name") or "", ext_json


@contextlib.contextmanager
def _sigint_deferred() -> Iterator[None]:
    """Holds Ctrl-C back while a write and its accounting run, so that an
    interrupted import knows whether the chunk was committed: the signal is
    noted and raised again once the block ends. Only the main thread
    handles signals."""
    if threading.current_thread() is not threading.main_thread():
        yield
        return
    noted: list[int] = []
    before = signal.signal(signal.SIGINT, lambda signum, frame: noted.append(signum))
    try:
        yield
    finally:
        signal.signal(signal.SIGINT, before)
        if noted:
            signal.raise_signal(signal.SIGINT)


def _first_tombstoned(dicts: list[dict[str, Any]]) -> list[str]:
    """The claim ids whose first record in ``dicts`` is tombstoned."""
    if not any(d.get("status") == "tombstoned" for d in dicts):
        return []
    first: dict[str, Any] = {}
    for d in dicts:
        if isinstance(i := d.get("claim_id"), str):
            first.setdefault(i, d.get("status"))
    return [i for i, status in first.items() if status == "tombstoned"]


def _status(store: QuarnStore, claim_id: str) -> str | None:
    claim = store.get_claim(claim_id)
    return None if claim is None else claim["status"]


class _Loader:
    """Chunks records into the store. Each record is checked first
    (``veltor_quarn.checks``); a chunk the store still refuses (a dict it
    cannot convert stores nothing) is split in halves until the bad record
    is found, so every good record before it is committed."""

    def __init__(self, store: QuarnStore, *, skip_bad: bool, chunk_size: int, entities: bool, timestamp: int):
        if chunk_size < 1:
            raise ValueError("chunk_size must be at least 1")
        self.store, self.skip_bad, self.chunk_size = store, skip_bad, min(chunk_size, _STORE_TRANSACTION)
        self.entities, self.timestamp = entities, timestamp
        self.summary = ImportSummary()
        # The records waiting for the next chunk, all from self.file, and the
        # bad records met since the last chunk (listed in line order once
        # the chunk's own refusals are known).
        self.file = ""
        self.lines: list[int] = []
        self.dicts: list[dict[str, Any]] = []
        # Entity records the file states, stored before the next chunk; a
        # file that states them makes none from its claims' ends.
        self.records: dict[str, tuple[str, str, str]] = {}
        self.stated = False
        self.pending_bad: list[BadLine] = []

    def bad(self, file: str, line: int, message: str, fatal: bool = False) -> None:
        bad = BadLine(file, line, message, fatal)
        if not self.skip_bad or fatal:
            self.flush()
            raise BadLineError(bad, self.summary)
        self.summary.skipped += 1
        self.pending_bad.append(bad)
        if len(self.pending_bad) >= self.chunk_size:
            self.flush()

    def _list_bad(self) -> None:
        self.pending_bad.sort(key=lambda b: b.line)
        room = max(_KEPT_BAD_LINES - len(self.summary.bad_lines), 0)
        self.summary.bad_lines.extend(self.pending_bad[:room])
        self.pending_bad = []

    def add(self, file: str, records: Iterable[Record]) -> None:
        """Stores the records of one file (the last chunk waits for flush).
        A file that cannot be read on stops the import, with the records
        read before the failure stored."""
        self.flush()
        self.file, self.stated = file, False
        lines, dicts, size = self.lines, self.dicts, self.chunk_size
        line = 0
        try:
            for line, rec in records:
                if type(rec) is dict:
                    problem = claim_dict_problem(rec)
                    if problem is not None:
                        self.bad(file, line, problem)
                        continue
                    lines.append(line)
                    dicts.append(rec)
                    if len(dicts) >= size:
                        self.flush()
                        lines, dicts = self.lines, self.dicts
                elif type(rec) is EntityRecord:
                    self.entity(rec)
                else:
                    self.bad(file, line, str(rec), fatal=isinstance(rec, FatalRecordError))
        except Exception as e:
            reason = _read_failure(e)
            if reason is None:
                raise
            self.flush()
            raise ImportStoppedError(file, line + 1, reason, self.summary) from e

    def entity(self, record: EntityRecord) -> None:
        self.stated = True
        self.summary.entities += 1
        if self.entities:
            self.records[record.id] = _entity_row(record.to_dict())
            if len(self.records) >= self.chunk_size:
                self._store_records()

    def _store_records(self) -> None:
        if self.records:
            self.store.upsert_entities_batch(self.records, self.timestamp)
            self.records = {}

    def flush(self) -> None:
        self._store_records()
        lines, dicts = self.lines, self.dicts
        self.lines, self.dicts = [], []
        start = 0
        while start < len(dicts):
            bad = self._store(lines, dicts, start, len(dicts))
            if bad is None:
                break
            index, error = bad
            self.bad(self.file, lines[index], _error_text(error))
            start = index + 1
        self._list_bad()

    def _store(self, lines: list[int], items: list[dict[str, Any]], lo: int, hi: int) -> tuple[int, Exception] | None:
        """Stores items[lo:hi] up to the first one the store refuses; returns
        that one's index and error, or None when all were stored."""
        dicts = items[lo:hi]
        tombstoned = _first_tombstoned(dicts)
        stored_before = {i for i in tombstoned if self.store.claim_exists(i)}
        with _sigint_deferred():
            try:
                inserted = self.store.insert_claim_dicts(dicts)
            except _CONVERSION_ERRORS as e:
                if hi - lo == 1:
                    return lo, e
                mid = (lo + hi) // 2
                return self._store(lines, items, lo, mid) or self._store(lines, items, mid, hi)
            except RuntimeError as e:
                self.summary.failed += len(dicts)
                raise ImportStoppedError(self.file, lines[lo], f"the store could not write the records of lines "
                                         f"{lines[lo]} to {lines[hi - 1]}: {_write_failure(e)}", self.summary) from e
            self.summary.read += len(dicts)
            self.summary.inserted += inserted
            self.summary.chunks += 1
        try:
            # A tombstoned claim in a file was retracted where it came from, so
            # it is retracted here too and readers hide it the same way: when
            # this chunk stored it, and when the claim stored under its id is
            # this record, stored before without its retraction (an import
            # stopped between the two). A claim stored from another record
            # keeps its status: the first record of an id wins.
            retract = [i for i in tombstoned if i not in stored_before or _status(self.store, i) == "tombstoned"]
            if retract:
                self.store.update_claim_status_batch([(i, "tombstoned") for i in retract])
            if self.entities and not self.stated:
                self.store.upsert_entities_batch(_entity_rows(dicts), self.timestamp)
        except RuntimeError as e:
            raise ImportStoppedError(
                self.file, lines[lo], f"the claims of lines {lines[lo]} to {lines[hi - 1]} are stored, but not "
                f"their retractions or entity records: {_write_failure(e)}; importing the file again completes them",
                self.summary) from e
        return None


def load_records(
    store: QuarnStore,
    records: Iterable[Record],
    name: str,
    *,
    skip_bad: bool = False,
    chunk_size: int = DEFAULT_CHUNK_SIZE,
    entities: bool = True,
    timestamp: int | None = None,
    variants: IdVariants | None = None,
) -> ImportSummary:
    """Stores (position, claim dict, EntityRecord or RecordError) pairs from
    any source named ``name`` (a graph, a generator) as ``import_claims``
    stores a file's records; ``variants`` is the tracker the records' ids
    were normalised under, for the summary's case-variant count."""
    loader = _Loader(store, skip_bad=skip_bad, chunk_size=chunk_size, entities=entities,
                     timestamp=int(time.time()) if timestamp is None else timestamp)
    loader.summary.files.append(name)
    with _accounted(loader.summary, variants), cyclic_gc_paused():
        loader.add(name, records)
        loader.flush()
    return loader.summary


@contextlib.contextmanager
def _accounted(summary: ImportSummary, variants: IdVariants | None = None) -> Iterator[None]:
    """Times an import and counts its case variants; an interrupt (Ctrl-C)
    leaving it carries the summary of what was committed before it, as
    ``summary``."""
    start = time.perf_counter()
    try:
        yield
    except KeyboardInterrupt as e:
        e.summary = summary  # type: ignore[attr-defined]
        raise
    finally:
        summary.seconds = time.perf_counter() - start
        if variants is not None:
            summary.case_variants = variants.count
            summary.case_variant_examples = variants.examples()


def _options(fmt: str, keep_ids: bool | None, defaults: ClaimDefaults, columns: Mapping[str, Any] | None,
             base_iri: str, header: bool = True, variants: IdVariants | None = None) -> ReadOptions:
    keep = fmt in _DUMP_FORMATS if keep_ids is None else keep_ids
    return ReadOptions(defaults=defaults, normalize=not keep, columns=columns, base_iri=base_iri, header=header,
                       variants=variants)


def _paths(sources: StrPath | Sequence[StrPath]) -> list[StrPath]:
    return [sources] if isinstance(sources, (str, os.PathLike)) else list(sources)


def import_claims(
    store: QuarnStore,
    sources: StrPath | Sequence[StrPath],
    format: str | None = None,
    *,
    keep_ids: bool | None = None,
    skip_bad: bool = False,
    columns: Mapping[str, Any] | None = None,
    defaults: ClaimDefaults | None = None,
    base_iri: str = DEFAULT_BASE_IRI,
    entities: bool = True,
    chunk_size: int = DEFAULT_CHUNK_SIZE,
    progress: bool | None = False,
    header: bool = True,
) -> ImportSummary:
    """Load claims from one file or several into ``store``.

    ``format`` is one of ``IMPORT_FORMATS``; without it each file's
    extension tells (``.jsonl``, ``.csv``, ``.tsv``, ``.nt``, ``.nq``,
    ``.ttl``, ``.rdf``, ``.parquet``, ``.obo``, ``.gaf``, each optionally
    ``.gz`` except Parquet). Files are read as streams and stored in chunks
    of ``chunk_size`` claims through ``insert_claim_dicts``.

    Entity ids: ``keep_ids=None`` keeps them as written for JSON Lines and
    Parquet (whole claims as a store wrote them) and normalises them, as
    ``Claim.new`` does, for the other formats; ``True`` or ``False``
    decides for every format. Ids that the input writes in more than one
    way but that normalise to one id are counted in the summary's
    ``case_variants``. ``columns`` maps flat column names to a file's own
    header names (CSV, TSV, Parquet); with ``header=False`` a CSV or TSV
    file has no header line and ``columns`` maps names to column positions
    counted from 1 (default: subject, predicate, object in columns 1 to 3).
    ``defaults`` fills what records leave out, such as the provenance of
    RDF triples. With ``entities`` the entity records a file states (JSON
    Lines entity lines, OBO terms, described entities in RDF) are stored,
    and in a file that states none each claim's subject and object get a
    record (type, display name, external ids) unless they have one. A
    claim whose status is tombstoned was retracted where it came from and
    is retracted here too once stored, so readers hide it the same way.

    A bad record raises ``BadLineError`` after every record before it is
    committed; with ``skip_bad`` it is counted and left out instead. A
    file whose columns cannot give a claim raises ``ColumnError``, an
    unknown format ``UnknownFormatError``; both before anything of that
    file is stored. Every record is checked first (``veltor_quarn.checks``:
    a confidence from 0 to 1, no empty id, ids that fit a database's keys);
    one that fails is a bad record like any other.

    A file that cannot be read on (a gzip file cut short, damaged Parquet
    data) or a write the store cannot make (a full disk) raises
    ``ImportStoppedError`` naming the file and the line, once the records
    read before it are stored; its ``summary`` says how much the whole
    import committed. A missing file raises ``FileNotFoundError`` before
    anything is stored. An interrupt (``KeyboardInterrupt``) carries that
    summary too, as ``summary``. Records are stored at most 100,000 to a
    chunk. ``progress`` shows a bar (``None``: on a terminal)."""
    paths = _paths(sources)
    formats = [resolve_format(p, format, IMPORT_FORMATS) for p in paths]
    for p in paths:
        if os.fspath(p) != "-" and not os.path.exists(p):
            raise FileNotFoundError(errno.ENOENT, os.strerror(errno.ENOENT), os.fspath(p))
    variants = IdVariants()
    defaults = defaults or ClaimDefaults()
    now = int(time.time())
    if defaults.timestamp is None:
        defaults = dataclasses.replace(defaults, timestamp=now)
    loader = _Loader(store, skip_bad=skip_bad, chunk_size=chunk_size, entities=entities, timestamp=now)
    with _accounted(loader.summary, variants):
        for path, fmt in zip(paths, formats):
            try:
                source = open_source(path, fmt, _options(fmt, keep_ids, defaults, columns, base_iri, header, variants))
            except Exception as e:
                reason = _read_failure(e)
                if reason is None:
                    raise
                raise ImportStoppedError(os.fspath(path), None, reason, loader.summary) from e
            loader.summary.files.append(source.name)
            try:
                with tqdm(total=source.total, unit=source.unit, unit_scale=True, desc=source.name, leave=False,
                          disable=None if progress is None else not progress) as bar, cyclic_gc_paused():
                    loader.add(source.name, _ticking(source.records(), source.position, bar))
                    loader.flush()
            finally:
                source.close()
    return loader.summary


def _ticking(records: Iterator[Record], position: Any, bar: tqdm, every: int = 4096) -> Iterator[Record]:
    """Passes records through, moving the bar to the reader's position now
    and then."""
    if bar.disable:
        yield from records
        return
    seen = 0
    for record in records:
        yield record
        seen += 1
        if seen % every == 0:
            bar.update(position() - bar.n)
    bar.update(position() - bar.n)


def read_claims(
    source: StrPath,
    format: str | None = None,
    *,
    keep_ids: bool | None = None,
    skip_bad: bool = False,
    columns: Mapping[str, Any] | None = None,
    defaults: ClaimDefaults | None = None,
    base_iri: str = DEFAULT_BASE_IRI,
    header: bool = True,
) -> Iterator[dict[str, Any]]:
    """The claim dicts a file states, as ``import_claims`` would hand them to
    the store (they passed the package's checks; the store's own have not
    run on them; entity records the file states are passed over). A bad
    record raises ``BadLineError``, or is left out with ``skip_bad``."""
    fmt = resolve_format(source, format, IMPORT_FORMATS)
    src = open_source(source, fmt, _options(fmt, keep_ids, defaults or ClaimDefaults(), columns, base_iri, header))
    try:
        for line, rec in src.records():
            if isinstance(rec, EntityRecord):
                continue
            problem = str(rec) if isinstance(rec, RecordError) else claim_dict_problem(rec)
            if problem is not None:
                fatal = isinstance(rec, FatalRecordError)
                if not skip_bad or fatal:
                    raise BadLineError(BadLine(src.name, line, problem, fatal))
                continue
            if not isinstance(rec, RecordError):
                yield rec
    finally:
        src.close()
