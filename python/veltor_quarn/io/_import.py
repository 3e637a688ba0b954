"""Loading claims into a store from files, in chunks, with bad records
reported by file and line."""

from __future__ import annotations

import dataclasses
import os
import time
from collections.abc import Iterable, Iterator, Mapping, Sequence
from dataclasses import dataclass, field
from typing import Any

import orjson
from tqdm import tqdm  # type: ignore[import-untyped]

from veltor_quarn._native import QuarnStore, entity_key_problem
from veltor_quarn.io._formats import StrPath, cyclic_gc_paused, resolve_format
from veltor_quarn.io._readers import DEFAULT_BASE_IRI, Record, ReadOptions, open_source
from veltor_quarn.io.columns import ClaimDefaults, RecordError

__all__ = ["BadLine", "BadLineError", "ImportSummary", "import_claims", "load_records", "read_claims"]

DEFAULT_CHUNK_SIZE = 20_000
# Formats that carry whole claims as a store wrote them keep their ids by
# default; the others usually bring data from elsewhere, whose ids are put in
# the form lookups use.
_DUMP_FORMATS = frozenset({"jsonl", "parquet"})
# Bad lines kept in a summary for display; all of them are counted.
_KEPT_BAD_LINES = 100
# What the store raises for a claim dict it cannot convert; nothing of the
# batch is stored then.
_CONVERSION_ERRORS = (KeyError, TypeError, ValueError, OverflowError)


@dataclass(frozen=True, slots=True)
class BadLine:
    """A record that could not be stored: the file, the line (row for
    Parquet, edge for graphs, counted from 1) and why."""

    file: str
    line: int
    message: str

    def __str__(self) -> str:
        return f"{self.file}:{self.line}: {self.message}"


@dataclass(slots=True)
class ImportSummary:
    """What an import did. ``read`` counts the records that became claims,
    ``inserted`` those the store added (the rest were already stored or
    repeated), ``skipped`` the bad records left out, ``chunks`` the batches
    committed."""

    files: list[str] = field(default_factory=list)
    read: int = 0
    inserted: int = 0
    skipped: int = 0
    chunks: int = 0
    bad_lines: list[BadLine] = field(default_factory=list)
    seconds: float = 0.0

    @property
    def not_inserted(self) -> int:
        """Claims read but not added: duplicates of stored or earlier claims,
        or claims the store refused to write (it says why on standard error)."""
        return self.read - self.inserted

    def describe(self) -> str:
        rate = self.read / self.seconds if self.seconds > 0 else 0.0
        text = (
            f"{counted(self.inserted, 'claim')} stored from {counted(len(self.files), 'file')} in {self.seconds:.1f} s "
            f"({rate:,.0f} claims/s); {self.read:,} read, {self.not_inserted:,} already present"
        )
        if self.skipped:
            text += f", {counted(self.skipped, 'bad line')} skipped"
        return text


class BadLineError(ValueError):
    """A bad record stopped an import (or a read). Everything before it is
    committed: ``summary`` (``None`` for ``read_claims``) says how much."""

    def __init__(self, bad_line: BadLine, summary: ImportSummary | None = None):
        self.bad_line = bad_line
        self.summary = summary
        text = str(bad_line)
        if summary is not None:
            text += (
                f" (import stopped: {counted(summary.inserted, 'claim')} from the lines before it stored, "
                f"in {counted(summary.chunks, 'committed chunk')})"
            )
        super().__init__(text)


def counted(n: int, noun: str) -> str:
    """"1 claim", "2 claims"."""
    return f"{n:,} {noun}" if n == 1 else f"{n:,} {noun}s"


def _error_text(e: BaseException) -> str:
    if isinstance(e, KeyError):
        return f"missing key {e.args[0]!r}" if e.args else "missing key"
    return f"{type(e).__name__}: {e}" if isinstance(e, (TypeError, OverflowError)) else str(e)


def _entity_rows(dicts: Iterable[Mapping[str, Any]]) -> dict[str, tuple[str, str, str]]:
    """Entity records for the ends of stored claims, for upsert_entities_batch.
    An end whose id or type cannot be an entity record (an object id too long
    for one is stored with its claim all the same) gets none."""
    rows: dict[str, tuple[str, str, str]] = {}
    for d in dicts:
        for end in (d["subject"], d["object"]):
            if end["id"] not in rows and entity_key_problem(end["id"], end["entity_type"]) is None:
                rows[end["id"]] = _entity_row(end)
    return rows


def _entity_row(end: Mapping[str, Any]) -> tuple[str, str, str]:
    ext = end.get("external_ids")
    try:
        ext_json = orjson.dumps(ext).decode() if ext and isinstance(ext, dict) else ""
    except TypeError:
        ext_json = ""
    return end["entity_type"], end.get("display_name") or "", ext_json


class _Loader:
    """Chunks records into the store. A chunk the store refuses (a dict it
    cannot convert stores nothing) is split in halves until the bad record is
    found, so every good record before it is committed."""

    def __init__(self, store: QuarnStore, *, skip_bad: bool, chunk_size: int, entities: bool, timestamp: int):
        if chunk_size < 1:
            raise ValueError("chunk_size must be at least 1")
        self.store, self.skip_bad, self.chunk_size = store, skip_bad, chunk_size
        self.entities, self.timestamp = entities, timestamp
        self.summary = ImportSummary()
        # The records waiting for the next chunk, all from self.file.
        self.file = ""
        self.lines: list[int] = []
        self.dicts: list[dict[str, Any]] = []

    def bad(self, file: str, line: int, message: str) -> None:
        bad = BadLine(file, line, message)
        if not self.skip_bad:
            self.flush()
            raise BadLineError(bad, self.summary)
        self.summary.skipped += 1
        if len(self.summary.bad_lines) < _KEPT_BAD_LINES:
            self.summary.bad_lines.append(bad)

    def add(self, file: str, records: Iterable[Record]) -> None:
        """Stores the records of one file (the last chunk waits for flush)."""
        self.flush()
        self.file = file
        lines, dicts, size = self.lines, self.dicts, self.chunk_size
        for line, rec in records:
            if type(rec) is dict:
                lines.append(line)
                dicts.append(rec)
                if len(dicts) >= size:
                    self.flush()
                    lines, dicts = self.lines, self.dicts
            else:
                self.bad(file, line, str(rec))

    def flush(self) -> None:
        lines, dicts = self.lines, self.dicts
        self.lines, self.dicts = [], []
        start = 0
        while start < len(dicts):
            bad = self._store(dicts, start, len(dicts))
            if bad is None:
                return
            index, error = bad
            self.bad(self.file, lines[index], _error_text(error))
            start = index + 1

    def _store(self, items: list[dict[str, Any]], lo: int, hi: int) -> tuple[int, Exception] | None:
        """Stores items[lo:hi] up to the first one the store refuses; returns
        that one's index and error, or None when all were stored."""
        dicts = items[lo:hi]
        # A tombstoned claim in a file was retracted where it came from: it is
        # retracted here too (once stored), so readers hide it the same way.
        retracted = [d["claim_id"] for d in dicts if d.get("status") == "tombstoned"]
        retracted = [i for i in retracted if isinstance(i, str) and not self.store.claim_exists(i)]
        try:
            inserted = self.store.insert_claim_dicts(dicts)
        except _CONVERSION_ERRORS as e:
            if hi - lo == 1:
                return lo, e
            mid = (lo + hi) // 2
            return self._store(items, lo, mid) or self._store(items, mid, hi)
        if retracted:
            self.store.update_claim_status_batch([(i, "tombstoned") for i in retracted])
        if self.entities:
            self.store.upsert_entities_batch(_entity_rows(dicts), self.timestamp)
        self.summary.read += len(dicts)
        self.summary.inserted += inserted
        self.summary.chunks += 1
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
) -> ImportSummary:
    """Stores (position, claim dict or RecordError) pairs from any source
    named ``name`` (a graph, a generator) as ``import_claims`` stores a
    file's records."""
    start = time.perf_counter()
    loader = _Loader(store, skip_bad=skip_bad, chunk_size=chunk_size, entities=entities,
                     timestamp=int(time.time()) if timestamp is None else timestamp)
    loader.summary.files.append(name)
    try:
        with cyclic_gc_paused():
            loader.add(name, records)
            loader.flush()
    finally:
        loader.summary.seconds = time.perf_counter() - start
    return loader.summary


def _options(fmt: str, keep_ids: bool | None, defaults: ClaimDefaults, columns: Mapping[str, str] | None,
             base_iri: str) -> ReadOptions:
    keep = fmt in _DUMP_FORMATS if keep_ids is None else keep_ids
    return ReadOptions(defaults=defaults, normalize=not keep, columns=columns, base_iri=base_iri)


def _paths(sources: StrPath | Sequence[StrPath]) -> list[StrPath]:
    return [sources] if isinstance(sources, (str, os.PathLike)) else list(sources)


def import_claims(
    store: QuarnStore,
    sources: StrPath | Sequence[StrPath],
    format: str | None = None,
    *,
    keep_ids: bool | None = None,
    skip_bad: bool = False,
    columns: Mapping[str, str] | None = None,
    defaults: ClaimDefaults | None = None,
    base_iri: str = DEFAULT_BASE_IRI,
    entities: bool = True,
    chunk_size: int = DEFAULT_CHUNK_SIZE,
    progress: bool | None = False,
) -> ImportSummary:
    """Load claims from one file or several into ``store``.

    ``format`` is one of ``FORMATS``; without it each file's extension tells
    (``.jsonl``, ``.csv``, ``.tsv``, ``.nt``, ``.parquet``, each optionally
    ``.gz`` except Parquet). Files are read as streams and stored in chunks
    of ``chunk_size`` claims through ``insert_claim_dicts``.

    Entity ids: ``keep_ids=None`` keeps them as written for JSON Lines and
    Parquet (whole claims as a store wrote them) and normalises them, as
    ``Claim.new`` does, for CSV, TSV and N-Triples; ``True`` or ``False``
    decides for every format. ``columns`` maps flat column names to a
    file's own header names (CSV, TSV, Parquet); ``defaults`` fills what
    records leave out, such as the provenance of N-Triples. With
    ``entities`` each claim's subject and object also get an entity record
    (type, display name, external ids) unless they have one. A claim whose
    status is tombstoned was retracted where it came from and is retracted
    here too once stored, so readers hide it the same way.

    A bad record raises ``BadLineError`` after every record before it is
    committed; with ``skip_bad`` it is counted and left out instead. A
    file whose columns cannot give a claim raises ``ColumnError``, an
    unknown format ``UnknownFormatError``; both before anything of that
    file is stored. ``progress`` shows a bar (``None``: on a terminal)."""
    paths = _paths(sources)
    formats = [resolve_format(p, format) for p in paths]
    defaults = defaults or ClaimDefaults()
    now = int(time.time())
    if defaults.timestamp is None:
        defaults = dataclasses.replace(defaults, timestamp=now)
    start = time.perf_counter()
    loader = _Loader(store, skip_bad=skip_bad, chunk_size=chunk_size, entities=entities, timestamp=now)
    try:
        for path, fmt in zip(paths, formats):
            source = open_source(path, fmt, _options(fmt, keep_ids, defaults, columns, base_iri))
            loader.summary.files.append(source.name)
            try:
                with tqdm(total=source.total, unit=source.unit, unit_scale=True, desc=source.name, leave=False,
                          disable=None if progress is None else not progress) as bar, cyclic_gc_paused():
                    loader.add(source.name, _ticking(source.records(), source.position, bar))
                    loader.flush()
            finally:
                source.close()
    finally:
        loader.summary.seconds = time.perf_counter() - start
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
    columns: Mapping[str, str] | None = None,
    defaults: ClaimDefaults | None = None,
    base_iri: str = DEFAULT_BASE_IRI,
) -> Iterator[dict[str, Any]]:
    """The claim dicts a file states, as ``import_claims`` would hand them to
    the store (the store's own checks have not run on them). A bad record
    raises ``BadLineError``, or is left out with ``skip_bad``."""
    fmt = resolve_format(source, format)
    src = open_source(source, fmt, _options(fmt, keep_ids, defaults or ClaimDefaults(), columns, base_iri))
    try:
        for line, rec in src.records():
            if isinstance(rec, RecordError):
                if not skip_bad:
                    raise BadLineError(BadLine(src.name, line, str(rec)))
                continue
            yield rec
    finally:
        src.close()
