// Fixed-width numbers and composite keys of the on-disk format, in one place.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace veltor::lmdb {

inline constexpr char kSep = '\x1F';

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

// Confidence counter: count then sum, both little-endian, 16 bytes.
struct ConfidenceCounter {
    std::uint64_t count = 0;
    double sum = 0.0;
};
inline std::string encode_counter(const ConfidenceCounter& c) {
    std::string s(16, '\0');
    put_le64(s.data(), c.count);
    put_le64(s.data() + 8, f64_bits(c.sum));
    return s;
}
inline ConfidenceCounter decode_counter(const void* data) {
    const char* p = static_cast<const char*>(data);
    return {get_le64(p), f64_from_bits(get_le64(p + 8))};
}

}  // namespace veltor::lmdb
