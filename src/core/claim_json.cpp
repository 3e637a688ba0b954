/*
 * Serializes a claim as one compact JSON object and a newline appended to a std::string, and
 * exposes its string and double writers on their own. Each append first sums a worst-case size
 * from the *_bound helpers, grows the string once in append_within, lets a Cursor write through a
 * raw pointer and then cuts the string to what was written. Every bound must therefore be at least
 * what the matching Cursor calls can emit. Text goes through kByteClass: plain runs are copied
 * whole, quote, backslash and control bytes are escaped, and bytes from 0x80 up are checked with
 * codec::utf8_sequence and kept or replaced.
 */
#include "core/claim_json.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <optional>
#include <utility>
#include <vector>

#include "core/codec.h"
#include "core/json.h"

namespace veltor {

namespace {

// How a byte of text is written: copied, escaped, or the start of a
// sequence that has to be checked as UTF-8.
enum : std::uint8_t { kCopy = 0, kEscape = 1, kMultiByte = 2 };

// Entries not set here stay 0, which is kCopy, so printable ASCII other than quote and backslash
// is copied as is; DEL (0x7F) is copied too, since only bytes below 0x20 are escaped.
constexpr std::array<std::uint8_t, 256> kByteClass = [] {
    std::array<std::uint8_t, 256> t{};
    for (std::size_t b = 0; b < 0x20; ++b) t[b] = kEscape;
    t['"'] = kEscape;
    t['\\'] = kEscape;
    for (std::size_t b = 0x80; b < 0x100; ++b) t[b] = kMultiByte;
    return t;
}();

// Three bytes stand for one or more input bytes, which keeps the replacement within kMaxGrowth per
// byte.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The longest a JSON text can grow per input byte: a control character
// becomes \u00XX, six bytes.
constexpr std::size_t kMaxGrowth = 6;

// Writes into memory its caller has sized from the bounds below.
class Cursor {
public:
    // No bounds checks: every write assumes the caller sized the memory from the *_bound functions
    // below.
    explicit Cursor(char* at) : p_(at) {}
    char* at() const { return p_; }

    void raw(std::string_view s) {
        std::memcpy(p_, s.data(), s.size());
        p_ += s.size();
    }

    // Copies the longest run of kCopy bytes at once, then handles the one byte that stopped it. An
    // ill-formed sequence still has a length of at least 1, so the loop always advances: for
    // "a\xC3" the run gives "a", then the truncated lead byte spans one byte and is written as the
    // replacement.
    void text(std::string_view s) {
        *p_++ = '"';
        const auto* in = reinterpret_cast<const unsigned char*>(s.data());
        const std::size_t n = s.size();
        std::size_t i = 0;
        while (i < n) {
            std::size_t run = i;
            while (run < n && kByteClass[in[run]] == kCopy) ++run;
            std::memcpy(p_, in + i, run - i);
            p_ += run - i;
            i = run;
            if (i == n) break;
            // Below 0x80 only escape-class bytes can stop a run, so each of them is escaped here.
            if (in[i] < 0x80) {
                escape(in[i++]);
                continue;
            }
            const codec::Utf8Sequence seq = codec::utf8_sequence(in + i, n - i);
            if (seq.valid) {
                std::memcpy(p_, in + i, seq.length);
                p_ += seq.length;
            } else {
                raw(kReplacement);
            }
            i += seq.length;
        }
        *p_++ = '"';
    }

    void optional_text(const std::optional<std::string>& s) {
        if (s) {
            text(*s);
        } else {
            raw("null");
        }
    }

    void text_map(const StringMap& map) {
        *p_++ = '{';
        bool first = true;
        for (const auto& [k, v] : map) {
            if (!first) *p_++ = ',';
            first = false;
            text(k);
            *p_++ = ':';
            text(v);
        }
        *p_++ = '}';
    }

    void text_list(const std::vector<std::string>& items) {
        *p_++ = '[';
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (i) *p_++ = ',';
            text(items[i]);
        }
        *p_++ = ']';
    }

    // An int64 needs at most 20 characters, within the kNumberMax room given to to_chars.
    void i64(std::int64_t v) { p_ = std::to_chars(p_, p_ + kNumberMax, v).ptr; }

    // orjson's layout: fixed notation while the decimal point falls within
    // 16 digits left of the first digit and 5 places right of it, a ".0" on
    // whole numbers; otherwise d[.ddd]e(+|-)x. The digits are the shortest
    // that read back as the same double.
    void f64(double v) {
        if (!std::isfinite(v)) return raw("null");
        // The sign comes from signbit, so negative zero is written as "-0.0"; the rest works on
        // the absolute value.
        if (std::signbit(v)) *p_++ = '-';
        v = std::fabs(v);
        if (v == 0) return raw("0.0");
        char buf[32];
        // Scientific to_chars without a precision gives the shortest digits that read back as the
        // same double; 1234.5 gives "1.2345e+03".
        const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
        // buf holds d[.ddd]e(+|-)xx: gather the digits and the exponent.
        char digits[20];
        std::size_t n = 0;
        const char* q = buf;
        // At most 17 significant digits come out, so the 20-byte digits array has room.
        for (; *q != 'e'; ++q)
            if (*q != '.') digits[n++] = *q;
        int exp = 0;
        // Skips the 'e' and a '+', but leaves a '-' for from_chars: "e+03" reads 3 and "e-04"
        // reads -4.
        std::from_chars(q + (q[1] == '+' ? 2 : 1), res.ptr, exp);
        const int point = exp + 1;  // digits left of the decimal point
        const auto count = static_cast<int>(n);
        // Fixed layout for point -4 to 16. With 1234.5, point 4 falls inside the 5 digits and
        // gives "1234.5"; 100 has digits "1", point 3, padded to "100.0"; 0.00012 has point -3 and
        // becomes "0.00012".
        if (point > -5 && point <= 16) {
            if (point <= 0) {
                raw("0.");
                for (int i = point; i < 0; ++i) *p_++ = '0';
                raw({digits, n});
            } else if (point >= count) {
                raw({digits, n});
                for (int i = count; i < point; ++i) *p_++ = '0';
                raw(".0");
            } else {
                const auto whole = static_cast<std::size_t>(point);
                raw({digits, whole});
                *p_++ = '.';
                raw({digits + whole, n - whole});
            }
            return;
        }
        *p_++ = digits[0];
        if (n > 1) {
            *p_++ = '.';
            raw({digits + 1, n - 1});
        }
        *p_++ = 'e';
        *p_++ = exp < 0 ? '-' : '+';
        p_ = std::to_chars(p_, p_ + kNumberMax, exp < 0 ? -exp : exp).ptr;
    }

    // Room a number may take, with its sign: an int64 has 20 characters,
    // a double in the layout above at most 24.
    static constexpr std::size_t kNumberMax = 32;

private:
    void escape(unsigned char c) {
        *p_++ = '\\';
        switch (c) {
            case '"': *p_++ = '"'; return;
            case '\\': *p_++ = '\\'; return;
            case '\b': *p_++ = 'b'; return;
            case '\f': *p_++ = 'f'; return;
            case '\n': *p_++ = 'n'; return;
            case '\r': *p_++ = 'r'; return;
            case '\t': *p_++ = 't'; return;
            default: break;
        }
        static constexpr char kHex[] = "0123456789abcdef";
        raw("u00");
        *p_++ = kHex[c >> 4];
        *p_++ = kHex[c & 0xF];
    }

    char* p_;
};

// The optional texts of a provenance that follow its chain, in the dict's order.
constexpr std::pair<std::string_view, std::optional<std::string> Provenance::*> kOptionalsAfterChain[] = {
    {R"(,"model_version":)", &Provenance::model_version}, {R"(,"organization":)", &Provenance::organization},
    {R"(,"project":)", &Provenance::project},             {R"(,"agent_id":)", &Provenance::agent_id},
    {R"(,"source_version":)", &Provenance::source_version},
};

// Upper bounds of what the Cursor writes, so that a line is written into
// memory reserved once.
std::size_t text_bound(std::string_view s) { return 2 + kMaxGrowth * s.size(); }

// Two for the braces, and per entry a colon and a comma on top of both texts.
std::size_t map_bound(const StringMap& map) {
    std::size_t n = 2;
    for (const auto& [k, v] : map) n += text_bound(k) + text_bound(v) + 2;
    return n;
}

// Four bytes for the literal null when the text is absent.
std::size_t optional_bound(const std::optional<std::string>& s) { return s ? text_bound(*s) : 4; }

std::size_t entity_bound(const EntityRef& e) {
    return text_bound(e.id) + text_bound(e.entity_type) + text_bound(e.display_name) + map_bound(e.external_ids);
}

// Every key, bracket, comma and number of a line together take less than this.
constexpr std::size_t kLineFrame = 1024;

// Must cover everything write_claim emits for the same claim and the same data text; keys,
// punctuation and the numbers are left to kLineFrame.
std::size_t line_bound(const Claim& c, std::string_view data) {
    const Provenance& p = c.provenance;
    std::size_t n = kLineFrame + text_bound(c.claim_id) + text_bound(c.content_id) + entity_bound(c.subject) +
                    entity_bound(c.object) + text_bound(c.predicate.id) + text_bound(c.predicate.predicate_type) +
                    text_bound(c.namespace_) + text_bound(p.source_type) + text_bound(p.source_id) +
                    optional_bound(p.method) + map_bound(p.labels) + 2;
    for (const auto& [key, member] : kOptionalsAfterChain) n += optional_bound(p.*member);
    for (const std::string& item : p.chain) n += text_bound(item) + 1;
    if (c.payload) n += text_bound(c.payload->schema_ref) + text_bound(data);
    return n;
}

void write_entity(Cursor& w, const EntityRef& e) {
    w.raw(R"({"id":)");
    w.text(e.id);
    w.raw(R"(,"entity_type":)");
    w.text(e.entity_type);
    w.raw(R"(,"display_name":)");
    w.text(e.display_name);
    w.raw(R"(,"external_ids":)");
    w.text_map(e.external_ids);
    w.raw("}");
}

void write_provenance(Cursor& w, const Provenance& p) {
    w.raw(R"({"source_type":)");
    w.text(p.source_type);
    w.raw(R"(,"source_id":)");
    w.text(p.source_id);
    w.raw(R"(,"method":)");
    w.optional_text(p.method);
    w.raw(R"(,"chain":)");
    w.text_list(p.chain);
    for (const auto& [key, member] : kOptionalsAfterChain) {
        w.raw(key);
        w.optional_text(p.*member);
    }
    w.raw(R"(,"labels":)");
    w.text_map(p.labels);
    w.raw("}");
}

// A status value outside the enum's range is written as "unknown" rather than passed to
// status_name.
std::string_view status_text(ClaimStatus s) {
    return static_cast<std::uint32_t>(s) < kClaimStatusCount ? status_name(s) : "unknown";
}

// Keys follow one fixed order; the payload data goes in as a JSON string holding JSON text,
// escaped a second time by text.
void write_claim(Cursor& w, const Claim& c, std::string_view data) {
    w.raw(R"({"claim_id":)");
    w.text(c.claim_id);
    w.raw(R"(,"content_id":)");
    w.text(c.content_id);
    w.raw(R"(,"subject":)");
    write_entity(w, c.subject);
    w.raw(R"(,"predicate":{"id":)");
    w.text(c.predicate.id);
    w.raw(R"(,"predicate_type":)");
    w.text(c.predicate.predicate_type);
    w.raw(R"(},"object":)");
    write_entity(w, c.object);
    w.raw(R"(,"confidence":)");
    w.f64(c.confidence);
    w.raw(R"(,"provenance":)");
    write_provenance(w, c.provenance);
    w.raw(R"(,"payload":)");
    if (c.payload) {
        w.raw(R"({"schema_ref":)");
        w.text(c.payload->schema_ref);
        w.raw(R"(,"data_json":)");
        w.text(data);
        w.raw("}");
    } else {
        w.raw("null");
    }
    w.raw(R"(,"timestamp":)");
    w.i64(c.timestamp);
    w.raw(R"(,"status":)");
    w.text(status_text(c.status));
    w.raw(R"(,"namespace":)");
    w.text(c.namespace_);
    w.raw(R"(,"expires_at":)");
    w.i64(c.expires_at);
    w.raw("}\n");
}

// Appends what write(cursor) writes, within `bound` bytes.
template <class Write>
void append_within(std::string& out, std::size_t bound, Write&& write) {
    // resize_and_overwrite hands over old + bound writable bytes and keeps the count returned, the
    // cursor's end minus the buffer start, so existing content stays and the unused tail is
    // dropped.
    const std::size_t old = out.size();
    out.resize_and_overwrite(old + bound, [&](char* buf, std::size_t) {
        Cursor w(buf + old);
        write(w);
        return static_cast<std::size_t>(w.at() - buf);
    });
}

}  // namespace

// The payload is serialized before anything is appended, so a failure leaves out unchanged, and
// the same data text then both sizes and fills the line.
Status append_claim_json_line(std::string& out, const Claim& claim) {
    std::string data;
    if (claim.payload) {
        try {
            data = json_to_string(claim.payload->data);
        } catch (const std::exception& e) {
            return fail(VeltorError::validation(std::string("payload serialization error: ") + e.what()));
        }
    }
    append_within(out, line_bound(claim, data), [&](Cursor& w) { write_claim(w, claim, data); });
    return {};
}

void append_json_string(std::string& out, std::string_view text) {
    append_within(out, text_bound(text), [&](Cursor& w) { w.text(text); });
}

// kNumberMax alone bounds the output: a sign and at most 23 characters.
void append_json_double(std::string& out, double value) {
    append_within(out, Cursor::kNumberMax, [&](Cursor& w) { w.f64(value); });
}

}  // namespace veltor
