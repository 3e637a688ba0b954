"""Python module definition."""

# The "as" form marks InternalFault as exported for type checkers, which would
# otherwise take __all__ as the whole public surface.
from veltor_quarn._native import InternalFault as InternalFault
from veltor_quarn._native import QuarnStore
from veltor_quarn._version import find_version as _find_version
from veltor_quarn.find import find as find

__all__ = ["QuarnStore"]
__version__: str = _find_version()

del _find_version
