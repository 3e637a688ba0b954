// Counts and confidence sums per byte-string key, kept in memory while the
// counter tables are rebuilt from every claim of a database. A rebuild meets
// a few distinct keys per claim, so this is an open-addressing table over one
// key arena: no allocation per key and one probe sequence per increment.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace veltor::lmdb {

class Tally {
public:
    // count + 1; the sum starts as the first confidence itself (not 0 + it),
    // so the stored bits equal those of the one-claim-at-a-time write path.
    void add(std::string_view key, double conf = 0.0) {
        if ((used_ + 1) * 2 > slots_.size()) grow();
        const std::uint64_t h = std::hash<std::string_view>{}(key);
        Slot& s = probe(key, h);
        if (s.used) {
            s.count += 1;
            s.sum += conf;
            return;
        }
        s = Slot{h, arena_.size(), static_cast<std::uint32_t>(key.size()), 1, 1, conf};
        arena_.append(key);
        ++used_;
    }

    std::size_t size() const { return used_; }

    // fn(key, count, sum) for every key, in ascending byte order of the keys.
    template <class Fn>
    void for_each_sorted(Fn&& fn) const {
        // The first 16 key bytes, big-endian, settle most comparisons
        // without touching the arena.
        struct Ref {
            std::uint64_t head;
            std::uint64_t next;
            const Slot* slot;
        };
        std::vector<Ref> refs;
        refs.reserve(used_);
        for (const Slot& s : slots_) {
            if (!s.used) continue;
            std::string_view k = key_of(s);
            refs.push_back({prefix_of(k), prefix_of(k.size() > 8 ? k.substr(8) : std::string_view{}), &s});
        }
        std::sort(refs.begin(), refs.end(), [this](const Ref& a, const Ref& b) {
            if (a.head != b.head) return a.head < b.head;
            if (a.next != b.next) return a.next < b.next;
            return key_of(*a.slot) < key_of(*b.slot);
        });
        for (const Ref& r : refs) fn(key_of(*r.slot), r.slot->count, r.slot->sum);
    }

private:
    struct Slot {
        std::uint64_t hash = 0;
        std::uint64_t offset = 0;
        std::uint32_t length = 0;
        std::uint32_t used = 0;
        std::uint64_t count = 0;
        double sum = 0.0;
    };

    std::string_view key_of(const Slot& s) const { return {arena_.data() + s.offset, s.length}; }

    static std::uint64_t prefix_of(std::string_view k) {
        std::uint64_t p = 0;
        for (std::size_t i = 0; i < 8; ++i)
            p = (p << 8) | (i < k.size() ? static_cast<unsigned char>(k[i]) : 0u);
        return p;
    }

    Slot& probe(std::string_view key, std::uint64_t h) {
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = h & mask;; i = (i + 1) & mask) {
            Slot& s = slots_[i];
            if (!s.used) return s;
            if (s.hash == h && key_of(s) == key) return s;
        }
    }

    void grow() {
        std::vector<Slot> old = std::move(slots_);
        slots_.assign(old.empty() ? 1024 : old.size() * 2, Slot{});
        const std::size_t mask = slots_.size() - 1;
        for (const Slot& s : old) {
            if (!s.used) continue;
            std::size_t i = s.hash & mask;
            while (slots_[i].used) i = (i + 1) & mask;
            slots_[i] = s;
        }
    }

    std::string arena_;
    std::vector<Slot> slots_;
    std::size_t used_ = 0;
};

}  // namespace veltor::lmdb
