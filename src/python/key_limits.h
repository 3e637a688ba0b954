// The store's key limits for the package layer, which checks input before it
// reaches the store: the limits as module constants, and the check itself
// as the module functions claim_key_problem and entity_key_problem
// (catalogue.h), which know the keys that join two ids.
#pragma once

#include "python/pyref.h"

namespace veltor::py {

// Adds MAX_KEY_BYTES and MAX_ENTITY_ID_BYTES to the module; false with an
// error set.
bool add_key_limits(PyObject* module);

}  // namespace veltor::py
