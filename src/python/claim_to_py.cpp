// Claim and entity summary -> Python dicts. This runs once per returned claim,
// so keys are interned once and every dict is allocated at its final size.
// A claim list is converted with a cache of the texts that repeat from claim
// to claim (the queried entity with its type and name, predicate ids and
// types, source types and ids), a single claim with the cache kept across
// calls (see text_cache.h).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <utility>
#include <vector>

#include "core/json.h"
#include "python/claim_convert.h"
#include "python/names.h"
#include "python/text_cache.h"

namespace veltor::py {

namespace {

// Most texts in a claim are short and ASCII; the empty text is a shared object.
inline PyObject* text(std::string_view s) {
    if (s.empty()) return PyUnicode_New(0, 0);
    return py_str(s);
}

// Builds the dicts of one claim, drawing repeated texts from the cache.
// Texts unique to a claim (its ids) bypass it.
template <class Cache>
class ClaimDicts {
public:
    explicit ClaimDicts(Cache* cache) : cache_(cache) {}

    PyObject* claim(const Claim& c, ClaimStatus status) {
        return DictBuilder(12)
            .put(names.claim_id, text(c.claim_id))
            .put(names.content_id, text(c.content_id))
            .put(names.subject, entity(c.subject))
            .put(names.predicate, predicate(c.predicate))
            .put(names.object, entity(c.object))
            .put(names.confidence, py_f64(c.confidence))
            .put(names.provenance, provenance(c.provenance))
            .put(names.payload, payload(c.payload))
            .put(names.timestamp, py_i64(c.timestamp))
            .put(names.status, status_text(status))
            .put(names.namespace_, shared(c.namespace_))
            .put(names.expires_at, py_i64(c.expires_at))
            .finish();
    }

private:
    PyObject* shared(std::string_view s) { return cache_->get(s); }
    PyObject* optional_shared(const std::optional<std::string>& s) { return s ? shared(*s) : py_none(); }

    PyObject* text_map(const StringMap& map) {
        DictBuilder d(static_cast<Py_ssize_t>(map.size()));
        for (const auto& [k, v] : map) {
            Ref key(shared(k));
            if (!key) return nullptr;
            d.put(key.get(), shared(v));
        }
        return d.finish();
    }

    PyObject* text_list(const std::vector<std::string>& items) {
        return py_list_of(items.size(), [&](std::size_t i) { return shared(items[i]); });
    }

    PyObject* entity(const EntityRef& e) {
        return DictBuilder(4)
            .put(names.id, shared(e.id))
            .put(names.entity_type, shared(e.entity_type))
            .put(names.display_name, shared(e.display_name))
            .put(names.external_ids, text_map(e.external_ids))
            .finish();
    }

    PyObject* predicate(const PredicateRef& p) {
        return DictBuilder(2).put(names.id, shared(p.id)).put(names.predicate_type, shared(p.predicate_type)).finish();
    }

    PyObject* provenance(const Provenance& p) {
        return DictBuilder(10)
            .put(names.source_type, shared(p.source_type))
            .put(names.source_id, shared(p.source_id))
            .put(names.method, optional_shared(p.method))
            .put(names.chain, text_list(p.chain))
            .put(names.model_version, optional_shared(p.model_version))
            .put(names.organization, optional_shared(p.organization))
            .put(names.project, optional_shared(p.project))
            .put(names.agent_id, optional_shared(p.agent_id))
            .put(names.source_version, optional_shared(p.source_version))
            .put(names.labels, text_map(p.labels))
            .finish();
    }

    PyObject* payload(const std::optional<Payload>& payload) {
        if (!payload) return py_none();
        std::string data;
        try {
            data = json_to_string(payload->data);
        } catch (const std::exception& e) {
            std::string message = std::string("payload serialization error: ") + e.what();
            Ref py_message(py_str(message));
            if (py_message) PyErr_SetObject(PyExc_ValueError, py_message.get());
            return nullptr;
        }
        return DictBuilder(2).put(names.schema_ref, shared(payload->schema_ref)).put(names.data_json, text(data)).finish();
    }

    static PyObject* status_text(ClaimStatus s) {
        auto i = static_cast<std::uint32_t>(s);
        if (i >= kClaimStatusCount) return py_str("unknown");
        return Py_NewRef(names.status_names[i]);
    }

    Cache* cache_;
};

// Above this many claims the collector is paused while the list is built.
// Every dict made counts towards a collection, and the half-built list is
// young and reachable, so a long conversion would otherwise walk its own
// output again and again; paused, the next collection looks at it once.
constexpr std::size_t kPauseCollectorFrom = 256;

class CollectorPause {
public:
    explicit CollectorPause(bool pause) : paused_(pause && PyGC_Disable() == 1) {}
    CollectorPause(const CollectorPause&) = delete;
    CollectorPause& operator=(const CollectorPause&) = delete;
    ~CollectorPause() {
        if (paused_) PyGC_Enable();
    }

private:
    bool paused_;
};

// A list's text cache: a few slots per claim, within fixed bounds.
constexpr std::size_t kMinListSlots = 64;
constexpr std::size_t kMaxListSlots = 8192;

// A list of n items made of claim dicts; item(dicts, i) builds the i-th.
template <class Item>
PyObject* dict_list(std::size_t n, Item&& item) {
    TextCache cache(std::clamp(n * 8, kMinListSlots, kMaxListSlots));
    ClaimDicts<TextCache> dicts(&cache);
    CollectorPause pause(n >= kPauseCollectorFrom);
    return py_list_of(n, [&](std::size_t i) { return item(dicts, i); });
}

// A list of n claim dicts; entry(i) gives the i-th claim and its status.
template <class Entry>
PyObject* claim_list(std::size_t n, Entry&& entry) {
    return dict_list(n, [&](ClaimDicts<TextCache>& dicts, std::size_t i) {
        const auto [claim, status] = entry(i);
        return dicts.claim(*claim, status);
    });
}

// The cache of single-claim conversions (get_claim), kept across calls: a
// lone claim has no list to share texts with, but its types, predicate and
// source texts are those of the claims fetched before it. 512 slots: a
// store's types, predicates and sources are far fewer, and entity ids and
// names pass through without growing it; a long text is not kept alive.
// Made on first use and never freed: its strs must not be released after
// the interpreter has finalised. Used with the interpreter lock held.
BasicTextCache<std::string>& lasting_text_cache() {
    static auto* cache = new BasicTextCache<std::string>(512, 256);
    return *cache;
}

}  // namespace

PyObject* claim_to_dict(const Claim& c) { return ClaimDicts(&lasting_text_cache()).claim(c, c.status); }

PyObject* claims_to_list(const ClaimList& claims) {
    return claim_list(claims.size(), [&](std::size_t i) { return std::pair{&claims[i], claims[i].status}; });
}

PyObject* claims_with_depth_to_list(const std::vector<ClaimWithDepth>& hits) {
    return dict_list(hits.size(), [&](ClaimDicts<TextCache>& dicts, std::size_t i) {
        const ClaimWithDepth& hit = hits[i];
        return py_tuple(dicts.claim(hit.claim, hit.claim.status), py_u64(hit.depth));
    });
}

PyObject* entity_summary_to_dict(const EntitySummary& s) {
    return DictBuilder(5)
        .put(names.id, text(s.id))
        .put(names.name, text(s.name))
        .put(names.entity_type, text(s.entity_type))
        .put(names.external_ids, py_text_dict(s.external_ids))
        .put(names.claim_count, py_u64(s.claim_count))
        .finish();
}

PyObject* entity_summaries_to_list(const std::vector<EntitySummary>& summaries) {
    return py_list_of(summaries.size(), [&](std::size_t i) { return entity_summary_to_dict(summaries[i]); });
}

}  // namespace veltor::py
