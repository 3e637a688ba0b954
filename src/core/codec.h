// The compact record encoding: little-endian fixed-width numbers, length-
// prefixed texts, 0/1 option tags, counted lists and maps, fields in
// declaration order with nothing between them. Decoding is defensive: every
// length is checked against the remaining input before anything is allocated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/types.h"

namespace veltor::codec {

class Writer {
public:
    explicit Writer(std::string& out) : out_(out) {}
    void u8(std::uint8_t v);
    void u32(std::uint32_t v);
    void u64(std::uint64_t v);
    void i64(std::int64_t v) { u64(static_cast<std::uint64_t>(v)); }
    void f64(double v);
    void text(std::string_view s);
    void opt_text(const std::optional<std::string>& s);
    void text_list(const std::vector<std::string>& v);
    void string_map(const StringMap& m);

private:
    std::string& out_;
};

// Errors are plain messages; callers wrap them with their labels.
class Reader {
public:
    explicit Reader(std::string_view in) : in_(in) {}
    Result<std::uint8_t> u8();
    Result<std::uint32_t> u32();
    Result<std::uint64_t> u64();
    Result<std::int64_t> i64();
    Result<double> f64();
    Result<std::string> text();  // checks UTF-8
    Result<std::string_view> text_view();  // the same checks; a view into the input
    Result<std::optional<std::string>> opt_text();
    Result<std::vector<std::string>> text_list();
    Result<StringMap> string_map();
    // The same reads into an existing value; the claim decoder uses these.
    Status text_into(std::string& out);
    Status opt_text_into(std::optional<std::string>& out);
    Status text_list_into(std::vector<std::string>& out);
    Status string_map_into(StringMap& out);
    Result<bool> option_tag();  // 0 absent, 1 present, anything else an error
    // An element count, refused when even elements of min_element_bytes each
    // could not fit in the remaining input (guards allocations on hostile input).
    Result<std::uint64_t> count(std::size_t min_element_bytes);
    std::size_t remaining() const { return in_.size() - pos_; }

private:
    std::string_view in_;
    std::size_t pos_ = 0;
};

// Strict UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF):
// the rule the decoders apply to every stored text.
bool valid_utf8(std::string_view s);

// The UTF-8 sequence at s[0..n), n >= 1, under the same strict rule: how many
// bytes it spans and whether it is well formed. An ill-formed one spans its
// maximal subpart (at least one byte), the unit a "replace" decoder turns
// into one U+FFFD.
struct Utf8Sequence {
    std::size_t length;
    bool valid;
};

inline Utf8Sequence utf8_sequence(const unsigned char* s, std::size_t n) {
    const unsigned char lead = s[0];
    std::size_t follow = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // range of the first continuation byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        follow = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        follow = 2;
        if (lead == 0xE0) lo = 0xA0;  // overlong
        if (lead == 0xED) hi = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        follow = 3;
        if (lead == 0xF0) lo = 0x90;  // overlong
        if (lead == 0xF4) hi = 0x8F;  // beyond U+10FFFF
    } else {
        return {1, false};
    }
    for (std::size_t i = 1; i <= follow; ++i) {
        if (i >= n || s[i] < lo || s[i] > hi) return {i, false};
        lo = 0x80;
        hi = 0xBF;
    }
    return {follow + 1, true};
}

// Current layout (13 fields).
void encode_claim(const Claim& claim, std::string& out);
std::string encode_claim(const Claim& claim);
Result<Claim> decode_claim(std::string_view bytes);
// The current layout into an existing claim, reusing its buffers; every field
// is overwritten. On failure the claim holds a mix and must not be used.
Status decode_claim_into(std::string_view bytes, Claim& out);
// Older layouts, read only: provenance of 6 fields; LegacyClaim also lacks namespace and expires_at.
Result<Claim> decode_legacy_prov_claim(std::string_view bytes);
Result<Claim> decode_legacy_claim(std::string_view bytes);

}  // namespace veltor::codec
