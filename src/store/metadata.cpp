#include "store/metadata.h"

#include <utility>

#include "core/json.h"

namespace veltor {

namespace {
// A stored text that no longer parses is dropped rather than reported: the
// registries are informational and a read must not fail because of one entry.
JsonMap parse_all(const std::unordered_map<std::string, std::string>& texts) {
    JsonMap out;
    out.reserve(texts.size());
    for (const auto& [key, text] : texts) {
        if (auto value = json_parse(text)) out.emplace(key, std::move(*value));
    }
    return out;
}
}  // namespace

void MetadataStore::register_vocabulary(const std::string& ns, Vocabulary vocab) {
    vocabularies.insert_or_assign(ns, std::move(vocab));
}

void MetadataStore::register_predicate(const std::string& predicate_id, const Json& constraints) {
    predicate_constraints_text.insert_or_assign(predicate_id, json_to_string(constraints));
}

void MetadataStore::register_payload_schema(const std::string& schema_id, const Json& schema) {
    payload_schemas_text.insert_or_assign(schema_id, json_to_string(schema));
}

JsonMap MetadataStore::predicate_constraints() const { return parse_all(predicate_constraints_text); }

JsonMap MetadataStore::payload_schemas() const { return parse_all(payload_schemas_text); }

}  // namespace veltor
