// The ClaimStream type: Arrow C streams of claims and entity records, handed
// over through the Arrow PyCapsule interface.
#pragma once

#include "python/pyref.h"

namespace veltor::py {

// The ClaimStream type, made ready on first use; nullptr with an error set.
PyTypeObject* ready_claim_stream_type();

}  // namespace veltor::py
