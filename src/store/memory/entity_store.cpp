#include "store/memory/entity_store.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "core/normalization.h"
#include "store/bm25.h"

namespace veltor::memory {
namespace {

// Past this many tokens a set finds repeats; below it a scan of the few
// tokens kept so far is cheaper than hashing and allocating a set per entity.
constexpr std::size_t kScanMax = 16;

// Tokens of each text in turn, each distinct token once, first sighting first.
template <class... Texts>
std::vector<std::string> distinct_tokens(const Texts&... texts) {
    std::vector<std::string> out;
    std::unordered_set<std::string> seen;
    auto fresh = [&](const std::string& t) {
        if (out.size() < kScanMax) return std::find(out.begin(), out.end(), t) == out.end();
        if (seen.empty()) seen.insert(out.begin(), out.end());
        return seen.insert(t).second;
    };
    auto add = [&](std::string_view text) {
        for (std::string& t : tokenize(text)) {
            if (fresh(t)) out.push_back(std::move(t));
        }
    };
    (add(texts), ...);
    return out;
}

}  // namespace

void EntityStore::index_tokens(const std::vector<std::string>& tokens, RecordNo number) {
    Record& rec = records_[number];
    for (const std::string& token : tokens) {
        text_index_[token].push_back(number);
        ++rec.postings;
        ++total_postings_;
    }
}

void EntityStore::upsert(const std::string& id, const std::string& entity_type, const std::string& display_name,
                         const std::optional<StringMap>& external_ids, std::int64_t created_at) {
    if (const RecordNo* number = numbers_.find(id)) {
        if (external_ids) {
            for (const auto& [key, value] : *external_ids) records_[*number].data.external_ids[key] = value;
        }
        return;
    }
    const std::string& name_text = display_name.empty() ? id : display_name;
    const std::vector<std::string> tokens = distinct_tokens(name_text, id);
    std::vector<const EntityData*>& of_type = type_index_[entity_type];
    // Room for the record's entry before the record exists, so that pushing
    // it cannot fail; growth stays geometric.
    if (of_type.size() == of_type.capacity()) of_type.reserve(std::max<std::size_t>(8, of_type.capacity() * 2));
    const auto number = static_cast<RecordNo>(records_.size());
    records_.push_back(Record{EntityData{id, entity_type, display_name, external_ids.value_or(StringMap{}), created_at}});
    try {
        numbers_.insert(records_.back().data.id, number);
    } catch (...) {
        records_.pop_back();
        throw;
    }
    of_type.push_back(&records_.back().data);
    // Should an allocation fail from here on, the entity stays, found by
    // the tokens indexed so far.
    index_tokens(tokens, number);
}

bool EntityStore::update_display_name(const std::string& id, const std::string& new_name) {
    const RecordNo* number = numbers_.find(id);
    if (number == nullptr) return false;
    records_[*number].data.display_name = new_name;
    // Old tokens stay: the entity remains findable under its former name.
    index_tokens(distinct_tokens(new_name), *number);
    return true;
}

const EntityData* EntityStore::get(const std::string& id) const {
    const RecordNo* number = numbers_.find(id);
    return number == nullptr ? nullptr : &records_[*number].data;
}

std::optional<EntitySummary> EntityStore::get_summary(const std::string& id, std::uint64_t claim_count) const {
    const EntityData* e = get(id);
    if (e == nullptr) return std::nullopt;
    return e->to_summary(claim_count);
}

std::vector<const EntityData*> EntityStore::list(const std::optional<std::string>& entity_type) const {
    std::vector<const EntityData*> out;
    if (!entity_type) {
        out.reserve(records_.size());
        for (const Record& rec : records_) out.push_back(&rec.data);
        return out;
    }
    auto it = type_index_.find(*entity_type);
    if (it == type_index_.end()) return out;
    return it->second;
}

std::uint64_t EntityStore::count_of_type(const std::string& entity_type) const {
    auto it = type_index_.find(entity_type);
    return it == type_index_.end() ? 0 : it->second.size();
}

std::vector<const EntityData*> EntityStore::search(std::string_view query, std::uint64_t k) const {
    std::vector<const EntityData*> out;
    const std::vector<std::string> q = tokenize(query);
    if (q.empty() || records_.empty() || k == 0) return out;

    const auto n = static_cast<double>(records_.size());
    const double avg_len = static_cast<double>(total_postings_) / n;

    // A repeated query token adds to the same term frequency, so work per
    // distinct token.
    std::vector<std::string_view> terms;
    std::vector<std::size_t> term_of(q.size());
    for (std::size_t i = 0; i < q.size(); ++i) {
        auto found = std::find(terms.begin(), terms.end(), q[i]);
        term_of[i] = static_cast<std::size_t>(found - terms.begin());
        if (found == terms.end()) terms.push_back(q[i]);
    }

    // Candidates are kept in the order they were first met, which fixes the
    // order among equal scores.
    struct Candidate {
        const Record* rec;
        std::vector<std::pair<std::size_t, double>> tf;  // (term, tf)
    };
    std::vector<Candidate> candidates;
    std::unordered_map<const Record*, std::size_t> slot;
    std::vector<double> df(terms.size(), 0.0);
    for (std::size_t i = 0; i < q.size(); ++i) {
        const PosList* numbers = text_index_.find(q[i]);
        if (numbers == nullptr) continue;
        const std::size_t term = term_of[i];
        df[term] = static_cast<double>(numbers->size());
        for (RecordNo number : *numbers) {
            const Record* rec = &records_[number];
            auto [pos, fresh] = slot.try_emplace(rec, candidates.size());
            if (fresh) candidates.push_back(Candidate{rec, {}});
            auto& tf = candidates[pos->second].tf;
            auto entry = std::find_if(tf.begin(), tf.end(), [&](const auto& e) { return e.first == term; });
            if (entry == tf.end()) {
                tf.emplace_back(term, 1.0);
            } else {
                entry->second += 1.0;
            }
        }
    }

    std::vector<std::pair<double, const Record*>> scored;
    scored.reserve(candidates.size());
    for (const Candidate& c : candidates) {
        const auto dl = static_cast<double>(c.rec->postings);
        double score = 0.0;
        for (const auto& [term, tf] : c.tf) {
            score += bm25::idf(n, df[term]) * tf * (bm25::kK1 + 1.0) / (tf + bm25::length_norm(dl, avg_len));
        }
        scored.emplace_back(score, c.rec);
    }
    std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) { return a.first > b.first; });

    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(k, scored.size()));
    out.reserve(take);
    for (std::size_t i = 0; i < take; ++i) out.push_back(&scored[i].second->data);
    return out;
}

}  // namespace veltor::memory
