/*
 * Builds, for one claim, the ordered list of table writes that make up storing it. The claims
 * record, the id index and the other index entries come first; the counter steps and the summary
 * follow only when counters are wanted. Each op holds string_views into the claim and into this
 * plan's reused member buffers, so an op list is valid only until the next build and while the
 * claim lives.
 */
#include "store/lmdb/claim_plan.h"

#include <algorithm>
#include <array>

#include "core/codec.h"
#include "store/lmdb/format.h"
#include "store/lmdb/keys.h"

namespace veltor::lmdb {
namespace {

// Reuses out's capacity instead of building a new string, so joined keys cost no allocation once
// the buffers have grown.
void assign_join(std::string& out, std::string_view a, std::string_view b) {
    out.clear();
    out.append(a).push_back(kSep);
    out.append(b);
}

}  // namespace

bool is_causal_adj_predicate(std::string_view p) {
    return std::find(kCausalAdjPredicates.begin(), kCausalAdjPredicates.end(), p) != kCausalAdjPredicates.end();
}

// Compresses the claim here, for callers that have no record already made.
Status ClaimPlan::build(const Tables& dbs, std::uint64_t seq, const Claim& c, bool with_counters) {
    return build(dbs, seq, c, with_counters, compress_claim(c));
}

Status ClaimPlan::build(const Tables& dbs, std::uint64_t seq, const Claim& c, bool with_counters,
                        Result<std::string> record) {
    using K = ClaimOp::Kind;
    // Cleared before anything can fail, so a failed build leaves an empty op list rather than the
    // previous claim's ops.
    ops_.clear();
    confidence_ = c.confidence;

    if (!record) return fail(record.error());
    record_ = std::move(*record);

    // Big-endian so byte order matches numeric order (256 sorts after 1), which is what lets the
    // seq-keyed puts below be appends.
    seq_.resize(8);
    put_be64(seq_.data(), seq);
    timestamp_.resize(8);
    put_be64(timestamp_.data(), static_cast<std::uint64_t>(c.timestamp));

    const std::string_view subject = c.subject.id;
    const std::string_view object = c.object.id;
    const std::string_view predicate = c.predicate.id;
    const std::string_view source = c.provenance.source_id;
    // A claim whose object is its subject gets no object-side entity entry, adjacency pair or
    // object counters, so self-claims are not counted twice.
    const bool distinct_object = object != subject;

    auto put = [&](MDB_dbi dbi, bool dup, const char* label, KeyOf of, std::string_view k, std::string_view v,
                   bool append = false) { ops_.push_back({K::Put, dbi, dup, append, label, k, v, of}); };

    put(dbs.claims, false, "put claims", KeyOf::Seq, seq_, record_, true);
    put(dbs.claim_id_idx, false, "put claim_id_idx", KeyOf::ClaimId, c.claim_id, seq_);
    put(dbs.content_id_idx, true, "put content_id_idx", KeyOf::ContentId, c.content_id, seq_);
    put(dbs.entity_claims_idx, true, "put entity_claims_idx", KeyOf::Subject, subject, seq_);
    // Objects longer than kIndexedIdMax get no object-keyed index entries and no graph entries,
    // while the subject is indexed whatever its size.
    if (object.size() <= kIndexedIdMax) {
        if (distinct_object) {
            put(dbs.entity_claims_idx, true, "put entity_claims_idx", KeyOf::Object, object, seq_);
            put(dbs.adjacency_idx, true, "put adjacency_idx", KeyOf::Subject, subject, object);
            put(dbs.adjacency_idx, true, "put adjacency_idx", KeyOf::Object, object, subject);
        }
        // The causal key is subject, separator, predicate. It is a PutOptional, so its failure
        // does not fail the claim, and it is skipped outright when the joined key exceeds
        // kIndexedIdMax.
        if (is_causal_adj_predicate(predicate)) {
            assign_join(causal_key_, subject, predicate);
            if (causal_key_.size() <= kIndexedIdMax)
                ops_.push_back({K::PutOptional, dbs.causal_adj, true, false, "put causal_adj", causal_key_, object,
                                KeyOf::SubjectCausal});
        }
    }
    put(dbs.timestamp_idx, true, "put timestamp_idx", KeyOf::Timestamp, timestamp_, seq_);
    put(dbs.source_idx, true, "put source_idx", KeyOf::SourceId, source, seq_);
    put(dbs.predicate_idx, true, "put predicate_idx", KeyOf::PredicateId, predicate, seq_);
    if (!c.namespace_.empty()) put(dbs.namespace_idx, true, "put namespace_idx", KeyOf::Namespace, c.namespace_, seq_);
    if (c.provenance.project && !c.provenance.project->empty())
        put(dbs.project_idx, true, "put project_idx", KeyOf::Project, *c.provenance.project, seq_);

    // Without counters the plan stops here, skipping both the counters and the summary.
    if (!with_counters) return {};

    auto count = [&](MDB_dbi dbi, KeyOf of, std::string_view k) {
        ops_.push_back({K::Count, dbi, false, false, "counter", k, {}, of});
    };
    auto conf = [&](MDB_dbi dbi, KeyOf of, std::string_view k) {
        ops_.push_back({K::Conf, dbi, false, false, "conf counter", k, {}, of});
    };
    if (!c.predicate.predicate_type.empty())
        count(dbs.pred_type_counts, KeyOf::PredicateType, c.predicate.predicate_type);
    if (!predicate.empty()) count(dbs.pred_id_counts, KeyOf::PredicateId, predicate);
    if (!c.provenance.source_type.empty()) count(dbs.src_type_counts, KeyOf::SourceType, c.provenance.source_type);

    summary_.clear();
    append_summary_of(c, summary_);
    put(dbs.claim_summaries, false, "put claim_summaries", KeyOf::Seq, seq_, summary_, true);

    assign_join(subject_pred_, subject, predicate);
    count(dbs.entity_pred_counts, KeyOf::SubjectPredicate, subject_pred_);
    if (distinct_object) {
        // The object is cut on a UTF-8 boundary so long objects are still counted. Source pairs
        // use kObjectSourceCut instead.
        assign_join(object_pred_, cut_utf8(object, kIndexedIdMax), predicate);
        count(dbs.entity_pred_counts, KeyOf::ObjectPredicate, object_pred_);
    }
    assign_join(subject_src_, subject, source);
    conf(dbs.entity_src_counts, KeyOf::SubjectSource, subject_src_);
    if (distinct_object) {
        assign_join(object_src_, cut_utf8(object, kObjectSourceCut), source);
        conf(dbs.entity_src_counts, KeyOf::ObjectSource, object_src_);
    }
    // Predicate, subject and object are joined with separators. The resize keeps the UTF-8-safe
    // prefix that cut_utf8 returns, so the key is at most kPredPairCut bytes.
    assign_join(pred_pair_, predicate, subject);
    pred_pair_.push_back(kSep);
    pred_pair_.append(object);
    pred_pair_.resize(cut_utf8(pred_pair_, kPredPairCut).size());
    conf(dbs.pred_pair_counts, KeyOf::PredicatePair, pred_pair_);
    return {};
}

}  // namespace veltor::lmdb
