// Breakpoint conditions: a small expression language over registers, flags,
// memory, NextREGs, ports and symbols, compiled once into a tree whose nodes keep
// the byte offsets that error messages report. Compilation reads no machine
// state; names are resolved when the condition is evaluated.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "debugger/debug_access.hpp"

namespace korvale::debugger {

// A parse or evaluation failure: shown as "<message> at byte <offset>".
struct ConditionError {
    std::string message;
    uint64_t offset = 0;

    std::string to_string() const;
    friend bool operator==(const ConditionError&, const ConditionError&) = default;
};

enum class TokenKind : uint8_t {
    Num = 0, Ident, Plus, Minus, Star, Slash, Percent, Shl, Shr,
    And, Or, Xor, Tilde, Not, AndAnd, OrOr,
    EqEq, NotEq, Lt, Le, Gt, Ge,
    LParen, RParen, LBracket, RBracket, Colon,
};

struct Token {
    TokenKind kind = TokenKind::Num;
    uint64_t offset = 0;
    uint32_t value = 0;  // Num
    std::string ident;   // Ident, as written

    // The text a message shows for the token: a number in decimal, a name as written.
    std::string shown() const;
};

std::expected<std::vector<Token>, ConditionError> lex_condition(std::string_view text);

enum class ExprKind : uint8_t { Literal = 0, Register = 1, Flag = 2, Symbol = 3, Access = 4, Unary = 5, Binary = 6 };
enum class Accessor : uint8_t { Mem = 0, Phys = 1, Nr = 2, NrRaw = 3, Port = 4 };
enum class UnaryOp : uint8_t { Not = 0, Negate = 1, Complement = 2 };
enum class BinaryOp : uint8_t {
    OrOr = 0, AndAnd = 1, Eq = 2, Ne = 3, Lt = 4, Le = 5, Gt = 6, Ge = 7,
    And = 8, Or = 9, Xor = 10, Shl = 11, Shr = 12, Add = 13, Sub = 14, Mul = 15, Div = 16, Rem = 17,
};
constexpr bool is_comparison(BinaryOp op) { return op >= BinaryOp::Eq && op <= BinaryOp::Ge; }

struct Expr;

// A further operator of a Binary node's level with its right operand: `a + b - c` is one
// Binary node (a + b) with the link (-, c), so that a long flat expression is walked by a
// loop rather than by recursion.
struct ChainLink {
    BinaryOp op = BinaryOp::Add;
    std::unique_ptr<Expr> operand;
};

// A node of the tree. Which fields count depends on the kind; the children are owned.
struct Expr {
    ExprKind kind = ExprKind::Literal;
    uint64_t offset = 0;  // byte offset reported for this node
    uint32_t value = 0;                  // Literal
    RegisterId reg = reg::NONE;          // Register
    FlagId flag = flag::NONE;            // Flag
    std::string name;                    // Symbol, exactly as written
    Accessor accessor = Accessor::Mem;   // Access
    uint8_t width = 1;                   // Access, 1 to 4
    UnaryOp unary = UnaryOp::Not;        // Unary
    BinaryOp binary = BinaryOp::OrOr;    // Binary
    std::unique_ptr<Expr> left;   // the Access index, the Unary operand, the Binary left side
    std::unique_ptr<Expr> right;  // the Binary right side
    std::vector<ChainLink> more;  // Binary: applied in order to the value of (left op right)
    uint16_t height = 1;          // levels of the subtree, bounded so walks stay shallow
};

// How deep a tree may nest (parentheses, unary operators, operands of a tighter level);
// deeper texts are refused rather than risking the stack. A flat chain of one level's
// operators is one level however long.
inline constexpr uint16_t MAX_CONDITION_DEPTH = 256;

// Tokenizes and parses one expression, refusing leftover tokens.
std::expected<std::unique_ptr<Expr>, ConditionError> parse_condition_source(std::string_view text);

// Register names in lower case ("a", "hl", "af'" or "af2", "iff1", ...); reg::NONE when none.
RegisterId parse_register_name(std::string_view lower);
// Flag names in lower case ("fs", "fz", "fh", "fp" or "fpv", "fn", "fc"); flag::NONE when none.
FlagId parse_flag_name(std::string_view lower);

class Condition {
public:
    std::string text;                 // the source text unchanged
    std::shared_ptr<const Expr> expr; // shared and immutable, so copies are cheap

    // Fails with "<message> at byte <n>".
    static Result<Condition> compile(std::string_view text);

    // The value of the condition against a machine, or why it could not be evaluated.
    std::expected<uint32_t, ConditionError> evaluate(const DebugAccess& access) const;
    // True when the value is non-zero; an evaluation error logs a warning and counts as false.
    bool holds(const DebugAccess& access) const;
};

// Evaluates a node; physical is true inside the index of a phys accessor.
std::expected<uint32_t, ConditionError> eval_condition(const Expr& expr, const DebugAccess& access, bool physical);

}  // namespace korvale::debugger
