// Fixed-width numbers, composite keys and counter values of the on-disk
// format (schema.h says what each table holds).
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "store/lmdb/schema.h"

namespace veltor::lmdb {

inline void put_be64(char* p, std::uint64_t v) {
    for (int i = 7; i >= 0; --i) { p[i] = static_cast<char>(v & 0xFF); v >>= 8; }
}
inline std::uint64_t get_be64(const void* data) {
    const auto* p = static_cast<const unsigned char*>(data);
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
    return v;
}
inline std::string be64(std::uint64_t v) {
    std::string s(8, '\0');
    put_be64(s.data(), v);
    return s;
}
inline void put_le64(char* p, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) { p[i] = static_cast<char>(v & 0xFF); v >>= 8; }
}
inline std::uint64_t get_le64(const void* data) {
    const auto* p = static_cast<const unsigned char*>(data);
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}
inline std::string le64(std::uint64_t v) {
    std::string s(8, '\0');
    put_le64(s.data(), v);
    return s;
}
inline std::string le32(std::uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) { s[i] = static_cast<char>(v & 0xFF); v >>= 8; }
    return s;
}
inline std::uint32_t get_le32(const void* data) {
    const auto* p = static_cast<const unsigned char*>(data);
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
inline double f64_from_bits(std::uint64_t bits) {
    double d;
    std::memcpy(&d, &bits, 8);
    return d;
}
inline std::uint64_t f64_bits(double d) {
    std::uint64_t bits;
    std::memcpy(&bits, &d, 8);
    return bits;
}

// Two's-complement bit pattern, big-endian: negative times sort after the rest.
inline std::string timestamp_key(std::int64_t ts) { return be64(static_cast<std::uint64_t>(ts)); }

// Longest prefix of at most n bytes that ends on a UTF-8 character boundary.
inline std::string_view cut_utf8(std::string_view s, std::size_t n) {
    if (s.size() <= n) return s;
    std::size_t end = n;
    while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
    return s.substr(0, end);
}

inline std::string join_key(std::string_view a, std::string_view b) {
    std::string k;
    k.reserve(a.size() + 1 + b.size());
    k.append(a).push_back(kSep);
    k.append(b);
    return k;
}
inline std::string join_key(std::string_view a, std::string_view b, std::string_view c) {
    std::string k = join_key(a, b);
    k.push_back(kSep);
    k.append(c);
    return k;
}

// A counter value as stored (CounterKind in schema.h); a Count carries no sum.
struct ConfidenceCounter {
    std::uint64_t count = 0;
    double sum = 0.0;
};
// Writes the value into `out`, which holds 16 bytes; returns its width.
inline std::size_t put_counter(char* out, CounterKind kind, const ConfidenceCounter& c) {
    if (kind == CounterKind::Count) {
        put_be64(out, c.count);
    } else {
        put_le64(out, c.count);
        put_le64(out + 8, f64_bits(c.sum));
    }
    return counter_width(kind);
}
inline std::string encode_counter(const ConfidenceCounter& c) {
    std::string s(16, '\0');
    put_counter(s.data(), CounterKind::Confidence, c);
    return s;
}
// A Confidence value; `data` holds at least 16 bytes.
inline ConfidenceCounter decode_counter(const void* data) {
    const char* p = static_cast<const char*>(data);
    return {get_le64(p), f64_from_bits(get_le64(p + 8))};
}
// The stored value of a counter table, or nothing when it is shorter than
// its kind's width.
inline std::optional<ConfidenceCounter> read_counter(CounterKind kind, std::string_view stored) {
    if (stored.size() < counter_width(kind)) return std::nullopt;
    if (kind == CounterKind::Count) return ConfidenceCounter{get_be64(stored.data()), 0.0};
    return decode_counter(stored.data());
}

}  // namespace veltor::lmdb
