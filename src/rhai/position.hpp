// Where a piece of a Rhai script sits, and the error value that the lexer and the
// parser hand back: a message with the position it concerns.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <utility>

#include "base/error.hpp"

namespace korvale::rhai {

// Line and position within the line, both counted from 1 and in characters (code
// points), as scripts report them. Line 0 means no position is known.
struct Position {
    uint32_t line = 0;
    uint32_t column = 0;

    bool known() const { return line != 0; }
    // "line 3, position 14", or "none".
    std::string to_string() const;

    friend bool operator==(const Position&, const Position&) = default;
};

struct ParseError {
    std::string message;
    Position pos;

    // "message (line L, position C)".
    std::string to_string() const;
    Error to_error() const { return Error(to_string()); }

    friend bool operator==(const ParseError&, const ParseError&) = default;
};

// std::expected that also accepts a bare ParseError, so the parser can `return
// error(...)` and carry failures up with TRY, as Result does for Error.
template <class T>
class [[nodiscard]] ParseResult : public std::expected<T, ParseError> {
    using Base = std::expected<T, ParseError>;

public:
    using Base::Base;
    ParseResult(ParseError e) : Base(std::unexpect, std::move(e)) {}  // NOLINT: implicit by design
};

}  // namespace korvale::rhai
