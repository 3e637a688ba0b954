// An insert-only open-addressing hash map keyed by strings, for the claim
// log's indexes. A lookup costs one probe sequence over contiguous slots;
// the node-based standard map pays a bucket and a node cache miss instead,
// which dominated appends to large logs.
//
// Ids are mostly short ASCII, so a key of up to 15 bytes is kept inside its
// slot, zero padded, with its length in the last byte: confirming a hit is
// then two word compares on a line already loaded, and the hash mixes those
// two words instead of running a byte loop. Longer keys are copied into a
// packed arena, and their slot carries the length and 24 bits of the hash,
// so a probe rarely touches arena bytes that are not the key. Nothing is
// ever erased, and iteration order is unspecified.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "core/huge_pages.h"

namespace veltor::memory {

namespace flat_index_detail {

inline constexpr std::size_t kInlineMax = 15;
inline constexpr std::uint64_t kLongTag = 0xFFULL << 56;

// A key as its slot holds it. w1's top byte tags the slot: 0 free, 1..16 an
// inline key of that length plus one, 0xFF a key in the arena (w0 then holds
// its address, w1 its length and hash bits).
struct KeyWords {
    std::uint64_t w0 = 0;
    std::uint64_t w1 = 0;
};

inline std::uint64_t load64(const char* p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline std::uint32_t load32(const char* p) {
    std::uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Slots hand out views of their inline bytes, which needs the key's bytes
// to lie in memory order inside the two words.
static_assert(std::endian::native == std::endian::little);

// The bytes of a short key as two little-endian words, zero padded: the
// same layout a memcpy into a zeroed 16-byte buffer gives, without the call.
inline KeyWords pack_short(std::string_view key) {
    KeyWords k;
    const char* p = key.data();
    const std::size_t n = key.size();
    if (n >= 8) {
        k.w0 = load64(p);
        // Overlapping load of the last eight bytes; keep the n - 8 new ones.
        if (n > 8) k.w1 = load64(p + n - 8) >> (8 * (16 - n));
    } else if (n >= 4) {
        const std::uint64_t lo = load32(p);
        const std::uint64_t hi = load32(p + n - 4);
        k.w0 = lo | (hi << (8 * (n - 4)));
    } else {
        for (std::size_t i = 0; i < n; ++i) k.w0 |= std::uint64_t{static_cast<unsigned char>(p[i])} << (8 * i);
    }
    k.w1 |= static_cast<std::uint64_t>(n + 1) << 56;
    return k;
}

// The upper and lower halves of the 128-bit product, folded.
inline std::uint64_t fold_mul(std::uint64_t a, std::uint64_t b) {
    const unsigned __int128 r = static_cast<unsigned __int128>(a) * b;
    return static_cast<std::uint64_t>(r) ^ static_cast<std::uint64_t>(r >> 64);
}

inline std::uint64_t hash_short(const KeyWords& k) {
    // The tag byte keeps w1 away from its constant, so the first product
    // never collapses to zero.
    const std::uint64_t m = fold_mul(k.w0 ^ 0xa0761d6478bd642fULL, k.w1 ^ 0xe7037ed1a0b428dbULL);
    return fold_mul(m ^ 0x8ebc6af09c88c6e3ULL, 0x589965cc75374cc3ULL);
}

}  // namespace flat_index_detail

template <class V>
class FlatIndex {
public:
    V& operator[](std::string_view key) {
        maybe_grow();
        const Probe probe = probe_of(key);
        std::size_t i = probe.hash & mask();
        while (occupied(slots_[i])) {
            if (matches(slots_[i], probe, key)) return slots_[i].value;
            i = (i + 1) & mask();
        }
        place(slots_[i], probe, key);
        return slots_[i].value;
    }

    // Adds key -> value unless the key is present; true if it was added.
    // One probe sequence serves both the check and the insert.
    bool insert(std::string_view key, V value) {
        maybe_grow();
        const Probe probe = probe_of(key);
        std::size_t i = probe.hash & mask();
        while (occupied(slots_[i])) {
            if (matches(slots_[i], probe, key)) return false;
            i = (i + 1) & mask();
        }
        place(slots_[i], probe, key);
        slots_[i].value = std::move(value);
        return true;
    }

    const V* find(std::string_view key) const {
        if (size_ == 0) return nullptr;
        const Probe probe = probe_of(key);
        for (std::size_t i = probe.hash & mask(); occupied(slots_[i]); i = (i + 1) & mask()) {
            if (matches(slots_[i], probe, key)) return &slots_[i].value;
        }
        return nullptr;
    }

    // Starts loading the slot a lookup of `key` begins at, so that a bulk
    // insert can overlap the cache misses of claims still ahead of it.
    void prefetch(std::string_view key) const {
        if (slots_.empty()) return;
        __builtin_prefetch(&slots_[probe_of(key).hash & mask()], 1);
    }

    // Room for n keys in all, without growing.
    void reserve(std::size_t n) {
        std::size_t want = 16;
        while (want < n * 2) want *= 2;
        if (want > slots_.size()) grow(want);
    }

    std::size_t size() const { return size_; }

    template <class Visit>
    void for_each(Visit&& visit) const {
        for (const Slot& s : slots_) {
            if (occupied(s)) visit(key_of(s), s.value);
        }
    }

private:
    using KeyWords = flat_index_detail::KeyWords;

    struct Slot {
        KeyWords key;
        V value{};
    };

    struct Probe {
        KeyWords words;
        std::size_t hash = 0;
        bool inline_key = true;
    };

    static constexpr std::size_t kArenaBlock = 64 * 1024;

    static Probe probe_of(std::string_view key) {
        Probe p;
        if (key.size() <= flat_index_detail::kInlineMax) {
            p.words = flat_index_detail::pack_short(key);
            p.hash = static_cast<std::size_t>(flat_index_detail::hash_short(p.words));
        } else {
            p.inline_key = false;
            p.hash = std::hash<std::string_view>{}(key);
            // Keys past 4 GiB share the length field; the byte compare still decides.
            p.words.w1 = flat_index_detail::kLongTag | ((static_cast<std::uint64_t>(p.hash) >> 40) << 32) |
                         static_cast<std::uint32_t>(key.size());
        }
        return p;
    }

    static bool occupied(const Slot& s) { return (s.key.w1 >> 56) != 0; }

    static bool matches(const Slot& s, const Probe& p, std::string_view key) {
        if (s.key.w1 != p.words.w1) return false;
        if (p.inline_key) return s.key.w0 == p.words.w0;
        return std::memcmp(reinterpret_cast<const char*>(s.key.w0), key.data(), key.size()) == 0;
    }

    static std::string_view key_of(const Slot& s) {
        if ((s.key.w1 >> 56) == 0xFF) {
            return {reinterpret_cast<const char*>(s.key.w0), static_cast<std::uint32_t>(s.key.w1)};
        }
        return {reinterpret_cast<const char*>(&s.key), static_cast<std::size_t>(s.key.w1 >> 56) - 1};
    }

    void place(Slot& s, const Probe& p, std::string_view key) {
        // The arena copy comes first: should it fail, the slot stays free.
        const char* stored = p.inline_key ? nullptr : store_key(key);
        s.key = p.words;
        if (stored != nullptr) s.key.w0 = reinterpret_cast<std::uint64_t>(stored);
        ++size_;
    }

    // The arena never moves bytes it has handed out.
    const char* store_key(std::string_view key) {
        if (key.size() > arena_left_) {
            const std::size_t block = std::max(kArenaBlock, key.size());
            arena_.push_back(std::make_unique<char[]>(block));
            arena_next_ = arena_.back().get();
            arena_left_ = block;
        }
        char* dst = arena_next_;
        std::memcpy(dst, key.data(), key.size());
        arena_next_ += key.size();
        arena_left_ -= key.size();
        return dst;
    }

    std::size_t mask() const { return slots_.size() - 1; }

    void maybe_grow() {
        if ((size_ + 1) * 2 > slots_.size()) grow(slots_.empty() ? 16 : slots_.size() * 2);
    }

    void grow(std::size_t capacity) {
        Slots old(capacity);
        old.swap(slots_);
        for (Slot& s : old) {
            if (!occupied(s)) continue;
            std::size_t i = probe_of(key_of(s)).hash & mask();
            while (occupied(slots_[i])) i = (i + 1) & mask();
            slots_[i] = std::move(s);
        }
    }

    // A large index's slots are all touched as soon as they are allocated.
    using Slots = std::vector<Slot, HugePageAllocator<Slot>>;

    Slots slots_;
    std::size_t size_ = 0;
    std::vector<std::unique_ptr<char[]>> arena_;
    char* arena_next_ = nullptr;
    std::size_t arena_left_ = 0;
};

}  // namespace veltor::memory
