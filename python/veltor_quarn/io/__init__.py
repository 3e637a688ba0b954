"""Claims to and from files: JSON Lines, CSV, TSV, RDF, Parquet, OBO, GAF
and graph files.

    from veltor_quarn.io import export_claims, import_claims

    export_claims(store, "claims.jsonl")          # every claim dict, one per line
    summary = import_claims(other, "claims.jsonl")
    print(summary.describe())

Formats (``FORMATS``), chosen by ``format=`` or by the file's extension:

- ``jsonl``: one claim dict per line, exactly as ``get_claim`` returns it;
  a partial dict is completed from ``ClaimDefaults``.
- ``csv`` and ``tsv``: the flat column set of ``veltor_quarn.io.columns``
  with a header; a file of your own loads through a column mapping
  (``columns={"subject_id": "gene", ...}``).
- ``nt``, ``nq``, ``ttl``, ``rdfxml``: N-Triples, N-Quads, Turtle and
  RDF/XML (need the ``[rdf]`` extra); importing gives each triple the
  provenance of ``ClaimDefaults``; exports write one triple per active
  claim and, except plain N-Triples, an ``rdf:Statement`` per claim with
  its confidence and provenance.
- ``parquet``: the flat column set (needs the ``[arrow]`` extra).
- ``obo`` (in only, the ``[obo]`` extra): ontology terms as entity records,
  their relations as claims, alt ids and exact synonyms as aliases.
- ``gaf`` (in only): GO annotations, one claim per line.
- ``graphml``, ``gexf``, ``cyjs``, ``dot`` (out only, the ``[graph]``
  extra): a graph of flat attributes for graph tools.

Exports stream through ``QuarnStore.iter_claims``; imports read files as
streams and store them in chunks through ``QuarnStore.insert_claim_dicts``.
A JSON Lines or Parquet export imported into an empty store gives back
equal claim dicts.
"""

from veltor_quarn.io._export import export_claims, select_claims, write_claims
from veltor_quarn.io._formats import EXPORT_FORMATS, FORMATS, IMPORT_FORMATS, UnknownFormatError, format_for_path
from veltor_quarn.io._import import (
    BadLine,
    BadLineError,
    ImportStoppedError,
    ImportSummary,
    import_claims,
    load_records,
    read_claims,
)
from veltor_quarn.io._readers import DEFAULT_BASE_IRI, EntityRecord
from veltor_quarn.io.columns import FLAT_COLUMNS, ClaimDefaults, ColumnError, RecordError

__all__ = [
    "DEFAULT_BASE_IRI",
    "EXPORT_FORMATS",
    "FLAT_COLUMNS",
    "FORMATS",
    "IMPORT_FORMATS",
    "BadLine",
    "BadLineError",
    "ClaimDefaults",
    "ColumnError",
    "EntityRecord",
    "ImportStoppedError",
    "ImportSummary",
    "RecordError",
    "UnknownFormatError",
    "export_claims",
    "format_for_path",
    "import_claims",
    "load_records",
    "read_claims",
    "select_claims",
    "write_claims",
]
