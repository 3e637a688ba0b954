// Canonical form of caller-supplied entity ids, and the search tokenizer.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace veltor {

// NFKD, drop the fixed Cf list, full lower-case, collapse White_Space runs to
// one blank, spell out ten Greek letters. Total and pure.
std::string normalize_entity_id(std::string_view id);

// Full Unicode lower-casing (final sigma included).
std::string to_lower_full(std::string_view text);

// Lower-case, split at every character that is neither Alphabetic nor
// numeric (Nd, Nl, No), keep pieces of at least 2 bytes, order and repeats kept.
std::vector<std::string> tokenize(std::string_view text);
// tokenize(text).size(), without building the tokens when the text is ASCII.
std::size_t count_tokens(std::string_view text);

}  // namespace veltor
