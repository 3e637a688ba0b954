"""OBO ontologies (the Gene Ontology's go.obo and its kin) through fastobo,
the parser the OBO community maintains (a Rust core, streaming, no other
dependencies).

What a file gives:

- every ``[Term]`` an entity record: its name as the display name, its OBO
  namespace (``biological_process``) as the entity type (else the header's
  ``default-namespace``, else the default entity type), and as external ids
  its own id as written under its prefix (``{"GO": "GO:0008150"}``) and its
  xrefs under theirs (several of one prefix joined by ``|``);
- ``is_a`` and every ``relationship`` a claim, the relation's id as the
  predicate (``is_a``, ``part_of``, ``regulates``...) of type ``ontology``;
  an obsolete term's ``replaced_by`` a ``replaced_by`` claim;
- each ``alt_id`` and each EXACT synonym a ``same_as`` claim from it to the
  term, so lookups of either find the term. A synonym that is EXACT for
  more than one term would merge them, and is left out; obsolete terms give
  no aliases (they often share their successor's synonyms).

Claims have the source type ``ontology`` (unless another is given), the
source id given or else the ontology's name from the header (``go``), and
the header's ``data-version`` as their source version. Records are numbered
by frame, counted from 1.
"""

from __future__ import annotations

import os
from collections import defaultdict
from collections.abc import Iterator
from dataclasses import dataclass, field
from typing import Any

from veltor_quarn.ids import normalize_entity_id
from veltor_quarn.io._formats import StrPath
from veltor_quarn.io._readers import EntityRecord, FatalRecordError, ReadOptions, Record, Source, require
from veltor_quarn.io.columns import RecordError
from veltor_quarn.model import DEFAULT_SOURCE_TYPE

__all__ = ["OboSource"]

ONTOLOGY = "ontology"


@dataclass(slots=True)
class _Term:
    raw: str
    frame: int
    name: str = ""
    entity_type: str = ""
    external_ids: dict[str, str] = field(default_factory=dict)
    obsolete: bool = False
    # (predicate, target id as written)
    edges: list[tuple[str, str]] = field(default_factory=list)
    aliases: list[str] = field(default_factory=list)
    synonyms: list[str] = field(default_factory=list)


def _prefix(ident: Any) -> str:
    return str(getattr(ident, "prefix", "") or ("url" if "://" in str(ident) else "id"))


class OboSource(Source):
    """Terms of an OBO file as entity records, and their relations, alt ids
    and exact synonyms as claims, given once the whole file is read (a
    relation's target may come later in the file)."""

    unit = "B"

    def __init__(self, path: StrPath, options: ReadOptions):
        self.fastobo = require("fastobo", "obo", "OBO")
        super().__init__(path, options)
        self.frames = 0

    def records(self) -> Iterator[Record]:
        fastobo = self.fastobo
        try:
            reader = fastobo.iter(self.input.stream, threads=1)
            header = {type(c).__name__: c for c in reader.header()}
        except SyntaxError as e:
            yield 1, FatalRecordError(f"not valid OBO (line {e.lineno}): {e.msg}")
            return
        default_type = str(getattr(header.get("DefaultNamespaceClause"), "namespace", "") or "")
        ontology = str(getattr(header.get("OntologyClause"), "ontology", "") or "")
        version = str(getattr(header.get("DataVersionClause"), "version", "") or "")
        terms: dict[str, _Term] = {}
        try:
            for self.frames, frame in enumerate(reader, 1):
                if isinstance(frame, fastobo.term.TermFrame):
                    term = self._term(frame, self.frames, default_type or self.options.defaults.entity_type)
                    eid = self.options.entity_id(term.raw)
                    terms[eid] = term
                    yield self.frames, EntityRecord(eid, term.entity_type, term.name, term.external_ids)
        except SyntaxError as e:
            yield self.frames + 1, FatalRecordError(f"not valid OBO (line {e.lineno}): {e.msg}; "
                                                    "the rest of the file cannot be read")
            return
        source_id = self.options.defaults.source_id or ontology or os.path.basename(self.name).split(".")[0]
        yield from _Claims(self.options, terms, source_id, version).records(self.frames)

    def _term(self, frame: Any, number: int, entity_type: str) -> _Term:
        term = self.fastobo.term
        ident = frame.id
        own = str(ident)
        t = _Term(raw=own, frame=number, entity_type=entity_type)
        xrefs: dict[str, list[str]] = defaultdict(list)
        xrefs[_prefix(ident)].append(own)
        for clause in frame:
            if isinstance(clause, term.NameClause):
                t.name = str(clause.name)
            elif isinstance(clause, term.NamespaceClause):
                t.entity_type = str(clause.namespace)
            elif isinstance(clause, term.IsAClause):
                t.edges.append(("is_a", str(clause.term)))
            elif isinstance(clause, term.RelationshipClause):
                t.edges.append((str(clause.typedef), str(clause.term)))
            elif isinstance(clause, term.ReplacedByClause):
                t.edges.append(("replaced_by", str(clause.term)))
            elif isinstance(clause, term.AltIdClause):
                t.aliases.append(str(clause.alt_id))
            elif isinstance(clause, term.SynonymClause):
                if str(clause.synonym.scope) == "EXACT":
                    t.synonyms.append(str(clause.synonym.desc))
            elif isinstance(clause, term.XrefClause):
                xrefs[_prefix(clause.xref.id)].append(str(clause.xref.id))
            elif isinstance(clause, term.IsObsoleteClause):
                t.obsolete = bool(clause.obsolete)
        t.external_ids = {k: "|".join(dict.fromkeys(v)) for k, v in xrefs.items()}
        return t


class _Claims:
    """The claims of a whole file's terms, their ends named from the terms."""

    def __init__(self, options: ReadOptions, terms: dict[str, _Term], source_id: str, version: str):
        self.options, self.terms = options, terms
        defaults = options.defaults
        self.provenance = {
            "source_id": source_id,
            "source_type": defaults.source_type if defaults.source_type != DEFAULT_SOURCE_TYPE else ONTOLOGY,
            "provenance_extra": {"source_version": version} if version else None,
        }
        # Ids that claims name but no frame defines get a record too.
        self.undefined: dict[str, str] = {}

    def _end(self, raw: str) -> tuple[str, dict[str, Any]]:
        eid = self.options.entity_id(raw)
        term = self.terms.get(eid)
        if term is None:
            self.undefined.setdefault(eid, raw)
            return eid, {"type": self.options.defaults.entity_type, "name": raw, "external_ids": None}
        return eid, {"type": term.entity_type, "name": term.name or term.raw, "external_ids": term.external_ids}

    def _claim(self, s: tuple[str, dict[str, Any]], predicate: str, predicate_type: str,
               o: tuple[str, dict[str, Any]]) -> dict[str, Any]:
        row = {
            "subject_id": s[0], "subject_type": s[1]["type"], "subject_name": s[1]["name"],
            "subject_external_ids": s[1]["external_ids"],
            "predicate_id": predicate, "predicate_type": predicate_type,
            "object_id": o[0], "object_type": o[1]["type"], "object_name": o[1]["name"],
            "object_external_ids": o[1]["external_ids"],
            **self.provenance,
        }
        return self.options.claim_as_stored(row)

    def records(self, frames: int) -> Iterator[Record]:
        """Records numbered by the frame of the term they come from; the
        records of ids no frame defines by one past the last frame."""
        owners: dict[str, set[str]] = defaultdict(set)
        spelled: dict[str, str] = {}
        for eid, term in self.terms.items():
            if term.obsolete:
                continue
            for text in term.synonyms:
                key = normalize_entity_id(text) if self.options.normalize else text
                owners[key].add(eid)
                spelled.setdefault(key, text)
        for eid, term in self.terms.items():
            me, where = self._end(term.raw), term.frame
            try:
                for predicate, target in term.edges:
                    yield where, self._claim(me, predicate, ONTOLOGY, self._end(target))
                if term.obsolete:
                    continue
                for alias in term.aliases:
                    alias_id = self.options.entity_id(alias)
                    if alias_id not in self.terms:
                        yield where, EntityRecord(alias_id, term.entity_type, alias)
                        yield where, self._claim((alias_id, {"type": term.entity_type, "name": alias,
                                                             "external_ids": None}), "same_as", "identity", me)
            except RecordError as e:
                yield where, e
        for key, eids in owners.items():
            if len(eids) != 1 or key in self.terms or not key:
                continue
            term = self.terms[next(iter(eids))]
            text = spelled[key]
            yield term.frame, EntityRecord(key, "synonym", text)
            yield term.frame, self._claim((key, {"type": "synonym", "name": text, "external_ids": None}), "same_as",
                                          "identity", self._end(term.raw))
        for eid, raw in self.undefined.items():
            yield frames + 1, EntityRecord(eid, self.options.defaults.entity_type, raw)
