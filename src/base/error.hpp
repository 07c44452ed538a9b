// Errors as values: an Error carries a message and the error that caused it,
// shown as "context: cause". Result<T> is std::expected<T, Error> that also
// accepts a bare Error, so a function can `return Error("...")`.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace korvale {

// What kind of failure an error is, for replies that must tell kinds apart without
// reading the message (a debug protocol's error code or result byte). Most errors
// carry none: they are plain failures of the operation.
enum class ErrorCode : uint8_t {
    InvalidArgument,  // the caller's input is malformed or out of range; nothing was done
    Unsupported,      // this machine or build has no such operation
    Conflict,         // refused because another debug client holds control
    WrongState,       // the machine is not in a state that allows it (running, a run active)
    Abandoned,        // bounded work reached its bound before it finished
};

class Error {
public:
    explicit Error(std::string message) : message_(std::move(message)) {}
    Error(ErrorCode code, std::string message) : message_(std::move(message)), code_(code) {}
    // The wrapper keeps the cause's code: a context changes what is said, not what happened.
    Error(std::string context, Error cause)
        : message_(std::move(context)), code_(cause.code_), cause_(std::make_shared<const Error>(std::move(cause))) {}

    // This error's own message, without its causes.
    const std::string& message() const { return message_; }
    // The error this one wraps, or nullptr.
    const Error* cause() const { return cause_.get(); }
    // The innermost error of the chain.
    const Error& root_cause() const;
    // The kind of failure, when one was given here or by a cause this wraps.
    std::optional<ErrorCode> code() const { return code_; }

    // "context: cause: cause of cause".
    std::string to_string() const;

    // Wraps this error under a new context.
    Error context(std::string ctx) const& { return Error(std::move(ctx), *this); }
    Error context(std::string ctx) && { return Error(std::move(ctx), std::move(*this)); }

    friend bool operator==(const Error& a, const Error& b) { return a.to_string() == b.to_string(); }

private:
    std::string message_;
    std::optional<ErrorCode> code_;
    std::shared_ptr<const Error> cause_;
};

// An OS error: "<context>: <strerror(errnum)>".
Error os_error(std::string context, int errnum);
// An OS error from the current errno.
Error errno_error(std::string context);

template <class T>
class [[nodiscard]] Result : public std::expected<T, Error> {
    using Base = std::expected<T, Error>;

public:
    using Base::Base;
    Result(Error e) : Base(std::unexpect, std::move(e)) {}  // NOLINT: implicit by design
    Result(const Base& b) : Base(b) {}
    Result(Base&& b) : Base(std::move(b)) {}
};

using Status = Result<void>;

inline Status ok() { return {}; }

// Adds a context to the error of a result, leaving a value alone.
template <class T>
Result<T> with_context(Result<T> r, std::string ctx) {
    if (!r) return std::move(r).error().context(std::move(ctx));
    return r;
}

}  // namespace korvale

// Evaluates a Result; on error returns it from the enclosing function (which must
// return a Result or Status), else yields the value.
#define TRY(...)                                                        \
    ({                                                                  \
        auto&& korvale_try_r_ = (__VA_ARGS__);                          \
        if (!korvale_try_r_) return std::move(korvale_try_r_).error(); \
        *std::move(korvale_try_r_);                                     \
    })

// Like TRY, but wraps the error under a context first.
#define TRY_CTX(ctx, ...)                                                          \
    ({                                                                             \
        auto&& korvale_try_r_ = (__VA_ARGS__);                                     \
        if (!korvale_try_r_) return std::move(korvale_try_r_).error().context(ctx); \
        *std::move(korvale_try_r_);                                                \
    })
