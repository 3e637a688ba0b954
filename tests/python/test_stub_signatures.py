"""The stub declares every native method and function with the parameters the
module binds: names, order, kinds (keyword-only markers included) and
defaults. The module's signatures are the ones its method catalogue gives
the docstrings, so this holds the stub to the catalogue."""

from __future__ import annotations

import ast
import inspect
from pathlib import Path
from typing import Any

import pytest

import veltor_quarn._native as native

STUB = Path(__file__).resolve().parents[2] / "python" / "veltor_quarn" / "_native.pyi"

NO_DEFAULT = "<required>"
Params = list[tuple[str, str, Any]]


def stub_params(fn: ast.FunctionDef, in_class: bool) -> Params:
    a = fn.args
    positional = [(p, "POSITIONAL_ONLY") for p in a.posonlyargs] + [(p, "POSITIONAL_OR_KEYWORD") for p in a.args]
    defaults = [NO_DEFAULT] * (len(positional) - len(a.defaults)) + [ast.literal_eval(d) for d in a.defaults]
    params = [(p.arg, kind, d) for (p, kind), d in zip(positional, defaults)]
    if a.vararg:
        params.append((a.vararg.arg, "VAR_POSITIONAL", NO_DEFAULT))
    for p, d in zip(a.kwonlyargs, a.kw_defaults):
        params.append((p.arg, "KEYWORD_ONLY", NO_DEFAULT if d is None else ast.literal_eval(d)))
    if a.kwarg:
        params.append((a.kwarg.arg, "VAR_KEYWORD", NO_DEFAULT))
    is_static = any(isinstance(d, ast.Name) and d.id == "staticmethod" for d in fn.decorator_list)
    return params[1:] if in_class and not is_static else params  # without self, or cls of __new__


def runtime_params(obj: Any, bound: bool) -> Params:
    params = [
        (p.name, p.kind.name, NO_DEFAULT if p.default is inspect.Parameter.empty else p.default)
        for p in inspect.signature(obj).parameters.values()
    ]
    return params[1:] if bound else params


def stub_functions() -> tuple[dict[str, ast.FunctionDef], dict[str, ast.FunctionDef]]:
    tree = ast.parse(STUB.read_text())
    module = {n.name: n for n in tree.body if isinstance(n, ast.FunctionDef)}
    cls = next(n for n in tree.body if isinstance(n, ast.ClassDef) and n.name == "QuarnStore")
    methods = {n.name: n for n in cls.body if isinstance(n, ast.FunctionDef)}
    return module, methods


def native_methods() -> dict[str, Params]:
    found: dict[str, Params] = {"__new__": runtime_params(native.QuarnStore, bound=False)}
    for name, attr in vars(native.QuarnStore).items():
        if isinstance(attr, staticmethod):
            found[name] = runtime_params(getattr(native.QuarnStore, name), bound=False)
        elif type(attr).__name__ == "method_descriptor":
            found[name] = runtime_params(attr, bound=True)
    return found


def native_functions() -> dict[str, Params]:
    return {
        name: runtime_params(obj, bound=False)
        for name, obj in vars(native).items()
        if type(obj).__name__ == "builtin_function_or_method"
    }


@pytest.mark.parametrize(
    "runtime, declared, in_class",
    [
        pytest.param(native_methods, lambda: stub_functions()[1], True, id="QuarnStore"),
        pytest.param(native_functions, lambda: stub_functions()[0], False, id="module"),
    ],
)
def test_stub_signatures_equal_the_native_ones(runtime: Any, declared: Any, in_class: bool) -> None:
    bound = runtime()
    stubbed = {name: stub_params(fn, in_class) for name, fn in declared().items()}
    assert sorted(bound) == sorted(stubbed)
    for name, params in bound.items():
        assert stubbed[name] == params, name


# Values for the required parameters of the reading methods that have
# defaults; writers are left out (a second call would see the first).
REQUIRED = {
    "entity_id": "a",
    "entity_a": "a",
    "entity_b": "c",
    "query": "a",
    "entity_type": "gene",
    "expected_predicates": ["inhibits", "binds"],
    "_query": "q",
}
WRITERS = {"upsert_entity"}


def test_an_omitted_argument_takes_the_default_the_signature_shows(store: native.QuarnStore, make_claim: Any) -> None:
    for i, (s, p, o) in enumerate([("a", "inhibits", "b"), ("b", "activates", "c"), ("a", "binds", "c")]):
        store.insert_claim(make_claim(f"c{i}", s, p, o, confidence=0.2 + 0.3 * i))
    for e in "abc":
        store.upsert_entity(e, "gene", e.upper())
    checked = []
    for name, params in native_methods().items():
        defaults = {p: d for p, _, d in params if d != NO_DEFAULT}
        required = {p: REQUIRED.get(p) for p, _, d in params if d == NO_DEFAULT}
        if not defaults or name in WRITERS or None in required.values():
            continue
        method = getattr(store, name)
        explicit, implicit = method(**required, **defaults), method(**required)
        if name in ("iter_claims", "iter_claims_jsonl"):
            explicit, implicit = list(explicit), list(implicit)
        if isinstance(explicit, native.ClaimStream):
            pa = pytest.importorskip("pyarrow")
            explicit, implicit = pa.table(explicit).to_pylist(), pa.table(implicit).to_pylist()
        assert explicit == implicit, name
        checked.append(name)
    assert {"claims_for", "all_claims", "list_entities", "compute_betweenness_centrality"} <= set(checked)
