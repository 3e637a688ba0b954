"""The checks a claim passes where it enters the package: ``Claim.new``, the
importers of ``veltor_quarn.io`` and ``veltor_quarn.interop.from_networkx``.

A claim is refused when its confidence is not a number from 0 to 1 (NaN and
the infinities included: they cannot be written to JSON and read back), when
its subject, predicate, object or source id is empty, or when one of its
ids would make a key longer than a database can hold
(``veltor_quarn.limits``). Each check answers with the field and the rule
broken, or ``None``.
"""

from __future__ import annotations

import math
import numbers
from collections.abc import Mapping
from typing import Any

from veltor_quarn.limits import SURELY_FITS, key_size_problem

__all__ = ["claim_dict_problem", "claim_problem", "confidence_problem"]


def confidence_problem(value: Any) -> str | None:
    """Why ``value`` cannot be a confidence, or ``None``."""
    kind = type(value)
    if kind is not float and kind is not int:
        if isinstance(value, bool) or not isinstance(value, numbers.Real):
            return f"confidence: {value!r} is not a number"
        value = float(value)
    if 0.0 <= value <= 1.0:
        return None
    shown = "NaN" if math.isnan(value) else repr(value)
    return f"confidence: {shown} is not a number from 0 to 1"


# The ids of a claim as key_size_problem takes them, in the order of
# _problem's arguments, with the defaults of those that may be left out.
_IDS = ("claim_id", "content_id", "subject_id", "predicate_id", "object_id", "source_id")
_MORE_IDS = {"predicate_type": "", "source_type": "", "namespace": "", "project": None}


def claim_problem(*, confidence: Any, **ids: Any) -> str | None:
    """The first rule a claim breaks, as ``"field: rule"``, or ``None``.
    ``ids`` are the keyword arguments of ``limits.key_size_problem``. Ids
    that are not text are left to the store's conversion, which refuses
    them by type."""
    unknown = set(ids) - set(_IDS) - set(_MORE_IDS)
    if unknown:
        raise TypeError(f"claim_problem() got an unexpected keyword argument {sorted(unknown)[0]!r}")
    return _problem((*(ids[k] for k in _IDS), confidence, *(ids.get(k, v) for k, v in _MORE_IDS.items())))


def claim_dict_problem(d: Mapping[str, Any]) -> str | None:
    """``claim_problem`` of a claim dict of the store's shape. A dict that
    lacks a part is left to the store, whose conversion says what is
    missing."""
    try:
        s, p, prov = d["subject"], d["predicate"], d["provenance"]
        fields = (d["claim_id"], d["content_id"], s["id"], p["id"], d["object"]["id"], prov["source_id"],
                  d["confidence"], p["predicate_type"], prov["source_type"], d.get("namespace") or "",
                  prov.get("project"))
    except (KeyError, TypeError, AttributeError):
        return None
    return _problem(fields)


def _problem(fields: tuple[Any, ...]) -> str | None:
    """``fields``: the six ids of _IDS, the confidence, then those of _MORE_IDS."""
    (claim_id, content_id, subject_id, predicate_id, object_id, source_id, confidence, predicate_type, source_type,
     namespace, project) = fields
    # Every record of an import passes here: the common case, short ids and
    # a plain number in range, is told with a few comparisons.
    try:
        by = max(len(predicate_id), len(source_id))
        if ((type(confidence) is float or type(confidence) is int) and 0.0 <= confidence <= 1.0
                and claim_id and content_id and subject_id and predicate_id and object_id and source_id
                and len(claim_id) <= SURELY_FITS and len(content_id) <= SURELY_FITS
                and len(subject_id) + by <= SURELY_FITS and len(object_id) + by <= SURELY_FITS
                and len(predicate_type) <= SURELY_FITS and len(source_type) <= SURELY_FITS
                and len(namespace) <= SURELY_FITS and (project is None or len(project) <= SURELY_FITS)):
            return None
    except TypeError:
        pass
    problem = confidence_problem(confidence)
    if problem or not all(isinstance(v, str) for v in (claim_id, content_id, subject_id, predicate_id, object_id,
                                                        source_id, predicate_type, source_type, namespace)):
        return problem
    return key_size_problem(
        claim_id=claim_id, content_id=content_id, subject_id=subject_id, predicate_id=predicate_id,
        object_id=object_id, source_id=source_id, predicate_type=predicate_type, source_type=source_type,
        namespace=namespace, project=project if isinstance(project, str) else None)
