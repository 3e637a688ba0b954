"""The module, the class and the call frame every method runs through."""

from __future__ import annotations

import gc
import inspect
import logging
import pathlib
import re
import subprocess
import sys
import threading
import time
import weakref

import pytest

import veltor_quarn
from veltor_quarn import QuarnStore

from factory import make_claim

# Every method in class order with its parameter list; "static" marks the two
# static constructors.
SIGNATURES = [
    ("in_memory", "()", "static"),
    ("open_read_only", "(db_path)", "static"),
    ("compact", "()", ""),
    ("schema_version", "()", ""),
    ("is_read_only", "()", ""),
    ("close", "()", ""),
    ("checkpoint", "()", ""),
    ("__enter__", "()", ""),
    ("__exit__", "(_exc_type, _exc_val, _exc_tb)", ""),
    ("register_vocabulary", "(namespace, vocab)", ""),
    ("register_predicate", "(predicate_id, constraints)", ""),
    ("register_payload_schema", "(schema_id, schema)", ""),
    ("get_registered_vocabularies", "()", ""),
    ("get_predicate_constraints", "()", ""),
    ("get_payload_schemas", "()", ""),
    ("resolve", "(entity_id)", ""),
    ("get_alias_group", "(entity_id)", ""),
    ("resolve_readonly", "(entity_id)", ""),
    ("get_alias_group_readonly", "(entity_id)", ""),
    ("warm_caches", "()", ""),
    ("upsert_entity", "(entity_id, entity_type, display_name='', external_ids=None, timestamp=0)", ""),
    ("update_display_name", "(entity_id, new_display)", ""),
    ("get_entity", "(entity_id)", ""),
    ("list_entities", "(entity_type=None, min_claims=0, offset=0, limit=0)", ""),
    ("count_entities", "(entity_type=None, min_claims=0)", ""),
    ("insert_claim", "(claim)", ""),
    ("insert_claims_batch", "(claims)", ""),
    ("claim_exists", "(claim_id)", ""),
    ("get_claim", "(claim_id)", ""),
    ("claims_by_content_id", "(content_id)", ""),
    ("claims_for", "(entity_id, predicate_type=None, source_type=None, min_confidence=0.0, limit=0)", ""),
    ("claims_for_with_inverse", "(entity_id, predicate_type, source_type, min_confidence, include_inverse)", ""),
    ("transitive_closure", "(entity_id, causal_predicates, max_depth)", ""),
    ("corroboration_count", "(content_id)", ""),
    ("get_claim_provenance_chain", "(claim_id)", ""),
    ("all_claims", "(offset=0, limit=0)", ""),
    ("count_claims", "()", ""),
    ("claims_by_source_id", "(source_id)", ""),
    ("claims_by_predicate_id", "(predicate_id)", ""),
    ("neighbors", "(entity_id)", ""),
    ("bfs_claims", "(entity_id, max_depth=2)", ""),
    ("path_exists", "(entity_a, entity_b, max_depth=3)", ""),
    ("shortest_path", "(from_id, to_id, max_depth=3, directed=True)", ""),
    ("get_adjacency_list", "()", ""),
    ("compute_betweenness_centrality", "(sample_size=200, seed=42, adaptive=True, max_nodes=10000)", ""),
    ("claims_in_range", "(min_ts, max_ts)", ""),
    ("most_recent_claims", "(n)", ""),
    ("search_entities", "(query, top_k=10)", ""),
    ("stats", "()", ""),
    ("reader_check", "()", ""),
    ("reader_info", "()", ""),
    ("insert_bulk", "(entities, claim_rows, timestamp)", ""),
    ("upsert_entities_batch", "(entities, timestamp)", ""),
    ("retract_claim", "(claim_id)", ""),
    ("retract_source", "(source_id)", ""),
    ("outgoing_causal_edges", "(entity_id, causal_predicates)", ""),
    (
        "predict_causal",
        "(entity_id, causal_predicates, composition, opposites, max_intermediaries, min_paths, hub_max_claims)",
        "",
    ),
    ("rebuild_causal_adj", "()", ""),
    ("clear_aliases", "()", ""),
    ("purge_source", "(source_id)", ""),
    ("update_claim_status", "(claim_id, status)", ""),
    ("update_claim_status_batch", "(updates)", ""),
    ("set_include_retracted", "(include)", ""),
    ("set_namespace_filter", "(namespaces)", ""),
    ("get_namespace_filter", "()", ""),
    ("raw_query", "(_query, _params=None)", ""),
    ("backfill_pred_id_counts", "()", ""),
    ("backfill_claim_summaries", "()", ""),
    ("backfill_analytics_counters", "()", ""),
    ("set_bulk_load_mode", "(enabled)", ""),
    ("rebuild_counters", "()", ""),
    ("merge_from", "(source_path)", ""),
    ("predicate_counts", "()", ""),
    ("source_id_counts", "()", ""),
    ("find_contradictions", "(pred_a, pred_b)", ""),
    ("gap_analysis", "(entity_type, expected_predicates, limit=0)", ""),
    ("entity_predicate_counts", "(entity_id)", ""),
    ("entity_source_counts", "(entity_id)", ""),
    ("find_single_source_entities", "(min_claims=5)", ""),
    ("iter_claims", "(batch_size=10000, start=0, stop=None)", ""),
    ("iter_claims_jsonl", "(batch_size=10000, start=0, stop=None)", ""),
    ("end_position", "()", ""),
    ("insert_claim_dicts", "(claims)", ""),
    ("arrow_claims", "(batch_size=65536, start=0, stop=None, namespaces=None, predicates=None, statuses=None)", ""),
    ("arrow_entities", "()", ""),
    ("arrow_aliases", "()", ""),
    ("arrow_claims_for", "(entity_ids)", ""),
    ("arrow_bfs_claims", "(entity_id, max_depth=2)", ""),
]


class TestModuleAndClass:
    def test_module_attributes(self) -> None:
        assert veltor_quarn.__doc__ == "Python module definition."
        assert veltor_quarn.__all__ == ["QuarnStore"]
        assert QuarnStore.__name__ == "QuarnStore"
        assert QuarnStore.__text_signature__ == "(db_path)"
        assert not QuarnStore.__doc__
        assert str(inspect.signature(QuarnStore)) == "(db_path)"

    def test_class_is_final_without_dict_or_weakrefs(self) -> None:
        with pytest.raises(TypeError):

            class Sub(QuarnStore):  # type: ignore[misc]
                pass

        s = QuarnStore.in_memory()
        with pytest.raises(AttributeError):
            s.extra = 1  # type: ignore[attr-defined]
        with pytest.raises(TypeError):
            weakref.ref(s)

    def test_methods_in_class_order_with_signatures(self) -> None:
        defined = [name for name in QuarnStore.__dict__ if not name.startswith("__") or name in ("__enter__", "__exit__")]
        assert defined == [name for name, _, _ in SIGNATURES]
        for name, params, kind in SIGNATURES:
            attr = QuarnStore.__dict__[name]
            assert isinstance(attr, staticmethod) == (kind == "static"), name
            sig = str(inspect.signature(getattr(QuarnStore, name)))
            if kind != "static":
                sig = sig.replace("(self, /, ", "(").replace("(self, /)", "()").replace("(self)", "()")
            assert sig == params, name

    @pytest.mark.parametrize(
        "name, doc",
        [
            ("in_memory", "Create an in-memory store (no persistence)."),
            ("close", ""),
            ("get_claim", "Get a single claim by ID. Returns None if not found."),
            (
                "reader_info",
                "Current reader-slot occupancy as (used, max). `used` includes\n"
                "live *and* stale slots \u2014 call `reader_check()` first to prune\n"
                "stale entries if you want a live-only count.",
            ),
            (
                "set_bulk_load_mode",
                "Enable or disable bulk load mode. Skips analytics counters during insert\n"
                "for ~2.5\u00d7 throughput. Call rebuild_counters() after loading is complete.",
            ),
        ],
    )
    def test_docstring_bodies(self, name: str, doc: str) -> None:
        assert getattr(QuarnStore, name).__doc__ == (doc or None)

    def test_every_method_has_a_text_signature(self) -> None:
        for name, _, _ in SIGNATURES:
            assert getattr(QuarnStore, name).__text_signature__ is not None, name

    def test_logger_has_null_handler(self) -> None:
        logger = logging.getLogger("veltor_store.backend.lmdb")
        assert any(isinstance(h, logging.NullHandler) for h in logger.handlers)

    def test_store_log_records_reach_python_logging(self, db_path: str, caplog: pytest.LogCaptureFixture) -> None:
        s = QuarnStore(db_path)
        s.insert_claim(make_claim())
        with caplog.at_level(logging.INFO, logger="veltor_store.backend.lmdb"):
            s.rebuild_counters()
        s.close()
        records = [r for r in caplog.records if r.name == "veltor_store.backend.lmdb"]
        assert any(r.levelno == logging.INFO and "rebuild_counters" in r.getMessage() for r in records)

    def test_internal_fault_is_base_exception_only(self) -> None:
        assert issubclass(veltor_quarn.InternalFault, BaseException)
        assert not issubclass(veltor_quarn.InternalFault, Exception)

    def test_initialising_again_returns_the_same_module(self) -> None:
        import importlib.util

        module_spec = importlib.util.spec_from_file_location("veltor_quarn._native", veltor_quarn._native.__file__)
        assert module_spec is not None
        assert importlib.util.module_from_spec(module_spec) is veltor_quarn._native

    def test_sub_interpreter_import_fails(self) -> None:
        code = (
            "import veltor_quarn\n"
            "import _xxsubinterpreters as si\n"
            "i = si.create()\n"
            "try:\n"
            "    si.run_string(i, 'import veltor_quarn')\n"
            "except Exception as e:\n"
            "    print('FAILED', e)\n"
            "else:\n"
            "    print('IMPORTED')\n"
        )
        out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)
        if "No module named '_xxsubinterpreters'" in out.stderr:
            pytest.skip("no sub-interpreter support in this Python")
        assert "FAILED" in out.stdout and "ImportError" in out.stdout, out.stdout + out.stderr


class TestBinding:
    @pytest.mark.parametrize(
        "call, message",
        [
            (lambda s: s.claims_for(), "claims_for() missing required argument 'entity_id' (pos 1)"),
            (lambda s: s.claims_for("a", bogus=1), "claims_for() got an unexpected keyword argument 'bogus'"),
            (
                lambda s: s.claims_for("a", entity_id="b"),
                "claims_for() got multiple values for argument 'entity_id'",
            ),
            (lambda s: s.count_claims(1), "count_claims() takes no arguments (1 given)"),
            (lambda s: s.all_claims(1, 2, 3), "all_claims() takes at most 2 arguments (3 given)"),
            (
                lambda s: s.claims_for_with_inverse("a", None, None, 0.0),
                "missing required argument 'include_inverse' (pos 5)",
            ),
        ],
    )
    def test_binding_errors(self, memory_store: QuarnStore, call, message: str) -> None:
        with pytest.raises(TypeError, match=message.replace("(", r"\(").replace(")", r"\)")):
            call(memory_store)

    def test_keywords_and_defaults(self, memory_store: QuarnStore) -> None:
        memory_store.insert_claim(make_claim("c1", "a", "inhibits", "b", confidence=0.5))
        by_kw = memory_store.claims_for(entity_id="a", min_confidence=0.1, limit=0)
        assert [c["claim_id"] for c in by_kw] == ["c1"]
        assert memory_store.claims_for("a", None, None) == memory_store.claims_for("a")
        assert memory_store.claims_for("a", min_confidence=0.6) == []

    @pytest.mark.parametrize(
        "call, exc, message",
        [
            (lambda s: QuarnStore(3), TypeError, "argument 'db_path': "),
            (lambda s: s.get_claim(1), TypeError, "argument 'claim_id': "),
            (lambda s: s.claims_for("a", predicate_type=3), TypeError, "argument 'predicate_type': "),
            (lambda s: s.set_include_retracted(1), TypeError, "argument 'include': "),
            (lambda s: s.compute_betweenness_centrality(adaptive=None), TypeError, "argument 'adaptive': "),
            (lambda s: s.most_recent_claims(-1), OverflowError, ""),
            (lambda s: s.all_claims(limit=2**64), OverflowError, ""),
            (lambda s: s.claims_in_range(-(2**63) - 1, 0), OverflowError, ""),
            (lambda s: s.most_recent_claims(1.5), TypeError, "argument 'n': "),
            (lambda s: s.claims_for("a", min_confidence="x"), TypeError, "argument 'min_confidence': "),
            (lambda s: s.set_namespace_filter("ns"), TypeError, "argument 'namespaces': "),
            (lambda s: s.set_namespace_filter(["ok", 1]), TypeError, "argument 'namespaces': "),
            (lambda s: s.insert_claims_batch((make_claim(),)), TypeError, "argument 'claims': .*PyList"),
            (lambda s: s.insert_bulk([], [], 0), TypeError, "argument 'entities': .*PyDict"),
            (lambda s: s.raw_query("q", []), TypeError, "argument '_params': "),
            (lambda s: s.upsert_entity("e", "t", external_ids={"a": 1}), TypeError, "argument 'external_ids': "),
            (lambda s: s.predict_causal("a", [], {"x": "y"}, {}, 1, 1, 1), TypeError, "argument 'composition': "),
            (lambda s: s.predict_causal("a", [], {}, {"x": 1}, 1, 1, 1), TypeError, "argument 'opposites': "),
            (lambda s: s.update_claim_status_batch("ab"), TypeError, "argument 'updates': "),
            (lambda s: s.update_claim_status_batch([["c", "active"]]), TypeError, "argument 'updates': "),
            (
                lambda s: s.transitive_closure("a", "causes", 2),
                TypeError,
                "argument 'causal_predicates': expected a sequence such as a list or tuple, not a single str$",
            ),
        ],
    )
    def test_conversion_errors(self, memory_store: QuarnStore, call, exc: type, message: str) -> None:
        with pytest.raises(exc) as info:
            call(memory_store)
        if message:
            assert re.match(message, str(info.value)), str(info.value)

    def test_accepted_conversions(self, memory_store: QuarnStore) -> None:
        class Index:
            def __index__(self) -> int:
                return 3

        class StrSub(str):
            pass

        assert memory_store.all_claims(Index(), 0) == []
        assert memory_store.claims_for(StrSub("a"), min_confidence=1) == []
        memory_store.set_namespace_filter(("a", "b"))
        assert memory_store.get_namespace_filter() == ["a", "b"]
        assert memory_store.raw_query("MATCH", {"a": 1}) == []
        assert memory_store.raw_query("MATCH") == []


def _fill(store: QuarnStore, n: int) -> None:
    store.insert_claims_batch([make_claim(f"c{i}", "hub", "inhibits", f"t{i}") for i in range(n)])


class TestBorrows:
    """Conflicting calls from other threads fail at once; readers overlap."""

    def test_exclusive_call_refused_while_reader_runs_unlocked(self, memory_store: QuarnStore) -> None:
        _fill(memory_store, 20000)
        errors: list[str] = []
        reads: list[int] = []
        stop = threading.Event()

        # A filter that no claim passes keeps the reader almost all the time
        # in its unlocked stretch (the walk over the hub's claims), where a
        # write must find the shared borrow taken.
        def reader() -> None:
            while not stop.is_set():
                reads.append(len(memory_store.claims_for("hub", "no_such_type")))

        t = threading.Thread(target=reader)
        old = sys.getswitchinterval()
        sys.setswitchinterval(1e-5)
        t.start()
        try:
            # Keep trying until a write lands inside the reader's unlocked
            # stretch; how many tries that takes depends on the scheduler.
            deadline = time.monotonic() + 30
            i = 0
            while not errors and time.monotonic() < deadline:
                try:
                    memory_store.insert_claim(make_claim(f"x{i}", "other", "inhibits", "y"))
                except RuntimeError as e:
                    errors.append(str(e))
                i += 1
            concurrent = memory_store.claims_for("other")  # shared borrow next to the reader's
        finally:
            stop.set()
            t.join()
            sys.setswitchinterval(old)
        assert errors == ["Already borrowed"]
        assert reads and all(n == 0 for n in reads)
        assert isinstance(concurrent, list)
        assert len(memory_store.claims_for("hub")) == 20000

    def test_shared_call_refused_while_exclusive_runs_unlocked(self, memory_store: QuarnStore) -> None:
        batch = [make_claim(f"c{i}", f"s{i}", "inhibits", "o") for i in range(20000)]
        errors: list[str] = []
        done = threading.Event()

        def writer() -> None:
            memory_store.insert_claims_batch(batch)
            done.set()

        old = sys.getswitchinterval()
        sys.setswitchinterval(1e-5)
        t = threading.Thread(target=writer)
        t.start()
        try:
            while not done.is_set() and len(errors) < 2:
                for call in (memory_store.count_claims, lambda: memory_store.set_include_retracted(False)):
                    try:
                        call()
                    except RuntimeError as e:
                        errors.append(str(e))
        finally:
            t.join()
            sys.setswitchinterval(old)
        assert "Already mutably borrowed" in errors or "Already borrowed" in errors
        assert set(errors) <= {"Already mutably borrowed", "Already borrowed"}
        assert memory_store.count_claims() == 20000


class TestLifecycle:
    def test_with_returns_same_store_and_closes(self, db_path: str) -> None:
        s = QuarnStore(db_path)
        with s as entered:
            assert entered is s
        with pytest.raises(veltor_quarn.InternalFault):
            s.count_claims()

    def test_exit_returns_false_and_body_exception_propagates(self, db_path: str) -> None:
        s = QuarnStore(db_path)
        assert s.__exit__(None, None, None) is False
        s2 = QuarnStore.in_memory()
        with pytest.raises(KeyError):
            with s2:
                raise KeyError("body")

    def test_use_after_close_is_not_an_exception(self, db_path: str) -> None:
        s = QuarnStore(db_path)
        assert s.close() is None
        assert s.close() is None
        with pytest.raises(BaseException) as info:
            s.count_claims()
        assert not isinstance(info.value, Exception)
        assert str(info.value) == (
            "LMDB environment already closed \u2014 check for double-close or use-after-close bugs"
        )
        # In-process state still answers.
        assert s.is_read_only() is False
        s.set_namespace_filter(["a"])
        assert s.get_namespace_filter() == ["a"]
        assert s.resolve("X") == "x"

    def test_closed_memory_store_stays_usable(self, memory_store: QuarnStore) -> None:
        memory_store.close()
        assert memory_store.insert_claim(make_claim()) is True
        assert memory_store.count_claims() == 1

    def test_open_errors(self, tmp_path: pathlib.Path) -> None:
        f = tmp_path / "file"
        f.write_bytes(b"old")
        with pytest.raises(ValueError, match="Legacy database format detected at"):
            QuarnStore(str(f))
        assert f.read_bytes() == b"old"
        with pytest.raises(RuntimeError):
            QuarnStore.open_read_only(str(tmp_path / "missing"))

    def test_new_path_is_created_and_reopened_read_only(self, tmp_path: pathlib.Path) -> None:
        path = str(tmp_path / "a" / "b")
        s = QuarnStore(path)
        assert s.insert_claim(make_claim())
        s.close()
        ro = QuarnStore.open_read_only(path)
        assert ro.is_read_only() is True
        assert ro.count_claims() == 1
        assert ro.insert_claim(make_claim("c2")) is False
        with pytest.raises(RuntimeError, match="^ReadOnlyError: store is read-only$"):
            ro.retract_claim("c1")
        ro.close()

    def test_memory_store_information(self, memory_store: QuarnStore) -> None:
        assert memory_store.reader_info() == (0, 0)
        assert memory_store.reader_check() == 0
        assert memory_store.schema_version() == 3
        assert memory_store.is_read_only() is False
        assert memory_store.warm_caches() is None

    def test_dropping_an_open_store_releases_it(self, db_path: str) -> None:
        s = QuarnStore(db_path)
        s.insert_claim(make_claim())
        del s
        gc.collect()
        again = QuarnStore(db_path)
        assert again.count_claims() == 1
        again.close()
