// The errors of running a Rhai script. Each has a kind the host can tell apart
// without reading the message, a message, and the position in the script it
// concerns. An error inside a called script function is wrapped in one of kind
// InFunction naming the function, with the inner error kept whole.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <utility>

#include "rhai/position.hpp"
#include "rhai/value.hpp"

namespace korvale::rhai {

enum class ErrorKind : uint8_t {
    Parse,               // the script or expression did not compile
    Runtime,             // `throw`; `value` holds what was thrown
    FunctionNotFound,    // no function of that name, arity and argument types
    VariableNotFound,
    PropertyNotFound,    // also a property without a setter
    IndexNotFound,       // an index on a value that has no indexer
    IndexOutOfBounds,
    MismatchType,        // a value of the wrong type where the language needs one
    Arithmetic,          // overflow, division by zero, a bad shift
    ConstantAssignment,
    UnboundThis,
    ModuleNotFound,      // also a module file that cannot be read, a cycle or imports nested too deep
    NotSupported,        // a part of the language this engine leaves out
    InFunction,          // `function` failed with `inner`
    InModule,            // loading the module `function` (its path) failed with `inner`
    // The limits: never caught by try/catch.
    TooManyOperations,
    CallDepth,
    DataTooLarge,
    // The host's interrupt asked the run to end (the program is stopping).
    Interrupted,
    // How break, continue, return and exit travel to where they end; they never
    // reach the host as errors.
    Break,
    Continue,
    Return,
    Exit,
};

struct EvalError {
    ErrorKind kind = ErrorKind::Runtime;
    std::string message;
    Position pos;
    Value value;                                // Runtime: the thrown value; Break/Return/Exit: the value
    std::string function;                       // InFunction: the function's name
    std::shared_ptr<const EvalError> inner;     // InFunction: what went wrong inside

    // The limits and the control transfers are not script errors a catch may take.
    bool catchable() const;
    bool is_limit() const {
        return kind == ErrorKind::TooManyOperations || kind == ErrorKind::CallDepth || kind == ErrorKind::DataTooLarge;
    }
    // The innermost error of a chain of InFunction and InModule errors.
    const EvalError& root() const;

    // "message (line L, position C)"; for InFunction "error in function 'f': <inner>
    // (line L, position C)", for InModule "error in module 'path': <inner> (…)".
    std::string to_string() const;
};

// The error box the evaluator passes up: one pointer, so every level of the tree
// walk keeps a small frame.
using ErrorBox = std::unique_ptr<EvalError>;

template <class T>
class [[nodiscard]] EvalResult : public std::expected<T, ErrorBox> {
    using Base = std::expected<T, ErrorBox>;

public:
    using Base::Base;
    EvalResult(ErrorBox e) : Base(std::unexpect, std::move(e)) {}  // NOLINT: implicit by design
    EvalResult(EvalError e) : Base(std::unexpect, std::make_unique<EvalError>(std::move(e))) {}  // NOLINT
};

inline ErrorBox make_error(ErrorKind kind, std::string message, Position pos = {}) {
    auto e = std::make_unique<EvalError>();
    e->kind = kind;
    e->message = std::move(message);
    e->pos = pos;
    return e;
}

}  // namespace korvale::rhai
