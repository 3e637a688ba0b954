#include "store/memory/entity_store.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "core/normalization.h"
#include "store/bm25.h"

namespace veltor::memory {
namespace {

// Tokens of each text in turn, each distinct token once, first sighting first.
template <class... Texts>
std::vector<std::string> distinct_tokens(const Texts&... texts) {
    std::vector<std::string> out;
    std::unordered_set<std::string> seen;
    auto add = [&](std::string_view text) {
        for (std::string& t : tokenize(text)) {
            if (seen.insert(t).second) out.push_back(std::move(t));
        }
    };
    (add(texts), ...);
    return out;
}

}  // namespace

void EntityStore::index_token(const std::string& token, const std::string& id) {
    text_index_[token].push_back(id);
    ++postings_per_id_[id];
    ++total_postings_;
}

void EntityStore::upsert(const std::string& id, const std::string& entity_type, const std::string& display_name,
                         const std::optional<StringMap>& external_ids, std::int64_t created_at) {
    if (auto it = entities_.find(id); it != entities_.end()) {
        if (external_ids) {
            for (const auto& [key, value] : *external_ids) it->second.external_ids[key] = value;
        }
        return;
    }
    const std::string& name_text = display_name.empty() ? id : display_name;
    for (const std::string& token : distinct_tokens(name_text, id)) index_token(token, id);
    entities_.emplace(id, EntityData{id, entity_type, display_name, external_ids.value_or(StringMap{}), created_at});
    type_index_[entity_type].push_back(id);
}

bool EntityStore::update_display_name(const std::string& id, const std::string& new_name) {
    auto it = entities_.find(id);
    if (it == entities_.end()) return false;
    it->second.display_name = new_name;
    // Old tokens stay: the entity remains findable under its former name.
    for (const std::string& token : distinct_tokens(new_name)) index_token(token, id);
    return true;
}

const EntityData* EntityStore::get(const std::string& id) const {
    auto it = entities_.find(id);
    return it == entities_.end() ? nullptr : &it->second;
}

std::optional<EntitySummary> EntityStore::get_summary(const std::string& id, std::uint64_t claim_count) const {
    const EntityData* e = get(id);
    if (e == nullptr) return std::nullopt;
    return e->to_summary(claim_count);
}

std::vector<const EntityData*> EntityStore::list(const std::optional<std::string>& entity_type) const {
    std::vector<const EntityData*> out;
    if (!entity_type) {
        out.reserve(entities_.size());
        for (const auto& [id, e] : entities_) out.push_back(&e);
        return out;
    }
    auto it = type_index_.find(*entity_type);
    if (it == type_index_.end()) return out;
    for (const std::string& id : it->second) {
        if (const EntityData* e = get(id)) out.push_back(e);
    }
    return out;
}

std::uint64_t EntityStore::count_of_type(const std::string& entity_type) const {
    auto it = type_index_.find(entity_type);
    return it == type_index_.end() ? 0 : it->second.size();
}

std::vector<const EntityData*> EntityStore::search(std::string_view query, std::uint64_t k) const {
    std::vector<const EntityData*> out;
    const std::vector<std::string> q = tokenize(query);
    if (q.empty() || entities_.empty() || k == 0) return out;

    const auto n = static_cast<double>(entities_.size());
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
        const std::string* id;
        std::vector<std::pair<std::size_t, double>> tf;  // (term, tf)
    };
    std::vector<Candidate> candidates;
    std::unordered_map<std::string_view, std::size_t> slot;
    std::vector<double> df(terms.size(), 0.0);
    for (std::size_t i = 0; i < q.size(); ++i) {
        auto it = text_index_.find(q[i]);
        if (it == text_index_.end()) continue;
        const std::size_t term = term_of[i];
        df[term] = static_cast<double>(it->second.size());
        for (const std::string& id : it->second) {
            auto [pos, fresh] = slot.try_emplace(id, candidates.size());
            if (fresh) candidates.push_back(Candidate{&id, {}});
            auto& tf = candidates[pos->second].tf;
            auto entry = std::find_if(tf.begin(), tf.end(), [&](const auto& e) { return e.first == term; });
            if (entry == tf.end()) {
                tf.emplace_back(term, 1.0);
            } else {
                entry->second += 1.0;
            }
        }
    }

    std::vector<std::pair<double, const std::string*>> scored;
    scored.reserve(candidates.size());
    for (const Candidate& c : candidates) {
        auto len_it = postings_per_id_.find(*c.id);
        const double dl = len_it == postings_per_id_.end() ? 0.0 : static_cast<double>(len_it->second);
        double score = 0.0;
        for (const auto& [term, tf] : c.tf) {
            score += bm25::idf(n, df[term]) * tf * (bm25::kK1 + 1.0) / (tf + bm25::length_norm(dl, avg_len));
        }
        scored.emplace_back(score, c.id);
    }
    std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) { return a.first > b.first; });

    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(k, scored.size()));
    for (std::size_t i = 0; i < take; ++i) {
        if (const EntityData* e = get(*scored[i].second)) out.push_back(e);
    }
    return out;
}

}  // namespace veltor::memory
