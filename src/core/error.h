// The one error type of the core and store libraries, carried as a value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace veltor {

enum class ErrorKind : std::uint8_t {
    ProvenanceError = 0,
    VocabularyError,
    SchemaValidationError,
    PredicateConstraintError,
    DuplicateClaimError,
    CircularProvenanceError,
    DimensionalityError,
    EntityNotFoundError,
    ReadOnlyError,
    ValidationError,
};

class VeltorError {
public:
    VeltorError(ErrorKind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

    static VeltorError provenance(std::string message) {
        return {ErrorKind::ProvenanceError, std::move(message)};
    }
    static VeltorError read_only() { return {ErrorKind::ReadOnlyError, {}}; }
    static VeltorError validation(std::string message) {
        return {ErrorKind::ValidationError, std::move(message)};
    }
    // "label: cause" — the shape of every storage failure. The two parts stay
    // apart (label(), cause()), so that a caller that words the failure its
    // own way never has to split the message.
    static VeltorError labelled(std::string_view label, std::string_view cause);

    ErrorKind kind() const { return kind_; }
    const std::string& message() const { return message_; }
    // What failed, empty for an error made without a label.
    std::string_view label() const {
        return cause_at_ == 0 ? std::string_view() : std::string_view(message_).substr(0, cause_at_ - kLabelSep.size());
    }
    // Why: the message after its label, the whole message without one.
    std::string_view cause() const { return std::string_view(message_).substr(cause_at_); }
    // The same failure, with `more` said at the end of its cause.
    VeltorError amended(std::string_view more) const {
        VeltorError e = *this;
        e.message_.append(more);
        return e;
    }
    // "Kind: message"; for ReadOnlyError the fixed text.
    std::string display() const;

    // The same failure: the same kind and text, however it was put together.
    bool operator==(const VeltorError& o) const { return kind_ == o.kind_ && message_ == o.message_; }

private:
    static constexpr std::string_view kLabelSep = ": ";

    ErrorKind kind_;
    std::string message_;
    std::size_t cause_at_ = 0;  // where the cause begins in message_; 0: no label
};

std::string_view kind_name(ErrorKind kind);

template <class T>
using Result = std::expected<T, VeltorError>;
using Status = std::expected<void, VeltorError>;

inline std::unexpected<VeltorError> fail(VeltorError e) { return std::unexpected(std::move(e)); }

// Not a store error: a programming fault such as use after close. It is the
// one thing allowed to unwind through the store layers; the binding turns it
// into its internal-failure exception.
class InternalFault : public std::exception {
public:
    explicit InternalFault(std::string message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

}  // namespace veltor
