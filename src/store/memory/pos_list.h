// The claim positions listed under one index key. Most content ids name a
// handful of claims, so up to three positions live inline and only longer
// lists allocate; a million-claim insert then saves about a million small
// allocations. The list is 16 bytes, so two index slots share a cache line.
#pragma once

#include <cstdint>
#include <cstring>

namespace veltor::memory {

using ClaimPos = std::uint32_t;

class PosList {
public:
    PosList() = default;
    PosList(const PosList&) = delete;
    PosList& operator=(const PosList&) = delete;
    PosList(PosList&& other) noexcept { take(other); }
    PosList& operator=(PosList&& other) noexcept {
        if (this != &other) {
            release();
            take(other);
        }
        return *this;
    }
    ~PosList() { release(); }

    void push_back(ClaimPos p) {
        if (size_ < kInline) {
            u_.inline_[size_++] = p;
            return;
        }
        if (size_ == kInline) {
            spill();
        } else if (size_ == u_.heap.capacity) {
            grow();
        }
        heap_data()[size_++] = p;
    }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const ClaimPos* begin() const { return on_heap() ? heap_data() : u_.inline_; }
    const ClaimPos* end() const { return begin() + size_; }

private:
    static constexpr std::uint32_t kInline = 3;

    // Lists only grow, so a list longer than the inline room is on the heap.
    bool on_heap() const { return size_ > kInline; }

    // The pointer sits 4-byte aligned beside the capacity, which keeps the
    // list at 16 bytes; it is read and written bytewise.
    ClaimPos* heap_data() const {
        ClaimPos* data;
        std::memcpy(&data, u_.heap.data, sizeof data);
        return data;
    }
    void set_heap_data(ClaimPos* data) { std::memcpy(u_.heap.data, &data, sizeof data); }

    void spill() {
        auto* fresh = new ClaimPos[kInline * 2];
        std::memcpy(fresh, u_.inline_, kInline * sizeof(ClaimPos));
        u_.heap.capacity = kInline * 2;
        set_heap_data(fresh);
    }
    void grow() {
        const std::uint32_t capacity = u_.heap.capacity * 2;
        auto* fresh = new ClaimPos[capacity];
        ClaimPos* old = heap_data();
        std::memcpy(fresh, old, size_ * sizeof(ClaimPos));
        delete[] old;
        set_heap_data(fresh);
        u_.heap.capacity = capacity;
    }
    void release() {
        if (on_heap()) delete[] heap_data();
        size_ = 0;
    }
    void take(PosList& other) {
        size_ = other.size_;
        std::memcpy(&u_, &other.u_, sizeof u_);
        other.size_ = 0;
    }

    std::uint32_t size_ = 0;
    // The inline positions overlay the capacity and the pointer; the byte
    // copy in take() moves either form.
    union Storage {
        ClaimPos inline_[kInline];
        struct Heap {
            std::uint32_t capacity;
            unsigned char data[sizeof(ClaimPos*)];
        } heap;
    } u_{};
};

static_assert(sizeof(PosList) == 16);

}  // namespace veltor::memory
