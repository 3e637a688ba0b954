// The one error type of the core and store libraries, carried as a value.
#pragma once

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
    // "label: cause" — the shape of every storage failure.
    static VeltorError labelled(std::string_view label, std::string_view cause);

    ErrorKind kind() const { return kind_; }
    const std::string& message() const { return message_; }
    // "Kind: message"; for ReadOnlyError the fixed text.
    std::string display() const;

    bool operator==(const VeltorError&) const = default;

private:
    ErrorKind kind_;
    std::string message_;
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
