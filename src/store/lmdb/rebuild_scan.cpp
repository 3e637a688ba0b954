#include "store/lmdb/rebuild_scan.h"

#include <cstdint>
#include <cstring>
#include <memory>

#include <zstd.h>

#include "core/json.h"
#include "store/lmdb/keys.h"

namespace veltor::lmdb {
namespace {

// The same limits as the general decompressor, so that a frame read here
// would read there too.
constexpr std::size_t kMaxClaimBytes = std::size_t{64} << 20;
constexpr int kMaxWindowLog = 26;

bool is_cont(unsigned char c) { return (c & 0xC0) == 0x80; }

// Strict UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF),
// the rule the record decoder applies to every text.
bool utf8_ok(const unsigned char* p, std::size_t n) {
    std::size_t i = 0;
    while (i < n) {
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
        unsigned char lo = 0x80, hi = 0xBF;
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
            return false;
        }
        if (i + len > n) return false;
        if (p[i + 1] < lo || p[i + 1] > hi) return false;
        for (std::size_t k = 2; k < len; ++k)
            if (!is_cont(p[i + k])) return false;
        i += len;
    }
    return true;
}

// A forward-only reader that reports only success or failure: the caller
// never needs the decoder's messages, since it re-decodes on failure.
class Scan {
public:
    explicit Scan(std::string_view in) : p_(in.data()), left_(in.size()) {}

    bool u64(std::uint64_t& v) {
        if (left_ < 8) return false;
        v = get_le64(p_);
        skip(8);
        return true;
    }
    bool u32(std::uint32_t& v) {
        if (left_ < 4) return false;
        v = get_le32(p_);
        skip(4);
        return true;
    }
    bool f64(double& v) {
        std::uint64_t bits;
        if (!u64(bits)) return false;
        v = f64_from_bits(bits);
        return true;
    }
    bool text(std::string_view& out) {
        std::uint64_t n;
        if (!u64(n) || n > left_) return false;
        const auto len = static_cast<std::size_t>(n);
        if (!utf8_ok(reinterpret_cast<const unsigned char*>(p_), len)) return false;
        out = {p_, len};
        skip(len);
        return true;
    }
    bool text() {
        std::string_view ignored;
        return text(ignored);
    }
    // 0 absent, 1 present, anything else is malformed.
    bool tag(bool& present) {
        if (left_ < 1) return false;
        const auto t = static_cast<unsigned char>(*p_);
        if (t > 1) return false;
        present = t == 1;
        skip(1);
        return true;
    }
    bool opt_text() {
        bool present;
        return tag(present) && (!present || text());
    }
    // Refused when elements of min_bytes each could not fit in what is left.
    bool count(std::size_t min_bytes, std::uint64_t& n) { return u64(n) && n <= left_ / min_bytes; }
    bool text_list() {
        std::uint64_t n;
        if (!count(8, n)) return false;
        for (std::uint64_t i = 0; i < n; ++i)
            if (!text()) return false;
        return true;
    }
    bool text_map() {
        std::uint64_t n;
        if (!count(16, n)) return false;
        for (std::uint64_t i = 0; i < n; ++i)
            if (!text() || !text()) return false;
        return true;
    }
    bool entity(std::string_view& id, std::string_view& type) { return text(id) && text(type) && text() && text_map(); }
    bool embedding() {
        bool present;
        if (!tag(present)) return false;
        if (!present) return true;
        std::uint64_t n;
        if (!count(8, n)) return false;
        double x;
        for (std::uint64_t i = 0; i < n; ++i)
            if (!f64(x)) return false;
        return true;
    }
    // The decoder parses the payload's JSON text, so a payload that does not
    // parse makes the whole claim unreadable; the same parser decides here.
    bool payload() {
        bool present;
        if (!tag(present)) return false;
        if (!present) return true;
        std::string_view data;
        return text() && text(data) && json_parse(data).has_value();
    }

private:
    void skip(std::size_t n) {
        p_ += n;
        left_ -= n;
    }
    const char* p_;
    std::size_t left_;
};

struct DCtxDeleter {
    void operator()(ZSTD_DCtx* d) const { ZSTD_freeDCtx(d); }
};

ZSTD_DCtx* scan_dctx() {
    thread_local std::unique_ptr<ZSTD_DCtx, DCtxDeleter> ctx([] {
        ZSTD_DCtx* d = ZSTD_createDCtx();
        if (d) ZSTD_DCtx_setParameter(d, ZSTD_d_windowLogMax, kMaxWindowLog);
        return d;
    }());
    return ctx.get();
}

void append_text(std::string_view s, std::string& out) {
    char len[8];
    put_le64(len, s.size());
    out.append(len, 8);
    out.append(s);
}

}  // namespace

bool scan_claim_record(std::string_view record, ClaimFields& f) {
    Scan r(record);
    std::uint64_t ignored_int;
    std::uint32_t status;
    return r.text(f.claim_id) && r.text() /* content_id */ && r.entity(f.subject_id, f.subject_type) &&
           r.text(f.predicate_id) && r.text(f.predicate_type) && r.entity(f.object_id, f.object_type) &&
           r.f64(f.confidence) &&
           // provenance
           r.text(f.source_type) && r.text(f.source_id) && r.opt_text() /* method */ && r.text_list() /* chain */ &&
           r.opt_text() && r.opt_text() && r.opt_text() && r.opt_text() && r.opt_text() && r.text_map() &&
           r.embedding() && r.payload() && r.u64(ignored_int) /* timestamp */ && r.u32(status) &&
           status < kClaimStatusCount && r.text(f.namespace_) && r.u64(ignored_int) /* expires_at */;
}

bool scan_stored_claim(std::string_view value, std::string& plain, ClaimFields& out) {
    if (value.empty() || static_cast<unsigned char>(value[0]) != 0x01) return false;
    const std::string_view frame = value.substr(1);
    const unsigned long long declared = ZSTD_getFrameContentSize(frame.data(), frame.size());
    if (declared == ZSTD_CONTENTSIZE_ERROR || declared == ZSTD_CONTENTSIZE_UNKNOWN || declared > kMaxClaimBytes)
        return false;
    ZSTD_DCtx* dctx = scan_dctx();
    if (!dctx) return false;
    plain.resize(static_cast<std::size_t>(declared));
    const std::size_t n = ZSTD_decompressDCtx(dctx, plain.data(), plain.size(), frame.data(), frame.size());
    if (ZSTD_isError(n)) return false;
    plain.resize(n);
    return scan_claim_record(plain, out);
}

ClaimFields fields_of(const Claim& c) {
    return ClaimFields{.claim_id = c.claim_id,
                       .namespace_ = c.namespace_,
                       .subject_id = c.subject.id,
                       .subject_type = c.subject.entity_type,
                       .object_id = c.object.id,
                       .object_type = c.object.entity_type,
                       .predicate_id = c.predicate.id,
                       .predicate_type = c.predicate.predicate_type,
                       .source_type = c.provenance.source_type,
                       .source_id = c.provenance.source_id,
                       .confidence = c.confidence};
}

void append_summary_fields(const ClaimFields& f, std::string& out) {
    append_text(f.claim_id, out);
    append_text(f.namespace_, out);
    append_text(f.subject_id, out);
    append_text(f.subject_type, out);
    append_text(f.object_id, out);
    append_text(f.object_type, out);
    append_text(f.predicate_id, out);
    append_text(f.source_id, out);
    char bits[8];
    put_le64(bits, f64_bits(f.confidence));
    out.append(bits, 8);
}

}  // namespace veltor::lmdb
