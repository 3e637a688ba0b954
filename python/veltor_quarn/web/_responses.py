"""JSON answers and list downloads (JSON or CSV)."""

from __future__ import annotations

import csv
import io
from collections.abc import Callable, Iterable, Mapping, Sequence
from typing import Any

import orjson
from starlette.responses import Response

from veltor_quarn.io.columns import FLAT_COLUMNS, claim_to_row

__all__ = ["claim_rows", "download", "json_response"]


def json_response(content: Any, status_code: int = 200, headers: Mapping[str, str] | None = None) -> Response:
    # orjson writes NaN as null where the json module would fail the answer.
    return Response(orjson.dumps(content, default=sorted), status_code=status_code, media_type="application/json",
                    headers=dict(headers or {}))


def claim_rows(claims: Iterable[Mapping[str, Any]]) -> tuple[Sequence[str], list[dict[str, Any]]]:
    """Claims as the flat columns of the CSV export."""
    return FLAT_COLUMNS, [claim_to_row(c) for c in claims]


def _csv(columns: Sequence[str], rows: Iterable[Mapping[str, Any]]) -> bytes:
    out = io.StringIO()
    writer = csv.DictWriter(out, fieldnames=list(columns), extrasaction="ignore", lineterminator="\n")
    writer.writeheader()
    for row in rows:
        writer.writerow({k: "" if v is None else v for k, v in row.items()})
    return out.getvalue().encode("utf-8")


def download(fmt: str, name: str, content: Any, table: Callable[[], tuple[Sequence[str], list[dict[str, Any]]]]) -> Response:
    """``content`` as JSON, or as a CSV file of the rows ``table`` gives
    (``fmt`` "csv"), offered for saving under ``name``."""
    if fmt == "csv":
        columns, rows = table()
        return Response(_csv(columns, rows), media_type="text/csv; charset=utf-8",
                        headers={"Content-Disposition": f'attachment; filename="{name}.csv"'})
    return json_response(content)
