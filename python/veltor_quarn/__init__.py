"""Python module definition."""

from veltor_quarn._native import InternalFault, QuarnStore
from veltor_quarn._version import find_version as _find_version

__all__ = ["QuarnStore"]
__version__: str = _find_version()

del _find_version
