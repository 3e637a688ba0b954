"""Ids in URLs. Any stored id, with ``/``, ``%``, ``#``, ``?``, blanks or
non-ASCII text in it, travels as one percent-encoded path segment and comes
back unchanged.

Browsers and HTTP clients take a segment of dots alone (``.``, ``..``, even
percent-encoded) for a step up the path and remove it. Such an id, and so
that the escape stays unambiguous every id that starts with ``~``, is
written with one ``~`` before it.

A server hands the application the path already decoded, where an encoded
``/`` inside an id can no longer be told from a separator. The middleware
here decodes the raw path one segment at a time instead and keeps ``/`` and
``%`` within a segment encoded, so a route matches whole segments and
``decoded`` turns its parameter back into the id.
"""

from __future__ import annotations

from typing import Any
from urllib.parse import quote, unquote, unquote_to_bytes

__all__ = ["SegmentPaths", "decoded", "segment"]


def segment(text: str) -> str:
    """``text`` as one path segment."""
    if text.startswith("~") or (text and not text.strip(".")):
        text = "~" + text
    return quote(text, safe="~")


def decoded(param: str) -> str:
    """The id a route parameter carries (see the module docstring)."""
    text = unquote(param, errors="strict") if "%" in param else param
    return text[1:] if text.startswith("~") else text


def _segment_path(raw: bytes) -> str:
    parts = []
    for part in raw.split(b"/"):
        text = unquote_to_bytes(part).decode("utf-8", errors="replace")
        parts.append(text.replace("%", "%25").replace("/", "%2F"))
    return "/".join(parts)


class SegmentPaths:
    """ASGI middleware: the request path as whole segments (module docstring)."""

    def __init__(self, app: Any) -> None:
        self.app = app

    async def __call__(self, scope: dict[str, Any], receive: Any, send: Any) -> None:
        raw = scope.get("raw_path")
        if scope["type"] == "http" and raw:
            scope = dict(scope, path=_segment_path(raw))
        await self.app(scope, receive, send)
