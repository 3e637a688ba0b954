// Ranked entity search over `text_idx`: BM25 (k1 1.2, b 0.75, natural log).
#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/normalization.h"
#include "store/lmdb/entity_index.h"
#include "store/lmdb/read_path.h"

namespace veltor::lmdb {

namespace {

constexpr double kK1 = 1.2;
constexpr double kB = 0.75;

struct Candidate {
    std::string id;
    std::vector<std::uint32_t> tf;  // per query position
    std::optional<EntityData> record;
    double dl = 1.0;
    double score = 0.0;
};

}  // namespace

std::vector<EntitySummary> LmdbBackend::search_entities(const std::string& query, std::uint64_t top_k) const {
    MDB_env* e = guard();
    const std::vector<std::string> q = tokenize(query);
    if (top_k == 0 || q.empty()) return {};

    Txn txn = Txn::read_or_null(e);
    if (!txn) return {};
    MDB_stat st;
    if (mdb_stat(txn.get(), dbs.entities, &st) != MDB_SUCCESS || st.ms_entries == 0) return {};
    const double n_docs = static_cast<double>(st.ms_entries);

    // Postings of each query position; query tokens are looked up uncut, so
    // one longer than the index cut matches nothing.
    std::vector<Candidate> cands;
    std::unordered_map<std::string, std::size_t> slot;
    std::vector<std::uint64_t> df(q.size(), 0);
    auto cur = Cursor::open(txn, dbs.text_idx, "cursor");
    if (!cur) return {};
    for (std::size_t i = 0; i < q.size(); ++i) {
        if (q[i].size() > 511) continue;
        std::string_view k = q[i], v;
        for (int rc = cur->get(MDB_SET_KEY, k, v); rc == MDB_SUCCESS; rc = cur->get(MDB_NEXT_DUP, k, v)) {
            ++df[i];
            auto [it, fresh] = slot.try_emplace(std::string(v), cands.size());
            if (fresh) cands.push_back({it->first, std::vector<std::uint32_t>(q.size(), 0), std::nullopt});
            ++cands[it->second].tf[i];
        }
    }
    if (cands.empty()) return {};

    double total_dl = 0.0;
    for (auto& c : cands) {
        std::string_view v;
        if (txn.get(dbs.entities, c.id, v) == MDB_SUCCESS) {
            if (auto rec = decode_entity(v)) {
                const auto len = tokenize(rec->display_name).size() + tokenize(rec->id).size();
                c.dl = static_cast<double>(std::max<std::size_t>(len, 1));
                c.record = std::move(*rec);
            }
        }
        total_dl += c.dl;
    }
    const double avgdl = std::max(1.0, total_dl / static_cast<double>(cands.size()));

    std::vector<double> idf(q.size());
    for (std::size_t i = 0; i < q.size(); ++i) {
        const double d = static_cast<double>(df[i]);
        idf[i] = std::log((n_docs - d + 0.5) / (d + 0.5) + 1.0);
    }
    for (auto& c : cands) {
        const double norm = kK1 * ((1.0 - kB) + kB * c.dl / avgdl);
        for (std::size_t i = 0; i < q.size(); ++i) {
            if (c.tf[i] == 0) continue;
            const double tf = c.tf[i];
            c.score += tf * 2.2 / (tf + norm) * idf[i];  // 2.2 = k1 + 1
        }
    }

    std::vector<std::size_t> order(cands.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return cands[a].score > cands[b].score; });
    if (order.size() > top_k) order.resize(top_k);

    // A candidate without a readable record loses its place; it is not refilled.
    std::vector<EntitySummary> out;
    out.reserve(order.size());
    for (std::size_t i : order) {
        if (cands[i].record) out.push_back(summary_of_entity(*this, txn, std::move(*cands[i].record)));
    }
    return out;
}

}  // namespace veltor::lmdb
