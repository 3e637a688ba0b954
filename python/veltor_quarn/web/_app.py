"""The application: one read-only store, the pages, the API, the static
files, and the answers to requests that cannot be served."""

from __future__ import annotations

import asyncio
import contextlib
import os
from collections.abc import AsyncIterator, Sequence
from pathlib import Path
from typing import Any

import anyio.to_thread
from fastapi import FastAPI, Request
from fastapi.exceptions import RequestValidationError
from starlette.exceptions import HTTPException
from starlette.middleware.trustedhost import TrustedHostMiddleware
from starlette.responses import Response
from starlette.staticfiles import StaticFiles

from veltor_quarn._native import QuarnStore
from veltor_quarn._version import find_version
from veltor_quarn.web import _api, _pages
from veltor_quarn.web._params import BadParameter
from veltor_quarn.web._paths import SegmentPaths
from veltor_quarn.web._responses import json_response
from veltor_quarn.web._views import NotFound

__all__ = ["CannotServe", "create_app", "open_store"]

# Reader slots left by dead processes are freed this often (seconds): the
# server lives long beside writers that may not.
READER_CHECK_EVERY = 60.0

# Scripts, styles and frames come from this server only, and only it may
# frame its pages: a stored text that got past the escaping still could
# not run or load anything.
SECURITY_HEADERS = [
    (b"content-security-policy", b"default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
                                 b"connect-src 'self'; form-action 'self'; base-uri 'none'; frame-src 'self'; frame-ancestors 'self'"),
    (b"x-content-type-options", b"nosniff"),
    (b"referrer-policy", b"no-referrer"),
]


class CannotServe(RuntimeError):
    """The database is missing or cannot be opened."""


def open_store(db_path: str | os.PathLike[str]) -> QuarnStore:
    """The database at ``db_path`` opened read-only, or ``CannotServe``
    saying why not."""
    path = os.fspath(db_path)
    if not os.path.isdir(path):
        raise CannotServe(f"no database at {path}: no such directory")
    if not os.path.isfile(os.path.join(path, "data.mdb")):
        raise CannotServe(f"no database at {path} (no data.mdb there)")
    if os.path.getsize(os.path.join(path, "data.mdb")) == 0:
        raise CannotServe(f"no database at {path}: its data.mdb is empty (0 bytes)")
    try:
        store = QuarnStore.open_read_only(path)
        # A file the environment accepts may still hold no readable tables.
        store.stats()
    except (RuntimeError, ValueError, OSError) as e:
        raise CannotServe(f"cannot open the database at {path}: {e}") from None
    return store


def _security_headers(app: Any) -> Any:
    async def wrapped(scope: dict[str, Any], receive: Any, send: Any) -> None:
        async def with_headers(message: dict[str, Any]) -> None:
            if message["type"] == "http.response.start":
                message["headers"] = [*message.get("headers", []), *SECURITY_HEADERS]
            await send(message)

        await app(scope, receive, with_headers if scope["type"] == "http" else send)

    return wrapped


def _error(request: Request, status: int, message: str) -> Response:
    if request.url.path.startswith("/api/"):
        return json_response({"detail": message}, status_code=status)
    return _pages.render("error.html", status_code=status, status=status, message=message)


def _validation_message(exc: RequestValidationError) -> str:
    parts = []
    for e in exc.errors():
        where = ".".join(str(x) for x in e.get("loc", ())[1:]) or "request"
        parts.append(f"{where}: {e.get('msg', 'invalid')}")
    return "; ".join(parts)


def create_app(db_path: str | os.PathLike[str], *, allowed_hosts: Sequence[str] | None = None) -> FastAPI:
    """The explorer of the database at ``db_path`` as an ASGI application,
    the database opened read-only now (``CannotServe`` when it cannot be).
    ``allowed_hosts`` limits the Host headers answered (a guard against
    DNS rebinding for a server on a loopback address)."""
    store = open_store(db_path)

    @contextlib.asynccontextmanager
    async def lifespan(app: FastAPI) -> AsyncIterator[None]:
        async def check_readers() -> None:
            while True:
                await asyncio.sleep(READER_CHECK_EVERY)
                with contextlib.suppress(ValueError, RuntimeError):
                    await anyio.to_thread.run_sync(store.reader_check)

        task = asyncio.create_task(check_readers())
        try:
            yield
        finally:
            task.cancel()
            store.close()

    app = FastAPI(
        title="veltor_quarn explorer",
        version=find_version(),
        description=f"Read-only JSON API over the claim store at {os.path.abspath(db_path)}.",
        docs_url=None,
        redoc_url=None,
        openapi_url="/openapi.json",
        lifespan=lifespan,
    )
    app.state.store = store
    app.state.db_path = os.fspath(db_path)
    app.include_router(_api.router)
    app.include_router(_pages.router)
    app.mount("/static", StaticFiles(directory=Path(__file__).with_name("static")), name="static")

    @app.exception_handler(HTTPException)
    async def http_error(request: Request, exc: HTTPException) -> Response:
        return _error(request, exc.status_code, str(exc.detail))

    @app.exception_handler(RequestValidationError)
    async def bad_request(request: Request, exc: RequestValidationError) -> Response:
        return _error(request, 400, _validation_message(exc))

    @app.exception_handler(BadParameter)
    async def bad_parameter(request: Request, exc: BadParameter) -> Response:
        return _error(request, 400, str(exc))

    @app.exception_handler(NotFound)
    async def not_found(request: Request, exc: NotFound) -> Response:
        return _error(request, 404, str(exc))

    app.add_middleware(SegmentPaths)
    if allowed_hosts is not None:
        app.add_middleware(TrustedHostMiddleware, allowed_hosts=list(allowed_hosts))
    app.add_middleware(_security_headers)
    return app
