/*
 * Implements the compact record encoding: a Writer that appends fields to a caller's string, a
 * Reader that walks a string_view with a position, and claim encode and decode built from both.
 * Multi-byte numbers are stored little-endian on any host, doubles as their bit patterns. Each
 * Reader primitive checks the remaining length before reading and advances pos_ only on success;
 * texts are also checked as strict UTF-8. Claims are written in the current layout only and read
 * in three layouts that share one field order and stop at different points, decoding straight into
 * a Claim's fields through the *_into reads.
 */
#include "core/codec.h"

#include <bit>
#include <cstring>
#include <utility>

#include "core/json.h"

namespace veltor::codec {

namespace {

// Mixed-endian hosts fail to compile, so the single byteswap branch below covers every host that
// builds.
static_assert(std::endian::native == std::endian::little || std::endian::native == std::endian::big);

// Bytes always land least significant first: on a big-endian host the value is swapped before
// copying, so u32 1 is written 01 00 00 00.
template <class T>
void append_le(std::string& out, T v) {
    if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
    char buf[sizeof(T)];
    std::memcpy(buf, &v, sizeof(T));
    out.append(buf, sizeof(T));
}

// memcpy reads from any alignment in the input; the swap undoes append_le on big-endian hosts.
template <class T>
T load_le(const char* p) {
    T v;
    std::memcpy(&v, p, sizeof(T));
    if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
    return v;
}

// Every decode failure uses the provenance error kind; only the message differs.
VeltorError decode_error(std::string message) { return VeltorError::provenance(std::move(message)); }

VeltorError short_input(std::size_t wanted, std::size_t have) {
    return decode_error("unexpected end of input: need " + std::to_string(wanted) + " bytes, " + std::to_string(have) + " left");
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
// Returns the offset of the first bad byte, or npos when the text is valid.
std::size_t first_invalid_utf8(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    std::size_t i = 0;
    while (i < n) {
        // Most identifiers are ASCII; skip them eight bytes at a time.
        while (i + 8 <= n) {
            std::uint64_t w;
            std::memcpy(&w, p + i, 8);
            if (w & 0x8080808080808080ULL) break;
            i += 8;
        }
        if (i >= n) break;
        const unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        // An ill-formed sequence reports its start, so the offset names the lead byte even when a
        // later continuation byte is the bad one.
        const Utf8Sequence seq = utf8_sequence(p + i, n - i);
        if (!seq.valid) return i;
        i += seq.length;
    }
    return std::string_view::npos;
}

}  // namespace

bool valid_utf8(std::string_view s) { return first_invalid_utf8(s) == std::string_view::npos; }

// ---- Writer ----

void Writer::u8(std::uint8_t v) { out_.push_back(static_cast<char>(v)); }
void Writer::u32(std::uint32_t v) { append_le(out_, v); }
void Writer::u64(std::uint64_t v) { append_le(out_, v); }
// The bit pattern is stored, so negative zero, the infinities and NaN payloads read back
// unchanged.
void Writer::f64(double v) { append_le(out_, std::bit_cast<std::uint64_t>(v)); }

// A u64 byte length, then the raw bytes; nothing is checked on write, UTF-8 is checked only on
// read.
void Writer::text(std::string_view s) {
    u64(s.size());
    out_.append(s);
}

// Tag 0 alone for absent; tag 1 followed by the text.
void Writer::opt_text(const std::optional<std::string>& s) {
    if (!s) {
        u8(0);
        return;
    }
    u8(1);
    text(*s);
}

void Writer::text_list(const std::vector<std::string>& v) {
    u64(v.size());
    for (const auto& s : v) text(s);
}

// Count first, then the entries in the map's iteration order.
void Writer::string_map(const StringMap& m) {
    u64(m.size());
    for (const auto& [k, v] : m) {
        text(k);
        text(v);
    }
}

// ---- Reader ----

Result<std::uint8_t> Reader::u8() {
    if (remaining() < 1) return fail(short_input(1, 0));
    return static_cast<std::uint8_t>(in_[pos_++]);
}

Result<std::uint32_t> Reader::u32() {
    if (remaining() < 4) return fail(short_input(4, remaining()));
    auto v = load_le<std::uint32_t>(in_.data() + pos_);
    pos_ += 4;
    return v;
}

Result<std::uint64_t> Reader::u64() {
    if (remaining() < 8) return fail(short_input(8, remaining()));
    auto v = load_le<std::uint64_t>(in_.data() + pos_);
    pos_ += 8;
    return v;
}

Result<std::int64_t> Reader::i64() {
    auto v = u64();
    if (!v) return fail(v.error());
    return static_cast<std::int64_t>(*v);
}

Result<double> Reader::f64() {
    auto v = u64();
    if (!v) return fail(v.error());
    return std::bit_cast<double>(*v);
}

// Dividing the remaining bytes rather than multiplying the count avoids overflow: with 20 bytes
// left and 8 per element at most 2 pass. A minimum of 0 skips the check. The count's 8 bytes are
// consumed even when it is refused.
Result<std::uint64_t> Reader::count(std::size_t min_element_bytes) {
    auto n = u64();
    if (!n) return n;
    if (min_element_bytes > 0 && *n > remaining() / min_element_bytes)
        return fail(decode_error("element count " + std::to_string(*n) + " runs past the end of the input (" +
                                  std::to_string(remaining()) + " bytes left)"));
    return n;
}

Result<std::string_view> Reader::text_view() {
    // The length is peeked without moving pos_, so a failed text leaves the reader at its length
    // prefix.
    if (remaining() < 8) return fail(short_input(8, remaining()));
    const auto n = load_le<std::uint64_t>(in_.data() + pos_);
    // remaining() - 8 cannot wrap, since the check above ensured at least 8 bytes.
    if (n > remaining() - 8)
        return fail(decode_error("text length " + std::to_string(n) + " runs past the end of the input (" +
                                  std::to_string(remaining() - 8) + " bytes left)"));
    std::string_view bytes = in_.substr(pos_ + 8, static_cast<std::size_t>(n));
    // The reported offset counts from the start of the text, not of the record.
    if (auto bad = first_invalid_utf8(bytes); bad != std::string_view::npos)
        return fail(decode_error("invalid utf-8 sequence at byte " + std::to_string(bad) + " of a text"));
    pos_ += 8 + bytes.size();
    return bytes;
}

Status Reader::text_into(std::string& out) {
    auto bytes = text_view();
    if (!bytes) return fail(std::move(bytes.error()));
    // assign can reuse the capacity out already has when decoding into an existing claim.
    out.assign(bytes->data(), bytes->size());
    return {};
}

Result<std::string> Reader::text() {
    Result<std::string> out(std::in_place);
    if (auto st = text_into(*out); !st) return fail(std::move(st.error()));
    return out;
}

Result<bool> Reader::option_tag() {
    auto t = u8();
    if (!t) return fail(t.error());
    if (*t > 1) return fail(decode_error("invalid option tag " + std::to_string(*t) + ", expected 0 or 1"));
    return *t == 1;
}

Result<std::optional<std::string>> Reader::opt_text() {
    auto present = option_tag();
    if (!present) return fail(present.error());
    if (!*present) return std::optional<std::string>{};
    auto s = text();
    if (!s) return fail(s.error());
    return std::optional<std::string>(std::move(*s));
}

// emplace puts an empty string in place of any old value; if text_into then fails, out holds that
// empty string.
Status Reader::opt_text_into(std::optional<std::string>& out) {
    auto present = option_tag();
    if (!present) return fail(std::move(present.error()));
    if (!*present) {
        out.reset();
        return {};
    }
    return text_into(out.emplace());
}

Status Reader::text_list_into(std::vector<std::string>& out) {
    // Each text takes at least its 8-byte length prefix, hence count(8); a failed element leaves
    // out holding the elements read so far plus one empty string.
    auto n = count(8);
    if (!n) return fail(std::move(n.error()));
    out.clear();
    out.reserve(static_cast<std::size_t>(*n));
    for (std::uint64_t i = 0; i < *n; ++i) {
        if (auto st = text_into(out.emplace_back()); !st) return st;
    }
    return {};
}

Result<std::vector<std::string>> Reader::text_list() {
    Result<std::vector<std::string>> out(std::in_place);
    if (auto st = text_list_into(*out); !st) return fail(std::move(st.error()));
    return out;
}

Status Reader::string_map_into(StringMap& out) {
    // An entry needs at least 16 bytes: two length prefixes.
    auto n = count(16);
    if (!n) return fail(std::move(n.error()));
    out.clear();
    std::string k, v;
    for (std::uint64_t i = 0; i < *n; ++i) {
        if (auto st = text_into(k); !st) return st;
        if (auto st = text_into(v); !st) return st;
        // Last occurrence of a repeated key wins, as for any map insert.
        out.insert_or_assign(std::move(k), std::move(v));
    }
    return {};
}

Result<StringMap> Reader::string_map() {
    Result<StringMap> out(std::in_place);
    if (auto st = string_map_into(*out); !st) return fail(std::move(st.error()));
    return out;
}

// ---- Claim records ----

namespace {


std::size_t text_size(std::string_view s) { return 8 + s.size(); }
std::size_t opt_size(const std::optional<std::string>& s) { return 1 + (s ? text_size(*s) : 0); }
std::size_t map_size(const StringMap& m) {
    std::size_t n = 8;
    for (const auto& [k, v] : m) n += text_size(k) + text_size(v);
    return n;
}
std::size_t entity_size(const EntityRef& e) {
    return text_size(e.id) + text_size(e.entity_type) + text_size(e.display_name) + map_size(e.external_ids);
}

// Mirrors encode_claim field by field so one reserve covers the record: 8 per count or 8-byte
// number, 1 per option tag, 4 for the status. It is only a capacity hint; Writer appends, so a
// mismatch only costs a reallocation.
std::size_t encoded_size(const Claim& c, std::size_t payload_text) {
    const Provenance& p = c.provenance;
    std::size_t n = text_size(c.claim_id) + text_size(c.content_id) + entity_size(c.subject) +
                    text_size(c.predicate.id) + text_size(c.predicate.predicate_type) + entity_size(c.object) + 8;
    n += text_size(p.source_type) + text_size(p.source_id) + opt_size(p.method) + 8;
    for (const auto& s : p.chain) n += text_size(s);
    n += opt_size(p.model_version) + opt_size(p.organization) + opt_size(p.project) + opt_size(p.agent_id) +
         opt_size(p.source_version) + map_size(p.labels);
    // The tag, then when present an 8-byte count and 8 bytes per element.
    n += 1 + (c.embedding ? 8 + 8 * c.embedding->size() : 0);
    n += 1 + (c.payload ? text_size(c.payload->schema_ref) + 8 + payload_text : 0);
    n += 8 + 4 + text_size(c.namespace_) + 8;
    return n;
}

void write_entity(Writer& w, const EntityRef& e) {
    w.text(e.id);
    w.text(e.entity_type);
    w.text(e.display_name);
    w.string_map(e.external_ids);
}

// Claims are read on every lookup, so they are decoded straight into their
// fields: no temporary strings, and no copy of the finished claim (g++ 12
// copies a named local on its way into an expected).
#define VQ_CHECK(expr)                          \
    do {                                        \
        if (auto st_ = (expr); !st_)            \
            return fail(std::move(st_.error())); \
    } while (0)

Status read_entity(Reader& r, EntityRef& e) {
    VQ_CHECK(r.text_into(e.id));
    VQ_CHECK(r.text_into(e.entity_type));
    VQ_CHECK(r.text_into(e.display_name));
    VQ_CHECK(r.string_map_into(e.external_ids));
    return {};
}

enum class Layout {
    Current,     // 13 fields, provenance of 10
    LegacyProv,  // 13 fields, provenance of 6
    Legacy,      // 11 fields, provenance of 6
};

// All layouts share the first six fields; LegacyProv and Legacy stop after organization, leaving
// project, agent_id, source_version and labels as p held them.
Status read_provenance(Reader& r, Layout layout, Provenance& p) {
    VQ_CHECK(r.text_into(p.source_type));
    VQ_CHECK(r.text_into(p.source_id));
    VQ_CHECK(r.opt_text_into(p.method));
    VQ_CHECK(r.text_list_into(p.chain));
    VQ_CHECK(r.opt_text_into(p.model_version));
    VQ_CHECK(r.opt_text_into(p.organization));
    if (layout != Layout::Current) return {};  // older records stop here; the rest keep their defaults
    VQ_CHECK(r.opt_text_into(p.project));
    VQ_CHECK(r.opt_text_into(p.agent_id));
    VQ_CHECK(r.opt_text_into(p.source_version));
    VQ_CHECK(r.string_map_into(p.labels));
    return {};
}

// count(8) matches the 8 bytes of each double, so a forged count cannot reserve more elements than
// the input could hold.
Status read_embedding(Reader& r, std::optional<std::vector<double>>& out) {
    auto present = r.option_tag();
    if (!present) return fail(std::move(present.error()));
    if (!*present) {
        out.reset();
        return {};
    }
    auto n = r.count(8);
    if (!n) return fail(std::move(n.error()));
    auto& v = out.emplace();
    v.reserve(static_cast<std::size_t>(*n));
    for (std::uint64_t i = 0; i < *n; ++i) {
        auto x = r.f64();
        if (!x) return fail(std::move(x.error()));
        v.push_back(*x);
    }
    return {};
}

// The data is stored as JSON text and parsed here; a parse failure becomes a decode error carrying
// the parser's message.
Status read_payload(Reader& r, std::optional<Payload>& out) {
    auto present = r.option_tag();
    if (!present) return fail(std::move(present.error()));
    if (!*present) {
        out.reset();
        return {};
    }
    std::string schema_ref, data_text;
    VQ_CHECK(r.text_into(schema_ref));
    VQ_CHECK(r.text_into(data_text));
    auto data = json_parse(data_text);
    if (!data) return fail(decode_error(data.error().message()));
    out.emplace(Payload{std::move(schema_ref), std::move(*data)});
    return {};
}

// Overwrites every field the layout stores; the others keep what `c` had.
Status read_claim_into(std::string_view bytes, Layout layout, Claim& c) {
    // Fields are read in the order encode_claim writes them; one Reader is threaded through every
    // helper.
    Reader r(bytes);
    VQ_CHECK(r.text_into(c.claim_id));
    VQ_CHECK(r.text_into(c.content_id));
    VQ_CHECK(read_entity(r, c.subject));
    VQ_CHECK(r.text_into(c.predicate.id));
    VQ_CHECK(r.text_into(c.predicate.predicate_type));
    VQ_CHECK(read_entity(r, c.object));
    auto confidence = r.f64();
    if (!confidence) return fail(std::move(confidence.error()));
    c.confidence = *confidence;
    VQ_CHECK(read_provenance(r, layout, c.provenance));
    VQ_CHECK(read_embedding(r, c.embedding));
    VQ_CHECK(read_payload(r, c.payload));
    auto timestamp = r.i64();
    if (!timestamp) return fail(std::move(timestamp.error()));
    c.timestamp = *timestamp;
    // The status must be below kClaimStatusCount before the cast, so no out-of-range enum value
    // reaches the claim.
    auto status = r.u32();
    if (!status) return fail(std::move(status.error()));
    if (*status >= kClaimStatusCount) return fail(decode_error("variant index 0 <= i < 7"));
    c.status = static_cast<ClaimStatus>(*status);
    if (layout == Layout::Legacy) return {};  // namespace "" and expires_at 0
    VQ_CHECK(r.text_into(c.namespace_));
    auto expires_at = r.i64();
    if (!expires_at) return fail(std::move(expires_at.error()));
    c.expires_at = *expires_at;
    return {};
}

// Starts from a default-constructed claim, so fields a layout does not store keep Claim's
// defaults.
Result<Claim> read_claim(std::string_view bytes, Layout layout) {
    Result<Claim> out(std::in_place);
    if (auto st = read_claim_into(bytes, layout, *out); !st) return fail(std::move(st.error()));
    return out;
}

#undef VQ_CHECK

}  // namespace

// The payload text is produced before out is touched, so anything json_to_string throws leaves out
// as it was; the record is appended after any existing content.
void encode_claim(const Claim& c, std::string& out) {
    std::string payload_text;
    if (c.payload) payload_text = json_to_string(c.payload->data);
    out.reserve(out.size() + encoded_size(c, payload_text.size()));

    Writer w(out);
    w.text(c.claim_id);
    w.text(c.content_id);
    write_entity(w, c.subject);
    w.text(c.predicate.id);
    w.text(c.predicate.predicate_type);
    write_entity(w, c.object);
    w.f64(c.confidence);

    const Provenance& p = c.provenance;
    w.text(p.source_type);
    w.text(p.source_id);
    w.opt_text(p.method);
    w.text_list(p.chain);
    w.opt_text(p.model_version);
    w.opt_text(p.organization);
    w.opt_text(p.project);
    w.opt_text(p.agent_id);
    w.opt_text(p.source_version);
    w.string_map(p.labels);

    if (c.embedding) {
        w.u8(1);
        w.u64(c.embedding->size());
        for (double x : *c.embedding) w.f64(x);
    } else {
        w.u8(0);
    }
    if (c.payload) {
        w.u8(1);
        w.text(c.payload->schema_ref);
        w.text(payload_text);
    } else {
        w.u8(0);
    }
    w.i64(c.timestamp);
    // The enum is written as its u32 index; the decoder refuses indices at or above
    // kClaimStatusCount.
    w.u32(static_cast<std::uint32_t>(c.status));
    // Always written, since only the current layout is produced; Legacy readers never reach these
    // two fields.
    w.text(c.namespace_);
    w.i64(c.expires_at);
}

std::string encode_claim(const Claim& claim) {
    std::string out;
    encode_claim(claim, out);
    return out;
}

// Only the current layout has an into variant; the legacy readers always start from a default
// claim.
Result<Claim> decode_claim(std::string_view bytes) { return read_claim(bytes, Layout::Current); }
Status decode_claim_into(std::string_view bytes, Claim& out) { return read_claim_into(bytes, Layout::Current, out); }
Result<Claim> decode_legacy_prov_claim(std::string_view bytes) { return read_claim(bytes, Layout::LegacyProv); }
Result<Claim> decode_legacy_claim(std::string_view bytes) { return read_claim(bytes, Layout::Legacy); }

}  // namespace veltor::codec
