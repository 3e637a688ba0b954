// Direct-mapped caches from text to the str made for it, for the texts that
// repeat from claim to claim (entity types and ids, predicates, source
// types, namespaces): each becomes one shared str object instead of a fresh
// one per claim. A slot keeps the last text that hashed to it, so memory
// stays fixed; a collision only costs a fresh str.
#pragma once

#include "python/pyref.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace veltor::py {

namespace text_cache_detail {

// A cheap hash: it only has to spread texts over a few hundred slots, and
// the strong general-purpose hash cost as much as the str it saves.
inline std::uint64_t load64(const char* p) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
}

inline std::uint64_t load32(const char* p) {
    std::uint32_t w;
    std::memcpy(&w, p, 4);
    return w;
}

inline std::uint64_t mix(std::uint64_t h, std::uint64_t w) {
    h = (h ^ w) * 0xFF51AFD7ED558CCDULL;
    return h ^ (h >> 32);
}

inline std::uint64_t text_hash(std::string_view s) {
    const char* p = s.data();
    const std::size_t n = s.size();
    std::uint64_t h = 0x9E3779B97F4A7C15ULL ^ n;
    if (n >= 8) {
        std::size_t i = 0;
        for (; i + 8 <= n; i += 8) h = mix(h, load64(p + i));
        // The tail as the last eight bytes, overlapping what came before.
        if (i < n) h = mix(h, load64(p + n - 8));
    } else if (n >= 4) {
        h = mix(h, load32(p) | (load32(p + n - 4) << 32));
    } else if (n > 0) {
        const auto byte = [&](std::size_t i) { return static_cast<std::uint64_t>(static_cast<unsigned char>(p[i])); };
        h = mix(h, byte(0) | (byte(n / 2) << 8) | (byte(n - 1) << 16));
    }
    return h;
}

}  // namespace text_cache_detail

// Key is std::string_view when the texts outlive the cache (the claims of
// one list being converted), std::string when the cache outlives them.
template <class Key>
class BasicTextCache {
public:
    // `slots` is rounded up to a power of two; texts longer than `longest`
    // bypass the cache.
    explicit BasicTextCache(std::size_t slots, std::size_t longest = SIZE_MAX) : longest_(longest) {
        std::size_t n = 1;
        while (n < slots) n *= 2;
        slots_.resize(n);
    }
    BasicTextCache(const BasicTextCache&) = delete;
    BasicTextCache& operator=(const BasicTextCache&) = delete;
    ~BasicTextCache() {
        for (Slot& s : slots_) Py_XDECREF(s.str);
    }

    // A new reference, or nullptr with an error set.
    PyObject* get(std::string_view s) {
        if (s.empty()) return PyUnicode_New(0, 0);
        if (s.size() > longest_) return py_str(s);
        const std::uint64_t h = text_cache_detail::text_hash(s);
        Slot& slot = slots_[h & (slots_.size() - 1)];
        if (slot.str && slot.hash == h && std::string_view(slot.key) == s) return Py_NewRef(slot.str);
        PyObject* str = py_str(s);
        if (!str) return nullptr;
        Py_XSETREF(slot.str, Py_NewRef(str));
        slot.hash = h;
        slot.key = s;
        return str;
    }

private:
    struct Slot {
        std::uint64_t hash = 0;
        Key key;
        PyObject* str = nullptr;
    };
    std::vector<Slot> slots_;
    std::size_t longest_;
};

using TextCache = BasicTextCache<std::string_view>;

}  // namespace veltor::py
