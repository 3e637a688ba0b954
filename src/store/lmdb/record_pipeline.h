// Claim records compressed ahead of the writes, on a thread of their own.
// Encoding and zstd are a quarter of a chunk's work and depend on the claim
// alone, so while the writer puts claim i into LMDB the next records are
// being made; the writer takes them in order and waits only when it catches
// up. Small chunks compress in line: a thread would cost more than it saves.
#pragma once

#include <atomic>
#include <cstddef>
#include <span>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "core/error.h"
#include "core/types.h"
#include "store/lmdb/format.h"

namespace veltor::lmdb {

class RecordPipeline {
public:
    static constexpr std::size_t kMinClaims = 1024;  // below this, no thread
    static constexpr std::size_t kPublishEvery = 64; // records per wake-up of the writer

    explicit RecordPipeline(std::span<const Claim> claims) : claims_(claims) {
        if (claims.size() < kMinClaims) return;
        records_.resize(claims.size());
        worker_ = std::jthread([this](std::stop_token stop) { run(stop); });
    }

    RecordPipeline(const RecordPipeline&) = delete;
    RecordPipeline& operator=(const RecordPipeline&) = delete;

    // The record of claim i; claims are taken in increasing order, each at
    // most once (skipping some is fine). A writer that stops early leaves
    // the rest to the destructor, which stops the thread and joins it.
    Result<std::string> take(std::size_t i) {
        if (records_.empty()) return compress_claim(claims_[i]);
        for (std::size_t ready = ready_.load(std::memory_order_acquire); ready <= i;
             ready = ready_.load(std::memory_order_acquire))
            ready_.wait(ready, std::memory_order_acquire);
        return std::move(records_[i]);
    }

private:
    void run(const std::stop_token& stop) {
        const std::size_t n = claims_.size();
        for (std::size_t i = 0; i < n; ++i) {
            if (stop.stop_requested()) return;
            records_[i] = compress_claim(claims_[i]);
            if ((i + 1) % kPublishEvery == 0 || i + 1 == n) {
                ready_.store(i + 1, std::memory_order_release);
                ready_.notify_one();
            }
        }
    }

    std::span<const Claim> claims_;
    std::vector<Result<std::string>> records_;
    std::atomic<std::size_t> ready_{0};
    std::jthread worker_;  // last: stopped and joined before the records go
};

}  // namespace veltor::lmdb
