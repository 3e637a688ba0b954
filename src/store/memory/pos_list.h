// The claim positions listed under one index key. Most content ids name a
// handful of claims, so up to four positions live inline and only longer
// lists allocate; a million-claim insert then saves about a million small
// allocations.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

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
        if (size_ == capacity_) grow();
        data()[size_++] = p;
    }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const ClaimPos* begin() const { return data(); }
    const ClaimPos* end() const { return data() + size_; }

private:
    static constexpr std::uint32_t kInline = 4;

    bool on_heap() const { return capacity_ > kInline; }
    ClaimPos* data() { return on_heap() ? heap_ : inline_; }
    const ClaimPos* data() const { return on_heap() ? heap_ : inline_; }

    void grow() {
        const std::uint32_t capacity = capacity_ * 2;
        auto* fresh = new ClaimPos[capacity];
        std::memcpy(fresh, data(), size_ * sizeof(ClaimPos));
        release();
        heap_ = fresh;
        capacity_ = capacity;
    }
    void release() {
        if (on_heap()) delete[] heap_;
        capacity_ = kInline;
    }
    void take(PosList& other) {
        size_ = other.size_;
        capacity_ = other.capacity_;
        if (other.on_heap()) {
            heap_ = other.heap_;
        } else {
            std::copy(other.inline_, other.inline_ + other.size_, inline_);
        }
        other.size_ = 0;
        other.capacity_ = kInline;
    }

    std::uint32_t size_ = 0;
    std::uint32_t capacity_ = kInline;
    union {
        ClaimPos inline_[kInline];
        ClaimPos* heap_;
    };
};

}  // namespace veltor::memory
