// The fields of a stored claim that the counter rebuild needs, read in place
// from the decompressed record instead of building a whole Claim. A rebuild
// reads every claim of the database once; copying texts, maps and payloads
// it never looks at used to cost more than the counting itself.
#pragma once

#include <string>
#include <string_view>

#include "store/lmdb/format.h"

namespace veltor::lmdb {

// Reads a current-layout record. True exactly when the full claim decoder
// accepts the same bytes (every text checked for UTF-8, every tag, count and
// status checked, a payload's JSON parsed); false sends the caller to the
// full decoder, which also knows the older layouts.
// The views point into `record`.
bool scan_claim_record(std::string_view record, ClaimFields& out);

// Decompresses a `claims` value into `plain` and scans it. False when the
// value is anything but a current-layout record in a zstd frame with a
// declared size, or fails to decompress or scan: the caller then decodes it
// the general way, which decides whether it is readable at all.
bool scan_stored_claim(std::string_view value, std::string& plain, ClaimFields& out);

}  // namespace veltor::lmdb
