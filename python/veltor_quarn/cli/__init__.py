"""The ``quarn`` command line (also ``python -m veltor_quarn``).

    quarn info DB                 counts, schema version, file and map size, readers
    quarn import DB FILE...       load claims (.jsonl .csv .tsv .nt .nq .ttl .rdf .parquet .obo .gaf)
    quarn export DB FILE          write claims out
    quarn claims DB ENTITY        claims about an entity
    quarn search DB TEXT          find entities by id, alias or name
    quarn neighbors DB ENTITY     entities one claim away
    quarn path DB A B             a shortest chain of claims from A to B
    quarn resolve DB ID...        canonical ids
    quarn aliases DB ENTITY       an entity's alias group
    quarn claim get|retract DB ID...   claims by id
    quarn evidence DB S P O       who states S P O, by source
    quarn contradictions DB P Q   pairs stated with two opposing predicates
    quarn gaps DB TYPE PRED...    entities that lack expected predicates
    quarn closure DB ENTITY       what an entity affects through causal chains
    quarn predict DB ENTITY       causal relations two-step chains imply
    quarn central DB              the most central entities
    quarn compact DB              give free pages back to the file system
    quarn merge DB OTHER          copy another database in
    quarn rebuild DB              recount the analytics counters
    quarn check DB                verify every table, in a child process
    quarn sql DB QUERY            a SQL query over the claims (DuckDB)
    quarn serve DB                browse it in a web browser (read-only)

``quarn COMMAND --help`` tells the rest. Listings print as a table on a
terminal and as TSV into a pipe (``--format`` chooses); every query command
exits with status 1 when it finds nothing.
"""

from __future__ import annotations

import os
import signal
import sys
from collections.abc import Sequence

from veltor_quarn.cli._commands import COMMANDS, FAILED, USAGE, CliError
from veltor_quarn.cli._parser import build_parser
from veltor_quarn.cli._questions import QUESTION_COMMANDS
from veltor_quarn.io import BadLineError, ColumnError, ImportStoppedError, UnknownFormatError

__all__ = ["main"]


def main(argv: Sequence[str] | None = None) -> int:
    """Run one ``quarn`` command and return its exit status."""
    parser = build_parser()
    args = parser.parse_args(argv)
    where = f"quarn {args.command}"
    try:
        return {**COMMANDS, **QUESTION_COMMANDS}[args.command](args)
    except CliError as e:
        print(f"{where}: {e}", file=sys.stderr)
        return e.status
    except UnknownFormatError as e:
        print(f"{where}: {e}", file=sys.stderr)
        return USAGE
    except BadLineError as e:
        print(f"{where}: {e}", file=sys.stderr)
        if not _removed(where, e) and not e.bad_line.fatal:
            print(f"{where}: fix the line, or rerun with --skip-bad to leave bad lines out "
                  "(claims already stored are not stored twice)", file=sys.stderr)
        return FAILED
    except ImportStoppedError as e:
        print(f"{where}: {e}", file=sys.stderr)
        if not _removed(where, e):
            print(f"{where}: once the cause is mended, rerun the same command to go on "
                  "(claims already stored are not stored twice)", file=sys.stderr)
        return FAILED
    except BrokenPipeError:
        # The reader of our output went away (quarn export DB - | head): no
        # traceback, and none at exit when Python flushes standard output;
        # the status a Unix tool has when SIGPIPE ends it, as a shell shows it.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        return 128 + signal.SIGPIPE
    except (ColumnError, ImportError, OSError) as e:
        print(f"{where}: {e}", file=sys.stderr)
        _removed(where, e)
        return FAILED
    except KeyboardInterrupt as e:
        summary = getattr(e, "summary", None)
        print(f"{where}: interrupted" + (f" ({summary.stopped()}; rerun the same command to go on)"
                                         if summary is not None else ""), file=sys.stderr)
        return 130


def _removed(where: str, error: BaseException) -> bool:
    """Says, after the error, that a failed import took away the database it
    had created, so nothing it stored is kept; whether it did."""
    db = getattr(error, "removed_database", None)
    if db is not None:
        print(f"{where}: nothing is kept: the new database {db} is removed", file=sys.stderr)
    return db is not None
