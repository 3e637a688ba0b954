"""Registries, read settings and maintenance."""

from __future__ import annotations

import math

import pytest

from veltor_quarn import QuarnStore

from factory import make_claim


class TestRegistries:
    @pytest.mark.parametrize(
        "vocab, expected",
        [
            (
                {"entity_types": ["gene"], "predicate_types": ("causal",), "source_types": [], "other": ["x"]},
                {"entity_types": ["gene"], "predicate_types": ["causal"], "source_types": []},
            ),
            ({"entity_types": ["gene"]}, {"entity_types": ["gene"], "predicate_types": [], "source_types": []}),
            ({"entity_types": "gene"}, {"entity_types": [], "predicate_types": [], "source_types": []}),
            ({"entity_types": ["gene", 1]}, {"entity_types": [], "predicate_types": [], "source_types": []}),
            (["not", "a", "dict"], {"entity_types": [], "predicate_types": [], "source_types": []}),
        ],
    )
    def test_vocabulary_shapes(self, store: QuarnStore, vocab, expected: dict) -> None:
        assert store.register_vocabulary("ns", vocab) is None
        got = store.get_registered_vocabularies()
        assert got == {"ns": expected}
        assert list(got["ns"]) == ["entity_types", "predicate_types", "source_types"]

    def test_documents_come_back_with_sorted_keys(self, store: QuarnStore) -> None:
        store.register_predicate("inhibits", {"b": 1, "a": {"d": None, "c": [1.5]}})
        store.register_payload_schema("s1", [1, "two"])
        constraints = store.get_predicate_constraints()
        assert constraints == {"inhibits": {"a": {"c": [1.5], "d": None}, "b": 1}}
        assert list(constraints["inhibits"]) == ["a", "b"]
        assert store.get_payload_schemas() == {"s1": [1, "two"]}

    def test_document_errors(self, store: QuarnStore) -> None:
        with pytest.raises(ValueError):
            store.register_predicate("p", {"x": math.nan})
        with pytest.raises(TypeError):
            store.register_payload_schema("s", {"x": object()})
        assert store.get_predicate_constraints() == {} and store.get_payload_schemas() == {}

    def test_registries_survive_reopen(self, db_path: str) -> None:
        s = QuarnStore(db_path)
        s.register_predicate("p", {"k": "v"})
        s.register_vocabulary("ns", {"source_types": ["paper"]})
        s.checkpoint()
        s.close()
        again = QuarnStore(db_path)
        assert again.get_predicate_constraints() == {"p": {"k": "v"}}
        assert again.get_registered_vocabularies()["ns"]["source_types"] == ["paper"]
        again.close()


class TestSettings:
    def test_namespace_filter(self, store: QuarnStore) -> None:
        store.insert_claims_batch([make_claim("c1", namespace="n1"), make_claim("c2", namespace="n2")])
        store.set_namespace_filter(["n2", "n2"])
        assert store.get_namespace_filter() == ["n2", "n2"]
        assert [c["claim_id"] for c in store.claims_for("a")] == ["c2"]
        store.set_namespace_filter([])
        assert store.get_namespace_filter() == []
        assert len(store.claims_for("a")) == 2

    def test_include_retracted_and_bulk_mode(self, store: QuarnStore) -> None:
        store.insert_claim(make_claim("c1"))
        store.retract_claim("c1")
        assert store.all_claims() == []
        store.set_include_retracted(True)
        assert [c["status"] for c in store.all_claims()] == ["tombstoned"]
        assert store.set_bulk_load_mode(True) is None
        assert store.set_bulk_load_mode(False) is None


class TestMaintenance:
    def test_in_memory_answers(self, memory_store: QuarnStore) -> None:
        assert memory_store.compact() is False
        assert memory_store.backfill_pred_id_counts() == 0
        assert memory_store.backfill_claim_summaries() == 0
        assert memory_store.backfill_analytics_counters() == 0
        assert memory_store.rebuild_causal_adj() == 0
        assert memory_store.rebuild_counters() is None
        assert memory_store.clear_aliases() is None
        assert memory_store.source_id_counts() == {}
        with pytest.raises(RuntimeError, match="^ProvenanceError: merge_from is only supported on LMDB backends$"):
            memory_store.merge_from("/nowhere")

    def test_lmdb_maintenance_results(self, db_path: str) -> None:
        s = QuarnStore(db_path)
        s.set_bulk_load_mode(True)
        s.insert_claims_batch([make_claim(f"c{i}", "a", "causes", f"b{i}") for i in range(3)])
        s.set_bulk_load_mode(False)
        assert s.rebuild_counters() is None
        assert s.predicate_counts() == {"causes": 3}
        for method in (s.backfill_pred_id_counts, s.backfill_claim_summaries, s.backfill_analytics_counters):
            assert isinstance(method(), int)
        assert isinstance(s.rebuild_causal_adj(), int)
        assert isinstance(s.compact(), bool)
        assert s.count_claims() == 3
        s.close()

    def test_merge_from(self, tmp_path) -> None:
        src_path, dst_path = str(tmp_path / "src"), str(tmp_path / "dst")
        src = QuarnStore(src_path)
        src.insert_claims_batch([make_claim("m1"), make_claim("m2")])
        src.close()
        dst = QuarnStore(dst_path)
        assert dst.merge_from(src_path) == 2
        assert dst.claim_exists("m1") and dst.claim_exists("m2")
        dst.close()
        ro = QuarnStore.open_read_only(dst_path)
        with pytest.raises(RuntimeError, match="^ProvenanceError: cannot merge into a read-only store$"):
            ro.merge_from(src_path)
        ro.close()
