"""GO annotation files (GAF 2.x): one tab-separated annotation per line,
read with the csv module by the GAF column definitions; ``!`` lines are
comments.

An annotation becomes one claim, from the gene product (``DB:DB_Object_ID``,
its symbol as the display name, its type, its written id and taxon as
external ids) to the GO term (typed by aspect: ``biological_process``,
``molecular_function``, ``cellular_component``). The predicate is the
qualifier's relation (``enables``, ``involved_in``, ``part_of``...), by
default the aspect's (``enables``, ``involved_in``, ``located_in``); a
``NOT`` annotation gets the predicate ``not_`` + relation, so that no lookup
takes it for the relation itself. Predicate type: ``annotation``.

Provenance: the evidence code is the source type (claims can then be
filtered and counted by evidence), the first reference the source id and the
further ones the chain, the assigned-by database the organisation; the
with/from column, the qualifier, the annotation extension and the gene
product form are labels. The annotation date is the timestamp. The claim id
is a digest of the whole line, so importing a file again adds nothing and
no two lines collapse into one claim.
"""

from __future__ import annotations

import calendar
import csv
import hashlib
import time
from collections.abc import Iterator

from veltor_quarn.io._readers import Record, Source
from veltor_quarn.io.columns import RecordError

__all__ = ["GafSource"]

# The GAF 2.x columns, in order (counted from 1 in the format's own text).
COLUMNS = (
    "db", "db_object_id", "db_object_symbol", "qualifier", "go_id", "db_reference", "evidence_code",
    "with_from", "aspect", "db_object_name", "db_object_synonym", "db_object_type", "taxon", "date",
    "assigned_by", "annotation_extension", "gene_product_form_id",
)
# GAF 2.0 files may end after assigned_by.
_LEAST_COLUMNS = 15
ASPECT_TYPES = {"P": "biological_process", "F": "molecular_function", "C": "cellular_component"}
ASPECT_RELATIONS = {"P": "involved_in", "F": "enables", "C": "located_in"}
_LABELS = {"with_from": "with_from", "qualifier": "qualifier", "annotation_extension": "annotation_extension",
           "gene_product_form_id": "gene_product_form"}
PREDICATE_TYPE = "annotation"


def _timestamp(date: str) -> int:
    try:
        return calendar.timegm(time.strptime(date, "%Y%m%d"))
    except ValueError:
        raise RecordError(f"date: {date!r} is not a date written YYYYMMDD") from None


class GafSource(Source):
    def _lines(self) -> Iterator[str]:
        """The annotation lines as text; ``self.line`` is the number of the
        one handed out last (the csv reader takes one line per row, as GAF
        has no quoting), a line that is not UTF-8 an empty one noted in
        ``self.undecodable``."""
        for self.line, raw in enumerate(self.input.stream, 1):
            if raw.startswith(b"!") or not raw.strip():
                continue
            try:
                yield raw.decode("utf-8").rstrip("\r\n")
            except UnicodeDecodeError as e:
                self.undecodable = f"not valid UTF-8 ({e.reason} at byte {e.start})"
                yield ""

    def records(self) -> Iterator[Record]:
        options = self.options
        self.line, self.undecodable = 0, ""
        for cells in csv.reader(self._lines(), delimiter="\t", quoting=csv.QUOTE_NONE):
            n = self.line
            if self.undecodable:
                yield n, RecordError(self.undecodable)
                self.undecodable = ""
                continue
            if len(cells) < _LEAST_COLUMNS:
                yield n, RecordError(f"{len(cells)} fields where a GAF line has {_LEAST_COLUMNS} to {len(COLUMNS)}")
                continue
            try:
                yield n, options.claim(self._row(dict(zip(COLUMNS, (c.strip() for c in cells))), "\t".join(cells)))
            except RecordError as e:
                yield n, e

    def _row(self, f: dict[str, str], line: str) -> dict[str, object]:
        defaults = self.options.defaults
        aspect = f["aspect"]
        if aspect not in ASPECT_TYPES:
            raise RecordError(f"aspect: {aspect!r} is not one of P, F, C")
        parts = [q for q in f["qualifier"].split("|") if q]
        negated = "NOT" in parts
        relations = [q for q in parts if q != "NOT"]
        relation = relations[0] if relations else ASPECT_RELATIONS[aspect]
        references = [r for r in f["db_reference"].split("|") if r]
        if not references:
            raise RecordError("db_reference: empty; an annotation needs a reference")
        subject = f"{f['db']}:{f['db_object_id']}" if f["db"] and f["db_object_id"] else ""
        labels = {name: f[column] for column, name in _LABELS.items() if f.get(column)}
        external = {f["db"]: subject} if subject else {}
        if f["taxon"]:
            external["taxon"] = f["taxon"]
        return {
            "claim_id": hashlib.sha256(line.encode("utf-8")).hexdigest()[:32],
            "subject_id": subject,
            "subject_type": f["db_object_type"] or defaults.entity_type,
            "subject_name": f["db_object_symbol"] or subject,
            "subject_external_ids": external,
            "predicate_id": f"not_{relation}" if negated else relation,
            "predicate_type": PREDICATE_TYPE,
            "object_id": f["go_id"],
            "object_type": ASPECT_TYPES[aspect],
            "source_type": f["evidence_code"] or None,
            "source_id": references[0],
            "timestamp": _timestamp(f["date"]) if f["date"] else None,
            "provenance_extra": {
                "chain": references[1:],
                "organization": f["assigned_by"] or None,
                "labels": labels,
            },
        }
