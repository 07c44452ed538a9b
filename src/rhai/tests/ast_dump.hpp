// A compact text form of a syntax tree, so that parser tests can state the shape they
// expect in one line: operators keep their grouping in parentheses, blocks in braces.
#pragma once

#include <string>

#include "rhai/ast.hpp"

namespace korvale::rhai::testing {

std::string dump(const Expr& e);
std::string dump(const Stmt& s);
std::string dump(const Block& b);
// Statements joined by "; ", then each function as "fn name(params) {body}".
std::string dump(const Script& s);

}  // namespace korvale::rhai::testing
