// What a read shows. The settings travel with each read, as LevelDB passes
// ReadOptions, instead of living in the backend: an operation that needs
// another view for one of its own reads (retract_source looking at claims
// retracted earlier) asks for it, and no other read sees it change.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "core/types.h"

namespace veltor {

struct ReadOptions {
    // Show the claims retracted through the store too (those in its
    // tombstoned set).
    bool include_retracted = false;
    // Only claims in one of these namespaces; empty: every namespace.
    std::vector<std::string> namespaces;
};

// The read filter: ReadOptions over a backend's tombstoned set. A claim is
// hidden when retracted through the store (unless retracted claims are
// included) or outside a non-empty namespace list. The claim's own stored
// status is not consulted: a claim inserted as tombstoned stays visible.
// A template over the set, so the per-claim test inlines into each scan.
template <class TombstonedSet>
class ReadFilter {
public:
    ReadFilter(const ReadOptions& options, const TombstonedSet& tombstoned)
        : options_(options), tombstoned_(tombstoned) {}

    // Anything with a claim id and a namespace: a claim or its summary.
    template <class C>
    bool passes(const C& c) const {
        if (hides_retracted(c.claim_id)) return false;
        const auto& namespaces = options_.namespaces;
        return namespaces.empty() || std::find(namespaces.begin(), namespaces.end(), c.namespace_) != namespaces.end();
    }
    // The retraction half of the filter alone.
    template <class Id>
    bool hides_retracted(const Id& claim_id) const {
        return !options_.include_retracted && !tombstoned_.empty() && tombstoned_.contains(claim_id);
    }
    // Whether a claim was retracted through the store, whatever the options.
    template <class Id>
    bool retracted(const Id& claim_id) const {
        return !tombstoned_.empty() && tombstoned_.contains(claim_id);
    }
    // Nothing is hidden: counts kept over every claim answer as they are.
    bool hides_nothing() const { return options_.namespaces.empty() && tombstoned_.empty(); }

private:
    const ReadOptions& options_;
    const TombstonedSet& tombstoned_;
};

}  // namespace veltor
