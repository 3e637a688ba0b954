// The scan over every claim in log order, one batch at a time: a position
// indexes the log directly, so resuming costs nothing however far in.
#include <algorithm>

#include "store/memory/memory_backend.h"

namespace veltor::memory {

Result<ClaimBatch> MemoryBackend::claims_batch(std::uint64_t start, std::uint64_t stop, std::uint64_t limit,
                                               const ReadOptions& read) const {
    const auto shown = filter(read);
    ClaimBatch batch;
    batch.next = start;
    const std::uint64_t end = std::min<std::uint64_t>(stop, log_.size());
    for (std::uint64_t pos = start; pos < end; ++pos) {
        const Claim& c = log_.at(static_cast<std::size_t>(pos));
        batch.next = pos + 1;
        if (!shown.passes(c)) continue;
        batch.claims.lend(c);
        batch.positions.push_back(pos);
        if (limit != 0 && batch.claims.size() >= limit) break;
    }
    return batch;
}

}  // namespace veltor::memory
