/*
 * Checks, before anything is written, that every key a claim or entity would produce fits a stored
 * key. A claim first gets a cheap test on raw field lengths; only when that cannot vouch for it is
 * the claim's full ClaimPlan built and each entry's key, and for dup entries its value, measured.
 * The first entry that does not fit becomes a refusal naming the field, its byte count and the
 * limit. Bulk rows are converted to a Claim first, and list checks add the failing index to the
 * message.
 */
#include "store/lmdb/key_limits.h"

#include <string>

#include "store/lmdb/claim_plan.h"
#include "store/lmdb/keys.h"

namespace veltor::lmdb {
namespace {

// Every key of a claim is one field, two fields around a separator byte, or
// cut below the limit; so fields of at most this many bytes fit any key.
constexpr std::size_t kSurelyFits = (kMaxKeyBytes - 1) / 2;

// The fields of a claim that become keys, as the caller names them.
struct KeyFields {
    // surely_fits rejects any of these that is empty, leaving the full check to report the empty
    // field.
    std::string_view claim_id, content_id, subject, object, predicate, source_id;  // never empty
    std::string_view predicate_type, source_type, namespace_, project;              // left out when empty
};

KeyFields fields_of(const Claim& c) {
    return {c.claim_id,
            c.content_id,
            c.subject.id,
            c.object.id,
            c.predicate.id,
            c.provenance.source_id,
            c.predicate.predicate_type,
            c.provenance.source_type,
            c.namespace_,
            c.provenance.project ? std::string_view(*c.provenance.project) : std::string_view()};
}

// Bulk rows carry no namespace or project, so both are empty and never stop the shortcut.
KeyFields fields_of(const BulkClaimRow& r) {
    return {r.claim_id, r.content_id, r.subject, r.object, r.predicate_id, r.source_id, r.predicate_type,
            r.source_type, {},          {}};
}

// With kSurelyFits = (kMaxKeyBytes - 1) / 2, two fields plus a separator byte fit; e.g. a limit of
// 511 gives 255 + 1 + 255 = 511. A false result is not a refusal, only a request for the full
// check.
bool surely_fits(const KeyFields& f) {
    for (std::string_view v : {f.claim_id, f.content_id, f.subject, f.object, f.predicate, f.source_id})
        if (v.empty() || v.size() > kSurelyFits) return false;
    for (std::string_view v : {f.predicate_type, f.source_type, f.namespace_, f.project})
        if (v.size() > kSurelyFits) return false;
    return true;
}

std::string bytes(std::size_t n) { return std::to_string(n) + (n == 1 ? " byte" : " bytes"); }

// "claim 'id'", the id cut short when it is long.
std::string who(std::string_view claim_id) {
    // cut_utf8 keeps the shown id valid UTF-8; "..." follows whenever the id exceeds 60 bytes,
    // even if the cut stopped short of 60.
    constexpr std::size_t kShown = 60;
    std::string out = "claim '";
    out.append(cut_utf8(claim_id, kShown));
    if (claim_id.size() > kShown) out.append("...");
    return out + "'";
}

std::string one_field(std::string_view name, std::size_t size) {
    // An empty key gets its own wording, since "over the limit" would be wrong for it.
    if (size == 0) return std::string(name) + " is empty; a stored key holds 1 to " + bytes(kMaxKeyBytes);
    return std::string(name) + " is " + bytes(size) + ", over the limit of " + bytes(kMaxKeyBytes) +
           " for a stored key";
}

// `first_used` is how much of the first field the key takes (it may be cut).
std::string two_fields(std::string_view a, std::size_t a_size, std::size_t first_used, std::string_view b,
                       std::size_t b_size, std::size_t key_size) {
    std::string out(a);
    out += " (" + bytes(a_size);
    // The part the key takes is mentioned only when the first field was cut to make the key.
    if (first_used < a_size) out += ", of which the key takes " + std::to_string(first_used);
    out += ") and " + std::string(b) + " (" + bytes(b_size) + ") make a key of " + bytes(key_size) +
           ", over the limit of " + bytes(kMaxKeyBytes) + " for a stored key";
    return out;
}

// Subject-first keys report the subject as taken whole. For object-first keys the object's share
// is derived from the key: a 511-byte key with a 10-byte predicate.id means the object took 511 -
// 1 - 10 = 500 bytes. Seq, Timestamp and PredicatePair fall through to a generic message using the
// entry's label.
std::string describe(const ClaimOp& op, const Claim& c) {
    const std::size_t subject = c.subject.id.size(), object = c.object.id.size();
    const std::size_t predicate = c.predicate.id.size(), source = c.provenance.source_id.size();
    switch (op.key_of) {
        case KeyOf::ClaimId: return one_field("claim_id", op.key.size());
        case KeyOf::ContentId: return one_field("content_id", op.key.size());
        case KeyOf::Subject: return one_field("subject.id", op.key.size());
        case KeyOf::Object: return one_field("object.id", op.key.size());
        case KeyOf::SourceId: return one_field("provenance.source_id", op.key.size());
        case KeyOf::PredicateId: return one_field("predicate.id", op.key.size());
        case KeyOf::Namespace: return one_field("namespace", op.key.size());
        case KeyOf::Project: return one_field("provenance.project", op.key.size());
        case KeyOf::PredicateType: return one_field("predicate.predicate_type", op.key.size());
        case KeyOf::SourceType: return one_field("provenance.source_type", op.key.size());
        case KeyOf::SubjectPredicate:
        case KeyOf::SubjectCausal:
            return two_fields("subject.id", subject, subject, "predicate.id", predicate, op.key.size());
        case KeyOf::ObjectPredicate:
            return two_fields("object.id", object, op.key.size() - 1 - predicate, "predicate.id", predicate,
                              op.key.size());
        case KeyOf::SubjectSource:
            return two_fields("subject.id", subject, subject, "provenance.source_id", source, op.key.size());
        case KeyOf::ObjectSource:
            return two_fields("object.id", object, op.key.size() - 1 - source, "provenance.source_id", source,
                              op.key.size());
        case KeyOf::Seq:
        case KeyOf::Timestamp:
        case KeyOf::PredicatePair:
            break;
    }
    return std::string("an entry of ") + op.label + " of " + bytes(op.key.size()) + " does not fit a stored key";
}

// Values of LMDB dup-sorted tables are bounded by the key limit, so for dup entries the value is
// measured too.
bool fits(const ClaimOp& op) {
    if (op.key.empty() || op.key.size() > kMaxKeyBytes) return false;
    return !op.dup || op.value.size() <= kMaxKeyBytes;
}

VeltorError refusal(std::string text) {
    return VeltorError::validation(std::move(text)).with_failure(FailureKind::InvalidArgument, EINVAL);
}

// The message is rebuilt as a fresh refusal, so the result is InvalidArgument either way. If no
// "': " is present the text is left unchanged.
std::optional<VeltorError> at_index(std::optional<VeltorError> problem, std::size_t i) {
    if (!problem) return problem;
    // "claim 'x': ..." becomes "claim 'x' at index i: ...".
    std::string text = problem->message();
    // Only the first "': " is used, which is the one closing the quoted claim id produced by
    // who().
    const std::size_t colon = text.find("': ");
    if (colon != std::string::npos) text.insert(colon + 1, " at index " + std::to_string(i));
    return refusal(std::move(text));
}

}  // namespace

std::optional<VeltorError> claim_key_problem_by_plan(const Claim& claim) {
    // thread_local keeps one plan per thread, reusing its buffers across calls without sharing
    // between threads. A failed build is returned as the problem itself.
    thread_local ClaimPlan plan;
    // Only the keys matter: an empty record stands in for the claim's own.
    if (auto s = plan.build(Tables{}, 0, claim, true, std::string()); !s) return s.error();
    for (const ClaimOp& op : plan.ops()) {
        // PutOptional entries are not measured.
        if (op.kind == ClaimOp::Kind::PutOptional || fits(op)) continue;
        return refusal(who(claim.claim_id) + ": " + describe(op, claim));
    }
    return std::nullopt;
}

std::optional<VeltorError> claim_key_problem(const Claim& claim) {
    // Most claims end here without building a plan.
    if (surely_fits(fields_of(claim))) return std::nullopt;
    return claim_key_problem_by_plan(claim);
}

std::optional<VeltorError> claim_key_problem(const BulkClaimRow& row) {
    if (surely_fits(fields_of(row))) return std::nullopt;
    Claim c;
    // fill_from_bulk_row is given a copy, leaving the caller's row untouched.
    fill_from_bulk_row(c, BulkClaimRow(row));
    return claim_key_problem_by_plan(c);
}

std::optional<VeltorError> claims_key_problem(std::span<const Claim> claims) {
    for (std::size_t i = 0; i < claims.size(); ++i)
        if (auto p = claim_key_problem(claims[i])) return at_index(std::move(p), i);
    return std::nullopt;
}

std::optional<VeltorError> claims_key_problem(std::span<const BulkClaimRow> rows) {
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (auto p = claim_key_problem(rows[i])) return at_index(std::move(p), i);
    return std::nullopt;
}

std::optional<VeltorError> entity_key_problem(std::string_view id, std::string_view entity_type) {
    auto field = [&](std::string_view name, std::size_t size) -> std::optional<VeltorError> {
        // The id is cut to 60 bytes on a character boundary, as in who().
        std::string text = "entity '" + std::string(cut_utf8(id, 60)) + (id.size() > 60 ? "...'" : "'") + ": ";
        if (size == 0)
            text += std::string(name) + " is empty; it holds 1 to " + bytes(kMaxEntityIdBytes);
        else
            text += std::string(name) + " is " + bytes(size) + ", over the limit of " + bytes(kMaxEntityIdBytes) +
                    " for an " + std::string(name);
        return refusal(std::move(text));
    };
    // The id is checked before the type, so when both are bad only the id is reported.
    if (id.empty() || id.size() > kMaxEntityIdBytes) return field("entity id", id.size());
    if (entity_type.empty() || entity_type.size() > kMaxEntityIdBytes)
        return field("entity type", entity_type.size());
    return std::nullopt;
}

std::optional<VeltorError> entities_key_problem(std::span<const EntityInput> entities) {
    // Unlike the claim lists, the first failing entity is returned without its index.
    for (const EntityInput& e : entities)
        if (auto p = entity_key_problem(e.id, e.entity_type)) return p;
    return std::nullopt;
}

}  // namespace veltor::lmdb
