/*
 * Writes a syntax tree as one line of text by mutual recursion. The script form walks its
 * statements, a statement hands its parts to the expression form, and expressions recurse into
 * operands, argument lists and blocks. Each level returns its own string and the caller joins the
 * pieces, so there is no shared state. The small helpers come first and call the overloads
 * declared in the header, which are defined further down.
 */
#include "rhai/tests/ast_dump.hpp"

#include <fmt/format.h>

#include "base/text.hpp"

namespace korvale::rhai::testing {
namespace {

// Inherits from several lambdas and brings all their call operators into one overload set, from
// which std::visit picks by node type. A node type that no lambda accepts stops the build, so a
// new kind of node needs a form here.
template <class... F>
struct Overload : F... {
    using F::operator()...;
};

// The separator goes before each item but the first, so an empty list gives an empty string.
std::string join(const std::vector<Expr>& items, std::string_view sep) {
    std::string out;
    for (size_t i = 0; i < items.size(); ++i) out += (i ? std::string(sep) : "") + dump(items[i]);
    return out;
}

// Escapes line breaks and double quotes, so a text of several lines still dumps as one. Other
// characters, backslashes included, are copied as they are.
std::string quoted(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '\n') out += "\\n";
        else if (c == '"') out += "\\\"";
        else out += c;
    }
    return out + "\"";
}

// Namespaces a and b with the name f give "a::b::f"; without namespaces the name stands alone.
std::string names(const std::vector<std::string>& ns, const std::string& name) {
    std::string out;
    for (const auto& n : ns) out += n + "::";
    return out + name;
}

// The blank belongs to the optional part, so a bare return prints as "return" with nothing after
// it.
std::string opt(const std::unique_ptr<Expr>& e) { return e ? " " + dump(*e) : ""; }

// The bounds are read only when the pattern holds no value: 40 and 50 print as "40..50", or
// "40..=50" when the end is included.
std::string pattern(const CasePattern& p) {
    if (p.value) return dump(*p.value);
    return fmt::format("{}{}{}", p.low, p.inclusive ? "..=" : "..", p.high);
}

}  // namespace

std::string dump(const Block& b) {
    std::string out = "{";
    for (size_t i = 0; i < b.stmts.size(); ++i) out += (i ? "; " : "") + dump(b.stmts[i]);
    return out + "}";
}

// std::visit needs the same return type from every lambda. Those that return a bare literal
// therefore spell out std::string, since they would otherwise yield const char*.
std::string dump(const Expr& e) {
    return std::visit(
        Overload{
            [](const UnitLit&) -> std::string { return "()"; },
            [](const BoolLit& v) -> std::string { return v.value ? "true" : "false"; },
            [](const IntLit& v) { return fmt::format("{}", v.value); },
            [](const FloatLit& v) { return fmt::format("{}f", v.value); },
            [](const CharLit& v) {
                // The value is a code point, so it is encoded as UTF-8 and not appended as a
                // single char.
                std::string s = "'";
                text::append_utf8(s, v.value);
                return s + "'";
            },
            [](const StringLit& v) { return quoted(v.value); },
            [](const Interpolation& v) {
                // The texts surround the blocks, so there must be one more text than blocks: block
                // i is followed by text i + 1, and text 0 is read even when there are no blocks.
                std::string out = "(interp " + quoted(v.texts[0]);
                for (size_t i = 0; i < v.blocks.size(); ++i) out += " " + dump(v.blocks[i]) + " " + quoted(v.texts[i + 1]);
                return out + ")";
            },
            [](const ArrayLit& v) { return "[" + join(v.items, ", ") + "]"; },
            [](const MapLit& v) {
                // Keys are written without quotes, in the order the node holds them.
                std::string out = "#{";
                for (size_t i = 0; i < v.entries.size(); ++i)
                    out += (i ? ", " : "") + v.entries[i].key + ": " + dump(v.entries[i].value);
                return out + "}";
            },
            [](const Variable& v) { return names(v.ns, v.name); },
            [](const This&) -> std::string { return "this"; },
            [](const Call& v) {
                // f(1, 2) prints as "(call f 1 2)" and f() as "(call f)"; the blank before the
                // arguments appears only if there are some.
                return fmt::format("({} {}{}{})", v.caller_scope ? "call!" : "call", names(v.ns, v.name),
                                   v.args.empty() ? "" : " ", join(v.args, " "));
            },
            [](const Chain& v) {
                // Steps stay in one flat list after the base: a, then property b, then index 0
                // gives "(chain a .b [0])". The elvis forms print as "?.b" and "?[0]".
                std::string out = "(chain " + dump(*v.base);
                for (const auto& s : v.steps) {
                    const std::string dot = s.elvis ? "?." : ".";
                    switch (s.kind) {
                    case ChainStep::Kind::Property: out += " " + dot + s.name; break;
                    case ChainStep::Kind::Index: out += std::string(s.elvis ? " ?[" : " [") + dump(*s.index) + "]"; break;
                    case ChainStep::Kind::Method: out += " " + dot + s.name + "(" + join(s.args, " ") + ")"; break;
                    }
                }
                return out + ")";
            },
            [](const Unary& v) { return fmt::format("({} {})", spelling(v.op), dump(*v.operand)); },
            [](const Binary& v) {
                // One node holds a first operand and a list of operator and operand pairs. With 1,
                // then + 2, then - 3 it prints "(1 + 2 - 3)"; an operand that is itself a binary
                // node brings its own parentheses.
                std::string out = "(" + dump(*v.first);
                for (const auto& s : v.rest) out += fmt::format(" {} {}", spelling(s.op), dump(s.rhs));
                return out + ")";
            },
            [](const If& v) {
                std::string out = "(if";
                // The first branch adds no word because "(if" is already written; later ones start
                // with " elif".
                for (size_t i = 0; i < v.branches.size(); ++i)
                    out += fmt::format("{} {} {}", i ? " elif" : "", dump(v.branches[i].cond), dump(v.branches[i].body));
                if (v.otherwise) out += " else " + dump(*v.otherwise);
                return out + ")";
            },
            [](const Switch& v) {
                std::string out = "(switch " + dump(*v.subject);
                // The condition follows all the patterns because it belongs to the whole case:
                // "(1|2 if c => x)".
                for (const auto& c : v.cases) {
                    out += " (";
                    for (size_t i = 0; i < c.patterns.size(); ++i) out += (i ? "|" : "") + pattern(c.patterns[i]);
                    if (c.condition) out += " if " + dump(*c.condition);
                    out += " => " + dump(*c.body) + ")";
                }
                // The default body is held apart from the cases, so it prints after them.
                if (v.default_body) out += " (_ => " + dump(*v.default_body) + ")";
                return out + ")";
            },
            [](const While& v) {
                // A null condition marks an endless loop and must be tested before it is
                // dereferenced.
                if (!v.cond) return "(loop " + dump(v.body) + ")";
                return "(while " + dump(*v.cond) + " " + dump(v.body) + ")";
            },
            [](const DoLoop& v) {
                return fmt::format("(do {} {} {})", dump(v.body), v.until ? "until" : "while", dump(*v.cond));
            },
            [](const For& v) {
                return fmt::format("(for {}{} in {} {})", v.var, v.counter.empty() ? "" : "," + v.counter,
                                   dump(*v.iterable), dump(v.body));
            },
            [](const BlockExpr& v) { return dump(v.block); },
            [](const Closure& v) {
                // The capture list is printed even when empty, as in "(|x| [] {x})", so a test
                // also states that nothing was captured.
                std::string params;
                for (const auto& p : v.fn->params) params += (params.empty() ? "" : " ") + p;
                std::string caps;
                for (const auto& c : v.captures) caps += (caps.empty() ? "" : " ") + c;
                return fmt::format("(|{}| [{}] {})", params, caps, dump(v.fn->body));
            },
            [](const Jump& v) { return dump(*v.stmt); },
        },
        e.node);
}

std::string dump(const Stmt& s) {
    return std::visit(
        Overload{
            [](const Expr& e) { return dump(e); },
            [](const Let& v) {
                return fmt::format("{}{} {}{}", v.exported ? "export " : "", v.is_const ? "const" : "let", v.name,
                                   v.value ? " = " + dump(*v.value) : "");
            },
            [](const Assign& v) {
                // Plain assignment has no operator and leaves only the "=", while an operator +
                // gives "+=".
                return fmt::format("{} {}= {}", dump(*v.target), v.op.op ? spelling(*v.op.op) : "", dump(*v.value));
            },
            [](const Return& v) { return "return" + opt(v.value); },
            [](const Throw& v) { return "throw" + opt(v.value); },
            [](const Break& v) { return "break" + opt(v.value); },
            [](const Continue&) -> std::string { return "continue"; },
            [](const TryCatch& v) {
                return fmt::format("try {} catch{} {}", dump(v.body), v.error_var.empty() ? "" : " (" + v.error_var + ")",
                                   dump(v.handler));
            },
            [](const Import& v) { return "import " + dump(*v.path) + (v.alias.empty() ? "" : " as " + v.alias); },
            [](const Export& v) { return "export " + v.name + " as " + v.alias; },
        },
        s.node);
}

// Functions come after all statements. The test for an empty result is made anew for each one, so
// only a function with nothing before it lacks the leading blank. A method on a type prints as "fn
// int.twice()".
std::string dump(const Script& s) {
    std::string out;
    for (size_t i = 0; i < s.statements.size(); ++i) out += (i ? "; " : "") + dump(s.statements[i]);
    for (const auto& f : s.functions) {
        std::string params;
        for (const auto& p : f->params) params += (params.empty() ? "" : ", ") + p;
        out += fmt::format("{}{}fn {}{}({}) {}", out.empty() ? "" : " ", f->is_private ? "private " : "",
                           f->this_type.empty() ? "" : f->this_type + ".", f->name, params, dump(f->body));
    }
    return out;
}

}  // namespace korvale::rhai::testing
