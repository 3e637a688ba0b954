// Large buffers that a load fills at once: the claims of a bulk insert, the
// rows read for it, the slots of the in-memory indexes. Faulted in 4 KiB at a
// time, a million claims cost a quarter of a million page faults, each
// clearing its page, which measured as much of the in-memory load as the
// indexing itself. Where the kernel backs memory with huge pages on request,
// asking for them before the first touch takes one fault per 2 MiB instead.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace veltor {

inline constexpr std::size_t kHugePage = std::size_t{2} << 20;

// A hint only: where huge pages are off, or the range holds no whole huge
// page, nothing changes, and a refusal leaves the memory as it was.
inline void advise_huge_pages(const void* p, std::size_t bytes) {
#ifdef MADV_HUGEPAGE
    if (bytes < 2 * kHugePage) return;
    const auto at = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t first = (at + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t last = (at + bytes) & ~(kHugePage - 1);
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
    (void)p;
    (void)bytes;
#endif
}

// Room for `n` elements in `v`, on huge pages where the kernel gives them:
// for a vector about to be filled at once.
template <class Vector>
void reserve_on_huge_pages(Vector& v, std::size_t n) {
    v.reserve(n);
    advise_huge_pages(v.data(), v.capacity() * sizeof(typename Vector::value_type));
}

// The standard allocator, with the hint given for every block it hands out:
// for containers whose storage is filled as soon as it is allocated.
template <class T>
struct HugePageAllocator {
    using value_type = T;

    HugePageAllocator() = default;
    template <class U>
    HugePageAllocator(const HugePageAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) {
        T* p = std::allocator<T>().allocate(n);
        advise_huge_pages(p, n * sizeof(T));
        return p;
    }
    void deallocate(T* p, std::size_t n) noexcept { std::allocator<T>().deallocate(p, n); }

    template <class U>
    bool operator==(const HugePageAllocator<U>&) const noexcept {
        return true;
    }
};

}  // namespace veltor
