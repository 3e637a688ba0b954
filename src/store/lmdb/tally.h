// Counts and confidence sums per byte-string key, kept in memory while the
// counter tables are rebuilt from every claim of a database. A rebuild meets
// a few distinct keys per claim, so this is an open-addressing table over one
// key arena: no allocation per key and one probe sequence per increment.
//
// The big tables (entity and predicate pairs) outgrow the caches, and then
// every increment waits for a slot to come from memory. Increments are
// therefore held in a short queue: the slot of each is prefetched when it
// arrives and the increment applied a few dozen later, so the loads overlap
// instead of following one another. The queue keeps arrival order, which
// the confidence sums depend on bit for bit.
#pragma once

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "store/lmdb/key_ids.h"

namespace veltor::lmdb {

// Zero-filled memory for an array of trivially copyable T, mapped straight
// from the kernel. Large arrays ask for transparent huge pages: a rebuild's
// tables are probed at random over tens of megabytes, where 4 KiB pages cost
// a TLB miss on nearly every probe and a page fault on every first touch.
template <class T>
class ZeroedArray {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    ZeroedArray() = default;
    explicit ZeroedArray(std::size_t n) : size_(n) {
        if (n == 0) return;
        constexpr std::size_t kHuge = std::size_t{2} << 20;
        const std::size_t bytes = n * sizeof(T);
        const bool huge = bytes >= kHuge;
        mapped_ = huge ? (bytes + kHuge - 1) / kHuge * kHuge + kHuge : bytes;
        void* m = ::mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m == MAP_FAILED) throw std::bad_alloc();
        base_ = static_cast<char*>(m);
        char* start = base_;
        if (huge) {
            // Huge pages need 2 MiB alignment; the mapping has one spare.
            const auto addr = reinterpret_cast<std::uintptr_t>(base_);
            start = base_ + ((kHuge - addr % kHuge) % kHuge);
#ifdef MADV_HUGEPAGE
            ::madvise(start, mapped_ - static_cast<std::size_t>(start - base_), MADV_HUGEPAGE);
#endif
        }
        data_ = reinterpret_cast<T*>(start);
    }
    ZeroedArray(ZeroedArray&& o) noexcept { swap(o); }
    ZeroedArray& operator=(ZeroedArray&& o) noexcept {
        ZeroedArray(std::move(o)).swap(*this);
        return *this;
    }
    ~ZeroedArray() {
        if (base_) ::munmap(base_, mapped_);
    }

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    T& operator[](std::size_t i) { return data_[i]; }
    const T& operator[](std::size_t i) const { return data_[i]; }

private:
    void swap(ZeroedArray& o) noexcept {
        std::swap(base_, o.base_);
        std::swap(mapped_, o.mapped_);
        std::swap(data_, o.data_);
        std::swap(size_, o.size_);
    }
    char* base_ = nullptr;
    std::size_t mapped_ = 0;
    T* data_ = nullptr;
    std::size_t size_ = 0;
};

class Tally {
public:
    // count + 1; the sum starts as the first confidence itself (not 0 + it),
    // so the stored bits equal those of the one-claim-at-a-time write path.
    void add(std::string_view key, double conf = 0.0) {
        sorted_ = false;
        if (slots_.empty()) grow();
        const std::uint32_t tag = tag_of(key);
        __builtin_prefetch(&slots_[tag & (slots_.size() - 1)]);
        held_.push_back({held_bytes_.size(), static_cast<std::uint32_t>(key.size()), tag, conf});
        held_bytes_.append(key);
        if (held_.size() == kHeld) settle();
    }

    std::size_t size() {
        settle();
        return used_;
    }

    // Puts the keys in ascending byte order for for_each_sorted. It touches
    // only this tally, so it may run on another thread while the caller
    // writes a different one; no add may come after it.
    void sort_keys() {
        settle();
        refs_ = ZeroedArray<Ref>(used_);
        std::size_t n = 0;
        for (std::size_t i = 0; i < slots_.size(); ++i) {
            // The arena holds keys in arrival order, the slots in hash order.
            if (i + 8 < slots_.size() && slots_[i + 8].count != 0)
                __builtin_prefetch(arena_.data() + slots_[i + 8].offset);
            const Slot& s = slots_[i];
            if (s.count == 0) continue;
            const std::string_view k = key_of(s);
            refs_[n++] = Ref{key_word(k, 0), key_word(k, 8), key_word(k, 16), i};
        }
        if (n == 0) return;
        std::sort(&refs_[0], &refs_[0] + n, [this](const Ref& a, const Ref& b) {
            if (a.w0 != b.w0) return a.w0 < b.w0;
            if (a.w1 != b.w1) return a.w1 < b.w1;
            if (a.w2 != b.w2) return a.w2 < b.w2;
            return key_of(slots_[a.slot]) < key_of(slots_[b.slot]);
        });
        sorted_ = true;
    }

    // fn(key, count, sum) for every key, in ascending byte order of the keys.
    template <class Fn>
    void for_each_sorted(Fn&& fn) {
        if (!sorted_) sort_keys();
        const std::size_t n = refs_.size();
        // In key order the slots and keys are scattered over memory: fetch
        // them a little ahead of their turn.
        constexpr std::size_t kAhead = 16;
        for (std::size_t i = 0; i < n; ++i) {
            if (i + kAhead < n) __builtin_prefetch(&slots_[refs_[i + kAhead].slot]);
            if (i + kAhead / 2 < n) __builtin_prefetch(arena_.data() + slots_[refs_[i + kAhead / 2].slot].offset);
            const Slot& s = slots_[refs_[i].slot];
            fn(key_of(s), s.count, s.sum);
        }
    }

private:
    static constexpr std::size_t kHeld = 32;

    // count == 0 marks a free slot. The tag is 32 bits of the key's hash; it
    // also places the slot, so growing needs no rehash of the keys.
    struct Slot {
        std::uint64_t offset = 0;
        std::uint32_t length = 0;
        std::uint32_t tag = 0;
        std::uint64_t count = 0;
        double sum = 0.0;
    };
    // The first 24 key bytes, big-endian, settle nearly every comparison
    // without touching the arena.
    struct Ref {
        std::uint64_t w0, w1, w2;
        std::uint64_t slot;
    };
    struct Held {
        std::size_t offset;
        std::uint32_t length;
        std::uint32_t tag;
        double conf;
    };

    static std::uint32_t tag_of(std::string_view key) {
        const std::uint64_t h = std::hash<std::string_view>{}(key);
        return static_cast<std::uint32_t>(h ^ (h >> 32));
    }

    std::string_view key_of(const Slot& s) const { return {arena_.data() + s.offset, s.length}; }

    void settle() {
        for (const Held& h : held_) apply({held_bytes_.data() + h.offset, h.length}, h.tag, h.conf);
        held_.clear();
        held_bytes_.clear();
    }

    void apply(std::string_view key, std::uint32_t tag, double conf) {
        if ((used_ + 1) * 2 > slots_.size()) grow();
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = tag & mask;; i = (i + 1) & mask) {
            Slot& s = slots_[i];
            if (s.count == 0) {
                s = Slot{arena_.size(), static_cast<std::uint32_t>(key.size()), tag, 1, conf};
                arena_.append(key);
                ++used_;
                return;
            }
            if (s.tag == tag && key_of(s) == key) {
                s.count += 1;
                s.sum += conf;
                return;
            }
        }
    }

    void grow() {
        ZeroedArray<Slot> old = std::move(slots_);
        slots_ = ZeroedArray<Slot>(old.empty() ? 1024 : old.size() * 2);
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t j = 0; j < old.size(); ++j) {
            const Slot& s = old[j];
            if (s.count == 0) continue;
            std::size_t i = s.tag & mask;
            while (slots_[i].count != 0) i = (i + 1) & mask;
            slots_[i] = s;
        }
    }

    std::string arena_;
    ZeroedArray<Slot> slots_;  // all-zero bytes are a free slot
    std::size_t used_ = 0;
    std::vector<Held> held_;
    ZeroedArray<Ref> refs_;
    bool sorted_ = false;
    std::string held_bytes_;
};

}  // namespace veltor::lmdb
