// A claim as one line of JSON Lines, written straight from the stored claim.
// The line is the claim dict of the Python binding as orjson writes it:
// the dict's key order, compact separators, text other than quotes,
// backslashes and control characters written raw, floats in shortest
// round-trip form with orjson's layout. Exports made through the dict and
// through this writer are then the same bytes.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"
#include "core/types.h"

namespace veltor {

// Appends `claim` as one JSON object and a newline. The status written is
// the one the claim carries (a read shows its status that way). Fails
// only when the payload cannot be written: a ValidationError
// "payload serialization error: ...", the text the dict conversion raises.
Status append_claim_json_line(std::string& out, const Claim& claim);

// Appends `text` as a JSON string. Ill-formed UTF-8 becomes U+FFFD, one
// per maximal ill-formed subsequence, as Python decodes it with "replace".
void append_json_string(std::string& out, std::string_view text);

// Appends `value` as orjson writes a float; NaN and the infinities as null.
void append_json_double(std::string& out, double value);

}  // namespace veltor
