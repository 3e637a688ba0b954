// The iterator types of QuarnStore.iter_claims and iter_claims_jsonl.
#pragma once

#include "python/pyref.h"

namespace veltor::py {

// The ClaimIterator type, made ready on first use; nullptr with an error set.
PyTypeObject* ready_claim_iterator_type();
PyTypeObject* ready_claim_jsonl_iterator_type();

}  // namespace veltor::py
