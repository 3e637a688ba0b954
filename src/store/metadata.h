// Registries of vocabularies, predicate constraints and payload schemas.
#pragma once

#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/types.h"

namespace veltor {

struct Vocabulary {
    std::vector<std::string> entity_types;
    std::vector<std::string> predicate_types;
    std::vector<std::string> source_types;
    bool operator==(const Vocabulary&) const = default;
};

using JsonMap = std::unordered_map<std::string, Json>;

class MetadataStore {
public:
    // Laid out as the stored "metadata" blob; documents held as canonical JSON text.
    std::unordered_map<std::string, Vocabulary> vocabularies;
    std::unordered_map<std::string, std::string> predicate_constraints_text;
    std::unordered_map<std::string, std::string> payload_schemas_text;

    void register_vocabulary(const std::string& ns, Vocabulary vocab);
    void register_predicate(const std::string& predicate_id, const Json& constraints);
    void register_payload_schema(const std::string& schema_id, const Json& schema);
    // Entries whose text no longer parses are left out.
    JsonMap predicate_constraints() const;
    JsonMap payload_schemas() const;

    bool operator==(const MetadataStore&) const = default;
};

}  // namespace veltor
