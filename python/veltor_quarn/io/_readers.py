"""Readers: each turns one file into (line, claim dict or RecordError) pairs,
streaming, so a bad record is reported where it is and reading goes on."""

from __future__ import annotations

import csv
import importlib
from collections.abc import Iterator, Mapping
from dataclasses import dataclass
from typing import Any
from urllib.parse import unquote

import orjson

from veltor_quarn.io._formats import Input, StrPath
from veltor_quarn.io.columns import (
    EXTRA_PROVENANCE,
    ClaimDefaults,
    ColumnError,
    RecordError,
    claim_from_row,
    payload_json,
    resolve_columns,
)

Record = tuple[int, "dict[str, Any] | RecordError"]

# A claim dict as the store writes it has these twelve keys.
_FULL_CLAIM_KEYS = 12
# N-Triples lines parsed in one call; a syntax error re-parses only the rest.
_NT_CHUNK_LINES = 10_000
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
    columns: Mapping[str, str] | None = None
    base_iri: str = DEFAULT_BASE_IRI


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
    return claim_from_row(flatten_claim_dict(d), options.defaults, options.normalize)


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
        try:
            header = next(reader)
        except StopIteration:
            return
        if self.undecodable:
            raise ColumnError(f"{self.name}:1: the header line is {self.undecodable[1]}")
        index = resolve_columns(header, self.options.columns, self.options.defaults, self.name)
        width, last = len(header), reader.line_num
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
            if len(cells) != width:
                yield start, RecordError(f"{len(cells)} fields where the header has {width}")
                continue
            try:
                yield start, claim_from_row({k: cells[i] for k, i in index.items()}, self.options.defaults,
                                            self.options.normalize)
            except RecordError as e:
                yield start, e


class NTriplesSource(Source):
    """N-Triples through pyoxigraph. IRIs under the base IRI become the ids
    after it (percent-decoded); other IRIs stay whole; a literal object
    becomes an entity of type "literal" named by its text."""

    def __init__(self, path: StrPath, options: ReadOptions):
        self.ox = require("pyoxigraph", "rdf", "N-Triples")
        super().__init__(path, options)

    def _id(self, term: Any) -> str:
        if isinstance(term, self.ox.NamedNode):
            iri: str = term.value
            base = self.options.base_iri
            return unquote(iri[len(base):]) if base and iri.startswith(base) else iri
        if isinstance(term, self.ox.BlankNode):
            return f"_:{term.value}"
        return str(term.value)

    def _claim(self, triple: Any) -> dict[str, Any]:
        row = {
            "subject_id": self._id(triple.subject),
            "predicate_id": self._id(triple.predicate),
            "object_id": self._id(triple.object),
        }
        if isinstance(triple.object, self.ox.Literal):
            row["object_type"] = "literal"
        return claim_from_row(row, self.options.defaults, self.options.normalize)

    def _parse(self, lines: list[tuple[int, bytes]]) -> Iterator[Record]:
        # One triple per line: the k-th triple parsed comes from the k-th line.
        while lines:
            done = 0
            try:
                for triple in self.ox.parse(b"".join(raw for _, raw in lines), self.ox.RdfFormat.N_TRIPLES):
                    if done == len(lines):
                        yield lines[-1][0], RecordError("not valid N-Triples: more than one triple on a line")
                        return
                    n = lines[done][0]
                    done += 1
                    try:
                        yield n, self._claim(triple)
                    except RecordError as e:
                        yield n, e
                return
            except SyntaxError as e:
                bad = min(max((e.lineno or 1) - 1, done), len(lines) - 1)
                # Lines the parser had read past without handing out yet.
                yield from self._parse(lines[done:bad])
                yield lines[bad][0], RecordError(f"not valid N-Triples: {e.msg}")
                lines = lines[bad + 1:]

    def records(self) -> Iterator[Record]:
        chunk: list[tuple[int, bytes]] = []
        for n, raw in enumerate(self.input.stream, 1):
            text = raw.strip()
            if not text or text.startswith(b"#"):
                continue
            chunk.append((n, raw if raw.endswith(b"\n") else raw + b"\n"))
            if len(chunk) >= _NT_CHUNK_LINES:
                yield from self._parse(chunk)
                chunk = []
        yield from self._parse(chunk)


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
                    yield self.done, claim_from_row({k: row[v] for k, v in names.items()}, self.options.defaults,
                                                    self.options.normalize)
                except RecordError as e:
                    yield self.done, e


def open_source(path: StrPath, fmt: str, options: ReadOptions) -> Source:
    if fmt == "jsonl":
        return JsonLinesSource(path, options)
    if fmt in ("csv", "tsv"):
        return DelimitedSource(path, options, "," if fmt == "csv" else "\t")
    if fmt == "nt":
        return NTriplesSource(path, options)
    return ParquetSource(path, options)
