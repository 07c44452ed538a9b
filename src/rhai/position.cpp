/*
 * Renders positions as text, which parse errors append to their message.
 */
#include "rhai/position.hpp"

#include <fmt/format.h>

namespace korvale::rhai {

std::string Position::to_string() const {
    if (!known()) return "none";
    return fmt::format("line {}, position {}", line, column);
}

// An unknown position still yields a suffix, "(none)".
std::string ParseError::to_string() const { return fmt::format("{} ({})", message, pos.to_string()); }

}  // namespace korvale::rhai
