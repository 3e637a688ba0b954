// The bulk loader's input formats: the entity batch dict and the claim rows.
#pragma once

#include "python/pyref.h"

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "store/backend.h"

namespace veltor::py {

struct EntityBatch {
    std::vector<EntityInput> records;                        // in dict order
    std::unordered_map<std::string, EntityTypeName> lookup;  // id -> (type, display name)
};

// {entity_id: (entity_type, display_name, ext_ids_json, ...)}; nullopt with an
// error set (TypeError, IndexError).
std::optional<EntityBatch> read_entity_batch(PyObject* dict);

// One claim row as read from Python, before the entity lookup.
struct BulkRow {
    std::string subject;
    std::string object;
    std::string claim_id;
    std::string content_id;
    std::string predicate_id;
    std::string predicate_type;
    double confidence = 0.0;
    std::string source_type;
    std::string source_id;
    std::int64_t timestamp = 0;
};

// Every row of the list, in order; nullopt with the first error set.
std::optional<std::vector<BulkRow>> read_bulk_rows(PyObject* list);

// The claim a row stands for, its entities looked up in `entities`.
Claim claim_from_row(BulkRow&& row, const std::unordered_map<std::string, EntityTypeName>& entities);

}  // namespace veltor::py
