"""What each ``quarn`` subcommand does. Each takes the parsed arguments and
returns the exit status; failures raise CliError."""

from __future__ import annotations

import argparse
import contextlib
import os
import sys
import time
from collections.abc import Callable, Iterator, Mapping, Sequence
from typing import Any

from veltor_quarn._native import QuarnStore
from veltor_quarn.cli._import_outcome import case_variant_report, database_cleanup
from veltor_quarn.cli._output import Column, chosen_format, emit_json, emit_rows, emit_table  # noqa: F401
from veltor_quarn.cli._progress import copy_progress
from veltor_quarn.cli.check import list_work_files, run_check, work_files_beside
from veltor_quarn.cli.serve import cmd_serve
from veltor_quarn.cli.sql import cmd_sql
from veltor_quarn.find import find
from veltor_quarn.io import ClaimDefaults, export_claims, import_claims
from veltor_quarn.io._import import counted

OK, NO, USAGE, FAILED = 0, 1, 2, 3


class CliError(Exception):
    """A failure to report in one line, with its exit status."""

    def __init__(self, message: str, status: int = FAILED):
        super().__init__(message)
        self.status = status


# ------------------------------------------------------------------ output


def note(text: str) -> None:
    """A message about the work, not its result: on standard error."""
    print(text, file=sys.stderr, flush=True)


def human_bytes(n: int | None) -> str:
    if n is None:
        return "unknown"
    size = float(n)
    for unit in ("B", "KiB", "MiB", "GiB", "TiB"):
        if size < 1024 or unit == "TiB":
            return f"{size:,.0f} {unit}" if unit == "B" else f"{size:,.1f} {unit}"
        size /= 1024
    return f"{n} B"


# ---------------------------------------------------------------- opening


def existing_db(path: str) -> str:
    if not os.path.isfile(os.path.join(path, "data.mdb")):
        raise CliError(f"no database at {path} (no data.mdb there)")
    return path


@contextlib.contextmanager
def opened(path: str, *, write: bool = False, create: bool = False) -> Iterator[QuarnStore]:
    if not create:
        existing_db(path)
    try:
        store = QuarnStore(path) if write else QuarnStore.open_read_only(path)
    except (ValueError, RuntimeError) as e:
        raise CliError(f"cannot open {path}: {e}") from None
    try:
        yield store
    except BaseException:
        # The failure in hand is the one to report; the close may meet the
        # same cause (a full disk) again.
        with contextlib.suppress(ValueError, RuntimeError):
            store.close()
        raise
    try:
        store.close()
    except (ValueError, RuntimeError) as e:
        raise CliError(f"closing {path} failed: {e}") from None


def _data_size(db: str) -> int | None:
    try:
        return os.path.getsize(os.path.join(db, "data.mdb"))
    except OSError:
        return None


def _map_size(db: str) -> int | None:
    """The map size recorded in the file, read through the lmdb package
    without a lock (nothing is written)."""
    try:
        import lmdb
    except ImportError:
        return None
    try:
        env = lmdb.open(db, readonly=True, lock=False, map_size=0, max_dbs=0)
    except lmdb.Error:
        return None
    try:
        return int(env.info()["map_size"])
    finally:
        env.close()


def progress_of(args: argparse.Namespace) -> bool | None:
    return False if getattr(args, "no_progress", False) else None


# --------------------------------------------------------------- commands


def cmd_info(args: argparse.Namespace) -> int:
    db = existing_db(args.db)
    map_size = _map_size(db)  # before the store maps the file itself
    with opened(db) as store:
        stats = store.stats()
        readers_used, readers_max = store.reader_info()
        info: dict[str, Any] = {
            "path": os.path.abspath(db),
            "schema_version": store.schema_version(),
            "claims": stats["total_claims"],
            "entities": stats["entity_count"],
            "file_size": _data_size(db),
            "map_size": map_size,
            "readers": {"used": readers_used, "max": readers_max},
            "entity_types": stats["entity_types"],
            "predicate_types": stats["predicate_types"],
            "source_types": stats["source_types"],
        }
    if args.json:
        emit_json(info)
        return OK
    print(f"database        {info['path']}")
    print(f"schema version  {info['schema_version']}")
    print(f"claims          {info['claims']:,}")
    print(f"entities        {info['entities']:,}")
    print(f"file size       {human_bytes(info['file_size'])} (data.mdb)")
    print(f"map size        {human_bytes(map_size)}")
    print(f"readers         {readers_used} of {readers_max} slots in use")
    for key in ("entity_types", "predicate_types", "source_types"):
        counts = sorted(info[key].items(), key=lambda kv: (-kv[1], kv[0]))
        shown = ", ".join(f"{k} {v:,}" for k, v in counts[:8])
        more = f", and {len(counts) - 8} more" if len(counts) > 8 else ""
        print(f"{key.replace('_', ' '):<16}{shown or '-'}{more}")
    return OK


def _defaults(args: argparse.Namespace) -> ClaimDefaults:
    given = {
        "source_id": args.source_id,
        "source_type": args.source_type,
        "confidence": args.confidence,
        "predicate": args.predicate,
        "predicate_type": args.predicate_type,
        "entity_type": args.entity_type,
        "namespace": args.namespace,
        "status": args.status,
        "timestamp": args.timestamp,
    }
    return ClaimDefaults(**{k: v for k, v in given.items() if v is not None})


def cmd_import(args: argparse.Namespace) -> int:
    for f in args.files:
        if f != "-" and not os.path.isfile(f):
            raise CliError(f"no such file: {f}")
    if args.no_header:
        for name, position in args.column:
            if not (position.isdigit() and int(position) >= 1):
                raise CliError(f"--column {name}={position}: without a header columns are named by position, "
                               "counted from 1 (the first column is 1)", USAGE)
    # A failed import leaves no database it created behind.
    cleanup = database_cleanup(args.db)
    try:
        with opened(args.db, write=True, create=True) as store:
            summary = import_claims(
                store,
                args.files,
                args.format,
                keep_ids=args.keep_ids,
                skip_bad=args.skip_bad,
                columns=dict(args.column),
                defaults=_defaults(args),
                base_iri=args.base_iri,
                entities=not args.no_entities,
                chunk_size=args.chunk_size,
                progress=progress_of(args),
                header=not args.no_header,
            )
    except KeyboardInterrupt:
        # Stopped on purpose: what was stored stays, and the message says how
        # much, so that the same command can go on from there.
        raise
    except BaseException as e:
        if cleanup is not None and cleanup():
            e.removed_database = args.db  # type: ignore[attr-defined]
        raise
    if summary.case_variants and not args.merge_case_variants:
        raise CliError(case_variant_report(summary, args.db, cleanup is not None and cleanup()))
    # Records left out make the run a failure, though it went to the end.
    status = OK if summary.complete else FAILED
    if args.json:
        emit_json({
            "files": summary.files,
            "read": summary.read,
            "inserted": summary.inserted,
            "not_inserted": summary.not_inserted,
            "duplicates": summary.duplicates,
            "skipped": summary.skipped,
            "failed": summary.failed,
            "chunks": summary.chunks,
            "bad_lines": [str(b) for b in summary.bad_lines],
            "entities": summary.entities,
            "case_variants": summary.case_variants,
            "case_variant_examples": summary.case_variant_examples,
            "seconds": round(summary.seconds, 3),
        })
        return status
    print(summary.describe())
    for bad in summary.bad_lines:
        print(f"  skipped {bad}")
    if summary.skipped > len(summary.bad_lines):
        print(f"  ... and {summary.skipped - len(summary.bad_lines):,} more")
    return status


def cmd_export(args: argparse.Namespace) -> int:
    start = time.perf_counter()
    with opened(args.db) as store:
        if args.include_retracted:
            store.set_include_retracted(True)
        n = export_claims(
            store,
            args.file,
            args.format,
            namespace=args.namespace,
            predicate=args.predicate,
            status=args.status,
            base_iri=args.base_iri,
            batch_size=args.batch_size,
            progress=progress_of(args),
        )
    elapsed = time.perf_counter() - start
    where = "standard output" if args.file == "-" else args.file
    text = f"{counted(n, 'claim')} written to {where} in {elapsed:.1f} s ({n / max(elapsed, 1e-9):,.0f} claims/s)"
    # The data may be on standard output; the summary then goes beside it.
    (note if args.file == "-" else print)(text)
    return OK


CLAIM_COLUMNS = [
    Column("subject", lambda c: c["subject"]["id"]),
    Column("predicate", lambda c: c["predicate"]["id"]),
    Column("object", lambda c: c["object"]["id"]),
    Column("confidence", lambda c: c["confidence"]),
    Column("source", lambda c: c["provenance"]["source_id"]),
    Column("status", lambda c: c["status"]),
    Column("claim_id", lambda c: c["claim_id"]),
]


def listed(args: argparse.Namespace, rows: Sequence[Any], columns: Sequence[Column], nothing: str,
           record: Callable[[Any], Any] | None = None) -> int:
    """Print a listing; exit status 1 (and a note on standard error) when it is empty."""
    emit_rows(chosen_format(args), rows, columns, record)
    if rows:
        return OK
    note(nothing)
    return NO


def cmd_claims(args: argparse.Namespace) -> int:
    with opened(args.db) as store:
        if args.inverse:
            claims = store.claims_for_with_inverse(args.entity, args.predicate_type, args.source_type,
                                                   args.min_confidence, True)
            claims = claims[: args.limit] if args.limit > 0 else claims
        else:
            claims = store.claims_for(args.entity, args.predicate_type, args.source_type, args.min_confidence,
                                      max(args.limit, 0))
    return listed(args, claims, CLAIM_COLUMNS, f"no claims about {args.entity}")


def cmd_search(args: argparse.Namespace) -> int:
    with opened(args.db) as store:
        hits = find(store, args.text, args.top)
    columns = [Column("id", lambda h: h["id"]), Column("match", lambda h: h["match"]),
               Column("type", lambda h: h["entity_type"]), Column("claims", lambda h: h["claim_count"]),
               Column("score", lambda h: h["score"]), Column("name", lambda h: h["display_name"])]
    return listed(args, hits, columns, f"nothing found for {args.text!r}")


def cmd_neighbors(args: argparse.Namespace) -> int:
    with opened(args.db) as store:
        ids = sorted(store.neighbors(args.entity))
        rows = [{"id": i, "name": e["name"] if (e := store.get_entity(i)) else None} for i in ids]
    columns = [Column("id", lambda r: r["id"]), Column("name", lambda r: r["name"])]
    return listed(args, rows, columns, f"{args.entity} has no neighbours")


def _of_claim(get: Callable[[Any], Any]) -> Callable[[Mapping[str, Any]], Any]:
    """A claim column for rows that hold their claim under "claim"."""
    return lambda row: get(row["claim"])


def _path_rows(found: Mapping[str, Any]) -> list[dict[str, Any]]:
    path = found["path"]
    return [{"hop": i + 1, "from": path[i], "to": path[i + 1], "claim": c}
            for i, claims in enumerate(found["hops"]) for c in claims]


def cmd_path(args: argparse.Namespace) -> int:
    directed = not args.undirected
    with opened(args.db) as store:
        found = store.shortest_path(args.a, args.b, args.max_depth, directed)
    fmt = chosen_format(args)
    if fmt == "json":
        emit_json({"from": args.a, "to": args.b, "max_depth": args.max_depth, "directed": directed,
                   "path": found["path"] if found else None, "hops": found["hops"] if found else None})
    if found is None:
        how = "" if not directed else " (claims followed from subject to object; --undirected follows them both ways)"
        note(f"no path from {args.a} to {args.b} within {args.max_depth} steps{how}")
        return NO
    steps = len(found["path"]) - 1
    if fmt == "table":
        print(f"{' -> '.join(found['path'])}  ({steps} step{'' if steps == 1 else 's'})")
    if fmt != "json":
        columns = [Column("hop", lambda r: r["hop"]), Column("from", lambda r: r["from"]),
                   Column("to", lambda r: r["to"]),
                   *[Column(c.header, _of_claim(c.get)) for c in CLAIM_COLUMNS]]
        emit_rows(fmt, _path_rows(found), columns)
    return OK


def _timed(label: str, action: Callable[[], Any]) -> tuple[Any, float]:
    note(f"{label}...")
    start = time.perf_counter()
    result = action()
    return result, time.perf_counter() - start


def cmd_compact(args: argparse.Namespace) -> int:
    before = _data_size(existing_db(args.db))
    with opened(args.db, write=True) as store:

        def compact() -> bool:
            with copy_progress(args.db, progress_of(args)):
                return store.compact()

        try:
            freed, elapsed = _timed(f"compacting {args.db}", compact)
        except RuntimeError as e:
            raise CliError(f"compact of {args.db} failed: {e}") from None
    # The store declines only while something else has the database open;
    # this process holds no other store on it.
    if not freed:
        raise CliError(f"another process has {args.db} open; close it and try again")
    after = _data_size(args.db)
    print(f"compacted {args.db} in {elapsed:.1f} s: {human_bytes(before)} -> {human_bytes(after)}")
    return OK


def cmd_merge(args: argparse.Namespace) -> int:
    existing_db(args.other)
    with opened(args.db, write=True) as store:
        try:
            merged, elapsed = _timed(f"merging {args.other} into {args.db}", lambda: store.merge_from(args.other))
        except RuntimeError as e:
            raise CliError(f"merge of {args.other} failed: {e}") from None
    print(f"merged {counted(merged, 'claim')} from {args.other} into {args.db} in {elapsed:.1f} s")
    return OK


def cmd_rebuild(args: argparse.Namespace) -> int:
    with opened(args.db, write=True) as store:
        try:
            _, elapsed = _timed(f"rebuilding the counters of {args.db}", store.rebuild_counters)
        except RuntimeError as e:
            raise CliError(f"rebuild failed: {e}") from None
    print(f"counters of {args.db} rebuilt in {elapsed:.1f} s")
    return OK


def cmd_check(args: argparse.Namespace) -> int:
    db = existing_db(args.db)
    outcome = run_check(db, args.max_problems, progress=progress_of(args))
    if outcome.error is not None:
        raise CliError(f"cannot check {db}: {outcome.error}")
    work = work_files_beside(db)
    if args.json:
        emit_json((outcome.report if outcome.report is not None else {"ok": False, "crashed": outcome.crashed})
                  | {"work_files": [{"path": w.path, "kind": w.kind, "in_use": w.in_use} for w in work]})
    if outcome.crashed is not None:
        note(f"checker crashed with {outcome.crashed} while reading {db}: the database is damaged")
        return NO
    report = outcome.report
    assert report is not None
    if args.json:
        return OK if report["ok"] else NO
    tables = report["tables"]
    print(f"checked {db}: {report['claims']:,} claims, {len(tables)} tables, {sum(tables.values()):,} entries")
    for table, count in sorted(report.get("leftovers", {}).items()):
        print(f"  {count:,} entries in {table} left behind by a purge (ignored by readers)")
    list_work_files(db, work)
    if report["ok"]:
        print("no problems found")
        return OK
    print(f"{counted(report['problem_count'], 'problem')} found:")
    for p in report["problems"]:
        key = f" [{p['key']}]" if p.get("key") else ""
        print(f"  {p['kind']} in {p['table']}{key}: {p['detail']}")
    hidden = report["problem_count"] - len(report["problems"])
    if hidden > 0:
        print(f"  ... and {hidden:,} more (--max-problems to list them)")
    if any(p["kind"] in ("counters_stale", "counter_mismatch") for p in report["problems"]):
        print(f"counters can be recounted with: quarn rebuild {db}")
    return NO


COMMANDS: dict[str, Callable[[argparse.Namespace], int]] = {
    "info": cmd_info,
    "import": cmd_import,
    "export": cmd_export,
    "claims": cmd_claims,
    "search": cmd_search,
    "neighbors": cmd_neighbors,
    "path": cmd_path,
    "compact": cmd_compact,
    "merge": cmd_merge,
    "rebuild": cmd_rebuild,
    "check": cmd_check,
    "sql": cmd_sql,
    "serve": cmd_serve,
}
