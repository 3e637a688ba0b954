// The scan over every claim in log order, one batch at a time: a position
// indexes the log directly, so resuming costs nothing however far in.
#include <algorithm>

#include "store/memory/memory_backend.h"

namespace veltor::memory {

PresentedRefs MemoryBackend::claims_batch_refs(std::uint64_t start, std::uint64_t stop, std::uint64_t limit,
                                               std::vector<std::uint64_t>& positions, std::uint64_t& next) const {
    PresentedRefs out;
    next = start;
    const std::uint64_t end = std::min<std::uint64_t>(stop, log_.size());
    for (std::uint64_t pos = start; pos < end; ++pos) {
        const Claim& c = log_.at(static_cast<std::size_t>(pos));
        next = pos + 1;
        if (!passes_filter(c)) continue;
        out.emplace_back(&c, presented_status(c));
        positions.push_back(pos);
        if (limit != 0 && out.size() >= limit) break;
    }
    return out;
}

Result<ClaimBatch> MemoryBackend::claims_batch(std::uint64_t start, std::uint64_t stop, std::uint64_t limit) const {
    ClaimBatch batch;
    batch.claims = copies(claims_batch_refs(start, stop, limit, batch.positions, batch.next));
    return batch;
}

}  // namespace veltor::memory
