// The claims of the log, in append order, in storage that never moves a claim
// once it is placed. A claim is close to a kilobyte, so a bulk insert that
// moved every claim into fresh storage paid for faulting in and writing a
// gigabyte per million claims, then for destroying the emptied batch. A
// large batch is instead taken over whole: its vector becomes a chunk of the
// log. Single claims go into chunks reserved up front, which are never
// allowed to reallocate. A table of pointers gives positions in O(1).
#pragma once

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <utility>
#include <vector>

#include "core/types.h"

namespace veltor::memory {

class ClaimChunks {
public:
    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = Claim;
        using difference_type = std::ptrdiff_t;
        using pointer = const Claim*;
        using reference = const Claim&;

        const_iterator() = default;
        explicit const_iterator(const Claim* const* at) : at_(at) {}
        reference operator*() const { return **at_; }
        pointer operator->() const { return *at_; }
        const_iterator& operator++() {
            ++at_;
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator old = *this;
            ++at_;
            return old;
        }
        bool operator==(const const_iterator&) const = default;

    private:
        const Claim* const* at_ = nullptr;
    };

    ClaimChunks() = default;
    ClaimChunks(const ClaimChunks&) = delete;
    ClaimChunks& operator=(const ClaimChunks&) = delete;

    std::size_t size() const { return at_.size(); }
    bool empty() const { return at_.empty(); }
    const Claim& operator[](std::size_t pos) const { return *at_[pos]; }
    const_iterator begin() const { return const_iterator(at_.data()); }
    const_iterator end() const { return const_iterator(at_.data() + at_.size()); }

    void reserve(std::size_t n) { at_.reserve(at_.size() + n); }

    // All or nothing: should an allocation fail, the claim is not stored.
    const Claim& push_back(Claim&& claim) {
        if (at_.size() == at_.capacity()) at_.reserve(std::max<std::size_t>(16, at_.capacity() * 2));
        if (chunks_.empty() || chunks_.back().size() == chunks_.back().capacity()) {
            std::vector<Claim> chunk;
            chunk.reserve(next_chunk_capacity());
            chunks_.push_back(std::move(chunk));
        }
        const Claim& placed = chunks_.back().emplace_back(std::move(claim));
        at_.push_back(&placed);
        return placed;
    }

    // Appends every claim of `batch` in order. A batch too small to be worth
    // a chunk of its own is moved into the shared chunks instead, and so is
    // one that holds less than half of its capacity (a reload of claims the
    // log mostly has already): keeping it would pin the memory of every
    // claim it dropped.
    void adopt(std::vector<Claim>&& batch) {
        if (batch.size() < kAdoptMin || batch.size() * 2 < batch.capacity()) {
            for (Claim& c : batch) push_back(std::move(c));
            return;
        }
        // The taken vector may be the tail from here on; pushes fill its
        // spare capacity, which never reallocates it.
        std::vector<Claim>& chunk = chunks_.emplace_back(std::move(batch));
        at_.reserve(at_.size() + chunk.size());
        for (const Claim& c : chunk) at_.push_back(&c);
    }

private:
    static constexpr std::size_t kAdoptMin = 256;
    static constexpr std::size_t kFirstChunk = 16;
    static constexpr std::size_t kMaxChunk = 4096;

    // Doubling with the log, so small logs waste little and large ones
    // allocate rarely.
    std::size_t next_chunk_capacity() const { return std::clamp(at_.size(), kFirstChunk, kMaxChunk); }

    std::vector<std::vector<Claim>> chunks_;
    std::vector<const Claim*> at_;
};

}  // namespace veltor::memory
