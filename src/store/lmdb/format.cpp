#include "store/lmdb/format.h"

namespace veltor::lmdb {

namespace {
VeltorError todo() { return VeltorError::provenance("not implemented"); }
}  // namespace

ClaimSummary summary_of(const Claim&) { return {}; }
std::string encode_summary(const ClaimSummary&) { return {}; }
Result<ClaimSummary> decode_summary(std::string_view) { return fail(todo()); }
std::string encode_entity(const EntityData&) { return {}; }
Result<EntityData> decode_entity(std::string_view) { return fail(todo()); }
std::string encode_aliases(const UnionFind&) { return {}; }
Result<UnionFind> decode_aliases(std::string_view) { return fail(todo()); }
std::string encode_metadata(const MetadataStore&) { return {}; }
Result<MetadataStore> decode_metadata(std::string_view) { return fail(todo()); }
Result<std::string> compress_claim(const Claim&) { return fail(todo()); }
Result<Claim> decompress_claim(std::string_view) { return fail(todo()); }

}  // namespace veltor::lmdb
