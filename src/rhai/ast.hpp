// The syntax tree of a compiled Rhai script. Every node carries the position of its
// first token. The parser bounds how deeply nodes nest (the expression depth
// limits), so walking the tree recursively, and destroying it, needs no more stack
// than those limits allow. Runs of one binary operator level and chains of
// properties, indexes and method calls are kept flat, as lists, so that long
// `a + b + c + …` or `x.a.b.c…` chains add no depth at all.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "rhai/position.hpp"

namespace korvale::rhai {

struct Expr;
struct Stmt;
struct FnDef;

// A `{ … }` of statements: its own scope. Its value is that of its last statement.
struct Block {
    std::vector<Stmt> stmts;
};

enum class UnaryOp : uint8_t { Neg, Plus, Not };

enum class BinaryOp : uint8_t {
    Or, BitOr, Xor,         // ||  |  ^
    And, BitAnd,            // &&  &
    Eq, Ne,                 // ==  !=
    In, NotIn,              // in  !in
    Lt, Le, Gt, Ge,         // <  <=  >  >=
    Coalesce,               // ??
    Range, RangeInclusive,  // ..  ..=
    Add, Sub,               // +  -
    Mul, Div, Mod,          // *  /  %
    Pow,                    // **
    Shl, Shr,               // <<  >>
};

// `=` and the compound assignments; `op` of a compound one is the operator it applies.
struct AssignOp {
    std::optional<BinaryOp> op;
};

std::string_view spelling(BinaryOp op);
std::string_view spelling(UnaryOp op);

// ---- Expressions ---------------------------------------------------------------

struct UnitLit {};
struct BoolLit { bool value = false; };
struct IntLit { int64_t value = 0; };
struct FloatLit { double value = 0; };
struct CharLit { char32_t value = 0; };
struct StringLit { std::string value; };

// A back-tick string with `${…}` blocks: texts[0], blocks[0], texts[1], …, texts[n].
struct Interpolation {
    std::vector<std::string> texts;
    std::vector<Block> blocks;
};

struct ArrayLit { std::vector<Expr> items; };
struct MapEntry;
struct MapLit { std::vector<MapEntry> entries; };  // in the order written; names unique

// A variable, or with a namespace (`global::X`, `m::sub::value`) a module member.
struct Variable {
    std::string name;
    std::vector<std::string> ns;
};

struct This {};

// `name(args)`, `m::name(args)`; `caller_scope` for `name!(args)`, which runs a script
// function in the scope of its caller.
struct Call {
    std::string name;
    std::vector<std::string> ns;
    std::vector<Expr> args;
    bool caller_scope = false;
};

// One link of a property, index or method chain. `elvis` for `?.` and `?[`: the rest
// of the chain is skipped when the value so far is ().
struct ChainStep {
    enum class Kind : uint8_t { Property, Index, Method };
    Kind kind = Kind::Property;
    bool elvis = false;
    Position pos;
    std::string name;                   // Property, Method
    std::unique_ptr<Expr> index;        // Index
    std::vector<Expr> args;             // Method
};

struct Chain {
    std::unique_ptr<Expr> base;
    std::vector<ChainStep> steps;
};

struct Unary {
    UnaryOp op = UnaryOp::Neg;
    std::unique_ptr<Expr> operand;
};

// `first op1 rhs1 op2 rhs2 …`, applied from the left. All operators of one node share
// a precedence; `&&`, `||` and `??` skip their right operand as the language says.
struct BinaryStep;
struct Binary {
    std::unique_ptr<Expr> first;
    std::vector<BinaryStep> rest;
};

struct IfBranch;
// `if c1 { } else if c2 { } … else { }`, branches in order.
struct If {
    std::vector<IfBranch> branches;
    std::optional<Block> otherwise;
};

struct SwitchCase;
struct Switch {
    std::unique_ptr<Expr> subject;
    std::vector<SwitchCase> cases;         // in order; none of them the default
    std::unique_ptr<Stmt> default_body;    // `_ => …`, or null
};

// `while cond { }`, or `loop { }` when `cond` is null.
struct While {
    std::unique_ptr<Expr> cond;
    Block body;
};

// `do { } while cond` or, with `until`, `do { } until cond`.
struct DoLoop {
    Block body;
    std::unique_ptr<Expr> cond;
    bool until = false;
};

// `for var in iterable { }` or `for (var, counter) in iterable { }`.
struct For {
    std::string var;
    std::string counter;  // empty when there is none
    std::unique_ptr<Expr> iterable;
    Block body;
};

struct BlockExpr { Block block; };

// `|a, b| body`. `captures`: the names the body reads or writes that it does not
// declare itself, in first-use order; whichever of them exist where the closure is
// made are shared with it.
struct Closure {
    std::shared_ptr<const FnDef> fn;
    std::vector<std::string> captures;
};

// `break`, `continue`, `return` or `throw` standing where a value is expected, after
// `??`: the statement itself, which ends the expression as it ends a block.
struct Jump {
    std::shared_ptr<const Stmt> stmt;
};

struct Expr {
    Position pos;
    std::variant<UnitLit, BoolLit, IntLit, FloatLit, CharLit, StringLit, Interpolation, ArrayLit, MapLit,
                 Variable, This, Call, Chain, Unary, Binary, If, Switch, While, DoLoop, For, BlockExpr,
                 Closure, Jump>
        node;
};

struct MapEntry {
    std::string key;
    Position pos;
    Expr value;
};

struct BinaryStep {
    BinaryOp op = BinaryOp::Add;
    Position pos;  // of the operator
    Expr rhs;
};

struct IfBranch {
    Expr cond;
    Block body;
};

// One case pattern: a literal value (unit, bool, number, character, string, or an
// array or map of those), or a range of integers.
struct CasePattern {
    std::optional<Expr> value;  // absent for a range
    int64_t low = 0;
    int64_t high = 0;
    bool inclusive = false;
    Position pos;
};

struct SwitchCase {
    std::vector<CasePattern> patterns;  // alternatives joined by `|`
    std::unique_ptr<Expr> condition;    // `if …`, or null
    std::unique_ptr<Stmt> body;
    Position pos;
};

// ---- Statements ----------------------------------------------------------------

struct Let {
    std::string name;
    std::unique_ptr<Expr> value;  // null: the variable starts as ()
    bool is_const = false;
    bool exported = false;        // `export let` / `export const`
};

struct Assign {
    AssignOp op;
    std::unique_ptr<Expr> target;  // a variable or `this`, or a chain of properties and indexes on one
    std::unique_ptr<Expr> value;
};

struct Return { std::unique_ptr<Expr> value; };    // null: ()
struct Throw { std::unique_ptr<Expr> value; };     // null: () or, in a catch block, the caught value
struct Break { std::unique_ptr<Expr> value; };     // null: ()
struct Continue {};

struct TryCatch {
    Block body;
    std::string error_var;  // empty when the catch takes none
    Block handler;
};

struct Import {
    std::unique_ptr<Expr> path;
    std::string alias;  // empty: the module only runs
};

struct Export {
    std::string name;
    std::string alias;  // the name it is exported under
};

struct Stmt {
    Position pos;
    std::variant<Expr, Let, Assign, Return, Throw, Break, Continue, TryCatch, Import, Export> node;
};

// ---- Functions and the script --------------------------------------------------

struct FnDef {
    std::string name;               // empty for a closure
    std::vector<std::string> params;
    Block body;
    std::string this_type;          // `fn int.f()`: the type_of name `this` must have; else empty
    bool is_private = false;
    Position pos;
};

struct FnSignature {
    std::string name;
    size_t arity = 0;
    friend bool operator==(const FnSignature&, const FnSignature&) = default;
};

struct Script {
    std::vector<Stmt> statements;
    // The `fn` definitions in the order first defined; a later definition of the same
    // name, arity and `this` type replaces the earlier one in its place.
    std::vector<std::shared_ptr<const FnDef>> functions;

    std::vector<FnSignature> function_signatures() const;
    bool has_function(std::string_view name) const;
};

}  // namespace korvale::rhai
