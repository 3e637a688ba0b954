"""Readers: each turns one file into (line, claim dict or RecordError) pairs,
streaming, so a bad record is reported where it is and reading goes on."""

from __future__ import annotations

import csv
import importlib
from collections.abc import Iterator, Mapping
from dataclasses import dataclass
from typing import Any
import orjson

from veltor_quarn.ids import normalize_entity_id

from veltor_quarn.io._formats import Input, StrPath
from veltor_quarn.io._ids import IdVariants
from veltor_quarn.io.columns import (
    EXTRA_PROVENANCE,
    ClaimDefaults,
    ColumnError,
    RecordError,
    claim_from_row,
    payload_json,
    resolve_columns,
    resolve_positions,
)


@dataclass(frozen=True, slots=True)
class EntityRecord:
    """An entity record a file states beside its claims (an OBO term, an
    entity line of a JSON Lines dump). A file that states records is taken
    at its word: its claims' ends make no records of their own."""

    id: str
    entity_type: str
    display_name: str = ""
    external_ids: Mapping[str, str] | None = None

    def to_dict(self) -> dict[str, Any]:
        return {"id": self.id, "entity_type": self.entity_type, "display_name": self.display_name,
                "external_ids": dict(self.external_ids or {})}


class FatalRecordError(RecordError):
    """A record after which the file cannot be read on (a syntax error in a
    Turtle or RDF/XML document): it stops the import even with skip_bad."""


Record = tuple[int, "dict[str, Any] | EntityRecord | RecordError"]

# A claim dict as the store writes it has these twelve keys.
_FULL_CLAIM_KEYS = 12
DEFAULT_BASE_IRI = "urn:veltor:"


def require(module: str, extra: str, what: str) -> Any:
    """Import an optional dependency, or say which extra brings it."""
    try:
        return importlib.import_module(module)
    except ImportError:
        raise ImportError(f"{what} needs {module.split('.')[0]}: pip install 'veltor_quarn[{extra}]'") from None


@dataclass(frozen=True, slots=True)
class ReadOptions:
    defaults: ClaimDefaults
    normalize: bool
    columns: Mapping[str, Any] | None = None
    base_iri: str = DEFAULT_BASE_IRI
    # CSV and TSV: False reads every line as data, columns by position.
    header: bool = True
    # Told of every id normalised, to find spellings that became one id.
    variants: IdVariants | None = None

    def claim(self, row: Mapping[str, Any]) -> dict[str, Any]:
        """The claim dict of a flat row under these options."""
        return claim_from_row(row, self.defaults, self.normalize, self.variants)

    def claim_as_stored(self, row: Mapping[str, Any]) -> dict[str, Any]:
        """The claim dict of a row a store wrote: its ids are kept."""
        return claim_from_row(row, self.defaults, False)

    def entity_id(self, raw: str) -> str:
        """An entity id as these options store it."""
        if not self.normalize:
            return raw
        normalized = normalize_entity_id(raw)
        if self.variants is not None:
            self.variants.note(raw, normalized)
        return normalized


def _part(d: Mapping[str, Any], key: str) -> Mapping[str, Any]:
    value = d.get(key)
    if value is None:
        return {}
    if isinstance(value, str):  # "subject": "BRCA1" stands for {"id": "BRCA1"}
        return {"id": value}
    if not isinstance(value, dict):
        raise RecordError(f"{key}: a JSON object expected, got {type(value).__name__}")
    return value


def flatten_claim_dict(d: Mapping[str, Any]) -> dict[str, Any]:
    """A claim dict, possibly partial, as a row of flat columns."""
    s, p, o = _part(d, "subject"), _part(d, "predicate"), _part(d, "object")
    prov, payload = _part(d, "provenance"), d.get("payload")
    if payload is not None and not isinstance(payload, dict):
        raise RecordError(f"payload: a JSON object expected, got {type(payload).__name__}")
    data = None
    if payload:
        data = payload["data_json"] if "data_json" in payload else payload_json(payload.get("data"))
    return {
        "claim_id": d.get("claim_id"),
        "content_id": d.get("content_id"),
        "subject_id": s.get("id"),
        "subject_type": s.get("entity_type"),
        "subject_name": s.get("display_name"),
        "predicate_id": p.get("id"),
        "predicate_type": p.get("predicate_type"),
        "object_id": o.get("id"),
        "object_type": o.get("entity_type"),
        "object_name": o.get("display_name"),
        "confidence": d.get("confidence"),
        "source_type": prov.get("source_type"),
        "source_id": prov.get("source_id"),
        "timestamp": d.get("timestamp"),
        "status": d.get("status"),
        "namespace": d.get("namespace"),
        "expires_at": d.get("expires_at"),
        "subject_external_ids": s.get("external_ids"),
        "object_external_ids": o.get("external_ids"),
        "provenance_extra": {k: prov[k] for k in EXTRA_PROVENANCE if prov.get(k) is not None},
        "payload_schema": payload.get("schema_ref") if payload else None,
        "payload_data": data,
    }


def claim_from_json(d: Any, options: ReadOptions) -> dict[str, Any]:
    """A claim dict read from JSON. One that has every key of the store's
    shape goes to the store as it is (the store checks it) unless ids are to
    be normalised; a partial one is completed from the defaults."""
    if type(d) is not dict:
        raise RecordError(f"a JSON object expected, got {type(d).__name__}")
    if not options.normalize and len(d) == _FULL_CLAIM_KEYS:
        payload = d.get("payload")
        if payload is None or (type(payload) is dict and "data_json" in payload):
            return d
    return options.claim(flatten_claim_dict(d))


def entity_from_json(d: Any, options: ReadOptions) -> EntityRecord:
    """The record of an entity line, ``{"entity": {"id": ..., "entity_type":
    ..., "display_name": ..., "external_ids": {...}}}``."""
    if type(d) is not dict or not isinstance(d.get("id"), str) or not d["id"]:
        raise RecordError("entity: an object with a non-empty \"id\" expected")
    ext = d.get("external_ids") or {}
    if not isinstance(ext, dict) or not all(isinstance(k, str) and isinstance(v, str) for k, v in ext.items()):
        raise RecordError("entity: external_ids must be an object of texts")
    return EntityRecord(options.entity_id(d["id"]), str(d.get("entity_type") or options.defaults.entity_type),
                        str(d.get("display_name") or ""), ext)


class Source:
    """One input file: its records and how far reading has got."""

    unit = "B"

    def __init__(self, path: StrPath, options: ReadOptions):
        self.input = Input(path)
        self.name = self.input.name
        self.options = options
        self.total: int | None = self.input.size

    def position(self) -> int:
        return self.input.position()

    def records(self) -> Iterator[Record]:
        raise NotImplementedError

    def close(self) -> None:
        self.input.close()


class JsonLinesSource(Source):
    def records(self) -> Iterator[Record]:
        loads, options = orjson.loads, self.options
        keep = not options.normalize
        for n, line in enumerate(self.input.stream, 1):
            try:
                d = loads(line)
            except orjson.JSONDecodeError as e:
                if not line.strip():
                    continue
                yield n, RecordError(f"not valid JSON: {e}")
                continue
            # The common case inline: a whole claim as the store wrote it.
            if keep and type(d) is dict and len(d) == _FULL_CLAIM_KEYS and d.get("payload") is None:
                yield n, d
                continue
            try:
                if type(d) is dict and len(d) == 1 and "entity" in d:
                    yield n, entity_from_json(d["entity"], options)
                    continue
                yield n, claim_from_json(d, options)
            except RecordError as e:
                yield n, e


class DelimitedSource(Source):
    """CSV or TSV with a header line (the csv module's quoting rules)."""

    def __init__(self, path: StrPath, options: ReadOptions, delimiter: str):
        super().__init__(path, options)
        self.delimiter = delimiter
        self.undecodable: dict[int, str] = {}

    def _lines(self) -> Iterator[str]:
        # Decoded line by line, so that a line that is not UTF-8 is reported
        # as itself (as an empty line to the csv reader).
        for n, raw in enumerate(self.input.stream, 1):
            try:
                line = raw.decode("utf-8")
            except UnicodeDecodeError as e:
                self.undecodable[n] = f"not valid UTF-8 ({e.reason} at byte {e.start})"
                yield "\n"
                continue
            yield line[1:] if n == 1 and line.startswith("\ufeff") else line

    def records(self) -> Iterator[Record]:
        reader = csv.reader(self._lines(), delimiter=self.delimiter)
        if not self.options.header:
            index = resolve_positions(self.options.columns, self.options.defaults, self.name)
            yield from self._rows(reader, index, None, 0)
            return
        try:
            header = next(reader)
        except StopIteration:
            return
        if self.undecodable:
            raise ColumnError(f"{self.name}:1: the header line is {self.undecodable[1]}")
        index = resolve_columns(header, self.options.columns, self.options.defaults, self.name)
        yield from self._rows(reader, index, len(header), reader.line_num)

    def _rows(self, reader: Any, index: dict[str, int], width: int | None, last: int) -> Iterator[Record]:
        """Rows as records; ``width`` is the header's, or None for a file
        without one, whose rows need only reach the last mapped column."""
        reach = max(index.values()) + 1
        while True:
            try:
                cells = next(reader)
            except StopIteration:
                return
            except csv.Error as e:
                last = reader.line_num
                yield last, RecordError(f"not readable as {'TSV' if self.delimiter == chr(9) else 'CSV'}: {e}")
                continue
            start, last = last + 1, reader.line_num
            if self.undecodable:
                bad = [n for n in range(start, last + 1) if n in self.undecodable]
                if bad:
                    yield bad[0], RecordError(self.undecodable.pop(bad[0]))
                    continue
            if not cells:
                continue
            if width is None and len(cells) < reach:
                yield start, RecordError(f"{len(cells)} fields where column {reach} is read")
                continue
            if width is not None and len(cells) != width:
                yield start, RecordError(f"{len(cells)} fields where the header has {width}")
                continue
            try:
                yield start, self.options.claim({k: cells[i] for k, i in index.items()})
            except RecordError as e:
                yield start, e


class UnreadableError(Exception):
    """A file, or the part of it from the current record on, cannot be read:
    its data is damaged."""


def _one_line(e: BaseException) -> str:
    return " ".join(str(e).split())


class ParquetSource(Source):
    """A Parquet file of the flat column set (or mapped columns); records are
    numbered by row, from 1. Row groups are read one at a time, so damage in
    one leaves the rows of those before it readable."""

    unit = "rows"

    def __init__(self, path: StrPath, options: ReadOptions):
        pq = require("pyarrow.parquet", "arrow", "Parquet")
        pa = require("pyarrow", "arrow", "Parquet")
        super().__init__(path, options)
        self.damage = (OSError, pa.ArrowException)
        try:
            self.file = pq.ParquetFile(self.input.stream)
        except self.damage as e:
            self.input.close()
            raise UnreadableError(f"not readable as Parquet ({_one_line(e)})") from e
        self.total = self.file.metadata.num_rows
        self.done = 0

    def position(self) -> int:
        return self.done

    def _batches(self, columns: list[str]) -> Iterator[Any]:
        try:
            for group in range(self.file.num_row_groups):
                yield from self.file.iter_batches(batch_size=10_000, row_groups=[group], columns=columns)
        except self.damage as e:
            raise UnreadableError(f"not readable as Parquet from this row on ({_one_line(e)})") from e

    def records(self) -> Iterator[Record]:
        header = self.file.schema_arrow.names
        index = resolve_columns(header, self.options.columns, self.options.defaults, self.name)
        names = {k: header[i] for k, i in index.items()}
        for batch in self._batches(sorted(set(names.values()))):
            for row in batch.to_pylist():
                self.done += 1
                try:
                    yield self.done, self.options.claim({k: row[v] for k, v in names.items()})
                except RecordError as e:
                    yield self.done, e


def open_source(path: StrPath, fmt: str, options: ReadOptions) -> Source:
    if fmt == "jsonl":
        return JsonLinesSource(path, options)
    if fmt in ("csv", "tsv"):
        return DelimitedSource(path, options, "," if fmt == "csv" else "\t")
    if fmt == "parquet":
        return ParquetSource(path, options)
    # The sources of the other formats build on the ones above.
    from veltor_quarn.io._gaf import GafSource
    from veltor_quarn.io._obo import OboSource
    from veltor_quarn.io._rdf import RDF_FORMATS, RdfSource

    if fmt in RDF_FORMATS:
        return RdfSource(path, options, fmt)
    if fmt == "obo":
        return OboSource(path, options)
    if fmt == "gaf":
        return GafSource(path, options)
    raise ValueError(f"{fmt} files cannot be imported")
