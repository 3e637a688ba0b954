#include "core/normalization.h"

namespace veltor {

std::string normalize_entity_id(std::string_view id) { return std::string(id); }
std::string to_lower_full(std::string_view text) { return std::string(text); }
std::vector<std::string> tokenize(std::string_view) { return {}; }

}  // namespace veltor
