"""Claims on a Dask cluster: partitioned builds and cluster reads (the
``[dask]`` extra).

    import dask.bag as db
    from distributed import Client
    from veltor_quarn.dask import build, read_claims

    client = Client()
    bag = db.read_text("claims-*.jsonl").map(orjson.loads)
    print(build(bag, "claims.db", client=client).describe())
    frame = read_claims(["claims.db"], partition_size=1_000_000)
    frame.groupby("predicate_id").size().compute()

``build`` stores each partition into a shard database on a worker and
combines the shards, in partition order, into one database that holds what
a single process loading the partitions one after another would hold.
``read_claims`` gives the stored claims as a Dask DataFrame of the flat
column set, one partition per database or per range of positions.
"""

from veltor_quarn.dask._build import BuildSummary, build
from veltor_quarn.dask._read import read_claims

__all__ = ["BuildSummary", "build", "read_claims"]
