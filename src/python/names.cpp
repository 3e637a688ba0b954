/*
 * Fills the shared table of interned strings: every listed name, the "namespace" key, and one
 * string per claim status.
 */
#include "python/names.h"

#include <string>

namespace veltor::py {

Names names;

bool init_names() {
// Entries already set are skipped, so a repeat call after a partial failure fills only the gaps.
#define VELTOR_PY_NAME_INIT(n) \
    if (!names.n && !(names.n = PyUnicode_InternFromString(#n))) return false;
    VELTOR_PY_NAMES(VELTOR_PY_NAME_INIT)
#undef VELTOR_PY_NAME_INIT
    if (!names.namespace_ && !(names.namespace_ = PyUnicode_InternFromString("namespace"))) return false;
    // The status strings are indexed by each ClaimStatus's numeric value.
    for (std::uint32_t i = 0; i < kClaimStatusCount; ++i) {
        if (names.status_names[i]) continue;
        std::string text(status_name(static_cast<ClaimStatus>(i)));
        if (!(names.status_names[i] = PyUnicode_InternFromString(text.c_str()))) return false;
    }
    return true;
}

}  // namespace veltor::py
