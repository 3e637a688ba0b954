"""Entity ids in the form the store's lookups use.

The store keeps ids exactly as written, but every lookup that starts from an
entity id (``claims_for``, ``neighbors``, ``bfs_claims``, ``path_exists``,
``transitive_closure``, alias resolution) normalises the id it is given first.
A claim stored under ``"BRCA1"`` is therefore never found: store
``normalize_entity_id("BRCA1") == "brca1"`` instead (``Claim.new`` does so by
default).
"""

from veltor_quarn._native import normalize_entity_id

__all__ = ["normalize_entity_id"]
