/*
 * Turns script text into a syntax tree by recursive descent, looking at one token, `cur_`, at a
 * time. Statements call into expressions, where control goes from `expr` through `binary` and
 * `unary` to `primary` and `postfix`; blocks, closures and switch cases lead back to statements.
 * Along the way a `Scope` tracks declared names, to refuse assignments to constants and to find
 * what closures capture. Function definitions go to a table in the script instead of the statement
 * list. The first error ends the parse, and a parser instance is good for one source.
 */
#include "rhai/parser.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "rhai/lexer.hpp"

namespace korvale::rhai {
namespace {

// Names that are called like functions but belong to the language: no variable,
// parameter or function may take them.
constexpr std::array<std::string_view, 10> kFunctionKeywords{
    "Fn", "call", "curry", "is_shared", "is_def_fn", "is_def_var", "type_of", "print", "debug", "eval",
};

// Operators whose precedence is above `|`: what a switch case pattern may contain, so
// that `1 | 2 => …` lists alternatives instead of or-ing them.
constexpr int kPatternPrecedence = 31;

// A higher `precedence` binds tighter. `right` makes a run of the operator group from the right.
struct OpInfo {
    BinaryOp op;
    int precedence;
    bool right = false;
};

// Only the order of the numbers and their equality matter. An operator given a new level must also
// be placed against `kPatternPrecedence`, which separates level 30 from the rest.
std::optional<OpInfo> binary_op(Tok t) {
    switch (t) {
    case Tok::OrOr: return OpInfo{BinaryOp::Or, 30};
    // Shares its level with `||` and `^`, so a mix of the three is grouped from left to right.
    case Tok::Pipe: return OpInfo{BinaryOp::BitOr, 30};
    case Tok::Caret: return OpInfo{BinaryOp::Xor, 30};
    case Tok::AndAnd: return OpInfo{BinaryOp::And, 60};
    case Tok::Amp: return OpInfo{BinaryOp::BitAnd, 60};
    case Tok::EqEq: return OpInfo{BinaryOp::Eq, 90};
    case Tok::NotEq: return OpInfo{BinaryOp::Ne, 90};
    case Tok::In: return OpInfo{BinaryOp::In, 110};
    case Tok::NotIn: return OpInfo{BinaryOp::NotIn, 110};
    case Tok::Lt: return OpInfo{BinaryOp::Lt, 130};
    case Tok::Le: return OpInfo{BinaryOp::Le, 130};
    case Tok::Gt: return OpInfo{BinaryOp::Gt, 130};
    case Tok::Ge: return OpInfo{BinaryOp::Ge, 130};
    case Tok::Coalesce: return OpInfo{BinaryOp::Coalesce, 135};
    // Ranges bind looser than arithmetic, so `0..n + 1` runs to `n + 1`.
    case Tok::Range: return OpInfo{BinaryOp::Range, 140};
    case Tok::RangeInclusive: return OpInfo{BinaryOp::RangeInclusive, 140};
    case Tok::Plus: return OpInfo{BinaryOp::Add, 150};
    case Tok::Minus: return OpInfo{BinaryOp::Sub, 150};
    case Tok::Star: return OpInfo{BinaryOp::Mul, 180};
    case Tok::Slash: return OpInfo{BinaryOp::Div, 180};
    case Tok::Percent: return OpInfo{BinaryOp::Mod, 180};
    // The only right-grouping operator: 2 to the power 3 to the power 2 is 2 to the power 9, 512,
    // and not 8 squared, 64.
    case Tok::Pow: return OpInfo{BinaryOp::Pow, 190, true};
    // Shifts bind tighter than multiplication here: `1 << 2 * 3` is 4 * 3, 12.
    case Tok::Shl: return OpInfo{BinaryOp::Shl, 210};
    case Tok::Shr: return OpInfo{BinaryOp::Shr, 210};
    // Any other token ends the operand run; `binary` then returns what it has.
    default: return std::nullopt;
    }
}

std::optional<AssignOp> assign_op(Tok t) {
    switch (t) {
    // Plain `=` gives an AssignOp without an operator, which differs from nullopt, the answer for
    // a token that assigns nothing.
    case Tok::Assign: return AssignOp{};
    case Tok::PlusAssign: return AssignOp{BinaryOp::Add};
    case Tok::MinusAssign: return AssignOp{BinaryOp::Sub};
    case Tok::StarAssign: return AssignOp{BinaryOp::Mul};
    case Tok::SlashAssign: return AssignOp{BinaryOp::Div};
    case Tok::PercentAssign: return AssignOp{BinaryOp::Mod};
    case Tok::PowAssign: return AssignOp{BinaryOp::Pow};
    case Tok::ShlAssign: return AssignOp{BinaryOp::Shl};
    case Tok::ShrAssign: return AssignOp{BinaryOp::Shr};
    case Tok::AndAssign: return AssignOp{BinaryOp::BitAnd};
    case Tok::OrAssign: return AssignOp{BinaryOp::BitOr};
    case Tok::XorAssign: return AssignOp{BinaryOp::Xor};
    default: return std::nullopt;
    }
}

// Decides whether `return`, `throw` or `break` is followed by a value. The list has to match the
// tokens `unary` and `primary` accept: one missing here would leave the value unread, and one too
// many would turn a bare `return` into an error.
bool starts_expression(Tok t) {
    switch (t) {
    case Tok::Int: case Tok::Float: case Tok::String: case Tok::Char: case Tok::InterpStart:
    case Tok::Ident: case Tok::True: case Tok::False: case Tok::This: case Tok::Global:
    case Tok::If: case Tok::Switch: case Tok::While: case Tok::Loop: case Tok::For: case Tok::Do:
    case Tok::LParen: case Tok::LBracket: case Tok::LBrace: case Tok::MapStart:
    case Tok::Minus: case Tok::Plus: case Tok::Bang: case Tok::Pipe: case Tok::OrOr:
        return true;
    default:
        return false;
    }
}

bool is_postfix(Tok t) {
    return t == Tok::Dot || t == Tok::ElvisDot || t == Tok::LBracket || t == Tok::ElvisBracket;
}

// Kept unsigned because token integers are compared with it before they are cast. The value one
// above it is valid only right after a minus sign.
constexpr uint64_t kMaxInt = uint64_t(std::numeric_limits<int64_t>::max());

std::unique_ptr<Expr> box(Expr e) { return std::make_unique<Expr>(std::move(e)); }

// A literal that a switch case can match: no variables, calls or interpolations.
bool is_constant(const Expr& e) {
    // Negative numbers count as literals too, since `unary` folds `-5` into one IntLit; any other
    // unary expression does not.
    if (std::holds_alternative<UnitLit>(e.node) || std::holds_alternative<BoolLit>(e.node) ||
        std::holds_alternative<IntLit>(e.node) || std::holds_alternative<FloatLit>(e.node) ||
        std::holds_alternative<CharLit>(e.node) || std::holds_alternative<StringLit>(e.node))
        return true;
    // Checked item by item through all nesting; an empty array is constant, as all_of holds for no
    // items.
    if (const auto* a = std::get_if<ArrayLit>(&e.node))
        return std::all_of(a->items.begin(), a->items.end(), is_constant);
    if (const auto* m = std::get_if<MapLit>(&e.node))
        return std::all_of(m->entries.begin(), m->entries.end(), [](const MapEntry& x) { return is_constant(x.value); });
    return false;
}

// The variables declared so far in the blocks that enclose the parser's position.
class Scope {
public:
    size_t mark() const { return decls_.size(); }
    void declare(const std::string& name, bool is_const) {
        // Each name keeps a list of its positions in `decls_`, innermost last. With `let x`
        // outside and again inside a block, the list is 0, 1 and `find` answers 1; when the block
        // ends it is 0 again.
        by_name_[name].push_back(uint32_t(decls_.size()));
        decls_.push_back({name, is_const});
    }
    // Ends a block by dropping what was declared since `mark`. Declarations go in reverse order,
    // so the last index in a name's list is the one that belongs to the declaration being removed.
    void pop_to(size_t mark) {
        while (decls_.size() > mark) {
            auto it = by_name_.find(decls_.back().name);
            it->second.pop_back();
            // A list that has become empty must go, because `find` takes the last element of any
            // list it meets.
            if (it->second.empty()) by_name_.erase(it);
            decls_.pop_back();
        }
    }
    // Index of the innermost declaration of the name.
    std::optional<uint32_t> find(const std::string& name) const {
        auto it = by_name_.find(name);
        if (it == by_name_.end()) return std::nullopt;
        return it->second.back();
    }
    // The index has to come from `find` and is good only until the scope is popped below it.
    bool is_const(uint32_t index) const { return decls_[index].is_const; }

private:
    struct Decl {
        std::string name;
        bool is_const = false;
    };
    // In order of declaration; the index doubles as an age, which lets closures tell their own
    // names from outer ones.
    std::vector<Decl> decls_;
    std::unordered_map<std::string, std::vector<uint32_t>> by_name_;
};

// Between methods, `cur_` is the first token not yet used. A method for a construct starts with
// `cur_` on its first token and leaves it just past the last one. State such as `scope_`, `loops_`
// and `blocks_` is restored on success only, which suffices because an error ends the whole parse.
class Parser {
public:
    Parser(std::string_view source, const ParseOptions& options)
        : lex_(source), options_(options), limit_(options.max_expr_depth) {
        // Loads the first token, which the methods expect to find in `cur_`.
        advance();
    }

    ParseResult<Script> script() {
        // With the end of input as both closers, a stray `}` is not taken as an end but reaches
        // `primary`, which reports it.
        auto stmts = TRY(statements(Tok::End, Tok::End, {}));
        script_.statements = std::move(stmts);
        // Moves the script out together with the functions collected on the way, so this can run
        // only once per parser.
        return std::move(script_);
    }

    ParseResult<Expr> lone_expression() {
        Expr e = TRY(expr());
        // Anything left over is an error: `1 2` is refused at the 2.
        if (cur_.kind != Tok::End) return error_here(fmt::format("expected the end of the expression, found {}", describe(cur_)));
        return e;
    }

private:
    // ---- tokens and errors ------------------------------------------------------

    void advance() { cur_ = lex_.next(); }

    static ParseError error_at(Position at, std::string message) { return ParseError{std::move(message), at}; }

    // An error about the current token; a lexical fault there is reported instead.
    ParseError error_here(std::string message) const {
        // When the lexer could not read a token, its own message says more than what the grammar
        // expected at that place.
        if (cur_.kind == Tok::Error) return ParseError{cur_.text, cur_.pos};
        return ParseError{std::move(message), cur_.pos};
    }

    ParseResult<void> expect(Tok kind, std::string_view what) {
        // The token is consumed only when it matches, so an error points at the token that was
        // found.
        if (cur_.kind != kind) return error_here(fmt::format("expected {}, found {}", what, describe(cur_)));
        advance();
        return {};
    }

    // One more level of nesting, refused past the limit in force.
    ParseResult<void> enter() {
        // Bounds the recursion, and with it the use of the native stack, on deeply nested input.
        // On failure `depth_` has not been raised, so a `Nest` may be made only after `enter` has
        // succeeded.
        if (depth_ >= limit_)
            return error_here(fmt::format("expression nests too deeply (more than {} levels)", limit_));
        ++depth_;
        return {};
    }
    // Gives back the level taken by `enter` on each way out, early error returns included. It
    // cannot be copied, as a copy would lower the count twice.
    struct Nest {
        explicit Nest(uint32_t& d) : depth(d) {}
        ~Nest() { --depth; }
        Nest(const Nest&) = delete;
        Nest& operator=(const Nest&) = delete;
        uint32_t& depth;
    };

    // A name for a variable, parameter, function or alias.
    ParseResult<std::string> name(std::string_view what) {
        if (cur_.kind == Tok::Ident) {
            // These words arrive as ordinary identifiers, so they have to be refused here by their
            // text. Only names being declared pass through this; calls to them do not.
            if (std::find(kFunctionKeywords.begin(), kFunctionKeywords.end(), cur_.text) != kFunctionKeywords.end())
                return error_here(fmt::format("'{}' is a keyword and cannot be used as a {}", cur_.text, what));
            std::string n = std::move(cur_.text);
            advance();
            return n;
        }
        if (cur_.kind == Tok::Underscore) return error_here("'_' is not a valid name");
        const std::string_view word = spelling(cur_.kind);
        // A token spelled with a lowercase letter first is a reserved word and gets a clearer
        // message than punctuation or a literal would.
        if (!word.empty() && word.front() >= 'a' && word.front() <= 'z')
            return error_here(fmt::format("'{}' is a keyword and cannot be used as a {}", word, what));
        return error_here(fmt::format("expected a {}, found {}", what, describe(cur_)));
    }

    // A use of a plain variable: inside closures it may be one to capture.
    void note_use(const std::string& n) {
        // Outside closures there is nothing to capture.
        if (closures_.empty()) return;
        const auto decl = scope_.find(n);
        // Goes from the innermost closure outward, because an inner closure can get an outer
        // variable only if the closures around it hold it as well. In `|a| |b| x + a` with `x`
        // declared before, both closures capture `x`, but only the inner one captures `a`.
        for (auto it = closures_.rbegin(); it != closures_.rend(); ++it) {
            // A declaration at or past the boundary belongs to this closure, so neither it nor
            // those around it need a capture. A name with no known declaration never stops here
            // and is captured at each level.
            if (decl && *decl >= it->boundary) break;
            // `seen` keeps a second use from adding the name again, while `captures` keeps the
            // order of first use.
            if (it->seen.insert(n).second) it->captures.push_back(n);
        }
    }

    // ---- statements -------------------------------------------------------------

    // Statements up to (not including) a token of kind `end` or `end2`. `opened` is
    // where the enclosing brace was, for the message when it is never closed.
    ParseResult<std::vector<Stmt>> statements(Tok end, Tok end2, Position opened) {
        std::vector<Stmt> out;
        while (cur_.kind != end && cur_.kind != end2) {
            // Empty statements are allowed, so `;;` adds nothing.
            if (cur_.kind == Tok::Semicolon) {
                advance();
                continue;
            }
            // The end of input would otherwise reach `statement`, whose message could not name the
            // block left open.
            if (cur_.kind == Tok::End)
                return error_here(fmt::format("expected '}}' to close the block opened at {}", opened.to_string()));
            bool self_terminated = false;
            auto s = TRY(statement(self_terminated));
            // A function definition leaves nothing to run at this place.
            if (s) out.push_back(std::move(*s));
            // The last statement before the closer needs no `;`.
            if (cur_.kind == end || cur_.kind == end2) break;
            if (cur_.kind == Tok::Semicolon) {
                advance();
                continue;
            }
            // Two statements may follow each other directly only when the first ends in a block;
            // `a b` is refused at `b`.
            if (!self_terminated)
                return error_here(fmt::format("expected ';' to end the statement, found {}", describe(cur_)));
        }
        return out;
    }

    // One statement; none for a function definition, which goes to the table.
    // `self_terminated`: it ends in a block and needs no ';' after it.
    ParseResult<std::optional<Stmt>> statement(bool& self_terminated) {
        // `self_terminated` is only ever set to true here, so the caller must pass in false.
        const Position at = cur_.pos;
        switch (cur_.kind) {
        case Tok::Let:
        case Tok::Const: return Stmt{at, TRY(let(false))};
        case Tok::Fn:
        case Tok::Private:
            TRY(function());
            self_terminated = true;
            return std::nullopt;
        case Tok::Return:
        case Tok::Throw:
        case Tok::Break: {
            const Tok kind = cur_.kind;
            // Tested before the token is consumed, so the error points at `break`. The count is 0
            // inside a closure even when the closure stands in a loop.
            if (kind == Tok::Break && loops_ == 0) return error_here("'break' must be inside a loop");
            advance();
            std::unique_ptr<Expr> value;
            // The value is optional: before `;` or `}` the pointer stays null.
            if (starts_expression(cur_.kind)) value = box(TRY(expr()));
            if (kind == Tok::Return) return Stmt{at, Return{std::move(value)}};
            if (kind == Tok::Throw) return Stmt{at, Throw{std::move(value)}};
            return Stmt{at, Break{std::move(value)}};
        }
        case Tok::Continue:
            if (loops_ == 0) return error_here("'continue' must be inside a loop");
            advance();
            return Stmt{at, Continue{}};
        case Tok::Try:
            self_terminated = true;
            return Stmt{at, TRY(try_catch())};
        case Tok::Import: {
            advance();
            // The path is any expression, not just a string literal. Without `as` the alias stays
            // empty.
            Expr path = TRY(expr());
            std::string alias;
            if (cur_.kind == Tok::As) {
                advance();
                alias = TRY(name("module name"));
            }
            return Stmt{at, Import{box(std::move(path)), std::move(alias)}};
        }
        case Tok::Export: return Stmt{at, TRY(export_stmt())};
        case Tok::If:
        case Tok::Switch:
        case Tok::While:
        case Tok::Loop:
        case Tok::For:
        case Tok::LBrace:
            // A statement that ends in a block is complete there: `if c { } -1` is
            // two statements.
            self_terminated = true;
            // Calls `primary` and not `expr`, so that no operator, index or property after the
            // block is taken as part of the statement.
            return Stmt{at, TRY(primary())};
        // A `do` loop falls through to here: it ends in its condition, not in a block, and so
        // needs a `;`.
        default: break;
        }
        // The left side is read as an ordinary expression, because only the token after it tells
        // whether this is an assignment.
        Expr target = TRY(expr());
        const auto op = assign_op(cur_.kind);
        if (!op) return Stmt{at, std::move(target)};
        TRY(check_assignable(target));
        advance();
        // The value is an expression and assignments are statements, so `a = b = c` stops at the
        // second `=` with a request for `;`.
        Expr value = TRY(expr());
        return Stmt{at, Assign{*op, box(std::move(target)), box(std::move(value))}};
    }

    ParseResult<void> check_assignable(const Expr& target) {
        if (const auto* v = std::get_if<Variable>(&target.node)) {
            if (!v->ns.empty()) return error_at(target.pos, "a module member is a constant and cannot be assigned to");
            // Looks at the innermost declaration, so a `let` that shadows a constant can be
            // assigned. A name not declared in the current scope passes.
            const auto decl = scope_.find(v->name);
            if (decl && scope_.is_const(*decl))
                return error_at(target.pos, fmt::format("cannot assign to the constant '{}'", v->name));
            return {};
        }
        if (std::holds_alternative<This>(target.node)) return {};
        if (const auto* c = std::get_if<Chain>(&target.node)) {
            // A method step anywhere in the chain is refused, not just the last one: `a.f().x = 1`
            // fails at `f`.
            for (const auto& s : c->steps)
                if (s.kind == ChainStep::Kind::Method)
                    return error_at(s.pos, "a method call cannot be assigned to");
            // The chain must begin at a plain variable or `this`; with a call, a literal or a
            // module member as its base it falls through to the errors below.
            const auto* root = std::get_if<Variable>(&c->base->node);
            if ((root && root->ns.empty()) || std::holds_alternative<This>(c->base->node)) return {};
        }
        if (std::holds_alternative<Call>(target.node)) return error_at(target.pos, "a function call cannot be assigned to");
        return error_at(target.pos, "only a variable, a property or an index can be assigned to");
    }

    // `blocks_` also counts interpolations and switch bodies, and `in_function_` also covers
    // closures, so none of these counts as global.
    bool at_global_level() const { return !in_function_ && blocks_ == 0; }

    ParseResult<Let> let(bool exported) {
        const bool is_const = cur_.kind == Tok::Const;
        advance();
        Let l;
        l.name = TRY(name(is_const ? "constant name" : "variable name"));
        l.is_const = is_const;
        l.exported = exported;
        if (cur_.kind == Tok::Assign) {
            advance();
            l.value = box(TRY(expr()));
        }
        // Declared only after the value has been read, so in `let x = x + 1` the right-hand `x` is
        // the earlier one. Without a value `l.value` stays null.
        scope_.declare(l.name, is_const);
        return l;
    }

    ParseResult<std::variant<Let, Export>> export_any() {
        if (!at_global_level()) return error_here("only a variable at the global level can be exported");
        advance();
        if (cur_.kind == Tok::Let || cur_.kind == Tok::Const) return TRY(let(true));
        if (cur_.kind != Tok::Ident) return error_here(fmt::format("expected a variable name, found {}", describe(cur_)));
        Export e;
        e.name = cur_.text;
        advance();
        // Without `as` the variable is exported under its own name.
        e.alias = e.name;
        if (cur_.kind == Tok::As) {
            advance();
            e.alias = TRY(name("name to export under"));
        }
        return e;
    }

    // Moves the result of `export_any` from its two-way variant into the wider variant of a
    // statement.
    ParseResult<decltype(Stmt::node)> export_stmt() {
        auto r = TRY(export_any());
        if (auto* l = std::get_if<Let>(&r)) return decltype(Stmt::node){std::move(*l)};
        return decltype(Stmt::node){std::move(std::get<Export>(r))};
    }

    ParseResult<TryCatch> try_catch() {
        advance();
        TryCatch t;
        // `block` takes the brace for granted, so each caller tests for it first and can word the
        // error to fit.
        if (cur_.kind != Tok::LBrace) return error_here(fmt::format("expected '{{' after 'try', found {}", describe(cur_)));
        t.body = TRY(block());
        TRY(expect(Tok::Catch, "'catch' after the try block"));
        // Taken before the error variable is declared and popped after the handler, so that name
        // exists in the catch block only.
        const size_t mark = scope_.mark();
        if (cur_.kind == Tok::LParen) {
            advance();
            t.error_var = TRY(name("variable name"));
            TRY(expect(Tok::RParen, "')' after the error variable"));
            scope_.declare(t.error_var, false);
        }
        if (cur_.kind != Tok::LBrace) return error_here(fmt::format("expected '{{' to begin the catch block, found {}", describe(cur_)));
        t.handler = TRY(block());
        scope_.pop_to(mark);
        return t;
    }

    // Parameter names up to and past `close` (')' or '|'), a trailing comma allowed.
    ParseResult<std::vector<std::string>> parameters(Tok close) {
        std::vector<std::string> params;
        // Input that ends early cannot keep this loop going, as `name` fails on the end token.
        while (cur_.kind != close) {
            const Position p_pos = cur_.pos;
            std::string p = TRY(name("parameter name"));
            if (std::find(params.begin(), params.end(), p) != params.end())
                return error_at(p_pos, fmt::format("the parameter '{}' is given twice", p));
            params.push_back(std::move(p));
            if (cur_.kind == Tok::Comma) advance();
            else if (cur_.kind != close)
                return error_here(fmt::format("expected ',' or '{}' after a parameter, found {}", spelling(close), describe(cur_)));
        }
        advance();
        return params;
    }

    ParseResult<void> function() {
        const Position at = cur_.pos;
        auto def = std::make_shared<FnDef>();
        def->pos = at;
        if (cur_.kind == Tok::Private) {
            advance();
            def->is_private = true;
            if (cur_.kind != Tok::Fn) return error_here(fmt::format("expected 'fn' after 'private', found {}", describe(cur_)));
        }
        // A definition inside a block, function or closure is refused, which lets the code below
        // swap the parser's state without regard to an enclosing one.
        if (!at_global_level()) return error_here("functions can only be defined at the global level");
        advance();
        // The receiver type may be given as a string, for type names that are not identifiers; a
        // `.` must then follow.
        if (cur_.kind == Tok::String) {
            def->this_type = cur_.text;
            advance();
            if (cur_.kind != Tok::Dot) return error_here(fmt::format("expected '.' after the type name, found {}", describe(cur_)));
        } else {
            def->name = TRY(name("function name"));
        }
        if (cur_.kind == Tok::Dot) {
            // `fn int.f()`: a method for one type only.
            advance();
            if (def->this_type.empty()) {
                // The short names stand for the real type names: `fn int.f()` is stored under
                // `i64`. A type given as a string is kept as written. The name read first was the
                // type, so the method name is read next.
                def->this_type = def->name == "int" ? "i64" : def->name == "float" ? "f64" : def->name;
            }
            def->name = TRY(name("function name"));
        }
        TRY(expect(Tok::LParen, "'(' after the function name"));
        def->params = TRY(parameters(Tok::RParen));
        if (cur_.kind != Tok::LBrace) return error_here(fmt::format("expected '{{' to begin the function body, found {}", describe(cur_)));

        // A function sees only its parameters, and its body has the tighter limit.
        Scope outer = std::exchange(scope_, Scope{});
        for (const auto& p : def->params) scope_.declare(p, false);
        // Nesting is counted afresh for the body, against the limit for functions set on the next
        // line.
        const uint32_t saved_depth = std::exchange(depth_, 0);
        const uint32_t saved_limit = std::exchange(limit_, options_.max_function_expr_depth);
        in_function_ = true;
        def->body = TRY(block());
        in_function_ = false;
        limit_ = saved_limit;
        depth_ = saved_depth;
        // The body's scope is discarded as a whole, so the parameters need no `pop_to`.
        scope_ = std::move(outer);

        // Type, name and number of parameters together identify a function, so `f(a)` and `f(a,
        // b)` live side by side.
        const auto key = std::make_tuple(def->this_type, def->name, def->params.size());
        if (auto it = fn_index_.find(key); it != fn_index_.end()) {
            // A later definition with the same key takes the slot of the earlier one, so the other
            // indexes in `fn_index_` stay right.
            script_.functions[it->second] = std::move(def);
        } else {
            fn_index_.emplace(key, script_.functions.size());
            script_.functions.push_back(std::move(def));
        }
        return {};
    }

    // `{ … }`, its own scope.
    ParseResult<Block> block() {
        // The caller has checked that `cur_` is `{`. Its position is kept for the message about a
        // block that is never closed.
        const Position open = cur_.pos;
        TRY(enter());
        Nest nest(depth_);
        advance();
        const size_t mark = scope_.mark();
        ++blocks_;
        Block b{TRY(statements(Tok::RBrace, Tok::RBrace, open))};
        --blocks_;
        scope_.pop_to(mark);
        // `statements` stops in front of the `}`, which is consumed here once the block's scope is
        // gone.
        advance();
        return b;
    }

    ParseResult<Block> block_after(std::string_view what) {
        // In `if x = 1 {` the condition ends at `=`, so this is the place where the common slip
        // shows up.
        if (cur_.kind == Tok::Assign) return error_here("'=' assigns; to compare, use '=='");
        if (cur_.kind != Tok::LBrace) return error_here(fmt::format("expected '{{' after {}, found {}", what, describe(cur_)));
        return block();
    }

    ParseResult<Block> loop_body(std::string_view what) {
        // Only the body counts as inside the loop. A `break` within the loop's own condition
        // belongs to a loop further out, if there is one.
        ++loops_;
        auto b = TRY(block_after(what));
        --loops_;
        return b;
    }

    // ---- expressions ------------------------------------------------------------

    ParseResult<Expr> expr() {
        // Each nested expression, such as an argument, an index or a parenthesis, costs one level.
        TRY(enter());
        Nest nest(depth_);
        return binary(0);
    }

    // Precedence climbing: reads one operand and then takes operators as long as they bind at
    // least as tightly as `min_precedence`. The first looser one is left in `cur_` for the caller.
    ParseResult<Expr> binary(int min_precedence) {
        Expr lhs = TRY(unary());
        auto op = binary_op(cur_.kind);
        while (op && op->precedence >= min_precedence) {
            // Gather the whole run of this precedence into one node.
            const int level = op->precedence;
            // `1 + 2 * 3 - 4` becomes one node with first operand 1 and the steps `+ (2 * 3)` and
            // `- 4`. A long sum thus stays flat instead of nesting once per operator.
            Binary run;
            const Position at = lhs.pos;
            run.first = box(std::move(lhs));
            while (op && op->precedence == level) {
                const Position op_pos = cur_.pos;
                advance();
                TRY(enter());
                // Lives for one operand only, so the levels of a long run do not add up.
                Nest nest(depth_);
                // Asking for `level + 1` leaves an operator of the same level to this loop, which
                // groups to the left. A right-grouping operator asks for `level`, so its right
                // side swallows the rest of the run.
                Expr rhs = op->op == BinaryOp::Coalesce && is_jump(cur_.kind) ? TRY(jump())
                                                                              : TRY(binary(op->right ? level : level + 1));
                run.rest.push_back(BinaryStep{op->op, op_pos, std::move(rhs)});
                op = binary_op(cur_.kind);
            }
            // The finished run becomes the left operand of a looser operator that may follow, as
            // `1 * 2` does in `1 * 2 + 3`.
            lhs = Expr{at, std::move(run)};
        }
        return lhs;
    }

    static bool is_jump(Tok t) {
        return t == Tok::Break || t == Tok::Continue || t == Tok::Return || t == Tok::Throw;
    }

    // The right side of `??` may end a loop or a function, or throw.
    ParseResult<Expr> jump() {
        const Position at = cur_.pos;
        bool self_terminated = false;
        std::optional<Stmt> s = TRY(statement(self_terminated));
        // A jump token always yields a statement, so the optional holds one; call this only when
        // `is_jump` is true.
        return Expr{at, Jump{std::make_shared<const Stmt>(std::move(*s))}};
    }

    ParseResult<Expr> unary() {
        const Position at = cur_.pos;
        std::optional<UnaryOp> op;
        if (cur_.kind == Tok::Minus) op = UnaryOp::Neg;
        else if (cur_.kind == Tok::Plus) op = UnaryOp::Plus;
        else if (cur_.kind == Tok::Bang) op = UnaryOp::Not;
        // Without a sign the operand is a primary with its properties, indexes and calls.
        if (!op) return postfix(TRY(primary()));
        advance();
        // Signs recurse into `unary`, so a long row such as `- - - x` has to count against the
        // nesting limit.
        TRY(enter());
        Nest nest(depth_);
        if (*op == UnaryOp::Neg && (cur_.kind == Tok::Int || cur_.kind == Tok::Float)) {
            // A negative literal is one value, so that -9223372036854775808 exists; a
            // property or method after it binds first, as for any operand.
            const Token lit = cur_;
            advance();
            if (!is_postfix(cur_.kind)) {
                if (lit.kind == Tok::Float) return Expr{at, FloatLit{-lit.real}};
                // Subtracts as unsigned, where wrapping is defined: 0 - 9223372036854775808 gives
                // the same bits again, and the cast makes them the lowest int64_t.
                return Expr{at, IntLit{int64_t(0 - lit.integer)}};
            }
            // Here the number is a positive operand of its own, so it must fit without the minus
            // sign.
            if (lit.kind == Tok::Int && lit.integer > kMaxInt)
                return error_at(lit.pos, fmt::format("integer literal '{}' is too large", lit.integer));
            Expr base = lit.kind == Tok::Float ? Expr{lit.pos, FloatLit{lit.real}} : Expr{lit.pos, IntLit{int64_t(lit.integer)}};
            // The sign applies to the result of the chain: `-5.abs()` is the negation of
            // `5.abs()`.
            return Expr{at, Unary{*op, box(TRY(postfix(std::move(base))))}};
        }
        // Takes another unary expression, not a binary one, so a sign binds tighter than the
        // binary operators: `-a + b` is `(-a) + b`.
        return Expr{at, Unary{*op, box(TRY(unary()))}};
    }

    ParseResult<Expr> postfix(Expr base) {
        // A bare operand is returned without a Chain node around it.
        if (!is_postfix(cur_.kind)) return base;
        const Position at = base.pos;
        // All steps after one base go into one node: `a.b[0].c()` is base `a` with a property, an
        // index and a method step.
        Chain chain;
        chain.base = box(std::move(base));
        while (is_postfix(cur_.kind)) {
            ChainStep step;
            step.pos = cur_.pos;
            step.elvis = cur_.kind == Tok::ElvisDot || cur_.kind == Tok::ElvisBracket;
            if (cur_.kind == Tok::Dot || cur_.kind == Tok::ElvisDot) {
                advance();
                // Reserved words with a token of their own are refused, but those in
                // `kFunctionKeywords` are identifiers and not checked here, so `f.call()` is a
                // method step.
                if (cur_.kind != Tok::Ident)
                    return error_here(fmt::format("expected a property or method name after '.', found {}", describe(cur_)));
                step.name = std::move(cur_.text);
                advance();
                if (cur_.kind == Tok::DoubleColon) return error_here("a module function cannot be called as a method");
                if (cur_.kind == Tok::Bang) return error_here("a method call cannot run in the caller's scope ('!')");
                // Only the parenthesis tells a method from a property; `a.f` and `a.f()` give
                // different kinds of step.
                if (cur_.kind == Tok::LParen) {
                    step.kind = ChainStep::Kind::Method;
                    step.args = TRY(arguments());
                } else {
                    step.kind = ChainStep::Kind::Property;
                }
            } else {
                advance();
                step.kind = ChainStep::Kind::Index;
                step.index = box(TRY(expr()));
                TRY(expect(Tok::RBracket, "']' to close the index"));
            }
            chain.steps.push_back(std::move(step));
        }
        return Expr{at, std::move(chain)};
    }

    ParseResult<std::vector<Expr>> arguments() {
        const Position open = cur_.pos;
        // Starts on the `(`. A comma may follow the last argument, since the loop looks for `)`
        // again after each comma.
        advance();
        std::vector<Expr> args;
        while (cur_.kind != Tok::RParen) {
            args.push_back(TRY(expr()));
            if (cur_.kind == Tok::Comma) advance();
            else if (cur_.kind != Tok::RParen)
                return error_here(fmt::format("expected ',' or ')' in the arguments that begin at {}, found {}",
                                              open.to_string(), describe(cur_)));
        }
        advance();
        return args;
    }

    ParseResult<Expr> primary() {
        const Position at = cur_.pos;
        switch (cur_.kind) {
        case Tok::Int: {
            // Without a sign the largest literal is 9223372036854775807; `unary` handles the one
            // larger value that is allowed after a minus.
            if (cur_.integer > kMaxInt) return error_here(fmt::format("integer literal '{}' is too large", cur_.integer));
            const auto v = int64_t(cur_.integer);
            advance();
            return Expr{at, IntLit{v}};
        }
        case Tok::Float: {
            const double v = cur_.real;
            advance();
            return Expr{at, FloatLit{v}};
        }
        case Tok::String: {
            std::string v = std::move(cur_.text);
            advance();
            return Expr{at, StringLit{std::move(v)}};
        }
        case Tok::Char: {
            const char32_t v = cur_.character;
            advance();
            return Expr{at, CharLit{v}};
        }
        case Tok::InterpStart: return interpolation();
        case Tok::True:
        case Tok::False: {
            const bool v = cur_.kind == Tok::True;
            advance();
            return Expr{at, BoolLit{v}};
        }
        case Tok::This: advance(); return Expr{at, This{}};
        case Tok::LParen: {
            advance();
            // `()` is the unit value; with anything between the parentheses they only group.
            if (cur_.kind == Tok::RParen) {
                advance();
                return Expr{at, UnitLit{}};
            }
            Expr inner = TRY(expr());
            if (cur_.kind != Tok::RParen)
                return error_here(fmt::format("expected ')' to close the '(' at {}, found {}", at.to_string(), describe(cur_)));
            advance();
            // No node is made for the parentheses: the grouping shows in the shape of the tree.
            return inner;
        }
        case Tok::LBracket: {
            advance();
            ArrayLit a;
            while (cur_.kind != Tok::RBracket) {
                a.items.push_back(TRY(expr()));
                if (cur_.kind == Tok::Comma) advance();
                else if (cur_.kind != Tok::RBracket)
                    return error_here(fmt::format("expected ',' or ']' in the array that begins at {}, found {}",
                                                  at.to_string(), describe(cur_)));
            }
            advance();
            return Expr{at, std::move(a)};
        }
        case Tok::MapStart: return map();
        case Tok::LBrace: return Expr{at, BlockExpr{TRY(block())}};
        case Tok::If: return if_expr();
        case Tok::Switch: return switch_expr();
        case Tok::While: {
            advance();
            While w;
            w.cond = box(TRY(expr()));
            w.body = TRY(loop_body("the condition"));
            return Expr{at, std::move(w)};
        }
        case Tok::Loop: {
            advance();
            // `loop` is a While whose condition stays null.
            While w;
            w.body = TRY(loop_body("'loop'"));
            return Expr{at, std::move(w)};
        }
        case Tok::Do: {
            advance();
            DoLoop d;
            d.body = TRY(loop_body("'do'"));
            if (cur_.kind != Tok::While && cur_.kind != Tok::Until)
                return error_here(fmt::format("expected 'while' or 'until' after the do block, found {}", describe(cur_)));
            d.until = cur_.kind == Tok::Until;
            advance();
            // The condition is read after the body's scope has been popped, so for the parser it
            // lies outside the names declared in the body.
            d.cond = box(TRY(expr()));
            return Expr{at, std::move(d)};
        }
        case Tok::For: return for_expr();
        case Tok::Pipe:
        case Tok::OrOr: return closure();
        case Tok::Ident: return identifier();
        case Tok::Global: {
            advance();
            if (cur_.kind != Tok::DoubleColon) return error_here(fmt::format("expected '::' after 'global', found {}", describe(cur_)));
            return identifier("global");
        }
        default:
            return error_here(fmt::format("expected an expression, found {}", describe(cur_)));
        }
    }

    // A name, a namespaced name, or a call. `root` is a namespace already read.
    ParseResult<Expr> identifier(std::string root = {}) {
        const Position at = cur_.pos;
        std::vector<std::string> ns;
        std::string n;
        if (root.empty()) {
            // With a `root`, its token has already been consumed and `cur_` is on the `::`;
            // otherwise the name is still in `cur_`.
            n = std::move(cur_.text);
            advance();
        } else {
            n = std::move(root);
        }
        while (cur_.kind == Tok::DoubleColon) {
            advance();
            if (cur_.kind != Tok::Ident) return error_here(fmt::format("expected a name after '::', found {}", describe(cur_)));
            // What was read so far turns out to be a namespace: `a::b::c` ends with the namespaces
            // `a`, `b` and the name `c`.
            ns.push_back(std::move(n));
            n = std::move(cur_.text);
            advance();
        }
        // The arguments are parsed before the node is built: an early return out of a
        // half-built aggregate would leak the members already moved into it.
        if (cur_.kind == Tok::LParen) {
            auto args = TRY(arguments());
            return Expr{at, Call{std::move(n), std::move(ns), std::move(args), false}};
        }
        if (cur_.kind == Tok::Bang) {
            if (!ns.empty()) return error_here("a module function cannot run in the caller's scope ('!')");
            advance();
            if (cur_.kind != Tok::LParen) return error_here(fmt::format("expected '(' after '!', found {}", describe(cur_)));
            auto args = TRY(arguments());
            // The last field is true for the `!` form, which runs in the caller's scope.
            return Expr{at, Call{std::move(n), {}, std::move(args), true}};
        }
        // Only plain variables can be captures. Called names and module members have been left out
        // by this point.
        if (ns.empty()) note_use(n);
        return Expr{at, Variable{std::move(n), std::move(ns)}};
    }

    ParseResult<Expr> interpolation() {
        const Position at = cur_.pos;
        Interpolation node;
        // There is always one text more than there are blocks: a string with two interpolations
        // has three texts, which may be empty.
        node.texts.push_back(std::move(cur_.text));
        advance();
        while (true) {
            const Position open = cur_.pos;
            TRY(enter());
            Nest nest(depth_);
            const size_t mark = scope_.mark();
            ++blocks_;
            // Each block ends at the token that resumes the string: InterpMid when another block
            // follows, InterpEnd at the last one. That token carries the text after the block.
            Block b{TRY(statements(Tok::InterpMid, Tok::InterpEnd, open))};
            --blocks_;
            scope_.pop_to(mark);
            node.blocks.push_back(std::move(b));
            node.texts.push_back(std::move(cur_.text));
            const bool done = cur_.kind == Tok::InterpEnd;
            advance();
            if (done) break;
        }
        return Expr{at, std::move(node)};
    }

    ParseResult<Expr> map() {
        const Position at = cur_.pos;
        advance();
        MapLit m;
        std::unordered_set<std::string> keys;
        while (cur_.kind != Tok::RBrace) {
            const Position key_pos = cur_.pos;
            std::string key;
            // A string can be a key too, which allows names that are not identifiers.
            if (cur_.kind == Tok::Ident || cur_.kind == Tok::String) {
                key = std::move(cur_.text);
            } else if (cur_.kind == Tok::InterpStart) {
                return error_here("a property name cannot hold an interpolation");
            } else {
                return error_here(fmt::format("expected a property name, found {}", describe(cur_)));
            }
            // `insert` takes a copy, so `key` is still whole for the message and the entry.
            if (!keys.insert(key).second) return error_at(key_pos, fmt::format("the property '{}' is given twice", key));
            advance();
            TRY(expect(Tok::Colon, "':' after the property name"));
            Expr value = TRY(expr());
            m.entries.push_back(MapEntry{std::move(key), key_pos, std::move(value)});
            if (cur_.kind == Tok::Comma) advance();
            else if (cur_.kind != Tok::RBrace)
                return error_here(fmt::format("expected ',' or '}}' in the map that begins at {}, found {}",
                                              at.to_string(), describe(cur_)));
        }
        advance();
        return Expr{at, std::move(m)};
    }

    ParseResult<Expr> if_expr() {
        const Position at = cur_.pos;
        If node;
        // Each `else if` adds a branch to the same node, so a long chain does not nest. The
        // `continue` leaves `cur_` on the `if` that the top of the loop skips.
        while (true) {
            advance();  // `if`
            Expr cond = TRY(expr());
            Block body = TRY(block_after("the condition"));
            node.branches.push_back(IfBranch{std::move(cond), std::move(body)});
            if (cur_.kind != Tok::Else) break;
            advance();
            if (cur_.kind == Tok::If) continue;
            node.otherwise = TRY(block_after("'else'"));
            break;
        }
        return Expr{at, std::move(node)};
    }

    ParseResult<Expr> for_expr() {
        const Position at = cur_.pos;
        advance();
        For f;
        if (cur_.kind == Tok::LParen) {
            advance();
            f.var = TRY(name("variable name"));
            TRY(expect(Tok::Comma, "',' after the loop variable"));
            const Position counter_pos = cur_.pos;
            f.counter = TRY(name("variable name"));
            if (f.counter == f.var)
                return error_at(counter_pos, fmt::format("the loop variable and its counter are both called '{}'", f.var));
            TRY(expect(Tok::RParen, "')' after the counter variable"));
        } else {
            f.var = TRY(name("variable name"));
        }
        TRY(expect(Tok::In, "'in' after the loop variable"));
        // Read before the loop variables are declared, so in `for x in x` the second `x` is the
        // outer one.
        f.iterable = box(TRY(expr()));
        // The loop variables lie in a scope around the body, so the body's own block may shadow
        // them; both are gone after the loop.
        const size_t mark = scope_.mark();
        scope_.declare(f.var, false);
        if (!f.counter.empty()) scope_.declare(f.counter, false);
        f.body = TRY(loop_body("the value to loop over"));
        scope_.pop_to(mark);
        return Expr{at, std::move(f)};
    }

    ParseResult<Expr> switch_expr() {
        const Position at = cur_.pos;
        advance();
        Switch s;
        s.subject = box(TRY(expr()));
        if (cur_.kind != Tok::LBrace)
            return error_here(fmt::format("expected '{{' after the switch value, found {}", describe(cur_)));
        advance();
        // Holds across all cases of the switch, not just the alternatives of one.
        bool seen_range = false;
        // The cases are not parsed by `block`, so the count is raised here; otherwise an export in
        // a case would pass as global.
        ++blocks_;
        while (cur_.kind != Tok::RBrace) {
            if (cur_.kind == Tok::End)
                return error_here(fmt::format("expected '}}' to close the switch at {}", at.to_string()));
            // Any case after `_` is refused, a second `_` included.
            if (s.default_body) return error_here("the default case must be the last one");
            const Position case_pos = cur_.pos;
            bool body_is_block = false;
            if (cur_.kind == Tok::Underscore) {
                advance();
                if (cur_.kind == Tok::If) return error_here("the default case cannot have a condition");
                TRY(expect(Tok::FatArrow, "'=>' after the case"));
                s.default_body = TRY(case_body(body_is_block));
            } else {
                SwitchCase c;
                c.pos = case_pos;
                // Alternatives such as `1 | 2` share one body and one `if` condition.
                while (true) {
                    c.patterns.push_back(TRY(case_pattern(seen_range)));
                    if (cur_.kind != Tok::Pipe) break;
                    advance();
                }
                if (cur_.kind == Tok::If) {
                    advance();
                    c.condition = box(TRY(expr()));
                }
                TRY(expect(Tok::FatArrow, "'=>' after the case"));
                c.body = TRY(case_body(body_is_block));
                s.cases.push_back(std::move(c));
            }
            if (cur_.kind == Tok::Comma) advance();
            else if (cur_.kind != Tok::RBrace && !body_is_block)
                return error_here(fmt::format("expected ',' or '}}' after the case, found {}", describe(cur_)));
        }
        --blocks_;
        advance();
        return Expr{at, std::move(s)};
    }

    ParseResult<CasePattern> case_pattern(bool& seen_range) {
        // The pattern skips `expr` and so has to take its own nesting level.
        TRY(enter());
        Nest nest(depth_);
        CasePattern p;
        p.pos = cur_.pos;
        // Starting at 31 leaves the level 30 operators unread, so a `|` comes back to
        // `switch_expr` as a separator.
        Expr e = TRY(binary(kPatternPrecedence));
        if (auto* b = std::get_if<Binary>(&e.node);
            b && b->rest.size() == 1 &&
            (b->rest[0].op == BinaryOp::Range || b->rest[0].op == BinaryOp::RangeInclusive)) {
            const auto* lo = std::get_if<IntLit>(&b->first->node);
            const auto* hi = std::get_if<IntLit>(&b->rest[0].rhs.node);
            // Bounds may be negative, as `-3` is folded into a literal, but not computed: `1..2 +
            // 3` is refused.
            if (!lo || !hi) return error_at(p.pos, "a range case must be a range of integer literals");
            p.low = lo->value;
            p.high = hi->value;
            p.inclusive = b->rest[0].op == BinaryOp::RangeInclusive;
            // For a range `p.value` stays unset and the bounds carry the pattern.
            seen_range = true;
            return p;
        }
        if (!is_constant(e)) return error_at(p.pos, "a switch case must be a literal value");
        // Only numbers are held to this order; a string or character case may still follow a
        // range.
        if (seen_range && (std::holds_alternative<IntLit>(e.node) || std::holds_alternative<FloatLit>(e.node)))
            return error_at(p.pos, "a numeric case cannot follow a range case");
        p.value = std::move(e);
        return p;
    }

    ParseResult<std::unique_ptr<Stmt>> case_body(bool& is_block) {
        // Any statement can be a body. `is_block` reports whether it ended in a block, which makes
        // the comma after it optional.
        auto s = TRY(statement(is_block));
        if (!s) return error_here("expected a statement after '=>'");
        return std::make_unique<Stmt>(std::move(*s));
    }

    ParseResult<Expr> closure() {
        const Position at = cur_.pos;
        auto def = std::make_shared<FnDef>();
        def->pos = at;
        // The lexer reads `||` as one token, so a closure without parameters has no list to parse.
        if (cur_.kind == Tok::OrOr) {
            advance();
        } else {
            advance();
            def->params = TRY(parameters(Tok::Pipe));
        }
        // The boundary is taken before the parameters are declared, so they count as the closure's
        // own names. Unlike in `function`, the outer scope stays visible, because uses of it are
        // what `note_use` records.
        closures_.push_back(ClosureFrame{scope_.mark(), {}, {}});
        const size_t mark = scope_.mark();
        for (const auto& p : def->params) scope_.declare(p, false);
        // The body is a function of its own: no loop around it, no definitions in it.
        const uint32_t saved_loops = std::exchange(loops_, 0);
        const bool saved_in_function = std::exchange(in_function_, true);
        bool self_terminated = false;
        // The body is a single statement, often a block. A closure inside it pushes and pops its
        // own frame, so `closures_.back()` is this closure's frame again afterwards.
        auto body = TRY(statement(self_terminated));
        in_function_ = saved_in_function;
        loops_ = saved_loops;
        scope_.pop_to(mark);
        Closure c;
        c.captures = std::move(closures_.back().captures);
        closures_.pop_back();
        if (body) def->body.stmts.push_back(std::move(*body));
        c.fn = std::move(def);
        return Expr{at, std::move(c)};
    }

    struct ClosureFrame {
        size_t boundary = 0;  // declarations at or past this index are the closure's own
        std::vector<std::string> captures;
        std::unordered_set<std::string> seen;
    };

    Lexer lex_;
    ParseOptions options_;
    Token cur_;
    uint32_t depth_ = 0;
    // The nesting limit in force: the script's own, or the one for functions while a function body
    // is parsed.
    uint32_t limit_;
    uint32_t loops_ = 0;
    uint32_t blocks_ = 0;
    bool in_function_ = false;
    Scope scope_;
    // One frame for each closure being parsed, the innermost last.
    std::vector<ClosureFrame> closures_;
    Script script_;
    // Maps receiver type, name and parameter count to an index in `script_.functions`.
    std::map<std::tuple<std::string, std::string, size_t>, size_t> fn_index_;
};

ParseResult<void> check_size(std::string_view source, const ParseOptions& options) {
    // Runs before the lexer sees the text, so an oversized script costs nothing more; exactly the
    // maximum is still accepted.
    if (source.size() <= options.max_script_bytes) return {};
    return ParseError{fmt::format("the script is {} bytes long, more than the {} allowed", source.size(),
                                  options.max_script_bytes),
                      Position{1, 1}};
}

}  // namespace

ParseResult<Script> parse_script(std::string_view source, const ParseOptions& options) {
    TRY(check_size(source, options));
    Parser p(source, options);
    return p.script();
}

ParseResult<Expr> parse_expression(std::string_view source, const ParseOptions& options) {
    TRY(check_size(source, options));
    Parser p(source, options);
    return p.lone_expression();
}

}  // namespace korvale::rhai
