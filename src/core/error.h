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

// What a failure means for the caller, beside the kind its text is shown
// under: the kinds are fixed by their display texts, and almost every
// storage failure is a ProvenanceError, so the binding tells a full disk
// from a locked database by this instead of by searching the message.
enum class FailureKind : std::uint8_t {
    Unspecified,      // a failure of the storage no more is known about
    NotFound,         // no database (or no such file) where one was named
    Corruption,       // stored bytes that are not what the store wrote
    Io,               // the system refused a read or write (see sys_errno)
    MapFull,          // the map size fixed at open is used up
    DiskFull,         // the file system has no room left
    ReadOnly,         // a write to a store or medium that only reads
    Busy,             // held by another user: a lock, a reader table, a close
    InvalidArgument,  // the caller's input cannot be taken as it is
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

    // The same error, saying what it means (FailureKind), the system's errno
    // behind it (0 for none) and the file or directory it concerns. None of
    // it changes the display text.
    VeltorError with_failure(FailureKind failure, int sys_errno = 0) && {
        failure_ = failure;
        errno_ = sys_errno;
        return std::move(*this);
    }
    VeltorError with_path(std::string path) && {
        path_ = std::move(path);
        return std::move(*this);
    }

    ErrorKind kind() const { return kind_; }
    // ReadOnlyError and ValidationError mean what their kind says when
    // nothing more precise was given.
    FailureKind failure() const;
    int sys_errno() const { return errno_; }
    const std::string& path() const { return path_; }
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
    FailureKind failure_ = FailureKind::Unspecified;
    int errno_ = 0;
    std::string path_;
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
