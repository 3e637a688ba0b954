// The claims a listing derives from the stored ones: for a claim pointing at
// the entity through a predicate with an inverse, the same claim seen from
// the entity (claims_for_with_inverse on every backend).
#pragma once

#include <string>

#include "store/claim_list.h"

namespace veltor {

// Appends to `listed`, the claims listed for the entity whose canonical id is
// `canonical`, the inverse of each listed claim whose object is `canonical`
// and whose predicate has an inverse, in list order: id "inv:" + the claim's
// id, subject and object swapped, the inverse predicate and the method
// "inverse_derived". A triple already listed or derived before is left out.
void append_inverse_claims(ClaimList& listed, const std::string& canonical);

}  // namespace veltor
