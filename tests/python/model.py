"""A small pure-Python model of what both backends promise about claims,
statuses, alias groups and entities.

The model keeps one copy of the shared state and, where the two backends are
allowed to answer differently, computes the answer for each backend by name
("memory" or "lmdb"). The places where they differ are deliberate and
documented beside the code that encodes them:

* status presentation: the in-memory store shows every status override in
  every claim list, the database only the tombstoned ones (get_claim shows
  all overrides on both);
* the database's batch status update puts every listed id into (or out of)
  its tombstoned set, stored or not; the set is rebuilt from the stored
  overrides when the database is reopened;
* corroboration: the in-memory store lowers its count on a single
  retraction and raises it again when that claim is set back, the database
  counts index entries;
* most recent claims: the database walks insertion order, the in-memory
  store walks timestamps;
* an entity upserted with an empty display name keeps the empty name in
  memory and gets its id as name in the database.
"""

from __future__ import annotations

import json
import unicodedata
from collections import Counter
from dataclasses import dataclass, field
from typing import Any

BACKENDS = ("memory", "lmdb")

INVERSE = {}
for _a, _b in [
    ("causes", "caused_by"),
    ("activates", "activated_by"),
    ("inhibits", "inhibited_by"),
    ("upregulates", "upregulated_by"),
    ("downregulates", "downregulated_by"),
    ("promotes", "promoted_by"),
    ("suppresses", "suppressed_by"),
    ("targets", "targeted_by"),
    ("treats", "treated_by"),
    ("phosphorylates", "phosphorylated_by"),
    ("dephosphorylates", "dephosphorylated_by"),
    ("methylates", "methylated_by"),
    ("demethylates", "demethylated_by"),
    ("encodes", "encoded_by"),
    ("induces", "induced_by"),
    ("modulates", "modulated_by"),
    ("mediates", "mediated_by"),
    ("stabilizes", "stabilized_by"),
    ("destabilizes", "destabilized_by"),
]:
    INVERSE[_a] = _b
    INVERSE[_b] = _a

# Status texts the single update accepts (after lower-casing) and the subset
# the batch update accepts.
SINGLE_STATUS = {
    "active": "active",
    "archived": "archived",
    "tombstoned": "tombstoned",
    "retracted": "tombstoned",
    "provenance_degraded": "provenance_degraded",
    "degraded": "provenance_degraded",
    "verified": "verified",
    "verification_failed": "verification_failed",
    "failed": "verification_failed",
    "disputed": "disputed",
}
BATCH_STATUS = {k: v for k, v in SINGLE_STATUS.items() if k in (
    "active", "archived", "tombstoned", "retracted", "provenance_degraded", "degraded")}


def normalize(text: str) -> str:
    """Entity-id normal form for the ASCII texts the model test uses."""
    assert text.isascii()
    return " ".join(unicodedata.normalize("NFKD", text).lower().split())


def tokenize(text: str) -> list[str]:
    out, piece = [], []
    for ch in text.lower() + " ":
        if ch.isalnum():
            piece.append(ch)
        else:
            token = "".join(piece)
            if len(token.encode()) >= 2:
                out.append(token)
            piece = []
    return out


def claim_dict(fields: dict[str, Any]) -> dict[str, Any]:
    """The claim dict the store hands back for a claim built from `fields`."""

    def ent(i: str) -> dict[str, Any]:
        return {"id": i, "entity_type": "gene", "display_name": "", "external_ids": {}}

    payload = fields.get("payload")
    return {
        "claim_id": fields["claim_id"],
        "content_id": fields["content_id"],
        "subject": ent(fields["subject"]),
        "predicate": {"id": fields["predicate"], "predicate_type": fields["predicate_type"]},
        "object": ent(fields["object"]),
        "confidence": float(fields["confidence"]),
        "provenance": {
            "source_type": fields["source_type"],
            "source_id": fields["source_id"],
            "method": fields.get("method"),
            "chain": list(fields.get("chain", [])),
            "model_version": None,
            "organization": None,
            "project": fields.get("project"),
            "agent_id": None,
            "source_version": None,
            "labels": {},
        },
        "payload": None
        if payload is None
        else {"schema_ref": "s", "data_json": json.dumps(payload, separators=(",", ":"), sort_keys=True)},
        "timestamp": fields["timestamp"],
        "status": fields["status"],
        "namespace": fields["namespace"],
        "expires_at": fields.get("expires_at", 0),
    }


@dataclass
class Entity:
    entity_type: str
    name: str  # as the in-memory store keeps it
    lmdb_name: str  # as the database keeps it
    external_ids: dict[str, str]
    tokens: set[str]


@dataclass
class Model:
    claims: list[dict[str, Any]] = field(default_factory=list)  # stored dicts, insertion order
    index: dict[str, int] = field(default_factory=dict)
    # Status overrides per backend: equal unless a retraction of a source
    # retracted different claims (a claim the database hides because a batch
    # update named its id before it was stored).
    overrides: dict[str, dict[str, str]] = field(default_factory=lambda: {b: {} for b in BACKENDS})
    tomb: dict[str, set[str]] = field(default_factory=lambda: {b: set() for b in BACKENDS})
    # Claims a single retraction took off the in-memory corroboration count.
    # Only those are put back by a later single update: a claim retracted by
    # a batch was never taken off, so the count never exceeds the claims.
    mem_uncounted: set[str] = field(default_factory=set)
    groups: dict[str, frozenset[str]] = field(default_factory=dict)
    include_retracted: bool = False
    namespaces: list[str] = field(default_factory=list)
    entities: dict[str, Entity] = field(default_factory=dict)

    # ----- writes -----------------------------------------------------------

    def insert(self, fields: dict[str, Any]) -> bool:
        if fields["claim_id"] in self.index:
            return False
        self.index[fields["claim_id"]] = len(self.claims)
        self.claims.append(claim_dict(fields))
        if fields["predicate"] == "same_as":
            self._union(fields["subject"], fields["object"])
        elif fields["predicate"] == "not_same_as":
            self._split(fields["subject"])
        return True

    def insert_batch(self, batch: list[dict[str, Any]]) -> int:
        return sum(self.insert(s) for s in batch)

    def update_status(self, claim_id: str, text: str) -> bool:
        """The single update; raises KeyError for a text outside the table."""
        status = SINGLE_STATUS[text.lower()]
        if claim_id not in self.index:
            return False
        if status == "tombstoned" and claim_id not in self.tomb["memory"]:
            self.mem_uncounted.add(claim_id)
        elif status != "tombstoned":
            self.mem_uncounted.discard(claim_id)
        for backend in BACKENDS:
            self._set_tomb(backend, claim_id, status)
            self.overrides[backend][claim_id] = status
        return True

    def update_status_batch(self, pairs: list[tuple[str, str]], backends: tuple[str, ...] = BACKENDS) -> int:
        """The batch update with parsed statuses; returns the count."""
        count = 0
        for claim_id, status in pairs:
            if claim_id in self.index:
                for b in backends:
                    self.overrides[b][claim_id] = status
                if "memory" in backends:
                    self._set_tomb("memory", claim_id, status)
                count += 1
        # The database moves every listed id, stored or not, after its commit.
        if "lmdb" in backends:
            for claim_id, status in pairs:
                self._set_tomb("lmdb", claim_id, status)
        return count

    def retract_source(self, source_id: str, backend: str) -> list[str]:
        """What `retract_source` returns on `backend`. Call once per backend
        with the same state, then `apply_retract_source` once."""
        saved = self.include_retracted
        self.include_retracted = True
        found = self.claims_by("source_id", source_id, backend)
        self.include_retracted = saved
        # The current status decides: the one a single lookup shows.
        return [c["claim_id"] for c in found if self.get_claim(c["claim_id"], backend)["status"] != "tombstoned"]

    def apply_retract_source(self, ids: dict[str, list[str]]) -> None:
        for b in BACKENDS:
            self.update_status_batch([(i, "tombstoned") for i in ids[b]], (b,))
        self.include_retracted = False

    def reopen_database(self) -> None:
        """The database rebuilds its tombstoned set from the stored overrides;
        read settings start fresh (the test resets the in-memory ones too)."""
        self.tomb["lmdb"] = {i for i, s in self.overrides["lmdb"].items() if s == "tombstoned"}
        self.include_retracted = False
        self.namespaces = []

    def upsert_entity(self, eid: str, etype: str, name: str, ext: dict[str, str] | None) -> None:
        e = self.entities.get(eid)
        if e is not None:
            if ext:
                e.external_ids.update(ext)
            return
        tokens = set(tokenize(name or eid)) | set(tokenize(eid))
        self.entities[eid] = Entity(etype, name, name or eid, dict(ext or {}), tokens)

    def update_display_name(self, eid: str, name: str) -> bool:
        e = self.entities.get(eid)
        if e is None:
            return False
        e.name = e.lmdb_name = name
        e.tokens |= set(tokenize(name))
        return True

    # ----- alias groups (membership only: which member is root is left open)

    def group(self, eid: str) -> frozenset[str]:
        return self.groups.get(eid, frozenset([eid]))

    def _union(self, a: str, b: str) -> None:
        merged = self.group(a) | self.group(b)
        if len(merged) > 1:
            for m in merged:
                self.groups[m] = merged

    def _split(self, x: str) -> None:
        rest = self.group(x) - {x}
        self.groups.pop(x, None)
        for m in rest:
            self.groups[m] = rest

    def _set_tomb(self, backend: str, claim_id: str, status: str) -> None:
        if status == "tombstoned":
            self.tomb[backend].add(claim_id)
        else:
            self.tomb[backend].discard(claim_id)

    # ----- reads ------------------------------------------------------------

    def visible(self, c: dict[str, Any], backend: str) -> bool:
        if not self.include_retracted and c["claim_id"] in self.tomb[backend]:
            return False
        return not self.namespaces or c["namespace"] in self.namespaces

    def present(self, c: dict[str, Any], backend: str, listed: bool = True) -> dict[str, Any]:
        out = dict(c)
        cid = c["claim_id"]
        if backend == "memory" or not listed:
            if cid in self.overrides[backend]:
                out["status"] = self.overrides[backend][cid]
        if backend == "lmdb" and cid in self.tomb["lmdb"]:
            out["status"] = "tombstoned"
        return out

    def _list(self, claims: list[dict[str, Any]], backend: str) -> list[dict[str, Any]]:
        return [self.present(c, backend) for c in claims if self.visible(c, backend)]

    def get_claim(self, claim_id: str, backend: str) -> dict[str, Any] | None:
        if claim_id not in self.index:
            return None
        return self.present(self.claims[self.index[claim_id]], backend, listed=False)

    def all_claims(self, offset: int, limit: int, backend: str) -> list[dict[str, Any]]:
        out = self._list(self.claims, backend)[offset:]
        return out[:limit] if limit else out

    def claims_by(self, key: str, value: str, backend: str) -> list[dict[str, Any]]:
        def field_of(c: dict[str, Any]) -> str:
            if key == "source_id":
                return c["provenance"]["source_id"]
            if key == "predicate_id":
                return c["predicate"]["id"]
            return c[key]

        return self._list([c for c in self.claims if field_of(c) == value], backend)

    def claims_in_range(self, lo: int, hi: int, backend: str) -> list[dict[str, Any]]:
        hits = [c for c in self.claims if lo <= c["timestamp"] <= hi]
        hits.sort(key=lambda c: c["timestamp"])  # stable: equal stamps keep insertion order
        return self._list(hits, backend)

    def most_recent(self, n: int, backend: str) -> list[dict[str, Any]]:
        if n == 0:
            return []
        if backend == "lmdb":
            return self._list(self.claims[::-1], backend)[:n]
        # Newest timestamp first, later insert first among equal stamps; the
        # walk goes on until n visible claims are found, so claims hidden by
        # the namespace filter do not shorten the answer.
        order = sorted(range(len(self.claims)), key=lambda i: (self.claims[i]["timestamp"], i), reverse=True)
        return self._list([self.claims[i] for i in order], backend)[:n]

    def claims_for(
        self, x: str, pt: str | None, st: str | None, m: float, backend: str
    ) -> list[dict[str, Any]]:
        """Sorted by claim id: the order across alias-group members is open."""
        g = self.group(normalize(x))
        out = []
        for c in self.claims:
            if c["subject"]["id"] not in g and c["object"]["id"] not in g:
                continue
            if not self.visible(c, backend):
                continue
            if pt is not None and c["predicate"]["predicate_type"] != pt:
                continue
            if st is not None and c["provenance"]["source_type"] != st:
                continue
            if c["confidence"] < m:
                continue
            out.append(self.present(c, backend))
        return sorted(out, key=lambda c: c["claim_id"])

    def claims_for_with_inverse(
        self, x: str, pt: str | None, st: str | None, m: float, backend: str, root: str
    ) -> list[dict[str, Any]]:
        """`root` is the backend's canonical id of x: which member of a group
        is its root is left open after a split, so the test asks the store."""
        assert root in self.group(normalize(x))
        base = self.claims_for(x, pt, st, m, backend)
        # Within one member claims come in insertion order, and every claim
        # whose object is c is listed under c, so walking insertion order
        # decides which of two equal triples gets the derived claim.
        base_in_order = sorted(base, key=lambda c: self.index[c["claim_id"]])
        c_id = root
        seen = {(b["subject"]["id"], b["predicate"]["id"], b["object"]["id"]) for b in base}
        derived = []
        for b in base_in_order:
            inv = INVERSE.get(b["predicate"]["id"])
            if b["object"]["id"] != c_id or inv is None:
                continue
            t = (c_id, inv, b["subject"]["id"])
            if t in seen:
                continue
            seen.add(t)
            d = json.loads(json.dumps(b))
            d["claim_id"] = "inv:" + b["claim_id"]
            d["subject"], d["object"] = d["object"], d["subject"]
            d["predicate"]["id"] = inv
            d["provenance"]["method"] = "inverse_derived"
            derived.append(d)
        return sorted(base + derived, key=lambda c: c["claim_id"])

    def corroboration(self, content_id: str, backend: str) -> int:
        stored = sum(c["content_id"] == content_id for c in self.claims)
        if backend == "lmdb":
            return stored
        return stored - sum(self.claims[self.index[i]]["content_id"] == content_id for i in self.mem_uncounted)

    def claim_count(self, eid: str) -> int:
        return sum(c["subject"]["id"] == eid or c["object"]["id"] == eid for c in self.claims)

    def get_entity(self, eid: str, backend: str) -> dict[str, Any] | None:
        e = self.entities.get(eid)
        if e is None:
            return None
        return {
            "id": eid,
            "name": e.name if backend == "memory" else e.lmdb_name,
            "entity_type": e.entity_type,
            "external_ids": dict(e.external_ids),
            "claim_count": self.claim_count(eid),
        }

    def list_entities(self, etype: str | None, min_claims: int, backend: str) -> list[dict[str, Any]]:
        ids = sorted(i for i, e in self.entities.items() if etype is None or e.entity_type == etype)
        out = [self.get_entity(i, backend) for i in ids]
        return [s for s in out if s is not None and s["claim_count"] >= min_claims]

    def search_ids(self, query: str) -> set[str]:
        q = set(tokenize(query))
        return {i for i, e in self.entities.items() if e.tokens & q}

    def stats(self) -> dict[str, Any]:
        return {
            "total_claims": len(self.claims),
            "entity_count": len(self.entities),
            "entity_types": dict(Counter(e.entity_type for e in self.entities.values())),
            "predicate_types": dict(Counter(c["predicate"]["predicate_type"] for c in self.claims)),
            "source_types": dict(Counter(c["provenance"]["source_type"] for c in self.claims)),
        }
