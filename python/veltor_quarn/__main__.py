"""``python -m veltor_quarn``: the ``quarn`` command line."""

import sys

from veltor_quarn.cli import main

if __name__ == "__main__":
    sys.exit(main())
