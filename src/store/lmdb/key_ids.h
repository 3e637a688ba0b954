// Numbers distinct byte-string keys in order of arrival: open addressing over
// one key arena, so a chunk's hundred thousand keys cost no allocation each.
// Used wherever a write gathers per-key state for a whole chunk.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace veltor::lmdb {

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
