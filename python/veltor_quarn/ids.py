"""Entity ids in the form the store's lookups use.

The store keeps ids exactly as written, but every lookup that starts from an
entity id (``claims_for``, ``neighbors``, ``bfs_claims``, ``path_exists``,
``transitive_closure``, alias resolution) normalises the id it is given first.
A claim stored under ``"BRCA1"`` is therefore never found: store
``normalize_entity_id("BRCA1") == "brca1"`` instead (``Claim.new`` does so by
default).

``MAX_ID_BYTES`` is the longest id, in UTF-8 bytes, that the store indexes:
an entity record with a longer id is not kept, and a claim whose object id
is longer is found only from its subject. ``MAX_KEY_BYTES`` is the longest
key: the store's counters key an entity by its id joined to the claim's
predicate id or source id with one byte between, so a claim whose ids make
a longer key cannot be written. The importers give values too long for
either (long literals) an id of their own and keep the text as the display
name.
"""

from veltor_quarn._native import normalize_entity_id
from veltor_quarn.limits import ENTITY_ID_MAX_BYTES as MAX_ID_BYTES
from veltor_quarn.limits import MAX_KEY_BYTES

__all__ = ["MAX_ID_BYTES", "MAX_KEY_BYTES", "normalize_entity_id"]
