"""The ``quarn`` commands that ask what the Python API answers: ids and
aliases, single claims, the evidence behind a statement, and the analyses
(contradictions, gaps, causal closure and prediction, centrality).

Each listing prints with ``--format`` (see ``_output``) and exits with
status 1 when it has nothing to list, as every query command does."""

from __future__ import annotations

import argparse
import statistics
from collections import defaultdict
from collections.abc import Callable, Iterable, Mapping
from operator import itemgetter
from typing import Any

from veltor_quarn._native import QuarnStore, normalize_entity_id
from veltor_quarn.cli._commands import CLAIM_COLUMNS, NO, OK, CliError, listed, note, opened
from veltor_quarn.cli._output import Column, chosen_format, emit_rows
from veltor_quarn.cli._parser import _listing, _positive
from veltor_quarn.cli._vocabulary import CAUSAL_PREDICATES, COMPOSITION, OPPOSITES

__all__ = ["QUESTION_COMMANDS", "add_question_commands"]

Sub = argparse._SubParsersAction  # type: ignore[type-arg]


def _count(text: str) -> int:
    value = int(text)
    if value < 0:
        raise argparse.ArgumentTypeError(f"expected a number of 0 or more, got {text}")
    return value


def _name(store: QuarnStore, entity_id: str) -> str | None:
    e = store.get_entity(entity_id)
    return e["name"] if e else None


# ------------------------------------------------------------ ids and aliases


def cmd_resolve(args: argparse.Namespace) -> int:
    with opened(args.db) as store:
        rows = []
        for given in args.ids:
            canonical = store.resolve_readonly(given)
            rows.append({"id": given, "canonical": canonical, "name": _name(store, canonical)})
    columns = [Column("id", lambda r: r["id"]), Column("canonical", lambda r: r["canonical"]),
               Column("name", lambda r: r["name"])]
    return listed(args, rows, columns, "no ids given")


def cmd_aliases(args: argparse.Namespace) -> int:
    with opened(args.db) as store:
        canonical = store.resolve_readonly(args.entity)
        group = store.get_alias_group_readonly(args.entity)
        rows = []
        if len(group) > 1:
            for member in sorted(group, key=lambda m: (m != canonical, m)):
                e = store.get_entity(member)
                rows.append({"id": member, "canonical": member == canonical, "name": e["name"] if e else None,
                             "entity_type": e["entity_type"] if e else None})
    columns = [Column("id", lambda r: r["id"]), Column("canonical", lambda r: r["canonical"]),
               Column("type", lambda r: r["entity_type"]), Column("name", lambda r: r["name"])]
    return listed(args, rows, columns, f"{args.entity} ({normalize_entity_id(args.entity)}) has no aliases")


# --------------------------------------------------------------------- claims


def cmd_claim(args: argparse.Namespace) -> int:
    if args.action == "retract":
        return _retract(args)
    with opened(args.db) as store:
        claims = [c for c in (store.get_claim(i) for i in args.claim_ids) if c is not None]
    found = {c["claim_id"] for c in claims}
    missing = [i for i in args.claim_ids if i not in found]
    for claim_id in missing:
        note(f"no claim {claim_id}")
    columns = [*CLAIM_COLUMNS, Column("namespace", lambda c: c["namespace"]),
               Column("timestamp", lambda c: c["timestamp"])]
    emit_rows(chosen_format(args), claims, columns)
    return NO if missing else OK


def _retract(args: argparse.Namespace) -> int:
    missing = []
    with opened(args.db, write=True) as store:
        for claim_id in args.claim_ids:
            try:
                found = store.retract_claim(claim_id)
            except RuntimeError as e:
                raise CliError(f"cannot retract {claim_id}: {e}") from None
            if found:
                print(f"retracted {claim_id}")
            else:
                missing.append(claim_id)
                note(f"no claim {claim_id}")
    return NO if missing else OK


def _same_content(store: QuarnStore, subject: str, predicate: str, obj: str) -> list[Mapping[str, Any]]:
    """The claims that state subject predicate object, any member of either
    alias group standing for its entity."""
    subjects = store.get_alias_group_readonly(subject)
    objects = store.get_alias_group_readonly(obj)
    return [c for c in store.claims_for(subject)
            if c["predicate"]["id"] == predicate and c["subject"]["id"] in subjects and c["object"]["id"] in objects]


def cmd_evidence(args: argparse.Namespace) -> int:
    with opened(args.db) as store:
        if args.content_id is not None:
            if args.statement:
                raise CliError("give either SUBJECT PREDICATE OBJECT or --content-id, not both", status=2)
            claims: list[Mapping[str, Any]] = list(store.claims_by_content_id(args.content_id))
            what = f"content {args.content_id}"
        elif len(args.statement) == 3:
            claims = _same_content(store, *args.statement)
            what = " ".join(args.statement)
        else:
            raise CliError("give SUBJECT PREDICATE OBJECT, or --content-id ID", status=2)
    by_source: dict[tuple[str, str], list[Mapping[str, Any]]] = defaultdict(list)
    for c in claims:
        by_source[(c["provenance"]["source_id"], c["provenance"]["source_type"])].append(c)
    rows: list[dict[str, Any]] = [
        {"source_id": source_id, "source_type": source_type, "claim_count": len(group),
         "mean_confidence": statistics.fmean(c["confidence"] for c in group),
         "methods": sorted({m for c in group if (m := c["provenance"]["method"])}),
         "statuses": sorted({c["status"] for c in group}),
         "claim_ids": [c["claim_id"] for c in group], "claims": group}
        for (source_id, source_type), group in by_source.items()
    ]
    rows.sort(key=lambda r: (-r["claim_count"], r["source_id"]))
    columns = [Column("source", lambda r: r["source_id"]), Column("source_type", lambda r: r["source_type"]),
               Column("claims", lambda r: r["claim_count"]), Column("confidence", lambda r: r["mean_confidence"]),
               Column("methods", lambda r: r["methods"]), Column("status", lambda r: r["statuses"]),
               Column("claim_ids", lambda r: r["claim_ids"])]
    return listed(args, rows, columns, f"no claims state {what}")


# ------------------------------------------------------------------- analyses


def cmd_contradictions(args: argparse.Namespace) -> int:
    with opened(args.db) as store:
        found = store.find_contradictions(args.pred_a, args.pred_b)
    found.sort(key=lambda t: (-(t[2] + t[3]), t[0], t[1]))
    if args.limit:
        found = found[: args.limit]
    keys = ("subject", "object", "count_a", "count_b", "avg_conf_a", "avg_conf_b")
    columns = [Column(k, itemgetter(i)) for i, k in enumerate(keys)]
    return listed(args, found, columns, f"no (subject, object) pair is stated both {args.pred_a} and {args.pred_b}")


def cmd_gaps(args: argparse.Namespace) -> int:
    with opened(args.db) as store:
        gaps = store.gap_analysis(args.entity_type, args.predicates, args.limit)
    columns = [Column("entity", lambda g: g[0]), Column("missing", lambda g: g[1])]
    return listed(args, gaps, columns, f"no entity of type {args.entity_type} lacks one of {', '.join(args.predicates)}")


def _with_names(store: QuarnStore, rows: Iterable[tuple[Any, ...]], keys: tuple[str, ...]) -> list[dict[str, Any]]:
    """Rows as objects, each with the name of the entity in its first field."""
    return [{**dict(zip(keys, r)), "name": _name(store, r[0])} for r in rows]


def _keyed_columns(keys: tuple[str, ...]) -> list[Column]:
    return [Column(k, itemgetter(k)) for k in (*keys, "name")]


def cmd_closure(args: argparse.Namespace) -> int:
    predicates = args.predicate or list(CAUSAL_PREDICATES)
    keys = ("target", "predicate", "depth", "confidence")
    with opened(args.db) as store:
        reached = store.transitive_closure(args.entity, predicates, args.max_depth)
        reached.sort(key=lambda t: (t[2], -t[3], t[0]))
        rows = _with_names(store, reached, keys)
    return listed(args, rows, _keyed_columns(keys),
                  f"no causal chain of two or more steps leads from {args.entity} within {args.max_depth} steps")


def _composition_entry(text: str) -> tuple[tuple[str, str], str]:
    legs, sep, result = text.partition("=")
    first, comma, second = legs.partition(",")
    if not (sep and comma and first and second and result):
        raise argparse.ArgumentTypeError(f"expected FIRST,SECOND=RESULT, got {text!r}")
    return (first, second), result


def _opposite_entry(text: str) -> tuple[str, str]:
    a, sep, b = text.partition("=")
    if not (sep and a and b):
        raise argparse.ArgumentTypeError(f"expected A=B, got {text!r}")
    return a, b


def cmd_predict(args: argparse.Namespace) -> int:
    predicates = args.predicate or list(CAUSAL_PREDICATES)
    composition = {**COMPOSITION, **dict(args.compose)}
    opposites = dict(OPPOSITES)
    for a, b in args.opposite:
        opposites[a], opposites[b] = b, a
    keys = ("target", "predicate", "supporting", "opposing", "new")
    with opened(args.db) as store:
        seed = store.resolve_readonly(args.entity)
        predictions = store.predict_causal(seed, predicates, composition, opposites, args.max_intermediaries,
                                           args.min_paths, args.hub_max_claims)
        rows = _with_names(store, (p[:5] for p in predictions), keys)
    return listed(args, rows, _keyed_columns(keys), f"nothing predicted for {args.entity}")


def cmd_central(args: argparse.Namespace) -> int:
    with opened(args.db) as store:
        scores = store.compute_betweenness_centrality(0 if args.exact else args.sample_size, args.seed,
                                                      not args.exact, args.max_nodes)
        ranked = sorted(scores.items(), key=lambda kv: (-kv[1], kv[0]))[: args.top]
        rows = [{"rank": i, "id": eid, "score": score, "degree": len(store.neighbors(eid)),
                 "name": _name(store, eid)} for i, (eid, score) in enumerate(ranked, 1)]
    columns = [Column(k, itemgetter(k)) for k in ("rank", "id", "score", "degree", "name")]
    return listed(args, rows, columns, "the graph has no entity linked to another")


# --------------------------------------------------------------------- parser


def _causal_listing(parser: argparse.ArgumentParser) -> None:
    """A listing that starts at ENTITY and follows causal predicates."""
    _listing(parser)
    parser.add_argument("entity", metavar="ENTITY", help="entity id")
    parser.add_argument("--predicate", action="append", metavar="ID",
                        help=f"causal predicate to follow (repeatable; default: {', '.join(CAUSAL_PREDICATES)})")


def add_question_commands(sub: Sub) -> None:
    p = sub.add_parser("resolve", help="the canonical id of each id",
                       description="Print the canonical id of each ID: the id normalised as every lookup does, "
                                   "then taken to the root of its alias group.")
    _listing(p)
    p.add_argument("ids", metavar="ID", nargs="+", help="entity ids")

    p = sub.add_parser("aliases", help="the members of an entity's alias group",
                       description="List the alias group of ENTITY (the ids joined by same_as claims), its "
                                   "canonical id first. Exit status 1 when ENTITY has no aliases.")
    _listing(p)
    p.add_argument("entity", metavar="ENTITY", help="entity id")

    p = sub.add_parser("claim", help="show or retract claims by id",
                       description="'quarn claim get DB ID...' shows claims by their ids; 'quarn claim retract DB "
                                   "ID...' retracts them (they stay stored, hidden from reads). Exit status 1 "
                                   "when an id names no claim.")
    actions = p.add_subparsers(dest="action", metavar="ACTION", required=True)
    get = actions.add_parser("get", help="show claims", description="Show the claims with these ids.")
    _listing(get)
    get.add_argument("claim_ids", metavar="ID", nargs="+", help="claim ids")
    retract = actions.add_parser("retract", help="retract claims",
                                 description="Retract the claims with these ids: reads leave them out from now "
                                             "on, and their content's corroboration count drops by one each.")
    retract.add_argument("db", metavar="DB", help="database directory")
    retract.add_argument("claim_ids", metavar="ID", nargs="+", help="claim ids")

    p = sub.add_parser("evidence", help="who says SUBJECT PREDICATE OBJECT, by source",
                       description="List the claims that state SUBJECT PREDICATE OBJECT (either entity also by "
                                   "any member of its alias group), or that share the content id given with "
                                   "--content-id, one row per source: how many claims it gives, their mean "
                                   "confidence, methods, statuses and claim ids.")
    _listing(p)
    p.add_argument("statement", metavar="SUBJECT PREDICATE OBJECT", nargs="*", help="the statement")
    p.add_argument("--content-id", metavar="ID", help="the content id instead of the statement")

    p = sub.add_parser("contradictions", help="pairs stated with two opposing predicates",
                       description="List the (subject, object) pairs that claims state both with PRED_A and with "
                                   "PRED_B: count_a and avg_conf_a are the number and mean confidence of the "
                                   "PRED_A claims, count_b and avg_conf_b those of the PRED_B claims; the pairs "
                                   "with the most claims first.")
    _listing(p)
    p.add_argument("pred_a", metavar="PRED_A", help="predicate id, such as upregulates")
    p.add_argument("pred_b", metavar="PRED_B", help="predicate id, such as downregulates")
    p.add_argument("--limit", type=_positive, metavar="N", help="at most this many pairs")

    p = sub.add_parser("gaps", help="entities of a type that lack expected predicates",
                       description="List the entities of ENTITY_TYPE that are in a claim with some of the "
                                   "PREDICATEs but not with all of them, and the ones they lack.")
    _listing(p)
    p.add_argument("entity_type", metavar="ENTITY_TYPE", help="entity type, such as gene")
    p.add_argument("predicates", metavar="PREDICATE", nargs="+", help="the predicates every entity should have")
    p.add_argument("--limit", type=_positive, default=0, metavar="N", help="at most this many entities")

    p = sub.add_parser("closure", help="what an entity affects through chains of causal claims",
                       description="List what ENTITY affects through chains of two or more causal claims, with "
                                   "the predicate the chain composes to (activates then inhibits gives inhibits), "
                                   "its length and the product of the confidences along it.")
    _causal_listing(p)
    p.add_argument("--max-depth", type=_positive, default=3, metavar="N",
                   help="longest chain (default: 3; the store goes no further than 5)")

    p = sub.add_parser("predict", help="causal relations two-step chains imply",
                       description="Predict what ENTITY affects through one intermediary: ENTITY -p-> M -q-> T "
                                   "predicts ENTITY -r-> T, r composed from p and q. 'supporting' counts the "
                                   "intermediaries for the prediction, 'opposing' those for its opposite; 'new' "
                                   "is true when no claim links ENTITY to T directly.")
    _causal_listing(p)
    p.add_argument("--compose", action="append", type=_composition_entry, default=[], metavar="FIRST,SECOND=RESULT",
                   help="how two predicates chain, beside the built-in table (repeatable)")
    p.add_argument("--opposite", action="append", type=_opposite_entry, default=[], metavar="A=B",
                   help="two predicates that contradict each other, beside the built-in pairs (repeatable)")
    p.add_argument("--max-intermediaries", type=_count, default=200, metavar="N",
                   help="intermediaries to follow, the most confident first (default: 200)")
    p.add_argument("--min-paths", type=_positive, default=1, metavar="N",
                   help="intermediaries a prediction needs (default: 1)")
    p.add_argument("--hub-max-claims", type=_count, default=10_000, metavar="N",
                   help="skip intermediaries with more claims than this (default: 10000)")

    p = sub.add_parser("central", help="the entities most shortest paths run through",
                       description="Rank entities by betweenness centrality over the graph of claims. The score "
                                   "is the store's: the share of shortest paths between other entities through "
                                   "the entity, averaged over the sampled source entities (so it is small on a "
                                   "large graph; compare ranks, not values across graphs). 'degree' is the "
                                   "number of neighbours.")
    _listing(p)
    p.add_argument("--top", type=_positive, default=20, metavar="N", help="how many entities (default: 20)")
    p.add_argument("--sample-size", type=_positive, default=200, metavar="N",
                   help="source entities sampled (default: 200)")
    p.add_argument("--max-nodes", type=_count, default=10_000, metavar="N",
                   help="only the N best-connected entities (default: 10000; 0: all)")
    p.add_argument("--seed", type=_count, default=42, metavar="N", help="seed of the sampling (default: 42)")
    p.add_argument("--exact", action="store_true", help="every entity a source: slow on large graphs")


QUESTION_COMMANDS: Mapping[str, Callable[[argparse.Namespace], int]] = {
    "resolve": cmd_resolve,
    "aliases": cmd_aliases,
    "claim": cmd_claim,
    "evidence": cmd_evidence,
    "contradictions": cmd_contradictions,
    "gaps": cmd_gaps,
    "closure": cmd_closure,
    "predict": cmd_predict,
    "central": cmd_central,
}
