/*
 * Turns operators back into the text a script writes them with, and answers lookups over a
 * script's list of functions. Both lookups walk that list from the front and build their answer
 * afresh, so nothing is cached that could go stale.
 */
#include "rhai/ast.hpp"

namespace korvale::rhai {

std::string_view spelling(BinaryOp op) {
    switch (op) {
    case BinaryOp::Or: return "||";
    case BinaryOp::BitOr: return "|";
    case BinaryOp::Xor: return "^";
    case BinaryOp::And: return "&&";
    case BinaryOp::BitAnd: return "&";
    case BinaryOp::Eq: return "==";
    case BinaryOp::Ne: return "!=";
    case BinaryOp::In: return "in";
    case BinaryOp::NotIn: return "!in";
    case BinaryOp::Lt: return "<";
    case BinaryOp::Le: return "<=";
    case BinaryOp::Gt: return ">";
    case BinaryOp::Ge: return ">=";
    case BinaryOp::Coalesce: return "??";
    case BinaryOp::Range: return "..";
    case BinaryOp::RangeInclusive: return "..=";
    case BinaryOp::Add: return "+";
    case BinaryOp::Sub: return "-";
    case BinaryOp::Mul: return "*";
    case BinaryOp::Div: return "/";
    case BinaryOp::Mod: return "%";
    case BinaryOp::Pow: return "**";
    case BinaryOp::Shl: return "<<";
    case BinaryOp::Shr: return ">>";
    }
    // Reached only by a value that is no enumerator: the switch covers each operator.
    return "?";
}

std::string_view spelling(UnaryOp op) {
    switch (op) {
    case UnaryOp::Neg: return "-";
    case UnaryOp::Plus: return "+";
    case UnaryOp::Not: return "!";
    }
    return "?";
}

// Keeps definition order but drops the `this` type, so `fn f()` and `fn int.f()` give two equal
// entries.
std::vector<FnSignature> Script::function_signatures() const {
    std::vector<FnSignature> out;
    out.reserve(functions.size());
    for (const auto& f : functions) out.push_back({f->name, f->params.size()});
    return out;
}

// Arity is ignored, so a true answer doesn't promise that a call with a given argument count finds
// a match.
bool Script::has_function(std::string_view name) const {
    for (const auto& f : functions)
        if (f->name == name) return true;
    return false;
}

}  // namespace korvale::rhai
