"""Native core of veltor_quarn: the QuarnStore class and the entity-id normalisation its lookups use."""

from collections.abc import Sequence
from os import PathLike
from types import TracebackType
from typing import Any, Literal, Protocol, Self, TypedDict, TypeVar, final

__all__ = ["QuarnStore"]

_Path = str | bytes | PathLike[str] | PathLike[bytes]

MAX_KEY_BYTES: int
"""The longest key, in bytes, the store holds (511); a stored key is never
empty. Some keys join two ids and a separator byte (the subject and the
predicate, the subject and the source): ``claim_key_problem`` knows which."""
MAX_ENTITY_ID_BYTES: int
"""The longest entity id and entity type, in bytes, an entity record may
have (490)."""

def claim_key_problem(claim: Any) -> str | None:
    """``None`` when the store can hold every key of ``claim`` (a claim object
    as ``insert_claim`` takes, or a claim dict as ``insert_claim_dicts``
    takes); otherwise the text of the ``ValueError`` its insert would raise,
    naming the field, its length in bytes and the limit. Both stores apply
    the same limit."""

def entity_key_problem(entity_id: str, entity_type: str) -> str | None:
    """``None`` when an entity with this id and type can be stored; otherwise
    the text of the ``ValueError`` its upsert would raise."""

def normalize_entity_id(entity_id: str) -> str:
    """The canonical form of an entity id, the one every lookup of the store
    compares against: compatibility-decomposed (NFKD), invisible format
    characters removed, lower-cased, whitespace runs collapsed to one
    blank, ten Greek letters spelled out ("TNF-α" gives "tnf-alpha"). Store
    ids in this form, or lookups will not find them."""

class InternalFault(BaseException):
    """An internal failure of the store, such as use of a database store after
    ``close()``. Derives from ``BaseException`` so that ``except Exception``
    does not swallow a programming error."""

class _EntityDict(TypedDict):
    id: str
    entity_type: str
    display_name: str
    external_ids: dict[str, str]

class _PredicateDict(TypedDict):
    id: str
    predicate_type: str

class _ProvenanceDict(TypedDict):
    source_type: str
    source_id: str
    method: str | None
    chain: list[str]
    model_version: str | None
    organization: str | None
    project: str | None
    agent_id: str | None
    source_version: str | None
    labels: dict[str, str]

class _PayloadDict(TypedDict):
    schema_ref: str
    data_json: str

_ClaimDict = TypedDict(
    "_ClaimDict",
    {
        "claim_id": str,
        "content_id": str,
        "subject": _EntityDict,
        "predicate": _PredicateDict,
        "object": _EntityDict,
        "confidence": float,
        "provenance": _ProvenanceDict,
        "payload": _PayloadDict | None,
        "timestamp": int,
        "status": str,
        "namespace": str,
        "expires_at": int,
    },
)

class _EntitySummaryDict(TypedDict):
    id: str
    name: str
    entity_type: str
    external_ids: dict[str, str]
    claim_count: int

class _EvidencePathDict(TypedDict):
    path: list[str]
    hops: list[list[_ClaimDict]]

class _StatsDict(TypedDict):
    total_claims: int
    entity_count: int
    entity_types: dict[str, int]
    predicate_types: dict[str, int]
    source_types: dict[str, int]
    reader_slots_used: int
    reader_slots_max: int

class _VocabularyDict(TypedDict):
    entity_types: list[str]
    predicate_types: list[str]
    source_types: list[str]

# What insert_claim reads from a claim: attributes, not keys, so a dict does
# not qualify. veltor_quarn.model.Claim satisfies these protocols; read-only
# properties let frozen dataclasses match.
class _StatusLike(Protocol):
    @property
    def value(self) -> str: ...

class _EntityLike(Protocol):
    @property
    def id(self) -> str: ...
    @property
    def entity_type(self) -> str: ...
    @property
    def display_name(self) -> str | None: ...
    @property
    def external_ids(self) -> dict[str, str] | None: ...

class _PredicateLike(Protocol):
    @property
    def id(self) -> str: ...
    @property
    def predicate_type(self) -> str: ...

class _ProvenanceLike(Protocol):
    @property
    def source_type(self) -> str: ...
    @property
    def source_id(self) -> str: ...
    @property
    def method(self) -> str | None: ...
    @property
    def chain(self) -> Sequence[str]: ...
    @property
    def model_version(self) -> str | None: ...
    @property
    def organization(self) -> str | None: ...
    @property
    def project(self) -> str | None: ...
    @property
    def agent_id(self) -> str | None: ...
    @property
    def source_version(self) -> str | None: ...
    @property
    def labels(self) -> dict[str, str]: ...

class _PayloadLike(Protocol):
    @property
    def schema_ref(self) -> str: ...
    @property
    def data(self) -> Any: ...

class _ClaimLike(Protocol):
    @property
    def claim_id(self) -> str: ...
    @property
    def content_id(self) -> str: ...
    @property
    def confidence(self) -> float: ...
    @property
    def timestamp(self) -> int: ...
    @property
    def subject(self) -> _EntityLike: ...
    @property
    def predicate(self) -> _PredicateLike: ...
    @property
    def object(self) -> _EntityLike: ...
    @property
    def provenance(self) -> _ProvenanceLike: ...
    @property
    def payload(self) -> _PayloadLike | None: ...
    @property
    def status(self) -> _StatusLike: ...
    @property
    def namespace(self) -> str: ...
    @property
    def expires_at(self) -> int: ...

# Generic so that a list[Claim] is accepted (lists are invariant).
_ClaimT = TypeVar("_ClaimT", bound=_ClaimLike)

class _CheckProblemDict(TypedDict):
    kind: str
    table: str
    key: str | None
    detail: str

class _CheckReportDict(TypedDict):
    ok: bool
    tables: dict[str, int]
    claims: int
    problems: list[_CheckProblemDict]
    problem_count: int
    leftovers: dict[str, int]

def check_database(path: _Path, max_problems: int = 100) -> _CheckReportDict:
    """Check a database directory without writing to it; see the report keys
    and problem kinds in the function's docstring. Raises RuntimeError when
    the database cannot be opened (missing, its data file cut short)."""

def combine_databases(source_paths: Sequence[_Path], target_path: _Path) -> int:
    """Make the new database ``target_path`` out of the databases at
    ``source_paths`` (the first holder of a claim id wins) by merging their
    sorted tables; return the number of claims it holds. Raises RuntimeError
    when ``target_path`` exists or a source has no data file."""

@final
class ClaimIterator:
    """Claim dicts of QuarnStore.iter_claims(), read one batch at a time.
    Claims stored during the iteration are returned when it reaches their
    position before it ends."""

    @property
    def position(self) -> int:
        """Where a resumed iteration should start (pass it as start=)."""
    def __iter__(self) -> Self: ...
    def __next__(self) -> _ClaimDict: ...

@final
class ClaimJsonlIterator:
    """JSON Lines batches of QuarnStore.iter_claims_jsonl(): bytes, one line
    per claim, read one batch at a time."""

    @property
    def position(self) -> int:
        """Where a resumed iteration should start (pass it as start=)."""
    def __iter__(self) -> Self: ...
    def __next__(self) -> bytes: ...

@final
class ClaimStream:
    """Arrow record batches made by one of ``QuarnStore``'s ``arrow_*``
    methods, handed over through the Arrow PyCapsule interface (to
    ``pyarrow.table()``, ``polars.DataFrame()``, DuckDB, pandas 2.2+) once.
    Batches are built as the consumer asks for them; the stream keeps its
    store alive, and a store closed meanwhile fails the next batch."""

    @property
    def position(self) -> int:
        """For ``arrow_claims``: where a resumed stream should start (pass it
        as ``start=``); for the other streams, the rows handed out so far."""
    def __arrow_c_stream__(self, requested_schema: object | None = None) -> object:
        """The stream as an ``arrow_array_stream`` PyCapsule; a second call
        raises ``RuntimeError``."""
    def __arrow_c_schema__(self) -> object:
        """The schema of the batches as an ``arrow_schema`` PyCapsule."""

# (entity_type, display_name, ext_ids_json, ...)
_EntityRow = tuple[str, str, str, *tuple[Any, ...]]

@final
class QuarnStore:
    """A claim store: an LMDB database directory or an in-memory store.

    ``QuarnStore(db_path)`` opens or creates a database read-write;
    ``QuarnStore.in_memory()`` and ``QuarnStore.open_read_only(db_path)`` are
    the other two ways in. Entity ids are stored as given, but every lookup
    that starts from an entity id normalises it first
    (``veltor_quarn.ids.normalize_entity_id``) and resolves it through the
    alias groups, so store normalised ids. One call runs at a time per
    modifying method; reading methods may run from several threads at once,
    and a conflicting call fails at once with ``RuntimeError`` ("Already
    borrowed" or "Already mutably borrowed") instead of waiting.
    """

    def __new__(cls, db_path: _Path) -> Self:
        """Open the LMDB database directory ``db_path`` (a str or an
        ``os.PathLike``) read-write, creating it (and its parents) when it
        does not exist. Several processes may open the same directory; one
        writes at a time. Raises ``ValueError`` when the database cannot be
        opened, for example when ``db_path`` is a regular file, not a
        database directory."""
    @staticmethod
    def in_memory() -> QuarnStore:
        """Create an empty store that lives in process memory only and persists
        nothing. It answers the same methods as a database store; the LMDB
        maintenance methods are no-ops on it and ``merge_from`` is refused."""
    @staticmethod
    def open_read_only(db_path: _Path) -> QuarnStore:
        """Open an existing database without the write lock, so readers can run
        beside a writer in another process. Inserts and registrations on it
        are silently ignored, other writes raise ``RuntimeError``
        ("ReadOnlyError: store is read-only"). Raises ``RuntimeError`` when
        no database exists at ``db_path``."""
    def compact(self) -> bool:
        """Rewrite the database into a compact copy (through a ``compact_tmp``
        directory inside it), reclaiming pages freed by purges. Returns
        ``True`` when the copy succeeded, ``False`` on an in-memory store;
        raises ``RuntimeError`` on failure."""
    def schema_version(self) -> int:
        """The schema version stored in the database (4 for databases written by
        this build); 3 for an in-memory store."""
    def is_read_only(self) -> bool:
        """``True`` exactly for stores made by ``open_read_only``."""
    def close(self) -> None:
        """Write pending alias and registry changes, then release the database.
        Later calls that need the database raise ``InternalFault``; calls
        served from memory (settings, registries, alias lookups) keep working.
        Closing twice is harmless; an in-memory store stays usable. Raises
        ``ValueError`` when the final write fails."""
    def checkpoint(self) -> None:
        """Write pending alias-table and registry changes and the claim sequence
        number without closing, so another process opening the database sees
        them. Raises ``ValueError`` when the write fails."""
    def __enter__(self) -> Self:
        """Return the store itself, so ``with QuarnStore(path) as store:`` binds
        the store."""
    def __exit__(
        self, _exc_type: type[BaseException] | None, _exc_val: BaseException | None, _exc_tb: TracebackType | None
    ) -> Literal[False]:
        """Close the store as ``close()`` does and return ``False``, so an
        exception raised in the ``with`` body propagates."""
    def register_vocabulary(self, namespace: str, vocab: Any) -> None:
        """Register the vocabulary of a namespace: a dict with the lists
        "entity_types", "predicate_types" and "source_types" (a missing key
        gives an empty list; any other shape registers three empty lists).
        Replaces an earlier registration of the namespace; ignored on a
        read-only store. The registry is informational: inserts are not
        checked against it."""
    def register_predicate(self, predicate_id: str, constraints: Any) -> None:
        """Store a JSON-serialisable constraints document for a predicate id,
        replacing an earlier one. Raises what ``json.dumps`` raises, and
        ``ValueError`` for values strict JSON cannot hold (NaN). Ignored on a
        read-only store; inserts are not checked against it."""
    def register_payload_schema(self, schema_id: str, schema: Any) -> None:
        """Store a JSON-serialisable payload schema under ``schema_id`` (the name
        a claim's ``payload.schema_ref`` refers to), replacing an earlier
        one. Payloads are not validated against it. Errors as for
        ``register_predicate``."""
    def get_registered_vocabularies(self) -> dict[str, _VocabularyDict]:
        """Every registered vocabulary, by namespace, each as a dict of the three
        type lists."""
    def get_predicate_constraints(self) -> dict[str, Any]:
        """Every registered predicate constraints document, by predicate id,
        decoded with ``json.loads`` (object keys come back sorted)."""
    def get_payload_schemas(self) -> dict[str, Any]:
        """Every registered payload schema, by schema id, decoded with
        ``json.loads`` (object keys come back sorted)."""
    def resolve(self, entity_id: str) -> str:
        """The canonical id of the alias group of ``entity_id`` after
        normalisation; the normalised id itself when it has no aliases.
        Alias groups form from ``same_as`` claims. May shorten paths in the
        alias table, so it takes exclusive access; ``resolve_readonly`` does
        not."""
    def get_alias_group(self, entity_id: str) -> set[str]:
        """Every id in the alias group of ``entity_id`` (normalised first); a set
        holding only the canonical id when there are no aliases. Takes
        exclusive access; see ``get_alias_group_readonly``."""
    def resolve_readonly(self, entity_id: str) -> str:
        """``resolve`` without changing the alias table, so it runs beside other
        readers."""
    def get_alias_group_readonly(self, entity_id: str) -> set[str]:
        """``get_alias_group`` without changing the alias table, so it runs
        beside other readers."""
    def warm_caches(self) -> None:
        """Does nothing; kept for callers that warm caches after opening."""
    def upsert_entity(
        self,
        entity_id: str,
        entity_type: str,
        display_name: str = "",
        external_ids: dict[str, str] | None = None,
        timestamp: int = 0,
    ) -> None:
        """Create or update the entity record of ``entity_id`` (stored as given:
        pass a normalised id to match the claims' ids). Entity records feed
        ``get_entity``, ``list_entities`` and ``search_entities``; claims
        carry their own entity fields and create no records.
        ``external_ids=None`` means none were given. Ignored on a read-only
        store. Raises ``ValueError`` (``InvalidInputError``) when the id or
        the type is empty or longer than ``MAX_ENTITY_ID_BYTES``."""
    def update_display_name(self, entity_id: str, new_display: str) -> bool:
        """Rename an existing entity record; ``True`` when one was updated,
        ``False`` when the entity is unknown or the store is read-only."""
    def get_entity(self, entity_id: str) -> _EntitySummaryDict | None:
        """The entity record of ``entity_id`` (used as given) with the number of
        claims that mention it, or ``None`` when there is no record."""
    def list_entities(
        self, entity_type: str | None = None, min_claims: int = 0, offset: int = 0, limit: int = 0
    ) -> list[_EntitySummaryDict]:
        """Entity records, optionally only those of ``entity_type`` and with at
        least ``min_claims`` claims, paged by ``offset`` and ``limit`` (0: no
        limit)."""
    def count_entities(self, entity_type: str | None = None, min_claims: int = 0) -> int:
        """The number of entity records ``list_entities`` would return with the
        same filters and no paging."""
    def insert_claim(self, claim: _ClaimLike) -> bool:
        """Store one claim, read through its attributes (a
        ``veltor_quarn.model.Claim``; a dict is refused). Returns ``True`` when
        stored, ``False`` when a claim with the same ``claim_id`` exists (the
        first insert wins) or the store is read-only. A ``same_as`` claim
        joins its two entities into one alias group. Raises ``ValueError``
        for an unknown status or a payload that is not valid JSON, and the
        attribute's ``AttributeError``/``TypeError`` for a malformed claim;
        nothing is stored then. Raises ``ValueError`` (``InvalidInputError``)
        when a key of the claim would be empty or too long to store (see
        ``claim_key_problem``)."""
    def insert_claims_batch(self, claims: list[_ClaimT]) -> int:
        """Store a list of claims in one transaction per chunk, with the
        interpreter lock released while writing. Every claim is converted
        first: one malformed claim raises and none is stored, and so does one
        whose keys cannot be stored (``ValueError``, see
        ``claim_key_problem``). Returns the number stored (duplicates of
        stored ids are skipped)."""
    def claim_exists(self, claim_id: str) -> bool:
        """``True`` when a claim with this id is stored, whatever its status and
        the read filters."""
    def get_claim(self, claim_id: str) -> _ClaimDict | None:
        """The claim with this id as a claim dict, with its current status
        (including later status updates), or ``None``. Ignores the read
        filters (namespace, retracted)."""
    def claims_by_content_id(self, content_id: str) -> list[_ClaimDict]:
        """Every visible claim stating this content (the corroborating claims),
        in insertion order."""
    def claims_for(
        self,
        entity_id: str,
        predicate_type: str | None = None,
        source_type: str | None = None,
        min_confidence: float = 0.0,
        limit: int = 0,
    ) -> list[_ClaimDict]:
        """The visible claims whose subject or object is ``entity_id`` or a
        member of its alias group (the id is normalised first), optionally
        only those of a predicate type and source type (exact text) with
        confidence at least ``min_confidence``; at most ``limit`` (0: all).
        Runs with the interpreter lock released."""
    def claims_for_with_inverse(
        self,
        entity_id: str,
        predicate_type: str | None,
        source_type: str | None,
        min_confidence: float,
        include_inverse: bool,
    ) -> list[_ClaimDict]:
        """``claims_for`` without a limit, followed, when ``include_inverse`` is
        true, by derived (never stored) claims that state the inverse of
        claims pointing at the entity (``a has_part b`` seen from ``b`` as
        ``b part_of a``), with claim ids "inv:" + the stored id and method
        "inverse_derived"."""
    def transitive_closure(
        self, entity_id: str, causal_predicates: list[str], max_depth: int
    ) -> list[tuple[str, str, int, float]]:
        """Entities reached from ``entity_id`` (normalised and resolved first)
        over two to ``max_depth`` (at most 5) claims whose predicates are in
        ``causal_predicates``, following subject to object. Predicates are
        composed hop by hop with the built-in composition table (a hop that
        composes to ``associated_with`` is not followed) and confidences
        multiplied. Returns ``(target_id, composed_predicate, depth,
        confidence)``, each target once; direct successors (depth 1) are not
        listed. Runs with the interpreter lock released."""
    def corroboration_count(self, content_id: str) -> int:
        """How many stored claims share this content id: the independent
        statements of the same thing. A database counts retracted claims and
        all namespaces; an in-memory store stops counting a claim once it is
        retracted."""
    def get_claim_provenance_chain(self, claim_id: str) -> list[str]:
        """The ``provenance.chain`` of the claim, in stored order; empty when the
        claim is unknown."""
    def all_claims(self, offset: int = 0, limit: int = 0) -> list[_ClaimDict]:
        """Visible claims in insertion order, skipping ``offset`` and taking at
        most ``limit`` (0: all)."""
    def count_claims(self) -> int:
        """The number of stored claims, whatever their status and the read
        filters."""
    def claims_by_source_id(self, source_id: str) -> list[_ClaimDict]:
        """Every visible claim whose ``provenance.source_id`` is ``source_id``."""
    def claims_by_predicate_id(self, predicate_id: str) -> list[_ClaimDict]:
        """Every visible claim whose predicate id is ``predicate_id``."""
    def neighbors(self, entity_id: str) -> list[str]:
        """The ids of entities that share a claim with ``entity_id`` (normalised
        and resolved to its canonical id first), in either direction, each
        once, in no defined order. Reads the adjacency index only."""
    def bfs_claims(self, entity_id: str, max_depth: int = 2) -> list[tuple[_ClaimDict, int]]:
        """Walk the graph breadth-first from ``entity_id`` (normalised, resolved
        and widened to its alias group) and return the claims met with the
        level at which they were collected (1 for the start entity's own
        claims), up to ``max_depth`` levels. Runs with the interpreter lock
        released."""
    def path_exists(self, entity_a: str, entity_b: str, max_depth: int = 3) -> bool:
        """``True`` when ``entity_b`` is reachable from ``entity_a`` (both
        normalised and resolved first) over claims in either direction within
        ``max_depth`` steps; an entity always reaches its own alias group.
        Runs with the interpreter lock released."""
    def shortest_path(
        self, from_id: str, to_id: str, max_depth: int = 3, directed: bool = True
    ) -> _EvidencePathDict | None:
        """One shortest path from ``from_id`` to ``to_id`` (both normalised and
        resolved to their alias groups) of at most ``max_depth`` steps, with
        the claims behind every step, or ``None`` when there is none.
        ``path`` lists the canonical ids from the first entity to the last;
        ``hops[i]`` holds every claim the read settings show (namespace
        filter, retracted claims hidden) that links the alias group of
        ``path[i]`` to that of ``path[i + 1]``. With ``directed`` a step
        follows a claim from its subject to its object only, otherwise either
        way (as ``path_exists`` does). An entity reaches its own alias group
        in no steps: ``{"path": [id], "hops": []}``. Runs with the
        interpreter lock released."""
    def get_adjacency_list(self) -> dict[str, set[str]]:
        """The whole undirected entity graph: each entity id mapped to the set of
        ids it shares a claim with."""
    def compute_betweenness_centrality(
        self, sample_size: int = 200, seed: int = 42, adaptive: bool = True, max_nodes: int = 10000
    ) -> dict[str, float]:
        """Brandes betweenness centrality of the entities of the undirected
        claim graph: how often each lies on shortest paths between others.
        The graph is cut to its ``max_nodes`` best-connected entities (0: no
        cut), and paths are counted from ``sample_size`` source entities
        drawn with ``seed`` (0: from every entity); ``adaptive`` shrinks the
        sample further on large graphs. Scores are small floats: sort them to
        rank. Runs with the interpreter lock released."""
    def claims_in_range(self, min_ts: int, max_ts: int) -> list[_ClaimDict]:
        """Visible claims whose ``timestamp`` lies between ``min_ts`` and
        ``max_ts`` inclusive (non-negative bounds; an empty range when
        ``min_ts > max_ts``). Runs with the interpreter lock released."""
    def most_recent_claims(self, n: int) -> list[_ClaimDict]:
        """The ``n`` most recently inserted visible claims, newest first (by
        insertion, not by timestamp)."""
    def search_entities(self, query: str, top_k: int = 10) -> list[_EntitySummaryDict]:
        """Rank entity records by how well their id and display name match the
        words of ``query`` (BM25 over lower-cased Unicode words of two or more
        bytes) and return the best ``top_k``, best first."""
    def stats(self) -> _StatsDict:
        """Totals of the store: claims, entities, claims per entity type,
        predicate type and source type, and the reader-slot occupancy (0 for
        an in-memory store)."""
    def reader_check(self) -> int:
        """Free reader slots left behind by dead processes and return how many
        were freed (0 for an in-memory store). Runs on every open; call it on
        a timer in long-lived services so the reader table never fills up.
        Raises ``ValueError`` on failure."""
    def reader_info(self) -> tuple[int, int]:
        """Reader-slot occupancy as ``(used, max)``; ``used`` counts stale slots
        too (call ``reader_check`` first for a live-only count). ``(0, 0)``
        for an in-memory store."""
    def insert_bulk(self, entities: dict[str, _EntityRow], claim_rows: list[Any], timestamp: int) -> int:
        """The fast loader: register ``entities`` ({id: (entity_type,
        display_name, external_ids_json)}) and store one claim per row of
        ``claim_rows``, tuples of 16 items of which positions 0 subject id,
        1 object id, 2 claim id, 3 content id, 4 predicate id, 5 predicate
        type, 6 confidence, 7 source type, 8 source id and 14 timestamp are
        read. Entity types and display names come from ``entities`` or from
        stored records (else "entity" and the id). Every row is read and its
        keys checked before anything is written (``ValueError`` for one that
        cannot be stored). Returns the number of claims stored."""
    def upsert_entities_batch(self, entities: dict[str, _EntityRow], timestamp: int) -> int:
        """Register entity records without claims, in the dict format of
        ``insert_bulk`` (phase one of a two-phase load: register entities,
        then call ``insert_bulk`` with ``entities={}``). Returns the number of
        entries; raises ``RuntimeError`` on a read-only store, and
        ``ValueError`` (``InvalidInputError``, nothing stored) when an id or
        type is empty or longer than ``MAX_ENTITY_ID_BYTES``."""
    def retract_claim(self, claim_id: str) -> bool:
        """Mark one claim retracted (status tombstoned): queries hide it until
        ``set_include_retracted(True)``; the record itself stays. ``True``
        when the claim existed. Raises ``RuntimeError`` on a read-only
        store."""
    def retract_source(self, source_id: str) -> list[str]:
        """Retract every not yet retracted claim of a source and return their
        ids. Leaves the include-retracted switch off. Raises ``RuntimeError``
        on a read-only store."""
    def outgoing_causal_edges(self, entity_id: str, causal_predicates: list[str]) -> list[tuple[str, str, float]]:
        """The claims with ``entity_id`` as subject (a database uses the id
        exactly as given) and a predicate in ``causal_predicates``, as
        ``(target_id, predicate_id, confidence)``. A database answers from its
        causal index, whose edges carry confidence 0.65."""
    def predict_causal(
        self,
        entity_id: str,
        causal_predicates: list[str],
        composition: dict[tuple[str, str], str],
        opposites: dict[str, str],
        max_intermediaries: int,
        min_paths: int,
        hub_max_claims: int,
    ) -> list[tuple[str, str, int, int, bool, int]]:
        """Predict causal relations two hops away from ``entity_id`` (used as
        given): the predicates of ``entity_id -> m -> target`` are composed
        with ``composition`` (equal predicates compose to themselves), the
        ``max_intermediaries`` most confident first legs are expanded,
        intermediaries with more than ``hub_max_claims`` claims are skipped,
        and a prediction needs at least ``min_paths`` supporting
        intermediaries and more support than its ``opposites`` entry. Returns
        ``(target_id, predicate, supporting, opposing, is_gap,
        intermediaries)``, gaps (no direct causal claim to the target yet)
        first."""
    def rebuild_causal_adj(self) -> int:
        """Rebuild the causal adjacency index that ``outgoing_causal_edges`` and
        the closure read, from the stored claims (for databases written
        before it existed). Returns the number of entries written, 0 on an
        in-memory store."""
    def clear_aliases(self) -> None:
        """Reset the alias groups and rebuild them from the remaining ``same_as``
        claims; call after ``purge_source`` removed some. Raises
        ``RuntimeError`` on a read-only store."""
    def purge_source(self, source_id: str) -> int:
        """Delete the claims of a source from the database for good (where
        ``retract_source`` only hides them); lookups skip what is gone, and
        alias groups are rebuilt when ``same_as`` claims were among them.
        Returns the number deleted (0 on an in-memory store); run ``compact``
        afterwards to shrink the file."""
    def update_claim_status(self, claim_id: str, status: str) -> bool:
        """Set the status of a stored claim by name, case-insensitively:
        active, archived, tombstoned or retracted, provenance_degraded or
        degraded, verified, verification_failed or failed, disputed. The
        record is not rewritten; ``get_claim`` shows the new status (and
        claim lists show tombstoned). ``True`` when the claim was found;
        raises ``RuntimeError`` for an unknown name or a read-only store."""
    def update_claim_status_batch(self, updates: list[tuple[str, str]]) -> int:
        """Apply ``(claim_id, status)`` pairs in order and return how many claims
        were updated. Only active, archived, tombstoned/retracted and
        provenance_degraded/degraded are accepted here; any other name raises
        ``ValueError`` before anything changes."""
    def set_include_retracted(self, include: bool) -> None:
        """Whether claim lists include retracted claims (off by default)."""
    def set_namespace_filter(self, namespaces: list[str]) -> None:
        """Show only claims of these namespaces in claim lists; an empty list
        shows all. ``get_claim``, counts and corroboration ignore it."""
    def get_namespace_filter(self) -> list[str]:
        """The namespaces of the current filter; empty when there is none."""
    def raw_query(self, _query: str, _params: dict[Any, Any] | None = None) -> list[Any]:
        """A placeholder for callers written for query-language stores: checks
        its argument types and returns an empty list."""
    def backfill_pred_id_counts(self) -> int:
        """Fill the per-predicate-id counters of a database written by an older
        build; writes only when they are empty. Returns the number of
        predicate ids counted (0 on an in-memory store)."""
    def backfill_claim_summaries(self) -> int:
        """Build the claim summaries that the analytics read, for a database
        written by an older build (opening runs it when needed). Returns the
        number of summaries written."""
    def backfill_analytics_counters(self) -> int:
        """Fill the per-entity predicate and source counters and predicate-pair
        counters from the claim summaries; run after
        ``backfill_claim_summaries``. Returns the number of claims processed."""
    def set_bulk_load_mode(self, enabled: bool) -> None:
        """While on, database inserts skip the analytics counters for speed;
        call ``rebuild_counters`` after loading. No effect in memory."""
    def rebuild_counters(self) -> None:
        """Recompute every analytics counter and claim summary from the claims;
        run after loading or merging in bulk-load mode."""
    def merge_from(self, source_path: _Path) -> int:
        """Copy every entity, claim and status change of another database
        directory into this one, inside the extension; claims whose id is
        already stored are skipped. Returns the number of claims written.
        Raises ``RuntimeError`` on an in-memory or read-only store or when
        ``source_path`` holds no database."""
    def predicate_counts(self) -> dict[str, int]:
        """The number of claims per predicate id."""
    def source_id_counts(self) -> dict[str, int]:
        """The number of claims per source id (empty on an in-memory store)."""
    def find_contradictions(self, pred_a: str, pred_b: str) -> list[tuple[str, str, int, int, float, float]]:
        """Subject-object pairs stated with both ``pred_a`` and ``pred_b`` (for
        example activates and inhibits), as ``(subject_id, object_id,
        count_a, count_b, avg_conf_a, avg_conf_b)``."""
    def gap_analysis(
        self, entity_type: str, expected_predicates: list[str], limit: int = 0
    ) -> list[tuple[str, list[str]]]:
        """Entities of ``entity_type`` that lack claims with some of
        ``expected_predicates``, each with the missing predicate ids; at most
        ``limit`` entities (0: all)."""
    def entity_predicate_counts(self, entity_id: str) -> list[tuple[str, int]]:
        """``(predicate_id, count)`` for the claims of one entity (id used as
        given), most frequent first."""
    def entity_source_counts(self, entity_id: str) -> list[tuple[str, int, float]]:
        """``(source_id, count, avg_confidence)`` for the claims of one entity
        (id used as given), most frequent first."""
    def find_single_source_entities(self, min_claims: int = 5) -> list[str]:
        """Ids of entities with at least ``min_claims`` claims that all come from
        one source: the statements that rest on a single witness."""
    def iter_claims(self, batch_size: int = 10000, start: int = 0, stop: int | None = None) -> ClaimIterator:
        """Every claim dict in storage order, one batch per read snapshot; claims
        appended while the iteration runs are seen when it reaches them. A
        failed read raises ``RuntimeError`` from the iterator."""
    def iter_claims_jsonl(self, batch_size: int = 10000, start: int = 0, stop: int | None = None) -> ClaimJsonlIterator:
        """The claims of ``iter_claims`` with the same arguments as JSON Lines,
        one bytes object per batch: each line is the claim dict as
        ``orjson.dumps(claim, option=orjson.OPT_APPEND_NEWLINE)`` writes it,
        made without the dict. Same read filter, status presentation, order
        and positions as ``iter_claims``."""
    def end_position(self) -> int:
        """One past the last stored position; ``[0, end_position())`` covers
        every claim, for splitting a store into ``iter_claims`` ranges."""
    def insert_claim_dicts(self, claims: list[_ClaimDict] | list[dict[str, Any]]) -> int:
        """Store claims given as dicts of the shape ``get_claim`` returns (the
        payload as ``schema_ref`` and ``data_json`` text), without a claim
        object per dict; keys are as required as the attributes
        ``insert_claim`` reads (a missing one raises ``KeyError`` naming it).
        Same batch rules as ``insert_claims_batch``; returns the number
        inserted. A storage failure raises ``RuntimeError`` saying how many
        claims were committed before the failing chunk."""
    def arrow_claims(
        self,
        batch_size: int = 65536,
        start: int = 0,
        stop: int | None = None,
        namespaces: Sequence[str] | None = None,
        predicates: Sequence[str] | None = None,
        statuses: Sequence[str] | None = None,
    ) -> ClaimStream:
        """The claims of ``iter_claims(batch_size, start, stop)`` as Arrow record
        batches of the flat column set (``veltor_quarn.io.FLAT_COLUMNS``;
        status dictionary-encoded), built by the engine without a dict per
        claim. ``namespaces``, ``predicates`` and ``statuses`` keep only the
        claims whose value is one of those given. ``position`` is as on
        ``iter_claims``."""
    def arrow_entities(self) -> ClaimStream:
        """Every entity record as Arrow batches: ``id``, ``entity_type``,
        ``name``, ``external_ids`` (JSON text), ``claim_count``,
        ``alias_root``."""
    def arrow_aliases(self) -> ClaimStream:
        """Every member of every alias group of two or more entities as Arrow
        batches of ``entity_id`` and ``alias_root``."""
    def arrow_claims_for(self, entity_ids: Sequence[str]) -> ClaimStream:
        """``claims_for`` of each id as one Arrow stream: ``query_id`` (the id
        as given) and the flat column set, one row per (id, claim)."""
    def arrow_bfs_claims(self, entity_id: str, max_depth: int = 2) -> ClaimStream:
        """``bfs_claims(entity_id, max_depth)`` as Arrow batches: the flat
        column set and ``depth``."""
