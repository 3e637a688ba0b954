"""Checks an installed wheel of veltor_quarn from outside the source tree:
every shared library the extension loads resolves inside the wheel
(auditwheel's veltor_quarn.libs), except those that every manylinux system
provides (glibc, and the GCC runtime that the bundled ICU and the extension
are written against), and a store works end to end, with ids normalised by
the bundled ICU and records compressed by the bundled zstd in the bundled
LMDB.

Run it with the interpreter of a clean venv holding only the wheel."""

from __future__ import annotations

import logging
import os
import re
import subprocess
import sys
import tempfile
from collections.abc import Callable
from pathlib import Path

import veltor_quarn
import veltor_quarn._native as native
from veltor_quarn import QuarnStore
from veltor_quarn.ids import normalize_entity_id
from veltor_quarn.model import Claim, Payload

# glibc with its loader, and the GCC runtime: present on every system the
# manylinux tag admits, and never bundled (two C++ runtimes in one process
# would be worse than the system's one).
SYSTEM = re.compile(r"^(linux-vdso|ld-linux.*|libc|libm|libdl|libpthread|librt|libresolv|libutil|libstdc\+\+|libgcc_s)\.so")
BUNDLED = ("liblmdb", "libzstd", "libicuuc", "libicudata")


def check_dependencies() -> None:
    so = Path(native.__file__).resolve()
    libs = so.parents[1] / "veltor_quarn.libs"
    assert libs.is_dir(), f"no {libs}: the wheel was not repaired"
    ldd = subprocess.run(["ldd", str(so)], capture_output=True, text=True, check=True).stdout
    outside = []
    for line in ldd.splitlines():
        name, _, where = line.strip().partition(" => ")
        if SYSTEM.match(os.path.basename(name.split(" (")[0])):
            continue
        path = where.split(" (")[0].strip()
        if not path or Path(path).resolve().parent != libs:
            outside.append(line.strip())
    assert not outside, "resolved outside the wheel:\n" + "\n".join(outside)
    present = [p.name for p in libs.iterdir()]
    for lib in BUNDLED:
        assert any(p.startswith(lib) for p in present), f"{lib} not bundled: {present}"


def check_store_round_trip() -> None:
    claim = Claim.new("TNF-\u03b1", "activates", "NF-\u03baB", source_id="pmid:1", payload=Payload("ev/v1", {"n": 2}))
    assert claim.subject.id == normalize_entity_id("TNF-\u03b1") == "tnf-alpha"
    with tempfile.TemporaryDirectory() as tmp:
        for store in (QuarnStore.in_memory(), QuarnStore(str(Path(tmp) / "db"))):
            with store:
                assert store.insert_claim(claim)
                stored = store.get_claim(claim.claim_id)
                assert stored is not None and Claim.from_dict(stored) == claim
                assert [c["claim_id"] for c in store.claims_for("TNF-\u03b1")] == [claim.claim_id]
        reopened = QuarnStore.open_read_only(str(Path(tmp) / "db"))
        assert reopened.get_claim(claim.claim_id) == stored
        reopened.close()


def check_compact_lays_out_pages_the_bundled_lmdb_reads() -> None:
    """compact() lays out LMDB's pages itself and reads them back through the
    LMDB it is linked with: the bundled one must take them as they are, with
    no fall back to its puts (which would log a WARNING)."""
    warnings: list[str] = []

    class Keep(logging.Handler):
        def emit(self, record: logging.LogRecord) -> None:
            warnings.append(record.getMessage())

    logger = logging.getLogger("veltor_store.backend.lmdb")
    handler = Keep(level=logging.WARNING)
    logger.addHandler(handler)
    try:
        with tempfile.TemporaryDirectory() as tmp:
            path = str(Path(tmp) / "db")
            with QuarnStore(path) as store:
                claims = [Claim.new(f"gene:{i}", "activates", f"gene:{i % 7}", source_id=f"pmid:{i % 3}")
                          for i in range(2000)]
                store.insert_claims_batch(claims)
                assert store.compact() is True
                assert [store.get_claim(c.claim_id)["claim_id"] for c in claims[::97]] == \
                    [c.claim_id for c in claims[::97]]
                assert len(store.claims_for("gene:3")) == len([c for c in claims if "gene:3" in
                                                                 (c.subject.id, c.object.id)])
    finally:
        logger.removeHandler(handler)
    assert not warnings, warnings


def main() -> int:
    checks: list[Callable[[], None]] = [check_dependencies, check_store_round_trip,
                                        check_compact_lays_out_pages_the_bundled_lmdb_reads]
    failed = 0
    for check in checks:
        try:
            check()
            print(f"ok    {check.__name__}")
        except Exception as e:  # noqa: BLE001 - report every failing check
            failed += 1
            print(f"FAIL  {check.__name__}: {e}")
    print(f"veltor_quarn {veltor_quarn.__version__} from {Path(veltor_quarn.__file__).parent}")
    print(f"{len(checks) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
