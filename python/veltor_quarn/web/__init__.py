"""A read-only web explorer and JSON API over a database: ``quarn serve DB``
from the shell, or the ASGI application for a server of your own::

    from veltor_quarn.web import create_app

    app = create_app("genes.db")        # uvicorn, hypercorn, a test client...

Pages: ``/`` (counts, top predicates and sources, search), ``/search?q=``,
``/entity/{id}`` (record, alias group, claims by predicate and direction,
the neighbourhood picture), ``/entity/{id}/closure``,
``/entity/{id}/predictions``, ``/claim/{claim_id}``, ``/source/{source_id}``
and ``/path?from=&to=``. The API lives under ``/api`` and is described by
``/openapi.json``. Every asset ships inside the package: the explorer works
offline. Needs the ``[web]`` extra (FastAPI, uvicorn, Jinja2).
"""

from veltor_quarn.web._app import CannotServe, create_app, open_store

__all__ = ["CannotServe", "create_app", "open_store"]
