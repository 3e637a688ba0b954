// An insert-only open-addressing hash map keyed by strings, for the claim
// log's indexes. A lookup costs one probe sequence over contiguous slots that
// carry the key's hash, so a miss rarely touches key bytes; the node-based
// standard map pays a bucket and a node cache miss instead, which dominated
// appends to large logs. Key bytes are copied into a packed arena rather
// than pointing into the claims: confirming a hit then reads a small, warm
// region instead of a claim appended long ago. Nothing is ever erased.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

namespace veltor::memory {

template <class V>
class FlatIndex {
public:
    V& operator[](std::string_view key) {
        if ((size_ + 1) * 2 > slots_.size()) grow(slots_.empty() ? 16 : slots_.size() * 2);
        const std::size_t h = hash(key);
        std::size_t i = h & mask();
        while (occupied(slots_[i])) {
            if (slots_[i].hash == h && slots_[i].key == key) return slots_[i].value;
            i = (i + 1) & mask();
        }
        slots_[i].hash = h;
        slots_[i].key = store_key(key);
        ++size_;
        return slots_[i].value;
    }

    // Adds key -> value unless the key is present; true if it was added.
    // One probe sequence serves both the check and the insert.
    bool insert(std::string_view key, V value) {
        if ((size_ + 1) * 2 > slots_.size()) grow(slots_.empty() ? 16 : slots_.size() * 2);
        const std::size_t h = hash(key);
        std::size_t i = h & mask();
        while (occupied(slots_[i])) {
            if (slots_[i].hash == h && slots_[i].key == key) return false;
            i = (i + 1) & mask();
        }
        slots_[i].hash = h;
        slots_[i].key = store_key(key);
        slots_[i].value = std::move(value);
        ++size_;
        return true;
    }

    const V* find(std::string_view key) const {
        if (size_ == 0) return nullptr;
        const std::size_t h = hash(key);
        for (std::size_t i = h & mask(); occupied(slots_[i]); i = (i + 1) & mask()) {
            if (slots_[i].hash == h && slots_[i].key == key) return &slots_[i].value;
        }
        return nullptr;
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
            if (occupied(s)) visit(s.key, s.value);
        }
    }

private:
    struct Slot {
        std::size_t hash = 0;
        std::string_view key;  // a null data pointer marks a free slot
        V value{};
    };

    static constexpr std::size_t kArenaBlock = 64 * 1024;

    // The arena never moves bytes it has handed out. Its views are never
    // null, which keeps the free-slot mark unambiguous, also for "".
    std::string_view store_key(std::string_view key) {
        if (key.size() + 1 > arena_left_) {
            const std::size_t block = std::max(kArenaBlock, key.size() + 1);
            arena_.push_back(std::make_unique<char[]>(block));
            arena_next_ = arena_.back().get();
            arena_left_ = block;
        }
        char* dst = arena_next_;
        if (!key.empty()) std::memcpy(dst, key.data(), key.size());
        arena_next_ += key.size() + 1;
        arena_left_ -= key.size() + 1;
        return {dst, key.size()};
    }

    static std::size_t hash(std::string_view key) { return std::hash<std::string_view>{}(key); }
    static bool occupied(const Slot& s) { return s.key.data() != nullptr; }
    std::size_t mask() const { return slots_.size() - 1; }

    void grow(std::size_t capacity) {
        std::vector<Slot> old(capacity);
        old.swap(slots_);
        for (Slot& s : old) {
            if (!occupied(s)) continue;
            std::size_t i = s.hash & mask();
            while (occupied(slots_[i])) i = (i + 1) & mask();
            slots_[i] = std::move(s);
        }
    }

    std::vector<Slot> slots_;
    std::size_t size_ = 0;
    std::vector<std::unique_ptr<char[]>> arena_;
    char* arena_next_ = nullptr;
    std::size_t arena_left_ = 0;
};

}  // namespace veltor::memory
