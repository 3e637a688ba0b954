#include "core/codec.h"

#include <bit>
#include <cstring>
#include <utility>

#include "core/json.h"

namespace veltor::codec {

namespace {

static_assert(std::endian::native == std::endian::little || std::endian::native == std::endian::big);

template <class T>
void append_le(std::string& out, T v) {
    if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
    char buf[sizeof(T)];
    std::memcpy(buf, &v, sizeof(T));
    out.append(buf, sizeof(T));
}

template <class T>
T load_le(const char* p) {
    T v;
    std::memcpy(&v, p, sizeof(T));
    if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
    return v;
}

VeltorError decode_error(std::string message) { return VeltorError::provenance(std::move(message)); }

VeltorError short_input(std::size_t wanted, std::size_t have) {
    return decode_error("unexpected end of input: need " + std::to_string(wanted) + " bytes, " + std::to_string(have) + " left");
}

bool is_cont(unsigned char c) { return (c & 0xC0) == 0x80; }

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
        std::size_t len;
        unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        } else {
            return i;
        }
        if (i + len > n) return i;
        if (p[i + 1] < lo || p[i + 1] > hi) return i;
        for (std::size_t k = 2; k < len; ++k)
            if (!is_cont(p[i + k])) return i;
        i += len;
    }
    return std::string_view::npos;
}

}  // namespace

// ---- Writer ----

void Writer::u8(std::uint8_t v) { out_.push_back(static_cast<char>(v)); }
void Writer::u32(std::uint32_t v) { append_le(out_, v); }
void Writer::u64(std::uint64_t v) { append_le(out_, v); }
void Writer::f64(double v) { append_le(out_, std::bit_cast<std::uint64_t>(v)); }

void Writer::text(std::string_view s) {
    u64(s.size());
    out_.append(s);
}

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

Result<std::uint64_t> Reader::count(std::size_t min_element_bytes) {
    auto n = u64();
    if (!n) return n;
    if (min_element_bytes > 0 && *n > remaining() / min_element_bytes)
        return fail(decode_error("element count " + std::to_string(*n) + " runs past the end of the input (" +
                                  std::to_string(remaining()) + " bytes left)"));
    return n;
}

Result<std::string> Reader::text() {
    auto n = u64();
    if (!n) return fail(n.error());
    if (*n > remaining())
        return fail(decode_error("text length " + std::to_string(*n) + " runs past the end of the input (" +
                                  std::to_string(remaining()) + " bytes left)"));
    std::string_view bytes = in_.substr(pos_, static_cast<std::size_t>(*n));
    if (auto bad = first_invalid_utf8(bytes); bad != std::string_view::npos)
        return fail(decode_error("invalid utf-8 sequence at byte " + std::to_string(bad) + " of a text"));
    pos_ += bytes.size();
    return std::string(bytes);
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

Result<std::vector<std::string>> Reader::text_list() {
    auto n = count(8);
    if (!n) return fail(n.error());
    std::vector<std::string> out;
    out.reserve(static_cast<std::size_t>(*n));
    for (std::uint64_t i = 0; i < *n; ++i) {
        auto s = text();
        if (!s) return fail(s.error());
        out.push_back(std::move(*s));
    }
    return out;
}

Result<StringMap> Reader::string_map() {
    auto n = count(16);
    if (!n) return fail(n.error());
    StringMap out;
    for (std::uint64_t i = 0; i < *n; ++i) {
        auto k = text();
        if (!k) return fail(k.error());
        auto v = text();
        if (!v) return fail(v.error());
        // Last occurrence of a repeated key wins, as for any map insert.
        out.insert_or_assign(std::move(*k), std::move(*v));
    }
    return out;
}

// ---- Claim records ----

namespace {

// Propagates the error of a Result-returning expression, else binds its value.
#define VQ_TRY(var, expr)                         \
    auto var##_r = (expr);                        \
    if (!var##_r) return fail(var##_r.error());   \
    auto var = std::move(*var##_r)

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

std::size_t encoded_size(const Claim& c, std::size_t payload_text) {
    const Provenance& p = c.provenance;
    std::size_t n = text_size(c.claim_id) + text_size(c.content_id) + entity_size(c.subject) +
                    text_size(c.predicate.id) + text_size(c.predicate.predicate_type) + entity_size(c.object) + 8;
    n += text_size(p.source_type) + text_size(p.source_id) + opt_size(p.method) + 8;
    for (const auto& s : p.chain) n += text_size(s);
    n += opt_size(p.model_version) + opt_size(p.organization) + opt_size(p.project) + opt_size(p.agent_id) +
         opt_size(p.source_version) + map_size(p.labels);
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

Result<EntityRef> read_entity(Reader& r) {
    EntityRef e;
    VQ_TRY(id, r.text());
    VQ_TRY(type, r.text());
    VQ_TRY(name, r.text());
    VQ_TRY(ext, r.string_map());
    e.id = std::move(id);
    e.entity_type = std::move(type);
    e.display_name = std::move(name);
    e.external_ids = std::move(ext);
    return e;
}

enum class Layout {
    Current,     // 13 fields, provenance of 10
    LegacyProv,  // 13 fields, provenance of 6
    Legacy,      // 11 fields, provenance of 6
};

Result<Provenance> read_provenance(Reader& r, Layout layout) {
    Provenance p;
    VQ_TRY(source_type, r.text());
    VQ_TRY(source_id, r.text());
    VQ_TRY(method, r.opt_text());
    VQ_TRY(chain, r.text_list());
    VQ_TRY(model_version, r.opt_text());
    VQ_TRY(organization, r.opt_text());
    p.source_type = std::move(source_type);
    p.source_id = std::move(source_id);
    p.method = std::move(method);
    p.chain = std::move(chain);
    p.model_version = std::move(model_version);
    p.organization = std::move(organization);
    if (layout != Layout::Current) return p;  // older records stop here; the rest keep their defaults
    VQ_TRY(project, r.opt_text());
    VQ_TRY(agent_id, r.opt_text());
    VQ_TRY(source_version, r.opt_text());
    VQ_TRY(labels, r.string_map());
    p.project = std::move(project);
    p.agent_id = std::move(agent_id);
    p.source_version = std::move(source_version);
    p.labels = std::move(labels);
    return p;
}

Result<std::optional<std::vector<double>>> read_embedding(Reader& r) {
    VQ_TRY(present, r.option_tag());
    if (!present) return std::optional<std::vector<double>>{};
    VQ_TRY(n, r.count(8));
    std::vector<double> v;
    v.reserve(static_cast<std::size_t>(n));
    for (std::uint64_t i = 0; i < n; ++i) {
        VQ_TRY(x, r.f64());
        v.push_back(x);
    }
    return std::optional<std::vector<double>>(std::move(v));
}

Result<std::optional<Payload>> read_payload(Reader& r) {
    VQ_TRY(present, r.option_tag());
    if (!present) return std::optional<Payload>{};
    VQ_TRY(schema_ref, r.text());
    VQ_TRY(data_text, r.text());
    auto data = json_parse(data_text);
    if (!data) return fail(decode_error(data.error().message()));
    return std::optional<Payload>(Payload{std::move(schema_ref), std::move(*data)});
}

Result<Claim> read_claim(std::string_view bytes, Layout layout) {
    Reader r(bytes);
    Claim c;
    VQ_TRY(claim_id, r.text());
    VQ_TRY(content_id, r.text());
    VQ_TRY(subject, read_entity(r));
    VQ_TRY(pred_id, r.text());
    VQ_TRY(pred_type, r.text());
    VQ_TRY(object, read_entity(r));
    VQ_TRY(confidence, r.f64());
    VQ_TRY(provenance, read_provenance(r, layout));
    VQ_TRY(embedding, read_embedding(r));
    VQ_TRY(payload, read_payload(r));
    VQ_TRY(timestamp, r.i64());
    VQ_TRY(status, r.u32());
    if (status >= kClaimStatusCount) return fail(decode_error("variant index 0 <= i < 7"));
    c.claim_id = std::move(claim_id);
    c.content_id = std::move(content_id);
    c.subject = std::move(subject);
    c.predicate = PredicateRef{std::move(pred_id), std::move(pred_type)};
    c.object = std::move(object);
    c.confidence = confidence;
    c.provenance = std::move(provenance);
    c.embedding = std::move(embedding);
    c.payload = std::move(payload);
    c.timestamp = timestamp;
    c.status = static_cast<ClaimStatus>(status);
    if (layout == Layout::Legacy) return c;  // namespace "" and expires_at 0
    VQ_TRY(ns, r.text());
    VQ_TRY(expires_at, r.i64());
    c.namespace_ = std::move(ns);
    c.expires_at = expires_at;
    return c;
}

#undef VQ_TRY

}  // namespace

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
    w.u32(static_cast<std::uint32_t>(c.status));
    w.text(c.namespace_);
    w.i64(c.expires_at);
}

std::string encode_claim(const Claim& claim) {
    std::string out;
    encode_claim(claim, out);
    return out;
}

Result<Claim> decode_claim(std::string_view bytes) { return read_claim(bytes, Layout::Current); }
Result<Claim> decode_legacy_prov_claim(std::string_view bytes) { return read_claim(bytes, Layout::LegacyProv); }
Result<Claim> decode_legacy_claim(std::string_view bytes) { return read_claim(bytes, Layout::Legacy); }

}  // namespace veltor::codec
