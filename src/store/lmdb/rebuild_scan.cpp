#include "store/lmdb/rebuild_scan.h"

#include <cstdint>
#include <cstring>

#include <zstd.h>

#include "core/codec.h"
#include "core/json.h"
#include "store/lmdb/keys.h"

namespace veltor::lmdb {
namespace {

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
        if (!codec::valid_utf8({p_, len})) return false;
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
    // Frames without a declared size are left to the general decoder.
    if (ZSTD_getFrameContentSize(frame.data(), frame.size()) == ZSTD_CONTENTSIZE_UNKNOWN) return false;
    return decompress_frame(frame, plain) && scan_claim_record(plain, out);
}

}  // namespace veltor::lmdb
