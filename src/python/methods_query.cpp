// Claim lookups, entity lookups and alias resolution. An in-memory store lends
// the claims of its lists instead of copying them, which is safe because the
// shared borrow keeps every writer out until the list has been converted.
#include "python/catalogue.h"
#include "python/claim_convert.h"

namespace veltor::py::method {

using S = veltor::QuarnStore;
using OptText = std::optional<std::string>;

PyObject* claim_exists(const Call& call, S& s, const std::string& id) {
    // Returns a Python bool for whether the id is present.
    return call.answer([&] { return s.claim_exists(id); }, py_bool);
}

PyObject* get_claim(const Call& call, S& s, const std::string& id) {
    // A missing claim yields None rather than raising.
    return call.answer([&] { return s.get_claim(id); }, [](const std::optional<Claim>& claim) {
        return claim ? claim_to_dict(*claim) : py_none();
    });
}

PyObject* claims_by_content_id(const Call& call, S& s, const std::string& id) {
    return call.answer([&] { return s.claims_by_content_id(id); }, claims_to_list);
}

PyObject* claims_for(const Call& call, S& s, const std::string& id, const OptText& pred_type,
                     const OptText& src_type, double min_conf, std::uint64_t limit) {
    // The optional type filters, min_conf and limit pass unchanged to the store.
    return call.answer([&] { return s.claims_for(id, pred_type, src_type, min_conf, limit); }, claims_to_list);
}

PyObject* claims_for_with_inverse(const Call& call, S& s, const std::string& id, const OptText& pred_type,
                                  const OptText& src_type, double min_conf, bool inverse) {
    // inverse is forwarded as given. The result list is converted the same way as in claims_for.
    return call.answer([&] { return s.claims_for_with_inverse(id, pred_type, src_type, min_conf, inverse); },
                       [](const ClaimList& c) { return claims_to_list(c); });
}

PyObject* corroboration_count(const Call& call, S& s, const std::string& id) {
    return call.answer([&] { return s.corroboration_count(id); }, py_u64);
}

PyObject* get_claim_provenance_chain(const Call& call, S& s, const std::string& id) {
    return call.answer([&] { return s.get_claim_provenance_chain(id); }, py_str_list<StringList>);
}

PyObject* all_claims(const Call& call, S& s, std::uint64_t offset, std::uint64_t limit) {
    // offset and limit page through the store's claims.
    return call.answer([&] { return s.all_claims(offset, limit); }, claims_to_list);
}

PyObject* count_claims(const Call& call, S& s) {
    return call.answer([&] { return s.count_claims(); }, py_u64);
}

PyObject* claims_by_source_id(const Call& call, S& s, const std::string& id) {
    return call.answer([&] { return s.claims_by_source_id(id); }, claims_to_list);
}

PyObject* claims_by_predicate_id(const Call& call, S& s, const std::string& id) {
    return call.answer([&] { return s.claims_by_predicate_id(id); }, claims_to_list);
}

PyObject* claims_in_range(const Call& call, S& s, std::int64_t lo, std::int64_t hi) {
    // lo and hi are signed 64-bit values passed unchanged.
    return call.answer([&] { return s.claims_in_range(lo, hi); }, claims_to_list);
}

PyObject* most_recent_claims(const Call& call, S& s, std::uint64_t n) {
    // n goes to the store unchanged, and the claims it returns come back as a list.
    return call.answer([&] { return s.most_recent_claims(n); }, claims_to_list);
}

PyObject* get_entity(const Call& call, S& s, const std::string& id) {
    // A missing entity yields None rather than raising.
    return call.answer([&] { return s.get_entity(id); }, [](const std::optional<EntitySummary>& entity) {
        return entity ? entity_summary_to_dict(*entity) : py_none();
    });
}

PyObject* list_entities(const Call& call, S& s, const OptText& type, std::uint64_t min_claims, std::uint64_t offset,
                        std::uint64_t limit) {
    // The type filter and min_claims are combined with offset and limit paging.
    return call.answer([&] { return s.list_entities(type, min_claims, offset, limit); }, entity_summaries_to_list);
}

PyObject* count_entities(const Call& call, S& s, const OptText& type, std::uint64_t min_claims) {
    // Takes the same type and min_claims filters as list_entities, without paging.
    return call.answer([&] { return s.count_entities(type, min_claims); }, py_u64);
}

PyObject* search_entities(const Call& call, S& s, const std::string& query, std::uint64_t top_k) {
    // top_k goes to the store unchanged, and the summaries come back as a list.
    return call.answer([&] { return s.search_entities(query, top_k); }, entity_summaries_to_list);
}

// These alias calls bypass call.answer. The returned id or set is converted straight to Python.
PyObject* resolve(const Call&, S& s, const std::string& id) { return py_str(s.resolve(id)); }

PyObject* get_alias_group(const Call&, S& s, const std::string& id) { return py_str_set(s.get_alias_group(id)); }

// The readonly variants mirror resolve and get_alias_group but call the store's readonly entry
// points.
PyObject* resolve_readonly(const Call&, S& s, const std::string& id) { return py_str(s.resolve_readonly(id)); }

PyObject* get_alias_group_readonly(const Call&, S& s, const std::string& id) {
    return py_str_set(s.get_alias_group_readonly(id));
}

}  // namespace veltor::py::method
