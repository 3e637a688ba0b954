/*
 * Holds the out-of-line parts of VeltorError: the display name of each kind, the fallback from
 * kind to failure meaning, building a labelled message with the offset of its cause, and the
 * display text.
 */
#include "core/error.h"

#include <array>

namespace veltor {

std::string_view kind_name(ErrorKind kind) {
    static constexpr std::array<std::string_view, 10> names = {
        "ProvenanceError",       "VocabularyError",         "SchemaValidationError", "PredicateConstraintError",
        "DuplicateClaimError",   "CircularProvenanceError", "DimensionalityError",   "EntityNotFoundError",
        "ReadOnlyError",         "ValidationError",
    };
    // The cast uses the enum value as the index, so the names must stay in ErrorKind's declaration
    // order, one for each of its ten kinds.
    return names[static_cast<std::size_t>(kind)];
}

FailureKind VeltorError::failure() const {
    // A meaning set through with_failure always wins. Only two kinds imply a meaning of their own,
    // and every other kind stays Unspecified.
    if (failure_ != FailureKind::Unspecified) return failure_;
    if (kind_ == ErrorKind::ReadOnlyError) return FailureKind::ReadOnly;
    if (kind_ == ErrorKind::ValidationError) return FailureKind::InvalidArgument;
    return FailureKind::Unspecified;
}

VeltorError VeltorError::labelled(std::string_view label, std::string_view cause) {
    std::string m;
    m.reserve(label.size() + kLabelSep.size() + cause.size());
    m.append(label).append(kLabelSep).append(cause);
    VeltorError e = provenance(std::move(m));
    // For label "open" this is 4 + 2 = 6, so cause() starts at byte 6 and label() keeps the first
    // 6 - 2 = 4 bytes.
    e.cause_at_ = label.size() + kLabelSep.size();
    return e;
}

std::string VeltorError::display() const {
    // The message is ignored here, and read_only() builds the error with an empty one.
    if (kind_ == ErrorKind::ReadOnlyError) return "ReadOnlyError: store is read-only";
    std::string out(kind_name(kind_));
    out.append(": ").append(message_);
    return out;
}

}  // namespace veltor
