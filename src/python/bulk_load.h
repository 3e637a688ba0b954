// The bulk loader's input formats: the entity batch dict and the claim rows.
#pragma once

#include "python/pyref.h"

#include <optional>
#include <vector>

#include "store/store.h"

namespace veltor::py {

// {entity_id: (entity_type, display_name, ext_ids_json, ...)}, in dict order;
// nullopt with an error set (TypeError, IndexError).
std::optional<std::vector<EntityInput>> read_entity_batch(PyObject* dict);

// Every row of the list, in order; nullopt with the first error set.
std::optional<std::vector<BulkClaimRow>> read_bulk_rows(PyObject* list);

}  // namespace veltor::py
