// Numbers distinct byte-string keys in order of arrival: open addressing over
// one key arena, so a chunk's hundred thousand keys cost no allocation each.
// Used wherever a write gathers per-key state for a whole chunk.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace veltor::lmdb {

// Bytes [at, at + 8) of k as a big-endian number, zero-padded past the end:
// comparing these words first orders keys as their bytes do while sparing
// most comparisons a trip to the keys themselves.
inline std::uint64_t key_word(std::string_view k, std::size_t at) {
    unsigned char b[8] = {};
    if (at < k.size()) std::memcpy(b, k.data() + at, std::min<std::size_t>(8, k.size() - at));
    std::uint64_t p = 0;
    for (unsigned char c : b) p = (p << 8) | c;
    return p;
}

class KeyIds {
public:
    static constexpr std::uint32_t kNone = 0xFFFFFFFFu;

    static std::size_t hash(std::string_view key) { return std::hash<std::string_view>{}(key); }

    // The id of `key` (hashed to `h`), or kNone when it has none yet.
    std::uint32_t find(std::string_view key, std::size_t h) const {
        if (slots_.empty()) return kNone;
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = h & mask;; i = (i + 1) & mask) {
            const Slot& s = slots_[i];
            if (s.id == kNone) return kNone;
            if (s.hash == h && key_of(s.id) == key) return s.id;
        }
    }

    // Numbers a key that find() has just reported absent.
    std::uint32_t add(std::string_view key, std::size_t h) {
        if ((ends_.size() + 1) * 2 > slots_.size()) grow();
        const std::size_t mask = slots_.size() - 1;
        std::size_t i = h & mask;
        while (slots_[i].id != kNone) i = (i + 1) & mask;
        slots_[i] = {h, static_cast<std::uint32_t>(ends_.size())};
        arena_.append(key);
        ends_.push_back(arena_.size());
        return slots_[i].id;
    }

    std::uint32_t id_of(std::string_view key) {
        const std::size_t h = hash(key);
        const std::uint32_t id = find(key, h);
        return id != kNone ? id : add(key, h);
    }

    std::size_t size() const { return ends_.size(); }

    // `ids` reordered by their keys' bytes, LMDB's default key order.
    void sort_by_key(std::vector<std::uint32_t>& ids) const {
        struct Ref {
            std::uint64_t w0, w1;
            std::uint32_t id;
        };
        std::vector<Ref> refs;
        refs.reserve(ids.size());
        for (std::uint32_t id : ids) {
            const std::string_view k = key_of(id);
            refs.push_back({key_word(k, 0), key_word(k, 8), id});
        }
        std::sort(refs.begin(), refs.end(), [this](const Ref& a, const Ref& b) {
            if (a.w0 != b.w0) return a.w0 < b.w0;
            if (a.w1 != b.w1) return a.w1 < b.w1;
            return key_of(a.id) < key_of(b.id);
        });
        for (std::size_t i = 0; i < refs.size(); ++i) ids[i] = refs[i].id;
    }

    std::string_view key_of(std::uint32_t id) const {
        const std::size_t begin = id == 0 ? 0 : ends_[id - 1];
        return {arena_.data() + begin, ends_[id] - begin};
    }

    void clear() {
        arena_.clear();
        ends_.clear();
        slots_.clear();
    }

private:
    struct Slot {
        std::size_t hash = 0;
        std::uint32_t id = kNone;
    };

    void grow() {
        std::vector<Slot> old = std::move(slots_);
        slots_.assign(old.empty() ? 1024 : old.size() * 2, Slot{});
        const std::size_t mask = slots_.size() - 1;
        for (const Slot& s : old) {
            if (s.id == kNone) continue;
            std::size_t i = s.hash & mask;
            while (slots_[i].id != kNone) i = (i + 1) & mask;
            slots_[i] = s;
        }
    }

    std::string arena_;
    std::vector<std::size_t> ends_;
    std::vector<Slot> slots_;
};

}  // namespace veltor::lmdb
