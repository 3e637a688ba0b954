// QuarnStore::insert_bulk: the bulk loader's defaults and entity lookup,
// over the facade's own entity and claim writes.
#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "store/lmdb/key_limits.h"
#include "store/store.h"

namespace veltor {

void fill_from_bulk_row(Claim& c, BulkClaimRow&& row) {
    c.claim_id = std::move(row.claim_id);
    c.content_id = std::move(row.content_id);
    c.subject.id = std::move(row.subject);
    c.predicate = PredicateRef{std::move(row.predicate_id), std::move(row.predicate_type)};
    c.object.id = std::move(row.object);
    c.confidence = row.confidence;
    c.provenance.source_type = std::move(row.source_type);
    c.provenance.source_id = std::move(row.source_id);
    c.timestamp = row.timestamp;
}

Result<std::uint64_t> StorageBackend::insert_bulk_rows(std::vector<BulkClaimRow> rows, const EntityTable& given) {
    // Entities not given are looked up in the store, once each. Rows name
    // few distinct entities many times over: a set of views into the rows
    // drops the repeats before anything is copied or sorted; the distinct
    // ids are then looked up in key order, which keeps the reads local.
    std::unordered_set<std::string_view> unknown;
    for (const BulkClaimRow& r : rows)
        for (const std::string* id : {&r.subject, &r.object})
            if (!given.contains(*id)) unknown.insert(*id);
    StringList missing(unknown.begin(), unknown.end());
    std::sort(missing.begin(), missing.end());
    auto found = missing.empty() ? Result<EntityTable>{} : get_entities_batch(missing);
    if (!found) return fail(found.error());
    const EntityTable& stored = *found;
    auto describe = [&](EntityRef& ref) {
        const EntityTypeName* known = nullptr;
        if (auto it = given.find(ref.id); it != given.end()) {
            known = &it->second;
        } else if (auto at = stored.find(ref.id); at != stored.end()) {
            known = &at->second;
        }
        set_bulk_entity(ref, known ? &known->entity_type : nullptr, known ? &known->display_name : nullptr);
    };
    std::vector<Claim> claims;
    claims.reserve(rows.size());
    for (BulkClaimRow& r : rows) {
        Claim& c = claims.emplace_back();
        fill_from_bulk_row(c, std::move(r));
        describe(c.subject);
        describe(c.object);
    }
    return insert_claims_batch(std::move(claims));
}

Result<std::uint64_t> QuarnStore::insert_bulk(const std::vector<EntityInput>& entities,
                                              std::vector<BulkClaimRow> rows, std::int64_t timestamp) {
    // Nothing is written, the entities neither, when a row cannot be stored.
    if (!read_only_)
        if (auto problem = lmdb::claims_key_problem(rows)) return fail(std::move(*problem));
    EntityTable given;
    for (const EntityInput& e : entities) given.insert_or_assign(e.id, EntityTypeName{e.entity_type, e.display_name});
    if (!entities.empty()) {
        auto done = upsert_entities_batch(entities, timestamp);
        if (!done) return fail(done.error());
    }
    // A read-only store takes no claims, as insert_claims_batch says.
    if (read_only_) return std::uint64_t{0};
    return backend_->insert_bulk_rows(std::move(rows), given);
}

}  // namespace veltor
