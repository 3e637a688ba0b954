"""``quarn sql``: a SQL query over the claims, entities and aliases of a
database (``veltor_quarn.sql``, DuckDB), printed as a table or written as
CSV, JSON or Parquet."""

from __future__ import annotations

import argparse
import csv
import os
import sys
from typing import Any, TextIO

import orjson

__all__ = ["SQL_FORMATS", "add_sql_parser", "cmd_sql"]

SQL_FORMATS = ("table", "csv", "json", "parquet")
_BY_EXTENSION = {".csv": "csv", ".json": "json", ".parquet": "parquet"}


def add_sql_parser(sub: argparse._SubParsersAction) -> None:  # type: ignore[type-arg]
    p = sub.add_parser(
        "sql",
        help="answer a SQL query over the claims (DuckDB)",
        description=(
            "Run QUERY with DuckDB over the views claims (the flat column set, one row per claim), entities "
            "(id, entity_type, name, external_ids, claim_count, alias_root) and aliases (entity_id, "
            "alias_root) of DB, opened read-only. The views read the database as the query runs; nothing is "
            "copied first. Needs the [sql] extra (DuckDB)."
        ),
        epilog=(
            "examples:\n"
            "  quarn sql db \"SELECT source_id, count(*) AS n FROM claims GROUP BY ALL ORDER BY n DESC LIMIT 10\"\n"
            "  quarn sql db \"SELECT * FROM claims WHERE predicate_id = 'inhibits'\" -o inhibits.parquet\n"
            "exit status 2 when the query is wrong (syntax, unknown table or column)."
        ),
        formatter_class=argparse.RawDescriptionHelpFormatter,
    )
    p.add_argument("db", metavar="DB", help="database directory")
    p.add_argument("query", metavar="QUERY", help="the SQL query (DuckDB's dialect)")
    p.add_argument(
        "--format",
        choices=SQL_FORMATS,
        metavar="FORMAT",
        help=f"one of {', '.join(SQL_FORMATS)}; default: from the extension of -o, else table",
    )
    p.add_argument("-o", "--output", metavar="FILE", help="write the result to FILE instead of standard output")


def _format_of(args: argparse.Namespace) -> str:
    if args.format:
        return str(args.format)
    if args.output:
        return _BY_EXTENSION.get(os.path.splitext(args.output)[1].lower(), "table")
    return "table"


def _text_of(value: Any) -> str:
    return "" if value is None else str(value)


def _write(fmt: str, columns: list[str], rows: list[tuple[Any, ...]], out: TextIO) -> None:
    if fmt == "csv":
        writer = csv.writer(out, lineterminator="\n")
        writer.writerow(columns)
        writer.writerows([[_text_of(v) for v in row] for row in rows])
    elif fmt == "json":
        records = [dict(zip(columns, row)) for row in rows]
        out.write(orjson.dumps(records, option=orjson.OPT_INDENT_2, default=str).decode() + "\n")
    else:
        cells = [[_text_of(v) for v in row] for row in rows]
        widths = [max([len(c)] + [len(r[i]) for r in cells]) for i, c in enumerate(columns)]
        for row in [columns, *cells]:
            out.write("  ".join(c.ljust(w) for c, w in zip(row, widths)).rstrip() + "\n")


def cmd_sql(args: argparse.Namespace) -> int:
    from veltor_quarn.cli._commands import FAILED, OK, USAGE, CliError, opened
    from veltor_quarn.io._readers import require
    from veltor_quarn.sql import query

    duckdb = require("duckdb", "sql", "quarn sql")
    fmt = _format_of(args)
    if fmt == "parquet" and not args.output:
        raise CliError("Parquet needs a file: give -o FILE", USAGE)
    with opened(args.db) as store:
        try:
            relation = query(store, args.query)
            if fmt == "parquet":
                relation.write_parquet(args.output)
                return OK
            columns, rows = list(relation.columns), relation.fetchall()
        except duckdb.Error as e:
            wrong = isinstance(e, (duckdb.ParserException, duckdb.BinderException, duckdb.CatalogException))
            raise CliError(f"the query failed: {e}", USAGE if wrong else FAILED) from None
    if args.output:
        with open(args.output, "w", encoding="utf-8", newline="") as out:
            _write(fmt, columns, rows, out)
    else:
        _write(fmt, columns, rows, sys.stdout)
        sys.stdout.flush()
    return OK
