// Canonical compact JSON: no whitespace, object keys ascending by byte,
// strict parse (one document, no NaN), last duplicate key wins.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"
#include "core/types.h"

namespace veltor {

std::string json_to_string(const Json& value);
// Error message is the parser's text.
Result<Json> json_parse(std::string_view text);

}  // namespace veltor
