// The answer of every claim read: claims in answer order, each carrying the
// status the reader sees. A list either owns its claims (decoded copies, as
// the LMDB store reads them) or lends references into an in-memory log,
// which saves copying claims of a kilobyte each. Lent claims stay valid until
// the next modifying operation on that store: whoever holds a lent list
// keeps writers out until done with it (as the binding's shared borrow
// does). Copying a list copies its references, not the claims they lend.
#pragma once

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <utility>
#include <vector>

#include "core/types.h"

namespace veltor {

class ClaimList {
public:
    class const_iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = Claim;
        using difference_type = std::ptrdiff_t;
        using pointer = const Claim*;
        using reference = const Claim&;

        const_iterator() = default;
        const_iterator(const ClaimList* list, std::size_t at) : list_(list), at_(at) {}
        reference operator*() const { return (*list_)[at_]; }
        pointer operator->() const { return &(*list_)[at_]; }
        reference operator[](difference_type n) const { return (*list_)[at_ + static_cast<std::size_t>(n)]; }
        const_iterator& operator++() { return ++at_, *this; }
        const_iterator operator++(int) { return {list_, at_++}; }
        const_iterator& operator--() { return --at_, *this; }
        const_iterator operator--(int) { return {list_, at_--}; }
        const_iterator& operator+=(difference_type n) { return at_ += static_cast<std::size_t>(n), *this; }
        const_iterator& operator-=(difference_type n) { return at_ -= static_cast<std::size_t>(n), *this; }
        friend const_iterator operator+(const_iterator i, difference_type n) { return i += n; }
        friend const_iterator operator+(difference_type n, const_iterator i) { return i += n; }
        friend const_iterator operator-(const_iterator i, difference_type n) { return i -= n; }
        friend difference_type operator-(const const_iterator& a, const const_iterator& b) {
            return static_cast<difference_type>(a.at_) - static_cast<difference_type>(b.at_);
        }
        friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.at_ == b.at_; }
        friend auto operator<=>(const const_iterator& a, const const_iterator& b) { return a.at_ <=> b.at_; }

    private:
        const ClaimList* list_ = nullptr;
        std::size_t at_ = 0;
    };

    ClaimList() = default;
    // Owns `claims`.
    ClaimList(std::vector<Claim> claims) : owned_(std::move(claims)) {}  // NOLINT: a list of claims is a list
    ClaimList(std::initializer_list<Claim> claims) : owned_(claims) {}

    std::size_t size() const { return lent_.empty() ? owned_.size() : lent_.size(); }
    bool empty() const { return size() == 0; }
    const Claim& operator[](std::size_t i) const { return lent_.empty() ? owned_[i] : *lent_[i]; }
    const Claim& at(std::size_t i) const { return lent_.empty() ? owned_.at(i) : *lent_.at(i); }
    const Claim& front() const { return (*this)[0]; }
    const Claim& back() const { return (*this)[size() - 1]; }
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size()}; }

    // Lends `c`, which must outlive every use of the list (see above). A
    // list that owns claims already takes a copy instead.
    void lend(const Claim& c) {
        if (owned_.empty()) {
            lent_.push_back(&c);
        } else {
            owned_.push_back(c);
        }
    }
    void reserve_lent(std::size_t n) { lent_.reserve(n); }

    // Owned claims. Adding one to a lent list first copies what it lends.
    void reserve(std::size_t n) { owned_.reserve(n); }
    Claim& emplace_back() {
        own();
        return owned_.emplace_back();
    }
    void push_back(Claim c) {
        own();
        owned_.push_back(std::move(c));
    }
    void pop_back() {
        if (lent_.empty()) {
            owned_.pop_back();
        } else {
            lent_.pop_back();
        }
    }

    bool operator==(const ClaimList& other) const { return std::equal(begin(), end(), other.begin(), other.end()); }

private:
    void own() {
        if (lent_.empty()) return;
        owned_.reserve(owned_.size() + lent_.size());
        for (const Claim* c : lent_) owned_.push_back(*c);
        lent_.clear();
    }

    // At most one of the two holds claims.
    std::vector<Claim> owned_;
    std::vector<const Claim*> lent_;
};

}  // namespace veltor
