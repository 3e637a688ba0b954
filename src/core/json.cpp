#include "core/json.h"

namespace veltor {

std::string json_to_string(const Json& value) { return value.dump(); }
Result<Json> json_parse(std::string_view) { return fail(VeltorError::provenance("unimplemented")); }

}  // namespace veltor
