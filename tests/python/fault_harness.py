"""Fault injection and damaged files: the fixed data, the child process, the
strace runner and the checks a fresh process makes afterwards.

A child runs one scenario against a database and appends one JSON line per
call to a log (flushed and fsync'd after each call): what the call returned,
or the class and text of what it raised, and the warnings the store logged
meanwhile. The parent then opens the database itself and judges every
logged answer against what is really stored.

    fault_harness.py scenario NAME DB LOG
        Open DB, run scenario NAME, then (unless NAME closes the store
        itself) the probe calls, a retry of every insert that raised,
        close() (twice if the first raised), and a reopen in the same process.
    fault_harness.py probe DB MODE LOG
        Open a possibly damaged DB (MODE rw or ro) and run fixed reads and one write.
    fault_harness.py fill DB FILLER LOG
        Insert until the disk is full, delete FILLER, retry, insert once more.
"""

from __future__ import annotations

import json
import logging
import os
import random
import re
import shutil
import signal
import subprocess
import sys
from collections.abc import Callable, Iterable
from dataclasses import dataclass
from pathlib import Path
from typing import Any

sys.path.insert(0, os.path.dirname(__file__))

from veltor_quarn import QuarnStore  # noqa: E402

from factory import Obj, make_claim  # noqa: E402

LOGGER = "veltor_store.backend.lmdb"
OP_MARK = b"@@op\n"
REOPEN_MARK = b"@@reopen\n"
STRACE = shutil.which("strace")

# ---- Fixed data ----

BASE = [
    make_claim(f"b{i}", f"e{i % 4}", "activates" if i % 2 else "inhibits", f"e{(i + 1) % 4}",
               content_id=f"kb{i}", timestamp=1000 + i, source_id="s-base")
    for i in range(6)
]
NEW = make_claim("n0", "e0", "inhibits", "e9", content_id="kn0", timestamp=2000, source_id="s-new")
ALIAS = make_claim("sa0", "e1", "same_as", "e2", content_id="ksa0", predicate_type="identity",
                   timestamp=2001, source_id="s-alias")
CONSTRAINT = ("inhibits", {"subject_types": ["gene"], "object_types": ["gene"]})

# The batch: CHUNKS chunks of the store's fixed chunk size, each holding
# NEW_PER_CHUNK new claims in front of claims already stored (left out as
# duplicates), so every chunk commits a few claims only and the number of
# write calls stays small enough to sweep one by one.
CHUNK = 100_000
CHUNKS = 3
NEW_PER_CHUNK = 3
STORED_PER_CHUNK = CHUNK - NEW_PER_CHUNK
FILLERS = (CHUNKS - 1) * STORED_PER_CHUNK


def chunk_claims(k: int) -> list[Obj]:
    return [make_claim(f"n{k}-{j}", f"c{k}", "activates", "e0", content_id=f"kc{k}",
                       timestamp=3000 + k, source_id=f"s-chunk{k}") for j in range(NEW_PER_CHUNK)]


def filler_claims(start: int, count: int) -> list[Any]:
    """Cheap claims: every field but the id is shared through the class."""

    class Filler:
        __slots__ = ("claim_id",)

        def __init__(self, claim_id: str) -> None:
            self.claim_id = claim_id

    proto = make_claim("p", "fill", "inhibits", "fill2", content_id="kp", source_id="s-fill")
    for name, value in proto.__dict__.items():
        if name != "claim_id":
            setattr(Filler, name, value)
    return [Filler(f"p{i}") for i in range(start, start + count)]


def batch() -> list[Any]:
    out: list[Any] = []
    for k in range(CHUNKS):
        out += chunk_claims(k)
        if k < CHUNKS - 1:
            out += filler_claims(k * STORED_PER_CHUNK, STORED_PER_CHUNK)
    return out


CANDIDATES = [NEW, ALIAS] + [c for k in range(CHUNKS) for c in chunk_claims(k)]

# Scenario: the writes under test, as (method, arguments).
SCENARIOS: dict[str, list[tuple[str, tuple[Any, ...]]]] = {
    "insert": [("insert_claim", (NEW,))],
    "batch": [("insert_claims_batch", ())],  # arguments built in the child
    "checkpoint": [("insert_claim", (ALIAS,)), ("register_predicate", CONSTRAINT), ("checkpoint", ())],
    "close": [("insert_claim", (ALIAS,)), ("register_predicate", CONSTRAINT)],
}
SCENARIOS["panic"] = SCENARIOS["insert"]

# Calls made after the writes: reads of data that exists, and writes whose
# success the fresh process can see.
PROBES: list[tuple[str, tuple[Any, ...]]] = [
    ("count_claims", ()),
    ("get_claim", ("b0",)),
    ("claim_exists", ("b0",)),
    ("claims_for", ("e0",)),
    ("claims_by_source_id", ("s-base",)),
    ("claims_by_content_id", ("kb0",)),
    ("all_claims", (0, 5)),
    ("neighbors", ("e0",)),
    ("claims_in_range", (1000, 1005)),
    ("path_exists", ("e0", "e1")),
    ("get_entity", ("e0",)),
    ("search_entities", ("e0",)),
    ("upsert_entity", ("x0", "gene")),
    ("update_claim_status", ("b1", "archived")),
    ("retract_claim", ("b2",)),
]
# After a panic every call that needs the environment must raise; these
# broaden the panic test beyond the probes above.
PANIC_PROBES: list[tuple[str, tuple[Any, ...]]] = [
    ("stats", ()),
    ("schema_version", ()),
    ("bfs_claims", ("e0",)),
    ("count_entities", ()),
    ("list_entities", ()),
    ("most_recent_claims", (3,)),
    ("predicate_counts", ()),
    ("corroboration_count", ("kb0",)),
    ("end_position", ()),
    ("iter_claims", ()),
    ("insert_claims_batch", ([NEW],)),
    ("update_claim_status_batch", ([("b1", "archived")],)),
    ("retract_source", ("s-none",)),
    ("rebuild_counters", ()),
    ("register_predicate", CONSTRAINT),
    ("checkpoint", ()),
]

# Methods that keep their state in the process and need no environment.
IN_PROCESS = {"register_predicate", "register_vocabulary", "register_payload_schema",
              "get_predicate_constraints", "get_registered_vocabularies", "get_payload_schemas",
              "resolve", "resolve_readonly", "get_alias_group", "get_alias_group_readonly"}
VALUE_ERROR_METHODS = {"QuarnStore", "checkpoint", "close"}
ERRNO_WORDS = {
    "ENOSPC": ("no space left on device", "disk full", "enospc"),
    "EIO": ("input/output error", "i/o error", "eio"),
}


def expected_exception(method: str) -> str:
    return "ValueError" if method in VALUE_ERROR_METHODS else "RuntimeError"


# ---- Child side ----


def digest(value: Any) -> Any:
    """A JSON-friendly summary: claims become their ids."""
    if isinstance(value, dict) and "claim_id" in value:
        return {k: value[k] for k in ("claim_id", "content_id", "confidence", "timestamp", "status")} | {
            "subject": value["subject"]["id"], "predicate": value["predicate"]["id"],
            "object": value["object"]["id"], "source_id": value["provenance"]["source_id"]}
    if isinstance(value, list) and value and isinstance(value[0], dict) and "claim_id" in value[0]:
        return sorted(c["claim_id"] for c in value)
    if isinstance(value, (set, frozenset)):
        return sorted(value)
    if isinstance(value, QuarnStore):
        return "store"
    return json.loads(json.dumps(value, default=str))


class Recorder:
    def __init__(self, log: str) -> None:
        self.out = open(log, "a")
        self.warnings: list[str] = []
        recorder = self

        class Collect(logging.Handler):
            def emit(self, record: logging.LogRecord) -> None:
                recorder.warnings.append(record.getMessage())

        logger = logging.getLogger(LOGGER)
        logger.addHandler(Collect())
        logger.setLevel(logging.WARNING)

    def call(self, phase: str, method: str, fn: Callable[..., Any], *args: Any) -> Any:
        self.warnings.clear()
        entry: dict[str, Any] = {"phase": phase, "method": method, "arg": label(args), "ok": None, "exc": None}
        # Written before the call too, so a crash shows which call was running.
        self.write(entry | {"running": True})
        value = None
        try:
            value = fn(*args)
            entry["ok"] = digest(value)
        except BaseException as e:  # noqa: BLE001 - the internal-failure class derives from BaseException
            # The class, the text, and every class it is an instance of.
            entry["exc"] = [type(e).__name__, str(e), [c.__name__ for c in type(e).__mro__]]
        entry["warnings"] = list(self.warnings)
        self.write(entry)
        self.last = entry
        return value

    def write(self, entry: dict[str, Any]) -> None:
        self.out.write(json.dumps(entry) + "\n")
        self.out.flush()
        os.fsync(self.out.fileno())


def label(args: Iterable[Any]) -> str:
    parts = []
    for a in args:
        if isinstance(a, list):
            parts.append(f"[{len(a)} items]")
        elif isinstance(a, Obj):
            parts.append(getattr(a, "claim_id", "?"))
        else:
            parts.append(repr(a)[:40])
    return ", ".join(parts)


def bound(store: QuarnStore, method: str) -> Callable[..., Any]:
    """The store's method; for iter_claims, the read of its first batch."""
    if method == "iter_claims":
        return lambda *args: next(store.iter_claims(*args))
    return getattr(store, method)


def run_scenario(name: str, db: str, log: str) -> None:
    rec = Recorder(log)
    store = rec.call("op", "QuarnStore", QuarnStore, db)
    if store is None:
        return
    os.write(2, OP_MARK)
    failed_inserts = []
    for method, args in SCENARIOS[name]:
        if method == "insert_claims_batch":
            args = (batch(),)
        if rec.call("op", method, getattr(store, method), *args) is not True and method == "insert_claim":
            failed_inserts.append(args)
    if name != "close":
        for method, args in PROBES + (PANIC_PROBES if name == "panic" else []):
            rec.call("probe", method, bound(store, method), *args)
    for args in failed_inserts:
        rec.call("retry", "insert_claim", store.insert_claim, *args)
    for _ in range(2):
        rec.call("close", "close", store.close)
        if rec.last["exc"] is None:
            break
    os.write(2, REOPEN_MARK)
    again = rec.call("reopen", "QuarnStore", QuarnStore, db)
    if again is not None:
        rec.call("reopen", "count_claims", again.count_claims)
        rec.call("reopen", "get_alias_group_readonly", again.get_alias_group_readonly, "e1")
        rec.call("reopen", "get_predicate_constraints", again.get_predicate_constraints)
        rec.call("reopen", "close", again.close)


def read_log(log: str | Path) -> list[dict[str, Any]]:
    """The finished calls; a call that was running when the child died is
    reported with "running" set."""
    entries: list[dict[str, Any]] = []
    for line in Path(log).read_text().splitlines():
        try:
            entry = json.loads(line)
        except json.JSONDecodeError:
            break  # cut short by a crash
        if entries and entries[-1].get("running"):
            entries.pop()
        entries.append(entry)
    return entries


# ---- Databases ----


def make_database(db: str, fillers: int = 0) -> None:
    store = QuarnStore(db)
    for e in range(4):
        store.upsert_entity(f"e{e}", "gene", f"E{e}")
    store.insert_claims_batch(list(BASE))
    if fillers:
        store.insert_claims_batch(filler_claims(0, fillers))
    store.close()


def copy_database(src: str | Path, dst: str | Path) -> str:
    os.makedirs(dst)
    shutil.copyfile(os.path.join(src, "data.mdb"), os.path.join(dst, "data.mdb"))
    return str(dst)


# ---- strace ----

WRITE_CALLS = ("pwrite64", "writev", "fdatasync")
PAGE = os.sysconf("SC_PAGE_SIZE")


def child(*args: str) -> list[str]:
    return [sys.executable, __file__, *args]


@dataclass
class Writes:
    """The write calls a child makes before its reopen phase, counted per
    system call; how many of them came before its first operation; and
    which pwrite64 calls (1-based) write a meta page."""

    counts: dict[str, int]
    before_op: dict[str, int]
    meta: set[int]


def count_writes(args: list[str], trace_file: Path, timeout: float = 300) -> Writes:
    assert STRACE
    subprocess.run([STRACE, "-f", "-qq", "-o", str(trace_file), "-e", "trace=" + ",".join(WRITE_CALLS + ("write",)),
                    *child(*args)], check=True, timeout=timeout, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    counts = dict.fromkeys(WRITE_CALLS, 0)
    before_op = dict(counts)
    meta: set[int] = set()
    for line in trace_file.read_text().splitlines():
        m = re.match(r"\d+\s+(\w+)\(", line)
        if not m:
            continue
        name = m.group(1)
        if name == "write" and '"@@op\\n"' in line:
            before_op = dict(counts)
        if name == "write" and '"@@reopen\\n"' in line:
            break
        if name in counts:
            counts[name] += 1
            offset = re.search(r", (\d+)\)\s+=", line)
            # LMDB's two meta pages are the first two pages of data.mdb.
            if name == "pwrite64" and offset and int(offset.group(1)) < 2 * PAGE:
                meta.add(counts[name])
    return Writes(counts, before_op, meta)


def run_injected(args: list[str], syscall: str, errno: str, when: int, timeout: float = 300) -> int:
    """Runs a child whose `when`-th call of `syscall` fails with `errno`;
    returns the child's exit status (negative: killed by that signal)."""
    assert STRACE
    proc = subprocess.run([STRACE, "-f", "-qq", "--seccomp-bpf", "-o", os.devnull, "-e", f"trace={syscall}",
                           "-e", f"inject={syscall}:error={errno}:when={when}", *child(*args)],
                          timeout=timeout, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    return proc.returncode


# ---- Judging a scenario run ----


def claim_digest(c: Obj) -> dict[str, Any]:
    return {"claim_id": c.claim_id, "content_id": c.content_id, "confidence": c.confidence,
            "timestamp": c.timestamp, "subject": c.subject.id, "predicate": c.predicate.id,
            "object": c.object.id, "source_id": c.provenance.source_id}


def ids(claims: list[dict[str, Any]]) -> set[str]:
    return {c["claim_id"] for c in claims}


@dataclass
class State:
    """What a fresh process finds in the database."""

    present: dict[str, bool]
    count: int
    alias_e1: list[str]
    constraints: dict[str, Any]
    x0: bool
    status: dict[str, str]


def observe(db: str, scenario: str, say: Callable[[str], None]) -> State | None:
    try:
        store = QuarnStore(db)
    except Exception as e:  # noqa: BLE001
        say(f"fresh open failed: {e!r}")
        return None
    try:
        store.set_include_retracted(True)
        present = {}
        for c in CANDIDATES + BASE:
            got = store.get_claim(c.claim_id)
            present[c.claim_id] = got is not None
            if got is not None and {k: v for k, v in digest(got).items() if k != "status"} != claim_digest(c):
                say(f"{c.claim_id} stored as {digest(got)}, written as {claim_digest(c)}")
            # Every index agrees with the claim table: all or nothing.
            views = {
                "claim_exists": store.claim_exists(c.claim_id),
                "claims_by_source_id": c.claim_id in ids(store.claims_by_source_id(c.provenance.source_id)),
                "claims_by_content_id": c.claim_id in ids(store.claims_by_content_id(c.content_id)),
                "claims_for": c.claim_id in ids(store.claims_for(c.subject.id)),
            }
            for view, seen in views.items():
                if seen != present[c.claim_id]:
                    say(f"{c.claim_id}: get_claim finds it {'present' if present[c.claim_id] else 'absent'}, "
                        f"{view} disagrees (half-written claim)")
        for c in BASE:
            if not present[c.claim_id]:
                say(f"committed claim {c.claim_id} lost")
        fixed = len(BASE) + (FILLERS if scenario == "batch" else 0)
        count = store.count_claims()
        if count != fixed + sum(present[c.claim_id] for c in CANDIDATES):
            say(f"count_claims {count}, but {fixed} claims were there and "
                f"{sum(present[c.claim_id] for c in CANDIDATES)} new ones are found")
        if store.stats()["total_claims"] != count:
            say(f"stats total_claims {store.stats()['total_claims']} != count_claims {count}")
        alias = sorted(store.get_alias_group_readonly("e1"))
        if present["sa0"] and alias != ["e1", "e2"]:
            say(f"same_as claim sa0 is committed but the alias group of e1 is {alias}")
        return State(present, count, alias, store.get_predicate_constraints(), store.get_entity("x0") is not None,
                     {cid: (store.get_claim(cid) or {}).get("status", "") for cid in ("b1", "b2")})
    finally:
        store.close()


def probe_truth(method: str, ok: Any, committed: int, state: State) -> str | None:
    """Why a probe's answer is wrong, or None."""
    base_ids = sorted(c.claim_id for c in BASE)
    known = set(base_ids) | {c.claim_id for c in CANDIDATES}
    about_e0 = {c.claim_id for c in BASE if "e0" in (c.subject.id, c.object.id)}
    checks: dict[str, Callable[[], bool]] = {
        "count_claims": lambda: ok == committed,
        "get_claim": lambda: ok is not None and {k: v for k, v in ok.items() if k != "status"} == claim_digest(BASE[0]),
        "claim_exists": lambda: ok is True,
        "claims_for": lambda: about_e0 <= set(ok) <= known,
        "claims_by_source_id": lambda: ok == base_ids,
        "claims_by_content_id": lambda: ok == ["b0"],
        "all_claims": lambda: len(ok) == 5,
        "neighbors": lambda: {"e1", "e3"} <= set(ok),
        "claims_in_range": lambda: ok == base_ids,
        "path_exists": lambda: ok is True,
        "get_entity": lambda: ok is not None,
        "search_entities": lambda: bool(ok),
        "upsert_entity": lambda: state.x0,
        "update_claim_status": lambda: ok is True and state.status["b1"] == "archived",
        "retract_claim": lambda: ok is True and state.status["b2"] == "tombstoned",
    }
    check = checks.get(method)
    return None if check is None or check() else f"{method} returned {ok!r}"


def judge(db: str, log: str | Path, scenario: str, errno: str | None = None, panic: bool = False) -> list[str]:
    """Everything wrong with one run: what the fresh process finds, and every
    answer the child got that the stored state contradicts."""
    problems: list[str] = []
    say = problems.append
    entries = read_log(log)
    state = observe(db, scenario, say)
    if not entries or entries[-1].get("running"):
        say(f"child died during {entries[-1]['method'] if entries else 'start-up'}")
    if state is None:
        return problems
    raised = [i for i, e in enumerate(entries) if e["exc"]]
    first = raised[0] if raised else None
    if errno is None and raised:
        say(f"{entries[first]['method']} raised {entries[first]['exc']} with no fault injected")
    if errno is not None and first is None:
        say("the injected failure reached no caller: every call returned normally")
    if errno is not None and first is not None:
        e = entries[first]
        if not any(w in e["exc"][1].lower() for w in ERRNO_WORDS[errno]):
            say(f"{e['method']} raised {e['exc']}: the text does not say {errno}")
    retried_in = sum(1 for e in entries if e["phase"] == "retry" and e["ok"] is True)
    committed = state.count - retried_in
    registered = False
    for i, e in enumerate(entries):
        method, ok, exc = e["method"], e["ok"], e["exc"]
        what = f"{method}({e['arg']})"
        after_panic = panic and first is not None and i > first
        if exc:
            if expected_exception(method) not in exc[2]:
                say(f"{what} raised {exc[0]}, expected {expected_exception(method)}: {exc[1]}")
            if e["phase"] in ("close", "reopen") and i != first:
                say(f"{what} raised {exc} ({e['phase']} must succeed)")
            elif i != first and not after_panic:
                say(f"{what} raised {exc} although the failure before it was not fatal")
            elif after_panic and "mdb_panic" not in exc[1].lower():
                say(f"{what} raised {exc} after the panic without saying so")
            if method == "insert_claim" and state.present[e["arg"]] and not any(
                    x["method"] == method and x["arg"] == e["arg"] and x["ok"] is True for x in entries[i:]):
                say(f"{what} raised but the claim was stored")
            if method == "insert_claims_batch" and e["phase"] == "op":
                judge_batch(state, exc[1], say)
            continue
        if after_panic and e["phase"] in ("op", "probe", "retry") and method not in IN_PROCESS:
            say(f"{what} returned {ok!r} after the environment panicked")
            continue
        if method == "register_predicate":
            registered = True
        elif method == "insert_claim" and ok is not True:
            say(f"{what} returned {ok!r} for a claim id not stored before")
        elif method == "insert_claim" and not state.present[e["arg"]]:
            say(f"{what} returned True but the claim is not stored")
        elif method == "insert_claims_batch" and e["phase"] == "op":
            if ok != CHUNKS * NEW_PER_CHUNK or not all(state.present[c.claim_id] for c in CANDIDATES[2:]):
                say(f"{what} returned {ok!r}; stored: {[k for k in state.present if state.present[k]]}")
        elif method in ("checkpoint", "close") and e["phase"] != "reopen" and registered:
            if CONSTRAINT[0] not in state.constraints and not (panic and e["warnings"]):
                say(f"{what} returned None but the registration is not stored"
                    + (" (and no loss was logged)" if panic else ""))
        elif e["phase"] == "probe":
            wrong = probe_truth(method, ok, committed, state)
            if wrong:
                say(wrong)
        elif e["phase"] == "reopen":
            expect = {"count_claims": state.count, "get_alias_group_readonly": state.alias_e1,
                      "get_predicate_constraints": state.constraints}.get(method, ok)
            if ok != expect:
                say(f"reopened in the same process, {what} returned {ok!r}; a fresh process finds {expect!r}")
    closes = [e for e in entries if e["phase"] == "close"]
    if entries and entries[0]["exc"] is None and (not closes or closes[-1]["exc"]):
        say("close() never succeeded")
    return problems


def judge_batch(state: State, message: str, say: Callable[[str], None]) -> None:
    """A failed batch: whole chunks committed, a prefix of them, and the
    message says how many claims they hold."""
    whole = []
    for k in range(CHUNKS):
        here = [state.present[c.claim_id] for c in chunk_claims(k)]
        if any(here) != all(here):
            say(f"chunk {k} is half committed: {here}")
        whole.append(all(here))
    done = whole.index(False) if False in whole else CHUNKS
    if any(whole[done:]):
        say(f"chunks committed after a failed one: {whole}")
    stored = done * NEW_PER_CHUNK
    if not re.search(rf"(?<!\d){stored}(?!\d)", message):
        say(f"insert_claims_batch raised {message!r}: it does not say {stored} claims were committed")



# ---- A full disk ----

FILL_BATCH = 500


def fill_claims(i: int) -> list[Obj]:
    return [make_claim(f"f{i}-{j}", f"g{j % 50}", "inhibits", f"g{(7 * j + 1) % 50}", content_id=f"kf{i}",
                       timestamp=i, source_id=f"sf{i % 7}") for j in range(FILL_BATCH)]


def run_fill(db: str, filler: str, log: str) -> None:
    """Batch after batch until one fails, a read while the disk is full, then
    free space and retry the failed batch and one more."""
    rec = Recorder(log)
    store = QuarnStore(db)
    i = 0
    while i < 10_000:
        if rec.call("fill", "insert_claims_batch", store.insert_claims_batch, fill_claims(i)) != FILL_BATCH:
            break
        i += 1
    rec.call("full", "count_claims", store.count_claims)
    os.remove(filler)
    rec.call("retry", "insert_claims_batch", store.insert_claims_batch, fill_claims(i))
    rec.call("more", "insert_claims_batch", store.insert_claims_batch, fill_claims(i + 1))
    rec.call("close", "close", store.close)


# ---- Damaged copies ----

GENES = 40
DAMAGE_PROBES: list[tuple[str, tuple[Any, ...]]] = [
    ("count_claims", ()),
    ("get_claim", ("d0",)),
    ("claims_for", ("g1",)),
    ("claims_by_source_id", ("src0",)),
    ("all_claims", ()),
    ("neighbors", ("g1",)),
    ("search_entities", ("gene",)),
    ("list_entities", ()),
    ("get_alias_group", ("g0",)),
    ("get_predicate_constraints", ()),
    ("stats", ()),
    ("bfs_claims", ("g0",)),
    ("insert_claim", (make_claim("dnew", "g1", "inhibits", "g2", source_id="src-new"),)),
]


def make_rich_database(db: str) -> None:
    """A few hundred claims with entities, alias groups and every registry."""
    store = QuarnStore(db)
    for g in range(GENES):
        store.upsert_entity(f"g{g}", "gene", f"gene {g}", {"hgnc": str(g)})
    preds = ("inhibits", "activates", "binds", "causes")
    store.insert_claims_batch([
        make_claim(f"d{i}", f"g{i % GENES}", preds[i % 4], f"g{(7 * i + 1) % GENES}", content_id=f"kd{i % 50}",
                   confidence=(i % 10) / 10, timestamp=i, source_id=f"src{i % 9}") for i in range(400)])
    for k in range(5):
        store.insert_claim(make_claim(f"alias{k}", f"g{k}", "same_as", f"g{k + 20}", predicate_type="identity"))
    store.register_vocabulary("bio", {"entity_types": ["gene"], "predicate_types": ["causal"], "source_types": ["paper"]})
    store.register_predicate("inhibits", {"subject_types": ["gene"]})
    store.register_payload_schema("dose", {"type": "object"})
    store.close()


def run_probe(db: str, mode: str, log: str) -> None:
    rec = Recorder(log)
    opener = QuarnStore if mode == "rw" else QuarnStore.open_read_only
    store = rec.call("open", "QuarnStore" if mode == "rw" else "open_read_only", opener, db)
    if store is not None:
        for method, args in DAMAGE_PROBES:
            rec.call("probe", method, getattr(store, method), *args)
        rec.call("close", "close", store.close)


def last_page_end(data: bytes) -> int:
    """File length the newer meta page needs: one past its last page."""
    metas = []
    for m in (0, 1):
        base = m * PAGE + 16  # page header, then the meta record
        last_pg = int.from_bytes(data[base + 120:base + 128], "little")
        txnid = int.from_bytes(data[base + 128:base + 136], "little")
        metas.append((txnid, last_pg))
    return (max(metas)[1] + 1) * PAGE


@dataclass(frozen=True)
class Damage:
    kind: str  # "truncate", "byte" or "page"
    at: int  # cut length, byte offset or page number
    fill: int = 0  # byte: the XOR mask; page: 0 zeros, 1 ones, 2 random

    @property
    def name(self) -> str:
        return f"{self.kind} {self.at}" + (f" ^{self.fill:#x}" if self.kind == "byte" else "")

    def apply(self, path: Path, seed: int) -> None:
        if self.kind == "truncate":
            os.truncate(path, self.at)
            return
        with open(path, "r+b") as f:
            if self.kind == "byte":
                f.seek(self.at)
                b = f.read(1)[0]
                f.seek(self.at)
                f.write(bytes([b ^ self.fill]))
            else:
                page = bytes(PAGE) if self.fill == 0 else b"\xff" * PAGE if self.fill == 1 else \
                    random.Random(seed + self.at).randbytes(PAGE)
                f.seek(self.at * PAGE)
                f.write(page)


def damage_plan(data: bytes, seed: int, flips: int, pages: int) -> list[Damage]:
    """Truncations below the length the meta page needs; byte flips in the
    meta records and anywhere; whole pages overwritten, the meta pages among them."""
    need = last_page_end(data)
    cuts = {PAGE + 904, 2 * PAGE, 3 * PAGE + 100, need // 2, need - PAGE, need - 1}
    plan = [Damage("truncate", c) for c in sorted(cuts) if 0 < c < need]
    rng = random.Random(seed)
    for i in range(flips):
        # A quarter of the flips land in a meta record, the rest anywhere.
        at = (i % 2) * PAGE + 16 + rng.randrange(136) if i % 4 == 0 else rng.randrange(len(data))
        plan.append(Damage("byte", at, rng.randrange(1, 256)))
    total = len(data) // PAGE
    chosen = [0, 1][:pages] + rng.sample(range(2, total), min(max(pages - 2, 0), total - 2))
    plan += [Damage("page", p, i % 3) for i, p in enumerate(chosen)]
    return plan


@dataclass
class Outcome:
    damage: Damage
    mode: str
    path: str
    result: str  # "clean", "crash SIGSEGV", "hang", "exit N"
    during: str  # the call running at a crash or hang
    open_error: str | None  # what the open raised, if it did
    raised: list[str]  # the other calls that raised

    @property
    def work(self) -> Path:
        return Path(self.path).parent


def probe_copy(source: Path, work: Path, damage: Damage | None, mode: str, seed: int,
               timeout: float = 30) -> Outcome:
    """Damages a fresh copy of `source` and probes it in a child process."""
    db = work / "db"
    copy_database(source, db)
    if damage:
        damage.apply(db / "data.mdb", seed)
    log = work / "log"
    log.touch()
    try:
        rc = subprocess.run(child("probe", str(db), mode, str(log)), timeout=timeout,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode
        result = "clean" if rc == 0 else f"crash {signal.Signals(-rc).name}" if rc < 0 else f"exit {rc}"
    except subprocess.TimeoutExpired:
        result = "hang"
    entries = read_log(log)
    during = entries[-1]["method"] if entries and entries[-1].get("running") else ""
    opened = entries[0] if entries and not entries[0].get("running") else None
    return Outcome(damage or Damage("none", 0), mode, str(db), result, during,
                   opened["exc"][1] if opened and opened["exc"] else None,
                   [e["method"] for e in entries[1:] if e.get("exc")])


def crash_site(db: Path, mode: str, log: Path) -> str:
    """The innermost frames of a crash, from a run under gdb (when present)."""
    gdb = shutil.which("gdb")
    if not gdb:
        return "gdb missing"
    try:
        out = subprocess.run([gdb, "-q", "-batch", "-iex", "set debuginfod enabled off", "-ex", "run", "-ex", "bt 12",
                              "--args", *child("probe", str(db), mode, str(log))],
                             capture_output=True, text=True, timeout=180).stdout
    except subprocess.TimeoutExpired:
        return "gdb timed out"
    libs, names = [], []
    for line in out.splitlines():
        m = re.match(r"#\d+\s+(?:0x[0-9a-f]+ in )?([^ (]+).*?(?: from (\S+)| at (\S+))?$", line)
        if not m or (m.group(3) or "").startswith(("./", "../")):
            continue  # not a frame, or inside the C library (raise, abort)
        libs.append(os.path.basename(m.group(2) or m.group(3) or "?").split(".cpython")[0])
        if m.group(1) != "??":
            names.append(m.group(1).split("(")[0].split("::")[-1])
    return f"in {libs[0]} ({' < '.join(names[:3])})" if libs else "no backtrace"


if __name__ == "__main__":
    mode, rest = sys.argv[1], sys.argv[2:]
    if mode == "scenario":
        run_scenario(*rest)
    elif mode == "fill":
        run_fill(*rest)
    elif mode == "probe":
        run_probe(*rest)
    else:
        raise SystemExit(f"unknown mode {mode}")
