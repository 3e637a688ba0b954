"""The sizes a database puts on identifiers, and the key sizes a claim's
identifiers make.

A database keeps its indexes in LMDB tables whose keys (and the values of
its sorted multi-value tables) hold 1 to ``MAX_KEY_BYTES`` bytes. A claim's
ids become such keys, alone or joined by one separator byte, so a claim
whose ids are too long, or empty, cannot be stored. ``key_size_problem``
tells, before the store sees the claim, which id is at fault.
"""

from __future__ import annotations

from veltor_quarn import _native

__all__ = ["ENTITY_ID_MAX_BYTES", "MAX_KEY_BYTES", "SURELY_FITS", "key_size_problem", "utf8_length"]

# The native module states the limit when it knows it; this is LMDB's, in
# the build the store uses.
MAX_KEY_BYTES: int = int(getattr(_native, "MAX_KEY_BYTES", 511))
# Entity records and the object side of the entity indexes keep ids of at
# most this many bytes; an object id is cut to it in its counter keys.
ENTITY_ID_MAX_BYTES = 490
# The object id is cut to this many bytes in its per-source counter key.
_OBJECT_SOURCE_CUT = 470
# A character is at most 4 bytes in UTF-8: texts of this many characters or
# fewer, alone or two joined, need no encoding to know they fit.
SURELY_FITS = MAX_KEY_BYTES // 4 - 1


def utf8_length(text: str) -> int:
    """The length of ``text`` in UTF-8 bytes."""
    return len(text) if text.isascii() else len(text.encode("utf-8", "surrogatepass"))


def _cut_length(text: str, n: int) -> int:
    """The length in bytes of ``text`` cut to at most ``n`` bytes on a
    character boundary, as the store cuts the object id in counter keys."""
    data = text.encode("utf-8", "surrogatepass")
    if len(data) <= n:
        return len(data)
    while n > 0 and (data[n] & 0xC0) == 0x80:
        n -= 1
    return n


def key_size_problem(
    *,
    claim_id: str,
    content_id: str,
    subject_id: str,
    predicate_id: str,
    object_id: str,
    source_id: str,
    predicate_type: str = "",
    source_type: str = "",
    namespace: str = "",
    project: str | None = None,
) -> str | None:
    """The first id of a claim whose keys would not fit (or would be empty),
    as ``"field: rule"``, or ``None`` when every key fits. The keys are
    those a database writes for the claim: each id on its own, the subject
    joined to the predicate and to the source id, and the object (cut as
    the store cuts it) joined to them likewise."""
    single = (("claim_id", claim_id), ("content_id", content_id), ("subject id", subject_id),
              ("predicate id", predicate_id), ("object id", object_id), ("source id", source_id))
    for field, value in single:
        if not value:
            return f"{field}: must not be empty"
    optional = (("predicate_type", predicate_type), ("source_type", source_type), ("namespace", namespace),
                ("project", project or ""))
    longest = max(len(claim_id), len(content_id), len(subject_id) + max(len(predicate_id), len(source_id)),
                  len(object_id) + max(len(predicate_id), len(source_id)), *(len(v) for _, v in optional))
    if longest <= SURELY_FITS:
        return None
    limit = MAX_KEY_BYTES
    # The object id is no key of its own beyond the indexed length: a longer
    # one is indexed under the subject only.
    for field, value in (*single[:4], single[5], *optional):
        size = utf8_length(value)
        if size > limit:
            return f"{field}: {size} bytes, more than the {limit} bytes a key can hold"
    s, p, r = utf8_length(subject_id), utf8_length(predicate_id), utf8_length(source_id)
    joined = [
        ("subject id and predicate id", s + 1 + p),
        ("subject id and source id", s + 1 + r),
    ]
    if object_id != subject_id:
        joined += (
            ("object id and predicate id", _cut_length(object_id, ENTITY_ID_MAX_BYTES) + 1 + p),
            ("object id and source id", _cut_length(object_id, _OBJECT_SOURCE_CUT) + 1 + r),
        )
    for fields, size in joined:
        if size > limit:
            return f"{fields}: {size} bytes joined in one key, more than the {limit} bytes a key can hold"
    return None
