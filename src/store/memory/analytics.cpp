// Whole-store analytics. There are no counters here, so every query passes
// over the claims it concerns and honours the read filter.
#include <algorithm>
#include <map>

#include "store/memory/memory_backend.h"

namespace veltor::memory {
namespace {

// Mean confidence is sum / count. Every tally that callers divide has had at least one add, so
// count is never 0 there.
struct Tally {
    std::uint64_t count = 0;
    double sum = 0.0;
    void add(double confidence) {
        ++count;
        sum += confidence;
    }
};

// Keys in the order first seen, so equal counts keep a reproducible order.
template <class V>
class FirstSeen {
public:
    // The key is mapped to the next index only when it is new. Example: the keys "b", "a", "b"
    // give entries b then a, with b's value touched twice. Keys are views, so they point into the
    // log's claims and must outlive this table.
    V& operator[](std::string_view key) {
        auto [it, fresh] = slot_.try_emplace(key, entries_.size());
        if (fresh) entries_.emplace_back(key, V{});
        return entries_[it->second].second;
    }
    const std::vector<std::pair<std::string_view, V>>& entries() const { return entries_; }

private:
    // Holds indexes into entries_ rather than pointers, because entries_ may reallocate as it
    // grows.
    ViewMap<std::size_t> slot_;
    std::vector<std::pair<std::string_view, V>> entries_;
};

}  // namespace

Result<CountMap> MemoryBackend::predicate_counts(const ReadOptions& read) const {
    const auto shown = filter(read);
    CountMap counts;
    for (const Claim& c : log_.claims()) {
        if (shown.passes(c)) ++counts[c.predicate.id];
    }
    return counts;
}

// Pairs are directional. A pred_b claim on (y, x) does not match a pred_a pair (x, y). When pred_a
// equals pred_b, every pair is counted on both sides.
Result<std::vector<Contradiction>> MemoryBackend::find_contradictions(const std::string& pred_a,
                                                                      const std::string& pred_b,
                                                                      const ReadOptions& read) const {
    const auto shown = filter(read);
    using Pair = std::pair<std::string_view, std::string_view>;
    std::map<Pair, std::size_t> slot;
    std::vector<std::pair<Pair, Tally>> a_pairs;
    for (const Claim* c : log_.by_predicate_id(pred_a)) {
        if (!shown.passes(*c)) continue;
        Pair key{c->subject.id, c->object.id};
        auto [it, fresh] = slot.try_emplace(key, a_pairs.size());
        if (fresh) a_pairs.emplace_back(key, Tally{});
        a_pairs[it->second].second.add(c->confidence);
    }
    // Indexed in parallel with a_pairs through `slot`.
    std::vector<Tally> b_tallies(a_pairs.size());
    for (const Claim* c : log_.by_predicate_id(pred_b)) {
        if (!shown.passes(*c)) continue;
        auto it = slot.find(Pair{c->subject.id, c->object.id});
        // A pred_b pair that no pred_a claim names is dropped.
        if (it != slot.end()) b_tallies[it->second].add(c->confidence);
    }

    std::vector<Contradiction> out;
    for (std::size_t i = 0; i < a_pairs.size(); ++i) {
        const auto& [key, a] = a_pairs[i];
        const Tally& b = b_tallies[i];
        // Example: (x, y) under pred_a twice, with confidences 0.8 and 0.6, and under pred_b once,
        // with 0.3, gives counts 2 and 1 and means 0.7 and 0.3.
        if (b.count == 0) continue;
        out.push_back(Contradiction{std::string(key.first), std::string(key.second), a.count, b.count,
                                    a.sum / static_cast<double>(a.count), b.sum / static_cast<double>(b.count)});
    }
    // The sort is stable, so pairs with equal totals keep the order in which pred_a first named
    // them.
    std::stable_sort(out.begin(), out.end(), [](const Contradiction& x, const Contradiction& y) {
        return x.count_a + x.count_b > y.count_a + y.count_b;
    });
    return out;
}

Result<std::vector<EntityGap>> MemoryBackend::gap_analysis(const std::string& entity_type,
                                                           const StringList& expected_predicates,
                                                           std::uint64_t limit, const ReadOptions& read) const {
    const auto shown = filter(read);
    StringList expected;
    // Duplicate expected predicates are dropped, keeping the first occurrence, so the missing
    // lists never repeat a name.
    for (const std::string& q : expected_predicates) {
        if (std::find(expected.begin(), expected.end(), q) == expected.end()) expected.push_back(q);
    }
    std::vector<EntityGap> out;
    if (expected.empty()) return out;

    // Only entities seen with at least one expected predicate are entered. An entity with none of
    // them is never reported.
    FirstSeen<std::vector<bool>> present;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        for (const Claim* c : log_.by_predicate_id(expected[i])) {
            if (!shown.passes(*c)) continue;
            for (const EntityRef* end : {&c->subject, &c->object}) {
                if (end->entity_type != entity_type) continue;
                std::vector<bool>& seen = present[end->id];
                // The first visit sizes the flags to all false; later visits leave them unchanged.
                seen.resize(expected.size());
                seen[i] = true;
            }
        }
    }
    for (const auto& [entity, seen] : present.entries()) {
        StringList missing;
        for (std::size_t i = 0; i < expected.size(); ++i) {
            // Example: with expected p, q and r, an entity seen only with q gets missing p and r,
            // in expected order.
            if (!seen[i]) missing.push_back(expected[i]);
        }
        if (!missing.empty()) out.push_back(EntityGap{std::string(entity), std::move(missing)});
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const EntityGap& x, const EntityGap& y) { return x.missing.size() > y.missing.size(); });
    // A limit of 0 keeps every gap.
    if (limit != 0 && out.size() > limit) out.resize(static_cast<std::size_t>(limit));
    return out;
}

Result<std::vector<PredicateCount>> MemoryBackend::entity_predicate_counts(const std::string& entity_id,
                                                                          const ReadOptions& read) const {
    const auto shown = filter(read);
    // The entity index lists every claim naming the id as subject or object, once.
    FirstSeen<std::uint64_t> counts;
    for (const Claim* c : log_.for_entity(entity_id)) {
        // Ties in the descending sort keep first-seen order.
        if (shown.passes(*c)) ++counts[c->predicate.id];
    }
    std::vector<PredicateCount> out;
    for (const auto& [predicate, count] : counts.entries()) out.push_back(PredicateCount{std::string(predicate), count});
    std::stable_sort(out.begin(), out.end(),
                     [](const PredicateCount& x, const PredicateCount& y) { return x.count > y.count; });
    return out;
}

Result<std::vector<SourceCount>> MemoryBackend::entity_source_counts(const std::string& entity_id,
                                                                    const ReadOptions& read) const {
    const auto shown = filter(read);
    FirstSeen<Tally> tallies;
    for (const Claim* c : log_.for_entity(entity_id)) {
        if (shown.passes(*c)) tallies[c->provenance.source_id].add(c->confidence);
    }
    std::vector<SourceCount> out;
    for (const auto& [source, t] : tallies.entries()) {
        // Each tally has at least one add, so the mean divides by a nonzero count.
        out.push_back(SourceCount{std::string(source), t.count, t.sum / static_cast<double>(t.count)});
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const SourceCount& x, const SourceCount& y) { return x.count > y.count; });
    return out;
}

Result<StringList> MemoryBackend::find_single_source_entities(std::uint64_t min_claims,
                                                                  const ReadOptions& read) const {
    // An entity is listed when every shown claim naming it has one source and it reaches
    // min_claims. Example: three claims from s1 with min_claims 3 list the entity; one more claim
    // from s2 removes it.
    const auto shown = filter(read);
    struct Sources {
        std::string_view first;
        bool several = false;
        std::uint64_t total = 0;
    };
    ViewMap<Sources> per_entity;
    auto add = [&](std::string_view entity, std::string_view source) {
        // `first` is set only when the entity is new; each later source is compared against it.
        auto [it, fresh] = per_entity.try_emplace(entity, Sources{source});
        if (!fresh && it->second.first != source) it->second.several = true;
        ++it->second.total;
    };
    for (const Claim& c : log_.claims()) {
        if (!shown.passes(c)) continue;
        // A self-referencing claim counts twice for its one entity.
        add(c.subject.id, c.provenance.source_id);
        add(c.object.id, c.provenance.source_id);
    }
    StringList out;
    for (const auto& [entity, s] : per_entity) {
        if (!s.several && s.total >= min_claims) out.emplace_back(entity);
    }
    return out;
}

}  // namespace veltor::memory
