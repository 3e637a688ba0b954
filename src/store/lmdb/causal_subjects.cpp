#include "store/lmdb/causal_subjects.h"

#include <algorithm>

#include "store/lmdb/keys.h"
#include "store/lmdb/read_path.h"

namespace veltor::lmdb {
namespace {

// Building the set reads one summary per listed claim, about what one claim
// pass costs; so a snapshot builds it once it has served as many claim passes
// as the lists hold (and at least kMinCalls). A store that is written between
// walks then never pays more than twice what the plain claim passes cost,
// and one that is only read soon answers from memory.
constexpr std::uint64_t kMinCalls = 64;
// Predicate sets remembered per snapshot; callers seldom use more.
constexpr std::size_t kMaxEntries = 8;
// Past this many listed claims the set would cost more memory and time than
// it saves; such predicate sets keep the plain claim pass.
constexpr std::size_t kMaxListed = 250'000;

// The number of claims listed under `predicates`.
std::size_t listed_under(const Txn& txn, MDB_dbi predicate_idx, const std::vector<std::string_view>& predicates) {
    auto cur = Cursor::open(txn, predicate_idx, "cursor");
    if (!cur) return 0;
    std::size_t listed = 0;
    for (std::string_view p : predicates) {
        std::string_view k = p, v;
        std::size_t n = 0;
        if (storable_key(p) && cur->get(MDB_SET_KEY, k, v) == MDB_SUCCESS && cur->count(n) == MDB_SUCCESS) listed += n;
    }
    return listed;
}

std::shared_ptr<const StringSet> collect_subjects(const LmdbBackend& b, const Txn& txn,
                                                  const std::vector<std::string_view>& predicates) {
    auto cur = Cursor::open(txn, b.dbs.predicate_idx, "cursor");
    if (!cur) return nullptr;
    auto subjects = std::make_shared<StringSet>();
    for (std::string_view p : predicates) {
        if (!storable_key(p)) continue;
        std::string_view k = p, v;
        for (int rc = cur->get(MDB_SET_KEY, k, v); rc == MDB_SUCCESS; rc = cur->get(MDB_NEXT_DUP, k, v)) {
            if (v.size() != 8) continue;  // never a candidate of the claim pass either
            const std::uint64_t seq = get_be64(v.data());
            if (auto subject = summary_subject(b, txn, seq)) {
                subjects->emplace(*subject);
            } else if (auto claim = load_claim_by_seq(b, txn, seq)) {
                subjects->insert(std::move(claim->subject.id));
            }
        }
    }
    return subjects;
}

}  // namespace

bool summary_texts(std::string_view record, std::span<std::string_view> fields) {
    for (std::string_view& field : fields) {
        if (record.size() < 8) return false;
        const std::uint64_t len = get_le64(record.data());
        record.remove_prefix(8);
        if (len > record.size()) return false;
        field = record.substr(0, len);
        record.remove_prefix(len);
    }
    return true;
}

std::optional<std::string_view> summary_subject(const LmdbBackend& b, const Txn& txn, std::uint64_t seq) {
    char key[8];
    put_be64(key, seq);
    std::string_view v;
    if (txn.get(b.dbs.claim_summaries, std::string_view(key, 8), v) != MDB_SUCCESS) return std::nullopt;
    std::string_view lead[3];  // claim id, namespace, subject id
    if (!summary_texts(v, lead)) return std::nullopt;
    return lead[2];
}

std::shared_ptr<const StringSet> CausalSubjects::lookup(const LmdbBackend& b, const Txn& txn,
                                                        const std::vector<std::string_view>& predicates) {
    const std::shared_ptr<Environment>& env = state_of(b).env;
    const std::uint64_t txn_id = mdb_txn_id(txn.get());
    std::lock_guard lock(mu_);
    // Within one open environment a transaction id names one state of the
    // database; the weak pointer keeps its owner block alive, so a later
    // environment can never compare equal to it.
    const bool same_env = !env_.owner_before(env) && !env.owner_before(env_);
    if (!same_env || txn_id != txn_id_) {
        env_ = env;
        txn_id_ = txn_id;
        entries_.clear();
    }
    auto entry = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) {
        return std::equal(predicates.begin(), predicates.end(), e.predicates.begin(), e.predicates.end());
    });
    if (entry == entries_.end()) {
        if (entries_.size() == kMaxEntries) return nullptr;
        const std::size_t listed = listed_under(txn, b.dbs.predicate_idx, predicates);
        const std::uint64_t build_after = listed > kMaxListed ? UINT64_MAX : std::max<std::uint64_t>(kMinCalls, listed);
        entry = entries_.insert(entries_.end(), Entry{{predicates.begin(), predicates.end()}, build_after, nullptr});
    }
    if (!entry->subjects && entry->build_after != UINT64_MAX && --entry->build_after == 0) {
        entry->build_after = UINT64_MAX;  // built once per snapshot, even when it comes out empty-handed
        entry->subjects = collect_subjects(b, txn, predicates);
    }
    return entry->subjects;
}

std::shared_ptr<CausalSubjects> make_causal_subjects() { return std::make_shared<CausalSubjects>(); }

}  // namespace veltor::lmdb
