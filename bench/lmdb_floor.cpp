// The cost floor of loading claims into LMDB: the same tables and the same
// per-claim puts the store makes (record under its sequence number, claim id,
// content, entity, adjacency, time, source, predicate and causal indexes, the
// summary), with a flat record compressed by zstd at level 3 and counters
// summed in memory and written once per chunk. No Python, no record codec, no
// duplicate check: what is left is LMDB and zstd.
//
//   lmdb_floor ROWS.tsv DB_DIR [--sorted] [--chunk N]
// ROWS.tsv: subject, object, claim_id, content_id, predicate, predicate_type,
// confidence, source_type, source_id, timestamp (tab-separated, one per line).
// Prints "claims N seconds S claims_per_second R bytes B" (B: data.mdb).
//
// --sorted holds a chunk's entries, sorts each table's and appends those past
// the table's last key (MDB_APPEND, MDB_APPENDDUP for further duplicates),
// as a loader with the whole chunk in hand can, and compresses the records on
// a second thread. --chunk N commits every N
// claims (100,000 by default, as the store does; 0: everything in one
// transaction). Together they show what the chunk commits cost in pages:
// entries landing inside a filled tree split pages in half, appended ones
// leave them full.

#include <lmdb.h>
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <thread>
#include <vector>

namespace {

struct Row {
    std::string subject, object, claim_id, content_id, predicate, predicate_type;
    double confidence = 0;
    std::string source_type, source_id;
    std::int64_t timestamp = 0;
};

std::string be64(std::uint64_t v) {
    std::string s(8, '\0');
    for (int i = 7; i >= 0; --i) { s[i] = static_cast<char>(v & 0xFF); v >>= 8; }
    return s;
}

void check(int rc, const char* what) {
    if (rc != MDB_SUCCESS) {
        std::fprintf(stderr, "%s: %s\n", what, mdb_strerror(rc));
        std::exit(1);
    }
}

void put(MDB_txn* txn, MDB_dbi dbi, const std::string& k, const std::string& v, unsigned flags = 0) {
    MDB_val key{k.size(), const_cast<char*>(k.data())}, val{v.size(), const_cast<char*>(v.data())};
    int rc = mdb_put(txn, dbi, &key, &val, flags);
    if (rc != MDB_SUCCESS && rc != MDB_KEYEXIST) check(rc, "put");
}

void flat_record(const Row& r, std::string& out) {
    out.clear();
    for (const std::string* f : {&r.claim_id, &r.content_id, &r.subject, &r.predicate, &r.predicate_type, &r.object,
                                 &r.source_type, &r.source_id}) {
        std::uint64_t n = f->size();
        out.append(reinterpret_cast<const char*>(&n), 8).append(*f);
    }
    out.append(reinterpret_cast<const char*>(&r.confidence), 8);
    out.append(reinterpret_cast<const char*>(&r.timestamp), 8);
}

// Byte order is LMDB's default order for keys and for duplicates alike.
void append_sorted(MDB_txn* txn, MDB_dbi dbi, std::vector<std::pair<std::string, std::string>>& entries) {
    std::sort(entries.begin(), entries.end());
    MDB_cursor* cur;
    check(mdb_cursor_open(txn, dbi, &cur), "cursor");
    MDB_val last_key{}, last_val{};
    std::string last;
    const bool empty = mdb_cursor_get(cur, &last_key, &last_val, MDB_LAST) == MDB_NOTFOUND;
    if (!empty) last.assign(static_cast<const char*>(last_key.mv_data), last_key.mv_size);
    const std::string* previous = nullptr;
    for (const auto& [k, v] : entries) {
        unsigned flags = 0;
        if (empty || k > last) flags = previous && *previous == k ? MDB_APPENDDUP : MDB_APPEND;
        MDB_val key{k.size(), const_cast<char*>(k.data())}, val{v.size(), const_cast<char*>(v.data())};
        int rc = mdb_cursor_put(cur, &key, &val, flags);
        if (rc != MDB_SUCCESS && rc != MDB_KEYEXIST) check(rc, "put");
        previous = &k;
    }
    mdb_cursor_close(cur);
}

const std::unordered_set<std::string> kCausal = {"activates", "inhibits", "upregulates", "downregulates", "regulates",
                                                 "promotes",  "suppresses", "increases", "decreases",  "causes",
                                                 "prevents",  "enables",   "blocks"};

}  // namespace

int main(int argc, char** argv) {
    bool sorted = false;
    std::size_t chunk = 100000;
    bool usage = argc < 3;
    for (int i = 3; i < argc; ++i) {
        if (std::strcmp(argv[i], "--sorted") == 0)
            sorted = true;
        else if (std::strcmp(argv[i], "--chunk") == 0 && i + 1 < argc)
            chunk = std::stoull(argv[++i]);
        else
            usage = true;
    }
    if (usage) {
        std::fprintf(stderr, "usage: %s ROWS.tsv DB_DIR [--sorted] [--chunk N]\n", argv[0]);
        return 2;
    }
    std::vector<Row> rows;
    {
        std::ifstream in(argv[1]);
        std::string line;
        while (std::getline(in, line)) {
            std::stringstream ss(line);
            Row r;
            std::string conf, ts;
            std::getline(ss, r.subject, '\t');
            std::getline(ss, r.object, '\t');
            std::getline(ss, r.claim_id, '\t');
            std::getline(ss, r.content_id, '\t');
            std::getline(ss, r.predicate, '\t');
            std::getline(ss, r.predicate_type, '\t');
            std::getline(ss, conf, '\t');
            std::getline(ss, r.source_type, '\t');
            std::getline(ss, r.source_id, '\t');
            std::getline(ss, ts, '\t');
            r.confidence = std::stod(conf);
            r.timestamp = std::stoll(ts);
            rows.push_back(std::move(r));
        }
    }
    std::filesystem::remove_all(argv[2]);
    std::filesystem::create_directories(argv[2]);

    auto start = std::chrono::steady_clock::now();
    MDB_env* env;
    check(mdb_env_create(&env), "env_create");
    mdb_env_set_maxdbs(env, 32);
    mdb_env_set_mapsize(env, 10ull << 30);
    check(mdb_env_open(env, argv[2], 0, 0600), "env_open");

    const char* plain[] = {"claims", "claim_id_idx", "claim_summaries", "pred_type_counts", "src_type_counts",
                           "pred_id_counts", "entity_pred_counts", "entity_src_counts", "pred_pair_counts"};
    const char* dup[] = {"content_id_idx", "entity_claims_idx", "adjacency_idx", "timestamp_idx",
                         "source_idx", "predicate_idx", "causal_adj"};
    std::map<std::string, MDB_dbi> db;
    {
        MDB_txn* txn;
        check(mdb_txn_begin(env, nullptr, 0, &txn), "begin");
        for (auto* n : plain) check(mdb_dbi_open(txn, n, MDB_CREATE, &db[n]), n);
        for (auto* n : dup) check(mdb_dbi_open(txn, n, MDB_CREATE | MDB_DUPSORT, &db[n]), n);
        check(mdb_txn_commit(txn), "commit");
    }

    // The same frame settings as the store (level 3, raw literals), so the
    // floor pays the same compression cost per record.
    auto new_cctx = [] {
        ZSTD_CCtx* c = ZSTD_createCCtx();
        ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel, 3);
        ZSTD_CCtx_setParameter(c, ZSTD_c_literalCompressionMode, ZSTD_ps_disable);
        return c;
    };
    auto compress = [](ZSTD_CCtx* c, const std::string& in, std::string& out) {
        out.resize(ZSTD_compressBound(in.size()) + 1);
        out[0] = 1;
        out.resize(ZSTD_compress2(c, out.data() + 1, out.size() - 1, in.data(), in.size()) + 1);
    };
    ZSTD_CCtx* cctx = new_cctx();
    std::string record, frame, summary;
    if (chunk == 0) chunk = rows.size() + 1;
    std::uint64_t seq = 0;
    std::map<MDB_dbi, std::vector<std::pair<std::string, std::string>>> held;
    for (std::size_t at = 0; at < rows.size(); at += chunk) {
        MDB_txn* txn;
        check(mdb_txn_begin(env, nullptr, 0, &txn), "begin");
        auto put = [&](MDB_txn* t, MDB_dbi d, const std::string& k, const std::string& v, unsigned flags = 0) {
            if (sorted)
                held[d].emplace_back(k, v);
            else
                ::put(t, d, k, v, flags);
        };
        // Sorted runs compress the chunk's records on the second core, as a
        // pipelined loader would, while this thread prepares the indexes.
        const std::size_t end = std::min(rows.size(), at + chunk);
        std::vector<std::string> frames;
        std::thread compressor;
        if (sorted) {
            frames.resize(end - at);
            compressor = std::thread([&, at] {
                ZSTD_CCtx* c = new_cctx();
                std::string flat;
                for (std::size_t i = at; i < end; ++i) {
                    flat_record(rows[i], flat);
                    compress(c, flat, frames[i - at]);
                }
                ZSTD_freeCCtx(c);
            });
        }
        std::unordered_map<std::string, std::uint64_t> counts;
        std::unordered_map<std::string, std::pair<std::uint64_t, double>> conf;
        const std::uint64_t first_seq = seq;
        for (std::size_t i = at; i < end; ++i, ++seq) {
            const Row& r = rows[i];
            std::string key = be64(seq);
            flat_record(r, record);
            if (!sorted) {
                compress(cctx, record, frame);
                put(txn, db["claims"], key, frame, MDB_APPEND);
            }
            put(txn, db["claim_summaries"], key, record, MDB_APPEND);
            put(txn, db["claim_id_idx"], r.claim_id, key);
            put(txn, db["content_id_idx"], r.content_id, key);
            put(txn, db["entity_claims_idx"], r.subject, key);
            put(txn, db["timestamp_idx"], be64(static_cast<std::uint64_t>(r.timestamp)), key);
            put(txn, db["source_idx"], r.source_id, key);
            put(txn, db["predicate_idx"], r.predicate, key);
            if (r.object != r.subject) {
                put(txn, db["entity_claims_idx"], r.object, key);
                put(txn, db["adjacency_idx"], r.subject, r.object);
                put(txn, db["adjacency_idx"], r.object, r.subject);
            }
            if (kCausal.count(r.predicate)) put(txn, db["causal_adj"], r.subject + '\x1f' + r.predicate, r.object);
            counts["t" + r.predicate_type]++;
            counts["s" + r.source_type]++;
            counts["p" + r.predicate]++;
            counts["e" + r.subject + '\x1f' + r.predicate]++;
            counts["e" + r.object + '\x1f' + r.predicate]++;
            for (const auto* k : {&r.subject, &r.object}) {
                auto& c = conf["s" + *k + '\x1f' + r.source_id];
                c.first++, c.second += r.confidence;
            }
            auto& pp = conf["p" + r.predicate + '\x1f' + r.subject + '\x1f' + r.object];
            pp.first++, pp.second += r.confidence;
        }
        for (const auto& [k, v] : counts) {
            MDB_dbi d = k[0] == 't' ? db["pred_type_counts"]
                        : k[0] == 's' ? db["src_type_counts"]
                        : k[0] == 'p' ? db["pred_id_counts"]
                                      : db["entity_pred_counts"];
            put(txn, d, k.substr(1), be64(v));
        }
        for (const auto& [k, v] : conf) {
            std::string val(16, '\0');
            std::memcpy(val.data(), &v.first, 8);
            std::memcpy(val.data() + 8, &v.second, 8);
            put(txn, k[0] == 's' ? db["entity_src_counts"] : db["pred_pair_counts"], k.substr(1), val);
        }
        for (auto& [dbi, entries] : held) append_sorted(txn, dbi, entries);
        held.clear();
        if (sorted) {
            compressor.join();
            for (std::size_t i = 0; i < frames.size(); ++i)
                ::put(txn, db["claims"], be64(first_seq + i), frames[i], MDB_APPEND);
        }
        check(mdb_txn_commit(txn), "commit");
    }
    ZSTD_freeCCtx(cctx);
    mdb_env_close(env);
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::cout << "claims " << rows.size() << " seconds " << secs << " claims_per_second " << rows.size() / secs
              << " bytes " << std::filesystem::file_size(std::filesystem::path(argv[2]) / "data.mdb") << "\n";
    return 0;
}
