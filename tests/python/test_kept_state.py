"""Alias groups and registries are kept however a store ends: a process
killed after its inserts, a store dropped without close(), and two processes
writing one database, each of which keeps what the other wrote."""

from __future__ import annotations

import gc
import os
import signal
import subprocess
import sys
import textwrap

import pytest

from veltor_quarn import QuarnStore

from factory import make_claim


def child(code: str, db: str, **popen: object) -> subprocess.Popen[str]:
    """Runs `code` in a fresh interpreter with QuarnStore, make_claim and db."""
    prelude = textwrap.dedent(
        f"""
        import os, signal, sys
        sys.path.insert(0, {os.path.dirname(__file__)!r})
        from veltor_quarn import QuarnStore
        from factory import make_claim
        db = {db!r}
        """
    )
    return subprocess.Popen([sys.executable, "-c", prelude + textwrap.dedent(code)], text=True, **popen)  # type: ignore[call-overload]


def test_process_killed_after_alias_claims_loses_no_group(db_path: str) -> None:
    proc = child(
        """
        s = QuarnStore(db)
        s.insert_claim(make_claim("j1", "p", "same_as", "q"))
        s.insert_claims_batch([make_claim("j2", "q", "same_as", "r"), make_claim("j3", "t", "same_as", "u"),
                               make_claim("x1", "t", "not_same_as", "u")])
        os.kill(os.getpid(), signal.SIGKILL)
        """,
        db_path,
        stderr=subprocess.PIPE,
    )
    _, err = proc.communicate(timeout=60)
    assert proc.returncode == -signal.SIGKILL, err
    s = QuarnStore(db_path)
    assert s.get_alias_group("p") == {"p", "q", "r"}
    assert s.get_alias_group("u") == {"u"}  # the split came after the join
    s.close()


def test_store_dropped_without_close_keeps_registrations_and_groups(db_path: str) -> None:
    s = QuarnStore(db_path)
    s.register_predicate("inhibits", {"inverse": "inhibited_by"})
    s.register_vocabulary("ns", {"entity_types": ["gene"]})
    s.register_payload_schema("dose", {"type": "number"})
    assert s.insert_claim(make_claim("j1", "p", "same_as", "q"))
    del s
    gc.collect()

    again = QuarnStore(db_path)
    assert again.get_predicate_constraints() == {"inhibits": {"inverse": "inhibited_by"}}
    assert again.get_registered_vocabularies()["ns"]["entity_types"] == ["gene"]
    assert again.get_payload_schemas() == {"dose": {"type": "number"}}
    assert again.get_alias_group("q") == {"p", "q"}
    again.close()


@pytest.mark.parametrize("last_to_close", ["parent", "child"])
def test_two_processes_keep_each_others_groups_and_registrations(db_path: str, last_to_close: str) -> None:
    QuarnStore(db_path).close()
    parent = QuarnStore(db_path)
    assert parent.insert_claim(make_claim("pa", "a1", "same_as", "a2"))
    parent.register_predicate("from_parent", {"n": 1})
    proc = child(
        """
        s = QuarnStore(db)
        s.insert_claim(make_claim("pb", "b1", "same_as", "b2"))
        s.register_predicate("from_child", {"n": 2})
        s.register_vocabulary("child_ns", {"source_types": ["paper"]})
        print("written", flush=True)
        sys.stdin.readline()
        s.close()
        """,
        db_path,
        stdin=subprocess.PIPE,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
    )
    try:
        assert proc.stdout is not None and proc.stdin is not None
        assert proc.stdout.readline() == "written\n", proc.stderr.read() if proc.stderr else ""
        if last_to_close == "child":
            parent.close()
        proc.stdin.write("close\n")
        proc.stdin.flush()
        assert proc.wait(timeout=60) == 0, proc.stderr.read() if proc.stderr else ""
    finally:
        proc.kill()
    if last_to_close == "parent":
        # A flush also brings this store's own view up to date.
        parent.checkpoint()
        assert parent.get_alias_group("b1") == {"b1", "b2"}
        assert "from_child" in parent.get_predicate_constraints()
        parent.close()

    again = QuarnStore(db_path)
    assert again.get_alias_group("a1") == {"a1", "a2"}
    assert again.get_alias_group("b2") == {"b1", "b2"}
    assert again.get_predicate_constraints() == {"from_parent": {"n": 1}, "from_child": {"n": 2}}
    assert again.get_registered_vocabularies()["child_ns"]["source_types"] == ["paper"]
    again.close()
