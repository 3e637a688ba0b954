// The bulk loader's claims, described straight from the entity records: no
// record is copied out, and an entity named by many rows in a row is looked
// up once.
#include "store/memory/memory_backend.h"

#include "core/huge_pages.h"

namespace veltor::memory {

namespace {

// The description last given to one side of the claims, by entity id.
struct LastEntity {
    std::string_view id;
    const std::string* type = nullptr;
    const std::string* name = nullptr;
    bool set = false;
};

}  // namespace

Result<std::uint64_t> MemoryBackend::insert_bulk_rows(std::vector<BulkClaimRow> rows, const EntityTable& given) {
    auto describe = [&](EntityRef& ref, LastEntity& last) {
        if (!last.set || last.id != ref.id) {
            last = LastEntity{};
            if (auto it = given.find(ref.id); it != given.end()) {
                last.type = &it->second.entity_type;
                last.name = &it->second.display_name;
            } else if (const EntityData* e = entities_.get(ref.id)) {
                last.type = &e->entity_type;
                last.name = &e->display_name;
            }
            // A view of the claim's own id: the claims below never move.
            last.id = ref.id;
            last.set = true;
        }
        set_bulk_entity(ref, last.type, last.name);
    };
    std::vector<Claim> claims;
    reserve_on_huge_pages(claims, rows.size());
    LastEntity subject, object;
    for (BulkClaimRow& r : rows) {
        Claim& c = claims.emplace_back();
        fill_from_bulk_row(c, std::move(r));
        describe(c.subject, subject);
        describe(c.object, object);
    }
    return insert_claims_batch(std::move(claims));
}

}  // namespace veltor::memory
