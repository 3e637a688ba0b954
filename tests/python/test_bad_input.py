"""Every public method of QuarnStore fed wrong types, out-of-range numbers,
awkward strings and malformed claim objects: each call either succeeds or
raises only the exception its conversion or store failure documents, never
SystemError, and the store keeps working afterwards on both backends.

The methods and the declared type of each parameter come from the class and
its type stubs, so a new method is covered without touching this file."""

from __future__ import annotations

import ast
import inspect
import math
import re

from pathlib import Path
from typing import Any, Callable

import pytest

from veltor_quarn import MAX_ENTITY_ID_BYTES, MAX_KEY_BYTES, QuarnStore, claim_key_problem, entity_key_problem
from veltor_quarn.errors import InvalidInputError

from factory import Obj, entity, make_claim, provenance, without

STUB = Path(__file__).resolve().parents[2] / "python/veltor_quarn/_native.pyi"

# Methods that end the store's life are exercised on their own below.
LIFECYCLE = {"close", "__exit__", "in_memory", "open_read_only"}
# Parameters that take signed 64-bit integers; every other int is unsigned.
SIGNED = {"timestamp", "min_ts", "max_ts"}
# The exception class each method uses for a store failure (the call frame
# table); the rest never raise one.
STORE_FAILURE: dict[str, type[BaseException]] = {
    "compact": RuntimeError,
    "checkpoint": ValueError,
    "reader_check": ValueError,
    "insert_bulk": RuntimeError,
    "upsert_entities_batch": RuntimeError,
    "retract_claim": RuntimeError,
    "retract_source": RuntimeError,
    "rebuild_causal_adj": RuntimeError,
    "clear_aliases": RuntimeError,
    "purge_source": RuntimeError,
    "update_claim_status": RuntimeError,
    "update_claim_status_batch": RuntimeError,
    "backfill_pred_id_counts": RuntimeError,
    "backfill_claim_summaries": RuntimeError,
    "backfill_analytics_counters": RuntimeError,
    "rebuild_counters": RuntimeError,
    "merge_from": RuntimeError,
    "end_position": RuntimeError,
}
# Value errors a method documents for content it cannot take: status texts
# outside the batch list, registry documents the JSON reader refuses, a batch
# size of 0, entity ids and types too long or empty to be stored.
VALUE_FAILURE = {"update_claim_status_batch", "register_predicate", "register_payload_schema", "iter_claims",
                 "iter_claims_jsonl", "arrow_claims", "upsert_entity"}


def stub_parameters() -> dict[str, list[tuple[str, str, bool]]]:
    """method -> [(parameter, annotation text, has default)] from the stubs."""
    tree = ast.parse(STUB.read_text())
    cls = next(n for n in tree.body if isinstance(n, ast.ClassDef) and n.name == "QuarnStore")
    out = {}
    for fn in cls.body:
        if not isinstance(fn, ast.FunctionDef):
            continue
        args = [a for a in fn.args.args if a.arg not in ("self", "cls")]
        first_default = len(args) - len(fn.args.defaults)
        out[fn.name] = [(a.arg, ast.unparse(a.annotation), i >= first_default) for i, a in enumerate(args)]
    return out


PARAMS = stub_parameters()
PARAMS["__new__"] = PARAMS.get("__new__", [("db_path", "str", False)])


def public_methods() -> list[str]:
    names = [n for n in dir(QuarnStore) if not n.startswith("_") or n in ("__enter__", "__exit__")]
    return [n for n in names if callable(getattr(QuarnStore, n))]


def test_stubs_cover_every_method() -> None:
    methods = public_methods()
    assert len(methods) >= 70
    assert set(methods) <= set(PARAMS), set(methods) - set(PARAMS)
    for name in methods:
        sig = inspect.signature(getattr(QuarnStore, name))
        names = [p for p in sig.parameters if p not in ("self", "$self")]
        assert names == [p for p, _, _ in PARAMS[name]], name


# ----- valid arguments, one per declared type --------------------------------

GOOD_BY_NAME: dict[str, Any] = {
    "claim": make_claim("probe"),
    "claims": [make_claim("probe")],
    "entities": {"e_ok": ("gene", "Ok", "{}")},
    "claim_rows": [("a", "b", "row1", "k", "causes", "causal", 0.5, "paper", "s", 0, 0, 0, 0, 0, 7, 0)],
    "updates": [("c1", "active")],
    "composition": {("causes", "causes"): "causes"},
    "opposites": {"activates": "inhibits"},
    "vocab": {"entity_types": ["gene"]},
    "constraints": {"b": 1, "a": [1]},
    "schema": {"type": "object"},
    "external_ids": {"hgnc": "1"},
    "status": "active",
    "source_path": "/nonexistent/veltor-merge-source",
    "_exc_type": None,
    "_exc_val": None,
    "_exc_tb": None,
    "_params": None,
}
GOOD_BY_TYPE: dict[str, Any] = {
    "str": "a",
    "str | None": None,
    "int": 1,
    "int | None": None,
    "float": 0.5,
    "bool": True,
    "list[str]": ["causes"],
    "Sequence[str]": ["a"],
    "Sequence[str] | None": None,
}


def good_args(method: str) -> dict[str, Any]:
    args = {}
    for name, ann, _ in PARAMS[method]:
        args[name] = GOOD_BY_NAME[name] if name in GOOD_BY_NAME else GOOD_BY_TYPE[ann]
    return args


# ----- bad values per declared type, with what each may raise ----------------

ANY_STR_ERROR = (TypeError, ValueError)  # a lone surrogate may be refused as either
LONG = "x" * (1 << 20)
STRANGE_STRINGS = ["", "\0", "a\0b", LONG, "\U0001f600" * 3, " \t\n", "é" * 300]


def bad_values(name: str, ann: str) -> list[tuple[Any, tuple[type[BaseException], ...] | None]]:
    """(value, exceptions allowed); None means the call must succeed unless it
    raises the method's own store failure."""
    wrong_type = [object(), b"bytes", 1.5, [], {}]
    if ann in ("str", "str | None"):
        cases: list[tuple[Any, Any]] = [(v, (TypeError,)) for v in wrong_type + [1]]
        if ann == "str":
            cases.append((None, (TypeError,)))
        cases.append(("\ud800", ANY_STR_ERROR))
        cases += [(s, None) for s in STRANGE_STRINGS]
        return cases
    if ann in ("int", "int | None"):
        signed = name in SIGNED
        optional = ann == "int | None"
        cases = [(v, (TypeError,)) for v in ([] if optional else [None]) + ["1", 1.0, 1.5, math.nan, b"1", []]]
        if optional:
            cases.append((None, None))
        cases += [(-(2**65), (OverflowError,)), (2**64, (OverflowError,)), (10**30, (OverflowError,))]
        if signed:
            cases += [(2**63, (OverflowError,)), (-(2**63) - 1, (OverflowError,)), (-(2**63), None), (2**63 - 1, None)]
        else:
            cases += [(-1, (OverflowError,)), (2**63, None), (2**64 - 1, None), (0, None)]
        return cases
    if ann == "float":
        return [(v, (TypeError,)) for v in [None, "0.5", b"", []]] + [
            (10**400, (OverflowError,)),
            (math.nan, None),
            (math.inf, None),
            (-math.inf, None),
            (2**70, None),
        ]
    if ann == "bool":
        return [(v, (TypeError,)) for v in [None, 1, 0, "True", 1.0]]
    if ann in ("list[str]", "Sequence[str]", "Sequence[str] | None"):
        optional = ann.endswith("| None")
        wrong = ["abc", 1, [1], ["a", None], [b"a"], {"a": 1}.keys()] + ([] if optional else [None])
        return [(v, (TypeError,)) for v in wrong] + [(None, None)] * optional + [
            (["\ud800"], ANY_STR_ERROR),
            ((), None),
            (("a", "a"), None),
            ([LONG, ""], None),
        ]
    return []


def store_with_data(kind: str, tmp_path: Path) -> QuarnStore:
    s = QuarnStore.in_memory() if kind == "memory" else QuarnStore(str(tmp_path / "db"))
    s.insert_claims_batch(
        [
            make_claim("c1", "a", "causes", "b"),
            make_claim("c2", "b", "activates", "c", source_id="s2"),
            make_claim("c3", "a", "same_as", "d"),
        ]
    )
    s.upsert_entity("a", "gene", "Alpha gene")
    s.upsert_entity("b", "gene", "Beta")
    return s


@pytest.fixture(params=["memory", "lmdb"])
def loaded(request: pytest.FixtureRequest, tmp_path: Path) -> Any:
    s = store_with_data(request.param, tmp_path)
    yield s
    s.close()


_serial = iter(range(10**9))


def assert_usable(s: QuarnStore) -> None:
    cid = f"after-{next(_serial)}"
    s.set_include_retracted(False)
    s.set_namespace_filter([])
    s.set_bulk_load_mode(False)
    assert s.insert_claim(make_claim(cid, "zz1", "causes", "zz2"))
    got = s.get_claim(cid)
    assert got is not None and got["claim_id"] == cid
    assert cid in [c["claim_id"] for c in s.claims_for("zz1")]


def call(s: QuarnStore, method: str, args: dict[str, Any]) -> Any:
    return getattr(s, method)(**args)


def check_outcome(
    s: QuarnStore, method: str, args: dict[str, Any], allowed: tuple[type[BaseException], ...] | None
) -> str | None:
    """Run one call; return a description of what went wrong, if anything."""
    tolerated: tuple[type[BaseException], ...] = ()
    if method in STORE_FAILURE:
        tolerated += (STORE_FAILURE[method],)
    if method in VALUE_FAILURE:
        tolerated += (ValueError,)
    try:
        call(s, method, args)
    except SystemError as e:
        return f"SystemError {e!r}"
    except BaseException as e:  # noqa: BLE001 - the point is to see everything
        ok = (allowed or ()) + tolerated
        if not isinstance(e, ok) or isinstance(e, (KeyboardInterrupt, SystemExit)):
            return f"raised {type(e).__name__}: {str(e)[:200]}"
        if allowed and isinstance(e, TypeError) and TypeError in allowed and "argument '" not in str(e):
            # Argument conversion failures name the parameter.
            if method not in ("insert_claim", "insert_claims_batch", "insert_bulk"):
                return f"TypeError without the parameter name: {e}"
        return None
    if allowed is not None:
        return f"accepted a value that must be refused with {[c.__name__ for c in allowed]}"
    return None


def methods_with(kind: str) -> list[tuple[str, str, str]]:
    return [
        (m, p, ann)
        for m in public_methods()
        if m not in LIFECYCLE
        for p, ann, _ in PARAMS[m]
        if bad_values(p, ann) and (kind == "any" or ann == kind)
    ]


FAMILIES = ["str", "str | None", "int", "int | None", "float", "bool", "list[str]", "Sequence[str]", "Sequence[str] | None"]


@pytest.mark.parametrize("family", FAMILIES)
def test_parameters_of_each_declared_type(loaded: QuarnStore, family: str) -> None:
    failures = []
    for method, param, ann in methods_with(family):
        for value, allowed in bad_values(param, ann):
            args = good_args(method)
            args[param] = value
            problem = check_outcome(loaded, method, args, allowed)
            if problem:
                failures.append(f"{method}({param}={value!r:.40}): {problem}")
    assert not failures, "\n".join(failures)
    assert_usable(loaded)


def test_arity_and_keywords(loaded: QuarnStore) -> None:
    failures = []
    for method in public_methods():
        if method in LIFECYCLE:
            continue
        good = list(good_args(method).values())
        for args, kwargs in [(good + [1], {}), (good, {"bogus": 1})]:
            try:
                getattr(loaded, method)(*args, **kwargs)
                failures.append(f"{method} accepted {args!r:.60} {kwargs}")
            except TypeError:
                pass
            except BaseException as e:  # noqa: BLE001
                failures.append(f"{method}: {type(e).__name__}: {e}")
        required = [p for p, _, has_default in PARAMS[method] if not has_default]
        if required:
            try:
                getattr(loaded, method)()
                failures.append(f"{method}() accepted no arguments")
            except TypeError:
                pass
    assert not failures, "\n".join(failures)
    assert_usable(loaded)


def test_strange_strings_round_trip(loaded: QuarnStore) -> None:
    """Text that is valid UTF-8 is kept byte for byte wherever it is stored."""
    for i, text in enumerate(["\0", "a\0b", "\U0001f600", "é" * 100, " \t"]):
        cid = f"odd-{i}-{text}"
        assert loaded.insert_claim(make_claim(cid, "q", "causes", "r", source_id=f"s{text}", content_id=text + "k"))
        got = loaded.get_claim(cid)
        assert got is not None and got["claim_id"] == cid and got["provenance"]["source_id"] == f"s{text}"
        assert [c["claim_id"] for c in loaded.claims_by_content_id(text + "k")] == [cid]
        loaded.upsert_entity(f"ent{text}", "gene", text)
        summary = loaded.get_entity(f"ent{text}")
        assert summary is not None and summary["id"] == f"ent{text}"
    assert_usable(loaded)


CJK = "\u4e2d" * 210  # 630 bytes


@pytest.mark.parametrize("kind", ["memory", "lmdb"])
@pytest.mark.parametrize(
    "label, claim, says",
    [
        ("empty claim id", lambda: make_claim("", "a", "causes", "b"), "claim_id is empty"),
        ("empty source id", lambda: make_claim("e-src", source_id=""), "provenance.source_id is empty"),
        ("empty subject", lambda: make_claim("e-subj", "", "causes", "b"), "subject.id is empty"),
        ("long claim id", lambda: make_claim(LONG, "a", "causes", "b"), f"claim_id is {len(LONG)} bytes"),
        ("210 CJK characters", lambda: make_claim("l-cjk", CJK, "causes", "b", content_id="k"),
         "subject.id is 630 bytes"),
        ("long content id", lambda: make_claim("l-content", content_id=LONG), f"content_id is {len(LONG)} bytes"),
        ("long namespace", lambda: make_claim("l-ns", namespace="n" * 600), "namespace is 600 bytes"),
        (
            "subject and predicate together",
            lambda: make_claim("l-pair", "s" * 400, "p" * 120, "b", content_id="k"),
            "subject.id (400 bytes) and predicate.id (120 bytes) make a key of 521 bytes",
        ),
        # An object too long for the indexes is stored under its subject only.
        ("long object", lambda: make_claim("l-obj", "a", "causes", LONG, content_id="k"), None),
    ],
)
def test_claim_whose_keys_cannot_be_stored_is_refused(
    kind: str, tmp_path: Path, label: str, claim: Callable[[], Any], says: str | None
) -> None:
    """Both stores refuse a claim whose keys a database cannot hold, naming
    the field, its size and the limit, before anything of it or of its
    batch is written; never by reporting it as already stored."""
    s = store_with_data(kind, tmp_path)
    before = s.count_claims()
    bad = claim()
    problem = claim_key_problem(bad)
    if says is None:
        assert problem is None
        assert s.insert_claim(bad) is True
        assert [c["claim_id"] for c in s.claims_for("a") if c["claim_id"] == "l-obj"] == ["l-obj"]
        s.close()
        return
    assert problem is not None and says in problem and f"{MAX_KEY_BYTES} bytes" in problem
    with pytest.raises(InvalidInputError) as single:
        s.insert_claim(bad)
    assert isinstance(single.value, ValueError) and isinstance(single.value, RuntimeError)
    assert str(single.value) == f"ValidationError: {problem}"
    with pytest.raises(ValueError, match="at index 1: "):
        s.insert_claims_batch([make_claim("bat1"), bad, make_claim("bat2")])
    row = (bad.subject.id, bad.object.id, bad.claim_id, bad.content_id, bad.predicate.id, "causal", 0.5, "paper",
           bad.provenance.source_id, 0, 0, 0, 0, 0, 7, 0)
    if bad.namespace == "":  # a bulk row has no namespace of its own
        with pytest.raises(ValueError, match=re.escape(says)):
            s.insert_bulk({"new-entity": ("gene", "N", "{}")}, [row], 0)
        assert s.get_entity("new-entity") is None
    assert s.count_claims() == before
    assert not s.claim_exists("bat1")
    assert_usable(s)
    s.close()


@pytest.mark.parametrize("kind", ["memory", "lmdb"])
@pytest.mark.parametrize(
    "entity_id, entity_type, says",
    [
        ("e" * 491, "gene", "entity id is 491 bytes, over the limit of 490 bytes"),
        ("", "gene", "entity id is empty"),
        ("ok-id", "t" * 500, "entity type is 500 bytes"),
    ],
)
def test_entity_whose_keys_cannot_be_stored_is_refused(
    kind: str, tmp_path: Path, entity_id: str, entity_type: str, says: str
) -> None:
    s = store_with_data(kind, tmp_path)
    count = s.count_entities()
    assert entity_key_problem("e" * MAX_ENTITY_ID_BYTES, "gene") is None
    problem = entity_key_problem(entity_id, entity_type)
    assert problem is not None and says in problem
    with pytest.raises(InvalidInputError, match=re.escape(says)):
        s.upsert_entity(entity_id, entity_type, "name")
    with pytest.raises(InvalidInputError, match=re.escape(says)):
        s.upsert_entities_batch({"fine": ("gene", "F", "{}"), entity_id: (entity_type, "N", "{}")}, 0)
    assert s.count_entities() == count and s.get_entity("fine") is None
    assert_usable(s)
    s.close()


# ----- malformed claim objects ------------------------------------------------


def _claim(**over: Any) -> Obj:
    c = make_claim("bad", "a", "causes", "b")
    c.__dict__.update(over)
    return c


CLAIM_CASES: list[tuple[str, Callable[[], Any], type[BaseException]]] = [
    *[
        (f"missing {attr}", lambda a=attr: without(_claim(), a), AttributeError)
        for attr in ["claim_id", "content_id", "confidence", "timestamp", "subject", "predicate", "object",
                     "provenance", "payload", "status"]
    ],
    ("missing subject.id", lambda: _claim(subject=Obj(entity_type="g", display_name="", external_ids=None)),
     AttributeError),
    ("missing subject.external_ids", lambda: _claim(subject=Obj(id="a", entity_type="g", display_name="")),
     AttributeError),
    ("missing predicate.predicate_type", lambda: _claim(predicate=Obj(id="causes")), AttributeError),
    ("missing provenance.chain", lambda: _claim(provenance=without(provenance(), "chain")), AttributeError),
    ("missing status.value", lambda: _claim(status="active"), AttributeError),
    ("missing payload.data", lambda: _claim(payload=Obj(schema_ref="s")), AttributeError),
    ("claim_id int", lambda: _claim(claim_id=1), TypeError),
    ("claim_id bytes", lambda: _claim(claim_id=b"x"), TypeError),
    ("claim_id None", lambda: _claim(claim_id=None), TypeError),
    ("claim_id surrogate", lambda: _claim(claim_id="\ud800"), (TypeError, ValueError)),
    ("content_id list", lambda: _claim(content_id=["k"]), TypeError),
    ("confidence str", lambda: _claim(confidence="0.5"), TypeError),
    ("confidence None", lambda: _claim(confidence=None), TypeError),
    ("confidence huge int", lambda: _claim(confidence=10**400), OverflowError),
    ("timestamp float", lambda: _claim(timestamp=1.5), TypeError),
    ("timestamp 2**63", lambda: _claim(timestamp=2**63), OverflowError),
    ("timestamp -2**63-1", lambda: _claim(timestamp=-(2**63) - 1), OverflowError),
    ("timestamp str", lambda: _claim(timestamp="1"), TypeError),
    ("subject is a str", lambda: _claim(subject="a"), AttributeError),
    ("subject.id int", lambda: _claim(subject=entity(1)), TypeError),  # type: ignore[arg-type]
    ("subject.entity_type None", lambda: _claim(subject=entity("a", None)), TypeError),  # type: ignore[arg-type]
    ("predicate.id bytes", lambda: _claim(predicate=Obj(id=b"p", predicate_type="t")), TypeError),
    ("source_id None", lambda: _claim(provenance=provenance(None)), TypeError),  # type: ignore[arg-type]
    ("source_type surrogate", lambda: _claim(provenance=provenance("s", "\udfff")), (TypeError, ValueError)),
    ("status value int", lambda: _claim(status=Obj(value=0)), TypeError),
    ("status value unknown", lambda: _claim(status=Obj(value="Active")), ValueError),
    ("status value retracted", lambda: _claim(status=Obj(value="retracted")), ValueError),
    ("payload data NaN", lambda: _claim(payload=Obj(schema_ref="s", data=math.nan)), ValueError),
    ("payload data object", lambda: _claim(payload=Obj(schema_ref="s", data=object())), TypeError),
    ("payload data circular", lambda: _claim(payload=Obj(schema_ref="s", data=_circular())), ValueError),
    ("payload schema_ref int", lambda: _claim(payload=Obj(schema_ref=3, data=1)), TypeError),
    ("payload nested past recursion", lambda: _claim(payload=Obj(schema_ref="s", data=_nested(100_000))),
     RecursionError),
]


def _circular() -> list[Any]:
    x: list[Any] = []
    x.append(x)
    return x


def _nested(depth: int) -> list[Any]:
    x: list[Any] = []
    for _ in range(depth):
        x = [x]
    return x


class _Exploding:
    def __getattr__(self, name: str) -> Any:
        raise RuntimeError(f"boom {name}")


class _BadStr:
    def __str__(self) -> str:
        raise RuntimeError("no text")


@pytest.mark.parametrize("label, build, exc", CLAIM_CASES, ids=[c[0] for c in CLAIM_CASES])
def test_malformed_claim_objects(loaded: QuarnStore, label: str, build: Callable[[], Any], exc: Any) -> None:
    before = loaded.count_claims()
    for insert in (loaded.insert_claim, lambda c: loaded.insert_claims_batch([make_claim("ok-before"), c])):
        with pytest.raises(exc):
            insert(build())
        assert loaded.count_claims() == before
        assert not loaded.claim_exists("ok-before")
    assert_usable(loaded)


def test_lenient_claim_attributes_and_deep_payloads(loaded: QuarnStore) -> None:
    """Attributes read leniently take their defaults for any value; an
    exception raised by an attribute getter propagates unchanged; a payload
    as deep as json.dumps allows goes in and comes back whole."""
    odd = _claim(
        claim_id="lenient",
        subject=entity("a", display_name=5, external_ids={"k": 1, 2: "x", "z": _BadStr()}),
        provenance=provenance(method=1, chain="abc", project=b"p", labels={"a": 1}),
        namespace=7,
        expires_at="soon",
    )
    assert loaded.insert_claim(odd)
    got = loaded.get_claim("lenient")
    assert got is not None
    assert got["subject"]["display_name"] == "" and got["subject"]["external_ids"] == {"k": "1"}
    assert got["provenance"]["method"] is None and got["provenance"]["chain"] == []
    assert got["provenance"]["labels"] == {} and got["namespace"] == "" and got["expires_at"] == 0

    with pytest.raises(RuntimeError, match="boom"):
        loaded.insert_claim(_Exploding())
    depth = 400
    assert loaded.insert_claim(make_claim("deep", payload=Obj(schema_ref="s", data=_nested(depth))))
    got = loaded.get_claim("deep")
    assert got is not None and got["payload"]["data_json"] == "[" * (depth + 1) + "]" * (depth + 1)
    loaded.register_predicate("deep", _nested(depth))
    assert loaded.get_predicate_constraints()["deep"] == _nested(depth)
    assert_usable(loaded)


# ----- malformed containers for the batch methods -----------------------------

ROW = ("a", "b", "rowX", "k", "causes", "causal", 0.5, "paper", "s", 0, 0, 0, 0, 0, 7, 0)
CONTAINER_CASES: list[tuple[str, Callable[[QuarnStore], Any], Any]] = [
    ("bulk entities list", lambda s: s.insert_bulk([("e", ("g", "n", ""))], [], 0), TypeError),
    ("bulk entity key int", lambda s: s.insert_bulk({1: ("g", "n", "")}, [], 0), TypeError),
    ("bulk entity value list", lambda s: s.insert_bulk({"e": ["g", "n", ""]}, [], 0), TypeError),
    ("bulk entity short tuple", lambda s: s.insert_bulk({"e": ("g", "n")}, [], 0), (IndexError, TypeError)),
    ("bulk entity item None", lambda s: s.insert_bulk({"e": ("g", None, "")}, [], 0), TypeError),
    ("bulk rows tuple", lambda s: s.insert_bulk({}, (ROW,), 0), TypeError),
    ("bulk row int", lambda s: s.insert_bulk({}, [5], 0), TypeError),
    ("bulk row short", lambda s: s.insert_bulk({}, [ROW[:14]], 0), IndexError),
    ("bulk row confidence str", lambda s: s.insert_bulk({}, [ROW[:6] + ("x",) + ROW[7:]], 0), TypeError),
    ("bulk row timestamp 2**63", lambda s: s.insert_bulk({}, [ROW[:14] + (2**63, 0)], 0), OverflowError),
    ("bulk row id bytes", lambda s: s.insert_bulk({}, [(b"a",) + ROW[1:]], 0), TypeError),
    ("bulk row id surrogate", lambda s: s.insert_bulk({}, [("\ud800",) + ROW[1:]], 0), (TypeError, ValueError)),
    ("bulk timestamp float", lambda s: s.insert_bulk({}, [ROW], 1.5), TypeError),
    ("entity batch value str", lambda s: s.upsert_entities_batch({"e": "gene"}, 0), TypeError),
    ("entity batch not dict", lambda s: s.upsert_entities_batch(None, 0), TypeError),
    ("status batch dict", lambda s: s.update_claim_status_batch({"c1": "active"}), TypeError),
    ("status batch 3-tuples", lambda s: s.update_claim_status_batch([("c1", "active", "x")]), TypeError),
    ("status batch None id", lambda s: s.update_claim_status_batch([(None, "active")]), TypeError),
    ("status batch unknown", lambda s: s.update_claim_status_batch([("c1", "verified")]), ValueError),
    ("claims batch with None", lambda s: s.insert_claims_batch([make_claim("ok"), None]), AttributeError),
    ("claims batch generator", lambda s: s.insert_claims_batch(make_claim(str(i)) for i in range(2)), TypeError),
    ("composition 3-tuple key", lambda s: s.predict_causal("a", [], {("a", "b", "c"): "d"}, {}, 1, 1, 1), TypeError),
    ("composition value int", lambda s: s.predict_causal("a", [], {("a", "b"): 1}, {}, 1, 1, 1), TypeError),
    ("composition list", lambda s: s.predict_causal("a", [], [], {}, 1, 1, 1), TypeError),
    ("opposites key int", lambda s: s.predict_causal("a", [], {}, {1: "a"}, 1, 1, 1), TypeError),
    ("external ids value int", lambda s: s.upsert_entity("e", "g", "", {"k": 1}), TypeError),
    ("external ids list", lambda s: s.upsert_entity("e", "g", "", [("k", "v")]), TypeError),
    ("raw_query params list", lambda s: s.raw_query("q", []), TypeError),
    ("register NaN", lambda s: s.register_predicate("p", math.nan), ValueError),
    ("register object", lambda s: s.register_payload_schema("p", object()), TypeError),
    ("register circular", lambda s: s.register_predicate("p", _circular()), ValueError),
]


@pytest.mark.parametrize("label, call_it, exc", CONTAINER_CASES, ids=[c[0] for c in CONTAINER_CASES])
def test_malformed_containers(loaded: QuarnStore, label: str, call_it: Callable[[QuarnStore], Any], exc: Any) -> None:
    before = (loaded.count_claims(), loaded.count_entities(), loaded.get_predicate_constraints())
    with pytest.raises(exc):
        call_it(loaded)
    assert (loaded.count_claims(), loaded.count_entities(), loaded.get_predicate_constraints()) == before
    assert_usable(loaded)


def test_accepted_odd_containers(loaded: QuarnStore) -> None:
    """What the conversions accept: list rows, long rows, subclasses, bad
    external-ids text, vocabularies of any shape."""

    class D(dict):  # type: ignore[type-arg]
        pass

    class L(list):  # type: ignore[type-arg]
        pass

    rows = L([list(ROW), ROW[:2] + ("rowY",) + ROW[3:] + ("extra",) * 5])
    assert loaded.insert_bulk(D({"a": ("gene", "A", "not json"), "b": ("gene", "B", '{"k": 1}', "more")}), rows, 0) == 2
    assert loaded.upsert_entities_batch({}, 0) == 0
    for vocab in [None, "x", {"entity_types": "gene"}, {1: ["a"]}, {"entity_types": [1]}, _circular()]:
        loaded.register_vocabulary("ns", vocab)
        assert loaded.get_registered_vocabularies()["ns"] == {
            "entity_types": [], "predicate_types": [], "source_types": []}
    assert_usable(loaded)


# ----- constructors and lifecycle ----------------------------------------------


@pytest.mark.parametrize(
    "path, exc",
    [
        (None, TypeError),
        (1, TypeError),
        ("\ud800", (TypeError, ValueError)),
        ("", (ValueError, RuntimeError)),
        ("/dev/null/x", (ValueError, RuntimeError)),
        ("/" + "d" * 5000, (ValueError, RuntimeError)),
    ],
)
def test_constructor_paths(path: Any, exc: Any) -> None:
    with pytest.raises(exc):
        QuarnStore(path)
    with pytest.raises(exc if exc is not ValueError else RuntimeError):
        QuarnStore.open_read_only(path)


def test_paths_with_a_nul_byte_are_refused(tmp_path: Path) -> None:
    """A NUL cut off by the C layer would open or create a different
    directory than the one named: refuse such a path outright."""
    target = tmp_path / "a"
    with pytest.raises((ValueError, TypeError)):
        QuarnStore(f"{target}\0b")
    with pytest.raises((RuntimeError, ValueError, TypeError)):
        QuarnStore.open_read_only(f"{target}\0b")
    assert not target.exists()
    s = QuarnStore(str(tmp_path / "db"))
    other = QuarnStore(str(target))
    other.insert_claim(make_claim("from-a"))
    other.close()
    with pytest.raises(RuntimeError):
        s.merge_from(f"{target}\0b")
    assert not s.claim_exists("from-a")
    s.close()


def test_exit_takes_any_arguments_and_close_is_idempotent(tmp_path: Path) -> None:
    for s in (QuarnStore.in_memory(), QuarnStore(str(tmp_path / "db"))):
        assert s.__exit__(object(), "not an exception", 3) is False
        assert s.close() is None
        with pytest.raises(TypeError):
            s.__exit__(None, None)  # type: ignore[call-arg]



