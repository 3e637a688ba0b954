// A shortest path between two alias groups and the claims behind each hop,
// read from `entity_claims_idx` and the claim summaries.
#include <optional>
#include <string_view>

#include "core/normalization.h"
#include "store/lmdb/causal_subjects.h"
#include "store/lmdb/keys.h"
#include "store/lmdb/read_path.h"
#include "store/shortest_path.h"

namespace veltor::lmdb {

namespace {

// What a walk needs of one claim: the two ends and what the read filter
// looks at. Taken from the claim's summary, which is not compressed, so
// that walking past a term with thousands of claims decompresses none of
// them; from the claim itself where no summary was written (a bulk-load
// mode import that was not backfilled). The views live until the next read.
struct Ends {
    std::string claim_id;  // a string: the tombstoned set is looked up with one
    std::string_view namespace_, subject, object;
};

class EndsReader {
public:
    EndsReader(const LmdbBackend& b, const Txn& txn) : txn_(txn), claims_(b, txn), summaries_(b.dbs.claim_summaries) {}

    // False when the claim is missing or can be read neither way.
    bool read(std::uint64_t seq, Ends& out) {
        char key[8];
        put_be64(key, seq);
        std::string_view record;
        std::string_view fields[5];  // claim id, namespace, subject id, subject type, object id
        if (txn_.get(summaries_, std::string_view(key, 8), record) == MDB_SUCCESS && summary_texts(record, fields)) {
            out.claim_id.assign(fields[0]);
            out.namespace_ = fields[1];
            out.subject = fields[2];
            out.object = fields[4];
            return true;
        }
        if (!claims_.read_into(seq, scratch_)) return false;
        out.claim_id.assign(scratch_.claim_id);
        out.namespace_ = scratch_.namespace_;
        out.subject = scratch_.subject.id;
        out.object = scratch_.object.id;
        return true;
    }

private:
    const Txn& txn_;
    ClaimReader claims_;
    MDB_dbi summaries_;
    Claim scratch_;
};

// The members of the alias group whose canonical id is `root`: its group,
// or the id alone.
class Group {
public:
    Group(const UnionFind& aliases, const std::string& root) {
        if (auto it = aliases.groups.find(root); it != aliases.groups.end()) {
            members_ = &it->second;
        } else {
            alone_.insert(root);
            members_ = &alone_;
        }
    }
    const StringSet& members() const { return *members_; }
    bool contains(std::string_view id) const { return members_->contains(std::string(id)); }

private:
    StringSet alone_;
    const StringSet* members_;
};

}  // namespace

Result<std::optional<EvidencePath>> LmdbBackend::shortest_path(const std::string& from, const std::string& to,
                                                               std::uint32_t max_depth, bool directed,
                                                               const ReadOptions& read) const {
    guard();
    const std::string a = aliases_.find_readonly(normalize_entity_id(from));
    const std::string b = aliases_.find_readonly(normalize_entity_id(to));
    const ClaimFilter shown = filter(read);
    return read_op(*this, "shortest_path", [&](const Txn& txn) -> std::optional<EvidencePath> {
        EndsReader reader(*this, txn);
        Ends ends;
        // A claim is an edge of the walk when the read shows it, its ends lie
        // in different groups, and it is in the graph indexes: a claim whose
        // object id is too long for them is listed under its subject only,
        // so only one of the two sides could ever step across it.
        auto edge = [&](std::uint64_t seq) {
            return reader.read(seq, ends) && ends.object.size() <= kIndexedIdMax && shown.passes(ends);
        };
        auto path = shortest_path_between(a, b, max_depth, directed, [&](const std::string& node, Toward toward,
                                                                          auto&& visit) {
            const Group group(aliases_, node);
            for (std::uint64_t seq : entity_seqs(*this, txn, group.members())) {
                if (!edge(seq)) continue;
                const bool out = group.contains(ends.subject), in = group.contains(ends.object);
                if (out == in) continue;  // within the group
                if ((toward == Toward::Out && !out) || (toward == Toward::In && !in)) continue;
                if (!visit(aliases_.find_readonly(std::string(out ? ends.object : ends.subject)))) return;
            }
        });
        if (!path) return std::nullopt;

        EvidencePath found{std::move(*path), {}};
        found.hops.resize(found.path.size() - 1);
        ClaimReader claims(*this, txn);
        for (std::size_t i = 0; i + 1 < found.path.size(); ++i) {
            const Group here(aliases_, found.path[i]), there(aliases_, found.path[i + 1]);
            for (std::uint64_t seq : entity_seqs(*this, txn, here.members())) {
                if (!edge(seq)) continue;
                const bool forwards = here.contains(ends.subject) && there.contains(ends.object);
                const bool backwards = !directed && there.contains(ends.subject) && here.contains(ends.object);
                if (forwards || backwards) claims.append(seq, found.hops[i], [&](Claim& c) {
                    return filter_and_present(shown, c);
                });
            }
        }
        return found;
    });
}

}  // namespace veltor::lmdb
