"""How the listing commands of ``quarn`` print: one row per item, in the
format ``--format`` chooses.

- ``table``: aligned columns for reading, the default on a terminal. Cells
  keep their blanks; tabs and line breaks inside a cell are written as
  ``\\t`` and ``\\n`` so that every row stays on one line.
- ``tsv``: a header line, then one line per row, cells separated by tabs
  (``\\``, tab, line feed and carriage return escaped as ``\\\\``, ``\\t``,
  ``\\n``, ``\\r``), the default when the output is not a terminal: ``cut
  -f``, ``sort`` and ``awk -F'\\t'`` take it as it is.
- ``csv``: the same through Python's ``csv`` module (quoted where needed).
- ``jsonl``: one JSON object per row, with everything the row holds.
- ``json``: one JSON array of those objects.
"""

from __future__ import annotations

import argparse
import csv
import sys
from collections.abc import Callable, Iterable, Mapping, Sequence
from dataclasses import dataclass
from typing import Any

import orjson

from veltor_quarn.io._formats import write_all

__all__ = ["FORMATS", "Column", "add_format_option", "chosen_format", "emit_json", "emit_rows", "emit_table"]

FORMATS = ("table", "tsv", "csv", "jsonl", "json")


@dataclass(frozen=True, slots=True)
class Column:
    """One column of a listing: its header and how a row gives its cell."""

    header: str
    get: Callable[[Any], Any]


def add_format_option(parser: argparse.ArgumentParser) -> None:
    parser.add_argument(
        "--format", dest="output", choices=FORMATS, metavar="FORMAT",
        help=f"output format, one of {', '.join(FORMATS)} (default: table on a terminal, tsv otherwise)",
    )
    parser.add_argument("--json", dest="output", action="store_const", const="json", help="the same as --format json")


def chosen_format(args: argparse.Namespace) -> str:
    chosen: str | None = getattr(args, "output", None)
    return chosen or ("table" if sys.stdout.isatty() else "tsv")


def _json_default(value: Any) -> Any:
    if isinstance(value, (set, frozenset)):
        return sorted(value)
    raise TypeError(f"{type(value).__name__} is not JSON serialisable")


def emit_json(value: Any, *, indent: bool = True) -> None:
    sys.stdout.flush()
    option = orjson.OPT_INDENT_2 if indent else 0
    write_all(sys.stdout.buffer, orjson.dumps(value, option=option, default=_json_default) + b"\n")
    sys.stdout.flush()


def _text(value: Any) -> str:
    if value is None:
        return ""
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, float):
        return f"{value:.6g}"
    if isinstance(value, (list, tuple, set, frozenset)):
        items = sorted(value) if isinstance(value, (set, frozenset)) else value
        return ",".join(_text(v) for v in items)
    if isinstance(value, Mapping):
        return orjson.dumps(value, option=orjson.OPT_SORT_KEYS, default=_json_default).decode()
    return str(value)


_TSV_ESCAPES = str.maketrans({"\\": "\\\\", "\t": "\\t", "\n": "\\n", "\r": "\\r"})
_TABLE_ESCAPES = str.maketrans({"\t": "\\t", "\n": "\\n", "\r": "\\r"})


def emit_table(headers: Sequence[str], rows: Iterable[Sequence[Any]]) -> None:
    cells = [[_text(c).translate(_TABLE_ESCAPES) for c in row] for row in rows]
    widths = [max([len(h)] + [len(r[i]) for r in cells]) for i, h in enumerate(headers)]
    out = sys.stdout
    for row in [list(headers), *cells]:
        out.write("  ".join(c.ljust(w) for c, w in zip(row, widths)).rstrip() + "\n")
    out.flush()


def _record(row: Any, columns: Sequence[Column]) -> Any:
    return row if isinstance(row, Mapping) else {c.header: c.get(row) for c in columns}


def emit_rows(
    fmt: str,
    rows: Sequence[Any],
    columns: Sequence[Column],
    record: Callable[[Any], Any] | None = None,
) -> None:
    """Print ``rows`` in ``fmt``. The text formats show ``columns``; the JSON
    formats show ``record(row)``, by default the row itself when it is a
    mapping, else its columns as an object. An empty table prints nothing;
    an empty TSV or CSV listing prints its header, an empty JSON one ``[]``."""
    to_record = record or (lambda r: _record(r, columns))
    headers = [c.header for c in columns]
    if fmt == "table":
        if rows:
            emit_table(headers, ([c.get(r) for c in columns] for r in rows))
    elif fmt == "tsv":
        out = sys.stdout
        out.write("\t".join(headers) + "\n")
        for r in rows:
            out.write("\t".join(_text(c.get(r)).translate(_TSV_ESCAPES) for c in columns) + "\n")
        out.flush()
    elif fmt == "csv":
        writer = csv.writer(sys.stdout, lineterminator="\n")
        writer.writerow(headers)
        writer.writerows([_text(c.get(r)) for c in columns] for r in rows)
        sys.stdout.flush()
    elif fmt == "jsonl":
        sys.stdout.flush()  # text written before goes first
        out = sys.stdout.buffer
        for r in rows:
            write_all(out, orjson.dumps(to_record(r), option=orjson.OPT_APPEND_NEWLINE, default=_json_default))
        sys.stdout.flush()
    elif fmt == "json":
        emit_json([to_record(r) for r in rows])
    else:
        raise ValueError(f"unknown output format {fmt!r}")
