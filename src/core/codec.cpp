#include "core/codec.h"

namespace veltor::codec {

void Writer::u8(std::uint8_t v) { out_.push_back(static_cast<char>(v)); }
void Writer::u32(std::uint32_t) {}
void Writer::u64(std::uint64_t) {}
void Writer::f64(double) {}
void Writer::text(std::string_view) {}
void Writer::opt_text(const std::optional<std::string>&) {}
void Writer::text_list(const std::vector<std::string>&) {}
void Writer::string_map(const StringMap&) {}

namespace {
VeltorError todo() { return VeltorError::provenance("not implemented"); }
}  // namespace

Result<std::uint8_t> Reader::u8() { return fail(todo()); }
Result<std::uint32_t> Reader::u32() { return fail(todo()); }
Result<std::uint64_t> Reader::u64() { return fail(todo()); }
Result<std::int64_t> Reader::i64() { return fail(todo()); }
Result<double> Reader::f64() { return fail(todo()); }
Result<std::string> Reader::text() { return fail(todo()); }
Result<std::optional<std::string>> Reader::opt_text() { return fail(todo()); }
Result<std::vector<std::string>> Reader::text_list() { return fail(todo()); }
Result<StringMap> Reader::string_map() { return fail(todo()); }
Result<bool> Reader::option_tag() { return fail(todo()); }

void encode_claim(const Claim&, std::string&) {}
std::string encode_claim(const Claim&) { return {}; }
Result<Claim> decode_claim(std::string_view) { return fail(todo()); }
Result<Claim> decode_legacy_prov_claim(std::string_view) { return fail(todo()); }
Result<Claim> decode_legacy_claim(std::string_view) { return fail(todo()); }

}  // namespace veltor::codec
