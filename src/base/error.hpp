// Errors as values: an Error carries a message and the error that caused it,
// shown as "context: cause". Result<T> is std::expected<T, Error> that also
// accepts a bare Error, so a function can `return Error("...")`.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace korvale {

class Error {
public:
    explicit Error(std::string message) : message_(std::move(message)) {}
    Error(std::string context, Error cause)
        : message_(std::move(context)), cause_(std::make_shared<const Error>(std::move(cause))) {}

    // This error's own message, without its causes.
    const std::string& message() const { return message_; }
    // The error this one wraps, or nullptr.
    const Error* cause() const { return cause_.get(); }
    // The innermost error of the chain.
    const Error& root_cause() const;

    // "context: cause: cause of cause".
    std::string to_string() const;

    // Wraps this error under a new context.
    Error context(std::string ctx) const& { return Error(std::move(ctx), *this); }
    Error context(std::string ctx) && { return Error(std::move(ctx), std::move(*this)); }

    friend bool operator==(const Error& a, const Error& b) { return a.to_string() == b.to_string(); }

private:
    std::string message_;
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
