"""The argument parser of ``quarn``: every subcommand with its full help."""

from __future__ import annotations

import argparse
import textwrap

from veltor_quarn._version import find_version
from veltor_quarn.cli._output import add_format_option
from veltor_quarn.cli.serve import add_serve
from veltor_quarn.cli.sql import add_sql_parser
from veltor_quarn.io import DEFAULT_BASE_IRI, EXPORT_FORMATS, FLAT_COLUMNS, IMPORT_FORMATS
from veltor_quarn.model import ClaimStatus

DESCRIPTION = """\
Work with a veltor_quarn database from the shell: look inside it, load claims
from files, write them out, ask questions and keep it in shape.

DB is a database directory (it holds data.mdb and lock.mdb). Query commands
and export open it read-only, so they run beside a writing process.
"""

EPILOG = """\
output: listings print aligned columns on a terminal and tab-separated values
into a pipe or file; --format table|tsv|csv|jsonl|json chooses.

exit status:
  0    success
  1    nothing found or the answer is no: a listing with no rows, no path, no
       such claim, no aliases; check found problems
  2    the command line is wrong (unknown option, a format that cannot be told)
  3    the command failed: no database, a file that cannot be read, an import
       stopped at a bad line; the message says where (file:line)
  130  interrupted (Ctrl-C)
  141  the reader of the output went away (quarn export DB - | head), as for
       any Unix tool that SIGPIPE ends
"""

STATUSES = [s.value for s in ClaimStatus]

IMPORT_FORMAT_HELP = (
    f"file format, one of {', '.join(IMPORT_FORMATS)}; default: from the file's extension "
    "(.jsonl, .csv, .tsv, .nt, .nq, .ttl, .rdf/.owl, .parquet, .obo, .gaf; text formats may end in .gz)"
)
EXPORT_FORMAT_HELP = (
    f"file format, one of {', '.join(EXPORT_FORMATS)}; default: from the file's extension "
    "(.jsonl, .csv, .tsv, .nt, .nq, .ttl, .rdf, .parquet, .graphml, .gexf, .cyjs, .dot; text formats may "
    "end in .gz)"
)


def _text(*paragraphs: str) -> str:
    """Paragraphs filled to the width of a terminal; lines that start with a
    blank (examples) are kept as they are."""
    out = []
    for para in paragraphs:
        kept = para.startswith(" ")
        out.append(para if kept else textwrap.fill(para, width=78))
    return "\n\n".join(out)


def _column(text: str) -> tuple[str, str]:
    name, sep, header = text.partition("=")
    if not sep or not name or not header:
        raise argparse.ArgumentTypeError(f"expected NAME=HEADER or NAME=POSITION, got {text!r}")
    if name not in FLAT_COLUMNS:
        raise argparse.ArgumentTypeError(f"{name!r} is not a column name; the names are {', '.join(FLAT_COLUMNS)}")
    return name, header


def _positive(text: str) -> int:
    value = int(text)
    if value < 1:
        raise argparse.ArgumentTypeError(f"expected a positive number, got {text}")
    return value


def _common(parser: argparse.ArgumentParser, *, json: bool = False, progress: bool = False) -> None:
    parser.add_argument("db", metavar="DB", help="database directory")
    if json:
        parser.add_argument("--json", action="store_true", help="print the result as JSON")
    if progress:
        parser.add_argument(
            "--no-progress",
            action="store_true",
            help="never show a progress bar (it shows only on a terminal anyway)",
        )


def _listing(parser: argparse.ArgumentParser) -> None:
    """A command that lists rows: DB and the output format."""
    _common(parser)
    add_format_option(parser)


def _add_import(sub: argparse._SubParsersAction) -> None:  # type: ignore[type-arg]
    p = sub.add_parser(
        "import",
        help="load claims from files",
        description=_text(
            "Load claims from one file or more into DB (created when missing). Files are read as streams and "
            "stored in chunks; a bad line stops the import with its file and line number, after every chunk "
            "before it is committed, unless --skip-bad is given. Importing the same file again adds nothing: "
            "claim ids are kept from the file or derived from the statement and its source."
        ),
        epilog=_text(
            "entity ids: JSON Lines and Parquet files keep their ids; the other formats' ids are put in the "
            "form the store's lookups use (the text as written becomes the display name); --keep-ids or "
            "--normalize-ids decides for every file. Ids written in more than one way that normalise to one "
            "id (doap#Repository and doap#repository) are listed and the import fails (a database it created "
            "is removed) unless --merge-case-variants accepts the merge.",
            "formats: RDF (nt, nq, ttl, rdfxml) gives a claim per triple, the N-Quads graph as namespace, "
            "literals as entities of type literal with their language and datatype; OBO gives a record per "
            "term, is_a and relationships as claims, alt ids and EXACT synonyms as same_as; GAF gives a claim "
            "per annotation with the evidence code as source type and the reference as source id.",
            f"columns: CSV, TSV and Parquet files use the column names {', '.join(FLAT_COLUMNS)}. Only "
            "subject_id, predicate_id (or --predicate), object_id and source_id (or --source-id) are required. "
            "--column maps a name to your own header, for example:",
            "  quarn import db genes.csv --source-id mydata \\\n"
            "      --column subject_id=gene --column object_id=target --column predicate_id=relation",
            "A file without a header (--no-header) names its columns by position, counted from 1; without "
            "--column its columns 1, 2 and 3 are subject, predicate and object:",
            "  quarn import db train.txt --format tsv --no-header --source-id umls\n"
            "  quarn import db pairs.tsv --no-header --predicate binds --source-id s \\\n"
            "      --column subject_id=1 --column object_id=3",
        ),
        formatter_class=argparse.RawDescriptionHelpFormatter,
    )
    _common(p, json=True, progress=True)
    p.add_argument("files", metavar="FILE", nargs="+", help="files to load ('-' for standard input, with --format)")
    p.add_argument("--format", choices=IMPORT_FORMATS, metavar="FORMAT", help=IMPORT_FORMAT_HELP)
    ids = p.add_mutually_exclusive_group()
    ids.add_argument("--keep-ids", dest="keep_ids", action="store_true", default=None, help="store entity ids as written")
    ids.add_argument("--normalize-ids", dest="keep_ids", action="store_false", help="normalise entity ids in every format")
    p.add_argument("--merge-case-variants", action="store_true",
                   help="accept that ids written in more than one way (BRCA1, brca1) become one id")
    p.add_argument("--skip-bad", action="store_true", help="skip bad lines, count them and go on")
    p.add_argument(
        "--column", action="append", type=_column, default=[], metavar="NAME=HEADER",
        help="read column NAME of the claim from the file's column HEADER, or from column number POSITION "
             "(counted from 1) with --no-header (repeatable)",
    )
    p.add_argument("--no-header", action="store_true",
                   help="CSV and TSV: the first line is data; columns are named by position")
    d = p.add_argument_group("defaults for what a record leaves out (all of the provenance for N-Triples)")
    d.add_argument("--source-id", metavar="ID", help="source id of claims without one")
    d.add_argument("--source-type", metavar="TYPE", help="source type (default: unspecified)")
    d.add_argument("--confidence", type=float, metavar="X", help="confidence (default: 1.0)")
    d.add_argument("--predicate", metavar="ID", help="predicate id, for files of pairs without a predicate column")
    d.add_argument("--predicate-type", metavar="TYPE", help="predicate type (default: the predicate id)")
    d.add_argument("--entity-type", metavar="TYPE", help="entity type of subjects and objects (default: entity)")
    d.add_argument("--namespace", metavar="NS", help="namespace (default: none)")
    d.add_argument("--status", choices=STATUSES, metavar="STATUS", help=f"status, one of {', '.join(STATUSES)} (default: active)")
    d.add_argument("--timestamp", type=int, metavar="SECONDS", help="timestamp in seconds since the epoch (default: now)")
    p.add_argument("--base-iri", default=DEFAULT_BASE_IRI, metavar="IRI",
                   help=f"N-Triples: IRIs under this base become the ids after it (default: {DEFAULT_BASE_IRI})")
    p.add_argument("--no-entities", action="store_true",
                   help="do not create entity records for the claims' subjects and objects")
    p.add_argument("--chunk-size", type=_positive, default=20_000, metavar="N", help="claims per committed chunk (default: 20000)")


def _add_export(sub: argparse._SubParsersAction) -> None:  # type: ignore[type-arg]
    p = sub.add_parser(
        "export",
        help="write claims to a file",
        description=(
            "Write the claims of DB to FILE, streaming (memory stays flat however large the store). JSON Lines "
            "holds the entity records and one claim dict per line, exactly as the store returns it; CSV, TSV and "
            "Parquet the flat column set; N-Triples one triple per active claim with ids as IRIs under "
            "--base-iri; Turtle, N-Quads and RDF/XML those triples, an rdf:Statement per claim with its "
            "confidence and provenance, and the entity records; GraphML, GEXF, Cytoscape JSON (cyjs) and DOT a "
            "graph with one edge per claim and flat attributes. Ids are written as their sources spelled them. "
            "The file appears only once it is complete."
        ),
    )
    _common(p, progress=True)
    p.add_argument("file", metavar="FILE", help="file to write ('-' for standard output, with --format)")
    p.add_argument("--format", choices=EXPORT_FORMATS, metavar="FORMAT", help=EXPORT_FORMAT_HELP)
    p.add_argument("--include-retracted", action="store_true", help="also write retracted (tombstoned) claims")
    p.add_argument("--namespace", action="append", metavar="NS", help="only claims of this namespace (repeatable)")
    p.add_argument("--predicate", action="append", metavar="ID", help="only claims with this predicate id (repeatable)")
    p.add_argument("--status", action="append", choices=STATUSES, metavar="STATUS",
                   help="only claims with this status (repeatable)")
    p.add_argument("--base-iri", default=DEFAULT_BASE_IRI, metavar="IRI", help=f"N-Triples: base of the IRIs (default: {DEFAULT_BASE_IRI})")
    p.add_argument("--batch-size", type=_positive, default=10_000, metavar="N", help="claims read per batch (default: 10000)")


def build_parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(
        prog="quarn", description=DESCRIPTION, epilog=EPILOG, formatter_class=argparse.RawDescriptionHelpFormatter
    )
    parser.add_argument("--version", action="version", version=f"%(prog)s {find_version()}")
    sub = parser.add_subparsers(dest="command", metavar="COMMAND", required=True)

    p = sub.add_parser("info", help="counts, schema version, file and map size, readers",
                       description="Show what DB holds: claim and entity counts by type, the schema version, the "
                                   "size of data.mdb and of the memory map, and the reader slots in use.")
    _common(p, json=True)

    _add_import(sub)
    _add_export(sub)

    p = sub.add_parser("claims", help="claims about an entity",
                       description="List the claims in which ENTITY (or any alias of it) is subject or object. "
                                   "The id is normalised as every lookup does.")
    _listing(p)
    p.add_argument("entity", metavar="ENTITY", help="entity id")
    p.add_argument("--predicate-type", metavar="TYPE", help="only claims of this predicate type")
    p.add_argument("--source-type", metavar="TYPE", help="only claims from this source type")
    p.add_argument("--min-confidence", type=float, default=0.0, metavar="X", help="only claims at least this confident")
    p.add_argument("--inverse", action="store_true", help="also list inverse predicates' claims the other way round")
    p.add_argument("--limit", type=int, default=0, metavar="N", help="at most this many claims (default: all)")

    p = sub.add_parser("search", help="find entities by id, alias or name",
                       description="Find entities for TEXT, best first: the entity whose id TEXT is, the other "
                                   "members of its alias group, then the entities whose name or id holds the "
                                   "words of TEXT (numbers and single letters count: 'interleukin 6', 'IL-6'). "
                                   "The match column says which.")
    _listing(p)
    p.add_argument("text", metavar="TEXT", help="an id, an alias or words of a name")
    p.add_argument("--top", type=_positive, default=10, metavar="N", help="how many results (default: 10)")

    p = sub.add_parser("neighbors", help="entities one claim away",
                       description="List the entities linked to ENTITY by a claim in either direction.")
    _listing(p)
    p.add_argument("entity", metavar="ENTITY", help="entity id")

    p = sub.add_parser("path", help="a shortest chain of claims from A to B, with its claims",
                       description="Find a shortest chain of claims that leads from A to B within --max-depth "
                                   "steps, each step from a claim's subject to its object (--undirected: either "
                                   "way), and list the claims behind every step. A and B are normalised and "
                                   "resolved through their alias groups; retracted claims do not count. Exit "
                                   "status 0 when there is such a chain, 1 when there is none.")
    _listing(p)
    p.add_argument("a", metavar="A", help="entity id to start from")
    p.add_argument("b", metavar="B", help="entity id to reach")
    p.add_argument("--max-depth", type=_positive, default=3, metavar="N", help="longest chain to try (default: 3)")
    p.add_argument("--undirected", action="store_true", help="follow claims from object to subject too")

    p = sub.add_parser("compact", help="rewrite the file without free pages",
                       description="Compact DB: write a copy of it without its free pages and put the copy "
                                   "in place of data.mdb. Needs room for the copy, and refuses while another "
                                   "process has DB open (processes that open it meanwhile wait).")
    _common(p, progress=True)

    p = sub.add_parser("merge", help="copy the claims and entities of another database in",
                       description="Merge every claim and entity of the database OTHER into DB (claims already "
                                   "in DB are left as they are).")
    _common(p)
    p.add_argument("other", metavar="OTHER", help="database directory to merge from")

    p = sub.add_parser("rebuild", help="recount the analytics counters",
                       description="Rebuild the analytics counters and claim summaries of DB from its claims, "
                                   "as needed after a bulk-load mode import or when check reports stale or "
                                   "mismatched counters.")
    _common(p)

    p = sub.add_parser("check", help="verify every table (in a child process)",
                       description="Walk every table of DB without writing to it: every record must decode, every "
                                   "index entry must point at a claim that carries its key, and the counters must "
                                   "equal a fresh tally. Runs in a child process, so a crash on a damaged file is "
                                   "reported rather than taking the shell down. Exit status 1 on any problem.")
    _common(p, json=True, progress=True)
    p.add_argument("--max-problems", type=_positive, default=100, metavar="N", help="problems to list (all are counted)")

    from veltor_quarn.cli._questions import add_question_commands  # it builds on the helpers above

    add_question_commands(sub)
    add_sql_parser(sub)
    add_serve(sub)
    return parser
