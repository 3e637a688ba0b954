"""Python module definition."""

# The "as" form marks these names as exported for type checkers, which would
# otherwise take __all__ as the whole public surface. The key limits let the
# package check input before it reaches the store.
from veltor_quarn._native import MAX_ENTITY_ID_BYTES as MAX_ENTITY_ID_BYTES
from veltor_quarn._native import MAX_KEY_BYTES as MAX_KEY_BYTES
from veltor_quarn._native import InternalFault as InternalFault
from veltor_quarn._native import QuarnStore
from veltor_quarn._native import claim_key_problem as claim_key_problem
from veltor_quarn._native import entity_key_problem as entity_key_problem
from veltor_quarn._version import find_version as _find_version
from veltor_quarn.find import find as find

__all__ = ["QuarnStore"]
__version__: str = _find_version()

del _find_version
