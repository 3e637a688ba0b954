// Ranked entity search over `text_idx`: BM25 (k1 1.2, b 0.75, natural log).
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cmath>
#include <numeric>
#include <string>
#include <vector>

#include "core/codec.h"
#include "core/normalization.h"
#include "store/lmdb/entity_index.h"
#include "store/lmdb/read_path.h"

namespace veltor::lmdb {

namespace {

constexpr double kK1 = 1.2;
constexpr double kB = 0.75;

struct Candidate {
    std::string_view id;     // into the index; valid while the transaction is open
    std::string_view value;  // the stored entity record, empty when unreadable
    std::uint64_t first = 0;  // where it was first met: query position, then place in that posting list
    double dl = 1.0;
    double score = 0.0;
};

// The id and display name of a stored entity record, after the same checks a
// full decode makes (so a record that would not decode is unreadable here
// too), without building the record: every candidate of a query needs its
// length, but only the top few need the record itself.
std::optional<std::pair<std::string_view, std::string_view>> peek_entity(std::string_view bytes) {
    codec::Reader r(bytes);
    auto id = r.text_view();
    if (!id || !r.text_view()) return std::nullopt;
    auto name = r.text_view();
    if (!name) return std::nullopt;
    auto n = r.count(16);
    if (!n) return std::nullopt;
    for (std::uint64_t i = 0; i < 2 * *n; ++i)
        if (!r.text_view()) return std::nullopt;
    if (!r.i64()) return std::nullopt;
    return std::pair{*id, *name};
}

// search_entities within the read transaction.
std::vector<EntitySummary> search_in(const LmdbBackend& db, const Txn& txn, const std::vector<std::string>& q,
                                     std::uint64_t top_k) {
    MDB_stat st;
    if (txn.stat(db.dbs.entities, st) != MDB_SUCCESS || st.ms_entries == 0) return {};
    const double n_docs = static_cast<double>(st.ms_entries);

    // Postings of each query position; query tokens are looked up uncut, so
    // one longer than the index cut matches nothing. Each list is in id byte
    // order (the index's duplicate order), so merging them yields every
    // candidate once, in id order, with its term frequencies as one row of
    // q.size() counts.
    auto cur = Cursor::open(txn, db.dbs.text_idx, "cursor");
    if (!cur) return {};
    std::vector<std::vector<std::string_view>> postings(q.size());
    for (std::size_t i = 0; i < q.size(); ++i) {
        if (q[i].size() > kMaxKeySize) continue;
        std::string_view k = q[i], v;
        for (int rc = cur->get(MDB_SET_KEY, k, v); rc == MDB_SUCCESS; rc = cur->get(MDB_NEXT_DUP, k, v))
            postings[i].push_back(v);
    }
    std::vector<Candidate> cands;
    std::vector<std::uint32_t> tf;
    std::vector<std::size_t> head(q.size(), 0);
    for (;;) {
        std::string_view next;
        bool any = false;
        for (std::size_t i = 0; i < q.size(); ++i) {
            if (head[i] == postings[i].size()) continue;
            const std::string_view v = postings[i][head[i]];
            if (!any || v < next) next = v;
            any = true;
        }
        if (!any) break;
        Candidate& c = cands.emplace_back(Candidate{next, {}, UINT64_MAX});
        tf.resize(tf.size() + q.size(), 0);
        std::uint32_t* row = tf.data() + tf.size() - q.size();
        for (std::size_t i = 0; i < q.size(); ++i) {
            if (head[i] == postings[i].size() || postings[i][head[i]] != next) continue;
            c.first = std::min<std::uint64_t>(c.first, (std::uint64_t{i} << 32) | head[i]);
            ++row[i];
            ++head[i];
        }
    }
    if (cands.empty()) return {};

    // Candidates come in id order, so one cursor walks the entity table
    // forward; LMDB looks on the leaf it holds before seeking from the root.
    auto entities = Cursor::open(txn, db.dbs.entities, "cursor");
    if (!entities) return {};
    double total_dl = 0.0;
    for (auto& c : cands) {
        std::string_view k = c.id, v;
        if (c.id.size() <= kMaxKeySize && entities->get(MDB_SET_KEY, k, v) == MDB_SUCCESS) {
            if (auto fields = peek_entity(v)) {
                const auto len = count_tokens(fields->second) + count_tokens(fields->first);
                c.dl = static_cast<double>(std::max<std::size_t>(len, 1));
                c.value = v;
            } else {
                txn.note_undecodable();
            }
        }
        total_dl += c.dl;  // whole numbers: the sum is exact in any order
    }
    const double avgdl = std::max(1.0, total_dl / static_cast<double>(cands.size()));

    std::vector<double> idf(q.size());
    for (std::size_t i = 0; i < q.size(); ++i) {
        const double d = static_cast<double>(postings[i].size());
        idf[i] = std::log((n_docs - d + 0.5) / (d + 0.5) + 1.0);
    }
    for (std::size_t n = 0; n < cands.size(); ++n) {
        Candidate& c = cands[n];
        const double norm = kK1 * ((1.0 - kB) + kB * c.dl / avgdl);
        for (std::size_t i = 0; i < q.size(); ++i) {
            const std::uint32_t count = tf[n * q.size() + i];
            if (count == 0) continue;
            const double f = count;
            c.score += f * 2.2 / (f + norm) * idf[i];  // 2.2 = k1 + 1
        }
    }

    std::vector<std::size_t> order(cands.size());
    std::iota(order.begin(), order.end(), 0);
    auto better = [&](std::size_t a, std::size_t b) { return cands[a].score > cands[b].score; };
    // Ties keep the order candidates were first met in, as a stable sort of
    // them in that order would.
    auto better_or_earlier = [&](std::size_t a, std::size_t b) {
        return better(a, b) || (!better(b, a) && cands[a].first < cands[b].first);
    };
    if (order.size() > top_k) {
        std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(top_k), order.end(),
                          better_or_earlier);
        order.resize(top_k);
    } else {
        std::sort(order.begin(), order.end(), better_or_earlier);
    }

    // A candidate without a readable record loses its place; it is not refilled.
    std::vector<EntitySummary> out;
    out.reserve(order.size());
    for (std::size_t i : order) {
        if (cands[i].value.empty()) continue;
        if (auto rec = decode_entity(cands[i].value)) out.push_back(summary_of_entity(db, txn, std::move(*rec)));
    }
    return out;
}

}  // namespace

Result<std::vector<EntitySummary>> LmdbBackend::search_entities(const std::string& query, std::uint64_t top_k) const {
    guard();
    const std::vector<std::string> q = tokenize(query);
    if (top_k == 0 || q.empty()) return std::vector<EntitySummary>{};
    return read_op(*this, "search_entities", [&](const Txn& txn) { return search_in(*this, txn, q, top_k); });
}

}  // namespace veltor::lmdb
