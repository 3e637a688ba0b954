"""RDF in and out through pyoxigraph: N-Triples, N-Quads, Turtle, RDF/XML.

Reading: each triple becomes a claim with the provenance of ``ClaimDefaults``.
IRIs under the base IRI become the ids after it (percent-decoded), other
IRIs stay whole, blank nodes become ``_:label``. A literal object becomes an
entity of type ``literal`` whose display name is the exact text and whose
external ids keep a language tag (``language``) or a datatype other than
``xsd:string`` (``datatype``); a literal too long to be a key gets an id
made from a digest of it. The graph of an N-Quads statement gives the claim
its namespace.

Writing: one asserted triple per active claim, each entity as its source
spelled it; literal objects as literals again. Unless ``reify`` is off (the
plain N-Triples export), every claim is also described by an
``rdf:Statement`` whose ``urn:veltor:vocab#`` properties hold the claim's
flat columns (``vocab#confidence``, ``vocab#source_id``, ...), and every
entity record by a node with ``vocab#entity_id``, ``vocab#entity_type``,
``vocab#display_name`` and ``vocab#external_ids``: such a file reads back
as the claims and entity records it was written from.
"""

from __future__ import annotations

import re
from pathlib import Path
from collections.abc import Callable, Iterable, Iterator, Mapping
from typing import IO, Any
from urllib.parse import quote, unquote

import orjson

from veltor_quarn.ids import normalize_entity_id
from veltor_quarn.io._formats import StrPath
from veltor_quarn.io._ids import LONG_VALUE_PREFIX, WrittenIds, long_value_id, too_long
from veltor_quarn.io._readers import EntityRecord, FatalRecordError, ReadOptions, Record, Source, require
from veltor_quarn.io.columns import FLAT_COLUMNS, RecordError, claim_id_for, claim_to_row
from veltor_quarn.model import content_id_for

__all__ = ["RDF_FORMATS", "VOCAB", "RdfSource", "write_rdf"]

RDF_FORMATS = {"nt": "N_TRIPLES", "nq": "N_QUADS", "ttl": "TURTLE", "rdfxml": "RDF_XML"}
_NAMES = {"nt": "N-Triples", "nq": "N-Quads", "ttl": "Turtle", "rdfxml": "RDF/XML"}
# One statement per line: a syntax error costs that line only.
_LINE_FORMATS = frozenset({"nt", "nq"})
_LINES_PER_PARSE = 10_000

VOCAB = "urn:veltor:vocab#"
RDF = "http://www.w3.org/1999/02/22-rdf-syntax-ns#"
RDFS = "http://www.w3.org/2000/01/rdf-schema#"
XSD = "http://www.w3.org/2001/XMLSchema#"
_STATEMENT, _TYPE = RDF + "Statement", RDF + "type"
_REIFIED = {RDF + "subject": "s", RDF + "predicate": "p", RDF + "object": "o"}
_ENTITY_FIELDS = ("entity_id", "entity_type", "display_name", "external_ids")
_TYPED_COLUMNS = {"confidence": "double", "timestamp": "integer", "expires_at": "integer"}
_PLAIN_DATATYPES = frozenset({XSD + "string", RDF + "langString"})
# Characters kept as they are when an id becomes the end of an IRI: those an
# IRI path segment allows, and "/" so that path-like ids stay readable.
_IRI_SAFE = "/:@!$&'()*+,;=-._~"
# Ids that already are IRIs of their own and are written whole.
_ABSOLUTE_IRI = re.compile(r"^(?:[A-Za-z][A-Za-z0-9+.\-]*://|urn:)", re.IGNORECASE)
Hint = Callable[[str], "Mapping[str, Any] | None"]


def _ox() -> Any:
    return require("pyoxigraph", "rdf", "RDF")


# ------------------------------------------------------------------ reading


class RdfSource(Source):
    """Triples (or quads) of one RDF file as claims and entity records.
    Records are numbered by line for N-Triples and N-Quads, by statement
    for Turtle and RDF/XML (their parser gives no lines)."""

    def __init__(self, path: StrPath, options: ReadOptions, fmt: str):
        self.ox = _ox()
        super().__init__(path, options)
        self.fmt, self.kind = fmt, _NAMES[fmt]
        self.format = getattr(self.ox.RdfFormat, RDF_FORMATS[fmt])
        # The asserted triples that a statement read earlier describes: the
        # claim comes from the statement, not from the bare triple.
        self.reified: set[tuple[str, str, str]] = set()

    # -- terms

    def _text(self, term: Any) -> str:
        if isinstance(term, self.ox.NamedNode):
            iri: str = term.value
            base = self.options.base_iri
            return unquote(iri[len(base):]) if base and iri.startswith(base) else iri
        if isinstance(term, self.ox.BlankNode):
            return f"_:{term.value}"
        return str(term.value)

    def _end(self, row: dict[str, Any], end: str, raw: str) -> None:
        row[f"{end}_id"] = self.options.entity_id(raw)
        if self.options.normalize:
            row[f"{end}_name"] = raw

    def _literal(self, term: Any, row: dict[str, Any]) -> None:
        """A literal object: a value, not an identifier, so its case variants
        are no merge to report; the claim keeps its exact text, language and
        datatype."""
        text: str = term.value
        ext: dict[str, str] = {}
        if term.language:
            ext["language"] = term.language
        elif term.datatype is not None and term.datatype.value not in _PLAIN_DATATYPES:
            ext["datatype"] = term.datatype.value
        value_id = normalize_entity_id(text) if self.options.normalize else text
        # A value too long to be a key (or empty) is found by its digest; its
        # text stays whole.
        long = too_long(value_id, row["predicate_id"], self.options.defaults.source_id or "")
        row.update(object_id=long_value_id(text) if long or not value_id else value_id, object_type="literal",
                   object_name=text, object_external_ids=ext or None)

    def _claim(self, quad: Any) -> dict[str, Any]:
        row: dict[str, Any] = {"predicate_id": self._text(quad.predicate)}
        self._end(row, "subject", self._text(quad.subject))
        if isinstance(quad.object, self.ox.Literal):
            self._literal(quad.object, row)
            # Literals that differ only in case, language or datatype share an
            # id, but each states something of its own: the claim's ids come
            # from the exact literal.
            exact, defaults = str(quad.object), self.options.defaults
            row["content_id"] = content_id_for(row["subject_id"], row["predicate_id"], exact)
            row["claim_id"] = claim_id_for(row["subject_id"], row["predicate_id"], exact, defaults.source_type,
                                           defaults.source_id or "")
        else:
            self._end(row, "object", self._text(quad.object))
        graph = getattr(quad, "graph_name", None)
        if graph is not None and not isinstance(graph, self.ox.DefaultGraph):
            row["namespace"] = self._text(graph)
        return self.options.claim_as_stored(row)

    # -- statements

    def _parsed(self, data: Any) -> Iterator[Any]:
        # Relative IRIs (<manifest.ttl>) resolve against the file's own
        # location, as RDF tools resolve them; a standard stream has none.
        base = None if self.name == "-" else Path(self.name).resolve().as_uri()
        return iter(self.ox.parse(data, self.format, base_iri=base))

    def _lines(self) -> Iterator[tuple[int, Any]]:
        """(line, quad or RecordError) for the line formats: parsed a chunk
        of lines at a time; a syntax error costs its line only."""
        chunk: list[tuple[int, bytes]] = []
        for n, raw in enumerate(self.input.stream, 1):
            text = raw.strip()
            if not text or text.startswith(b"#"):
                continue
            chunk.append((n, raw if raw.endswith(b"\n") else raw + b"\n"))
            if len(chunk) >= _LINES_PER_PARSE:
                yield from self._parse_lines(chunk)
                chunk = []
        yield from self._parse_lines(chunk)

    def _parse_lines(self, lines: list[tuple[int, bytes]]) -> Iterator[tuple[int, Any]]:
        # One statement per line: the k-th statement parsed comes from the k-th line.
        while lines:
            done = 0
            try:
                for quad in self._parsed(b"".join(raw for _, raw in lines)):
                    if done == len(lines):
                        yield lines[-1][0], RecordError(f"not valid {self.kind}: more than one statement on a line")
                        return
                    yield lines[done][0], quad
                    done += 1
                return
            except SyntaxError as e:
                bad = min(max((e.lineno or 1) - 1, done), len(lines) - 1)
                # Lines the parser had read past without handing out yet.
                yield from self._parse_lines(lines[done:bad])
                yield lines[bad][0], RecordError(f"not valid {self.kind}: {e.msg}")
                lines = lines[bad + 1:]

    def _document(self) -> Iterator[tuple[int, Any]]:
        n = 0
        try:
            for n, quad in enumerate(self._parsed(self.input.stream), 1):
                yield n, quad
        except SyntaxError as e:
            where = f" (line {e.lineno})" if e.lineno else ""
            yield n + 1, FatalRecordError(f"not valid {self.kind}{where}: {e.msg}; the rest of the file cannot be read")

    def records(self) -> Iterator[Record]:
        # A node described by this module's vocabulary (a claim's statement,
        # an entity record) is read whole: its statements come together in
        # the files this module writes, so the description is complete when
        # another node's statements begin. Every other triple is a claim as
        # it comes.
        group: list[tuple[int, Any]] = []
        for n, item in self._lines() if self.fmt in _LINE_FORMATS else self._document():
            if isinstance(item, RecordError):
                yield from self._group(group)
                group = []
                yield n, item
                continue
            if group and item.subject != group[0][1].subject:
                yield from self._group(group)
                group = []
            if group or self._describes(item):
                group.append((n, item))
            else:
                yield from self._plain(n, item)
        yield from self._group(group)

    def _describes(self, quad: Any) -> bool:
        """Whether a triple may begin a description in this module's terms."""
        predicate: str = quad.predicate.value
        return predicate.startswith(VOCAB) or predicate in _REIFIED or (
            predicate == _TYPE and getattr(quad.object, "value", None) == _STATEMENT)

    def _plain(self, n: int, quad: Any) -> Iterator[Record]:
        # The asserted triple of a statement read already is that claim.
        if self.reified and (str(quad.subject), str(quad.predicate), str(quad.object)) in self.reified:
            return
        try:
            yield n, self._claim(quad)
        except RecordError as e:
            yield n, e

    def _group(self, group: list[tuple[int, Any]]) -> Iterator[Record]:
        if not group:
            return
        values = {q.predicate.value: q.object for _, q in group}
        first = group[0][0]
        try:
            if VOCAB + "claim_id" in values and _STATEMENT in _iri_values(group, _TYPE):
                yield first, self._reified_claim(group, values)
                return
            if VOCAB + "entity_id" in values:
                yield first, self._entity(values)
                return
        except RecordError as e:
            yield first, e
            return
        for n, quad in group:
            yield from self._plain(n, quad)

    def _reified_claim(self, group: list[tuple[int, Any]], values: Mapping[str, Any]) -> dict[str, Any]:
        """A claim as this module writes it: its flat columns, ids as stored."""
        row = {c: values[VOCAB + c].value for c in FLAT_COLUMNS if VOCAB + c in values}
        terms = {_REIFIED[q.predicate.value]: str(q.object) for _, q in group if q.predicate.value in _REIFIED}
        if len(terms) == 3:
            self.reified.add((terms["s"], terms["p"], terms["o"]))
        return self.options.claim_as_stored(row)

    def _entity(self, values: Mapping[str, Any]) -> EntityRecord:
        text = {f: values[VOCAB + f].value for f in _ENTITY_FIELDS if VOCAB + f in values}
        try:
            ext = orjson.loads(text["external_ids"]) if text.get("external_ids") else {}
        except orjson.JSONDecodeError as e:
            raise RecordError(f"entity external_ids: not valid JSON ({e})") from None
        return EntityRecord(text["entity_id"], text.get("entity_type") or self.options.defaults.entity_type,
                            text.get("display_name", ""), ext)


def _iri_values(group: list[tuple[int, Any]], predicate: str) -> set[str]:
    return {str(getattr(q.object, "value", "")) for _, q in group if q.predicate.value == predicate}


# ------------------------------------------------------------------ writing


class _Terms:
    """Claim parts as RDF terms: entities as their sources spelled them."""

    def __init__(self, ox: Any, base_iri: str, hint: Hint | None = None):
        self.ox, self.base, self.hint = ox, base_iri, hint
        self.written = WrittenIds()

    def iri(self, text: str) -> Any:
        ox = self.ox
        if text.startswith("_:"):
            try:
                return ox.BlankNode(text[2:])
            except ValueError:
                pass
        if _ABSOLUTE_IRI.match(text):
            try:
                return ox.NamedNode(text)
            except ValueError:
                pass
        return ox.NamedNode(self.base + quote(text, safe=_IRI_SAFE))

    def entity(self, end: Mapping[str, Any]) -> Any:
        return self.iri(self.written(end, self.hint))

    def value(self, end: Mapping[str, Any]) -> Any:
        """An object: a literal again where the claim's object is one."""
        if end["entity_type"] != "literal":
            return self.entity(end)
        ox, ext = self.ox, end.get("external_ids") or {}
        # A digest id stands for the text in the name, even an empty one.
        digest = end["id"].startswith(LONG_VALUE_PREFIX)
        text = end.get("display_name") or ("" if digest else end["id"])
        try:
            if ext.get("language"):
                return ox.Literal(text, language=ext["language"])
            if ext.get("datatype"):
                return ox.Literal(text, datatype=ox.NamedNode(ext["datatype"]))
        except ValueError:
            pass
        return ox.Literal(text)

    def literal(self, column: str, value: Any) -> Any:
        kind = _TYPED_COLUMNS.get(column)
        if kind is None:
            return self.ox.Literal(str(value))
        return self.ox.Literal(repr(value) if kind == "double" else str(value), datatype=self.ox.NamedNode(XSD + kind))


def _statements(claims: Iterable[Mapping[str, Any]], entities: Iterable[Mapping[str, Any]], terms: _Terms,
                reify: bool, quads: bool, counted: list[int], tick: Any) -> Iterator[Any]:
    ox = terms.ox
    vocab = {c: ox.NamedNode(VOCAB + c) for c in (*FLAT_COLUMNS, *_ENTITY_FIELDS)}
    rdf_type, statement, label = ox.NamedNode(_TYPE), ox.NamedNode(_STATEMENT), ox.NamedNode(RDFS + "label")
    reified = {k: ox.NamedNode(k) for k in _REIFIED}

    def out(s: Any, p: Any, o: Any, graph: Any) -> Any:
        return ox.Quad(s, p, o, graph) if quads else ox.Triple(s, p, o)

    default = ox.DefaultGraph() if quads else None
    for record in entities:
        # A value's record is no resource: a blank node holds it.
        node = ox.BlankNode() if record["entity_type"] == "literal" else terms.entity(record)
        g = default
        for field in _ENTITY_FIELDS:
            value = record.get("id" if field == "entity_id" else field)
            if field == "external_ids":
                value = orjson.dumps(value).decode() if value else None
            if value:
                yield out(node, vocab[field], ox.Literal(value), g)
        if record.get("display_name") and record["entity_type"] != "literal":
            yield out(node, label, ox.Literal(record["display_name"]), g)
    for c in claims:
        tick(1)
        s, p, o = terms.entity(c["subject"]), terms.iri(c["predicate"]["id"]), terms.value(c["object"])
        graph = (terms.iri(c["namespace"]) if c["namespace"] else default) if quads else None
        if reify:
            node = ox.NamedNode(terms.base + "claim/" + quote(c["claim_id"], safe=""))
            yield out(node, rdf_type, statement, graph)
            yield out(node, reified[RDF + "subject"], s, graph)
            yield out(node, reified[RDF + "predicate"], p, graph)
            yield out(node, reified[RDF + "object"], o, graph)
            for column, value in claim_to_row(c).items():
                if value is not None and value != "":
                    yield out(node, vocab[column], terms.literal(column, value), graph)
        if c["status"] == "active":
            counted[0] += 1
            yield out(s, p, o, graph)
        elif reify:
            counted[0] += 1


def write_rdf(claims: Iterable[Mapping[str, Any]], out: IO[bytes], tick: Any, *, fmt: str, base_iri: str,
              reify: bool = True, entities: Iterable[Mapping[str, Any]] = (), hint: Hint | None = None) -> int:
    """Writes claims (and entity records, each an entity dict) as RDF in
    ``fmt``; returns the number of claims written: every claim when they are
    reified, else the active ones. An entity is written the same way
    wherever it appears, as the first place that shows its spelling says;
    ``hint`` finds a claim's end for an entity record that shows none
    itself, since records are written first."""
    ox = _ox()
    terms = _Terms(ox, base_iri, hint)
    counted = [0]
    stream = _statements(claims, entities if reify else (), terms, reify, fmt == "nq", counted, tick)
    prefixes = {"vq": VOCAB, "rdf": RDF, "rdfs": RDFS, "xsd": XSD} if fmt in ("ttl", "rdfxml") and reify else None
    ox.serialize(stream, out, getattr(ox.RdfFormat, RDF_FORMATS[fmt]), prefixes=prefixes)
    return counted[0]
