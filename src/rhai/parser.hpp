// Compiles Rhai source text into a syntax tree (rhai/ast.hpp).
//
// Why it is built this way:
// - Precedence climbing (Pratt) over a lazy lexer, one token of look-ahead: the
//   grammar needs no more, and a 4 MiB script is never held as a token list.
// - Every construct that makes the parser call itself again passes a depth counter
//   (an expression, an operand of a higher or right-binding operator, a prefix
//   operator, a block). It is checked against the engine's limits, 64 levels at the
//   global level and 32 inside a function body, so hostile nesting ends in a parse
//   error long before the C++ stack is at risk, and the tree it builds is no deeper
//   than those limits for the evaluator that walks it. Lists (statements, `else if`
//   branches, switch cases, a run of one operator level, property chains) are
//   parsed in loops and cost no depth.
// - Closures are not lifted into the function table: the host lists only the
//   script's `fn` definitions. The parser records, for each closure, the names it
//   uses without declaring them, which is what the evaluator needs to capture them.
// - Every failure is a ParseError value with a message and a position; nothing here
//   throws, and the first error ends the parse.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "rhai/ast.hpp"
#include "rhai/position.hpp"

namespace korvale::rhai {

struct ParseOptions {
    uint32_t max_expr_depth = 64;
    uint32_t max_function_expr_depth = 32;
    // Scripts come from files and debug clients; far larger than any real script.
    size_t max_script_bytes = size_t(16) << 20;
};

// A whole script: its top-level statements and its function definitions.
ParseResult<Script> parse_script(std::string_view source, const ParseOptions& options = {});

// A single expression and nothing after it (no statements, no assignment), for
// evaluating an expression against a script's variables.
ParseResult<Expr> parse_expression(std::string_view source, const ParseOptions& options = {});

}  // namespace korvale::rhai
