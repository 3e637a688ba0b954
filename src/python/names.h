// Interned attribute names and dict keys, made once at module init. Reusing
// them spares a string allocation and a hash per key on every claim.
#pragma once

#include "python/pyref.h"

#include "core/types.h"

namespace veltor::py {

#define VELTOR_PY_NAMES(X)                                                                                  \
    X(claim_id) X(content_id) X(confidence) X(timestamp) X(subject) X(predicate) X(object) X(provenance)   \
    X(payload) X(status) X(expires_at) X(id) X(entity_type) X(display_name) X(external_ids)   \
    X(predicate_type) X(source_type) X(source_id) X(method) X(chain) X(model_version) X(organization)      \
    X(project) X(agent_id) X(source_version) X(labels) X(schema_ref) X(data) X(value) X(data_json) X(name) \
    X(claim_count)

struct Names {
#define VELTOR_PY_NAME_FIELD(n) PyObject* n = nullptr;
    VELTOR_PY_NAMES(VELTOR_PY_NAME_FIELD)
#undef VELTOR_PY_NAME_FIELD
    PyObject* namespace_ = nullptr;  // "namespace" is a C++ keyword
    PyObject* status_names[kClaimStatusCount] = {};
};

extern Names names;

// Fills `names`; false with an error set.
bool init_names();

}  // namespace veltor::py
