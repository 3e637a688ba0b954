"""``quarn serve``: the web explorer of a database, read-only."""

from __future__ import annotations

import argparse
import ipaddress
import socket
import threading
import webbrowser

__all__ = ["add_serve", "cmd_serve"]


def add_serve(sub: argparse._SubParsersAction) -> None:  # type: ignore[type-arg]
    p = sub.add_parser(
        "serve",
        help="browse the database in a web browser (read-only)",
        description="Serve DB read-only as a web explorer (search, entities, claims, sources, paths, the "
                    "neighbourhood picture) and a JSON API described at /openapi.json. Binds the loopback address "
                    "by default; there is no login, so any other address lets everyone who reaches the machine "
                    "read the database. Runs beside a process that writes to DB and shows what it commits. "
                    "Needs the web extra: pip install 'veltor_quarn[web]'.",
    )
    p.add_argument("db", metavar="DB", help="database directory")
    p.add_argument("--host", default="127.0.0.1", help="address to listen on (default: 127.0.0.1)")
    p.add_argument("--port", type=int, default=8765, help="port to listen on; 0 picks a free one (default: 8765)")
    p.add_argument("--open", action="store_true", help="open the explorer in the web browser")


def _loopback(host: str) -> bool:
    if host == "localhost":
        return True
    try:
        return ipaddress.ip_address(host).is_loopback
    except ValueError:
        return False


def cmd_serve(args: argparse.Namespace) -> int:
    from veltor_quarn.cli._commands import OK, CliError, note

    try:
        import uvicorn

        from veltor_quarn.web import CannotServe, create_app
    except ImportError as e:
        raise CliError(f"the explorer needs the web extra: pip install 'veltor_quarn[web]' ({e})") from None
    if not _loopback(args.host):
        note(f"quarn serve: warning: {args.host} is not a loopback address: everyone who can reach this machine "
             f"can read {args.db} (the explorer has no login)")
    ipv6 = ":" in args.host
    # Host headers are checked only where every name of the address is
    # known: it keeps pages on other sites from reading a local server
    # through a name of theirs that points at it.
    hosts = ["127.0.0.1", "localhost", args.host] if _loopback(args.host) and not ipv6 else None
    try:
        app = create_app(args.db, allowed_hosts=hosts)
    except CannotServe as e:
        raise CliError(str(e)) from None
    try:
        sock = socket.create_server((args.host, args.port), family=socket.AF_INET6 if ipv6 else socket.AF_INET)
    except OSError as e:
        raise CliError(f"cannot listen on {args.host} port {args.port}: {e.strerror or e}") from None
    port = sock.getsockname()[1]
    url = f"http://{f'[{args.host}]' if ipv6 else args.host}:{port}/"
    print(f"serving {args.db} read-only at {url} (Ctrl-C stops)", flush=True)
    if args.open:
        threading.Timer(0.5, webbrowser.open, [url]).start()
    server = uvicorn.Server(uvicorn.Config(app, log_level="warning", lifespan="on"))
    try:
        server.run(sockets=[sock])
    except KeyboardInterrupt:
        # The server has shut down on Ctrl-C and hands the signal on: for a
        # server that is how it stops, not a failure.
        pass
    print("stopped", flush=True)
    return OK
