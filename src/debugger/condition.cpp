/*
 * Compiles the text of a breakpoint condition into an expression tree. The text is first split
 * into tokens, which a recursive-descent parser then turns into nodes, one method per precedence
 * level. Errors carry the byte offset they were found at and end the compilation at once. Depth is
 * bounded twice, while the parser descends and by the height of the nodes it builds, so that long
 * or deeply nested input cannot exhaust the stack. Names that are no accessor, register or flag
 * stay in the tree as symbols, without a check that they exist.
 */
#include "debugger/condition.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "debugger/text.hpp"

namespace korvale::debugger {

std::string ConditionError::to_string() const { return fmt::format("{} at byte {}", message, offset); }

namespace {

// Spelling of operators and brackets for error messages. Numbers and identifiers have no fixed
// spelling and give an empty string; Token::shown handles them before it calls this.
const char* token_text(TokenKind k) {
    switch (k) {
        case TokenKind::Plus: return "+";
        case TokenKind::Minus: return "-";
        case TokenKind::Star: return "*";
        case TokenKind::Slash: return "/";
        case TokenKind::Percent: return "%";
        case TokenKind::Shl: return "<<";
        case TokenKind::Shr: return ">>";
        case TokenKind::And: return "&";
        case TokenKind::Or: return "|";
        case TokenKind::Xor: return "^";
        case TokenKind::Tilde: return "~";
        case TokenKind::Not: return "!";
        case TokenKind::AndAnd: return "&&";
        case TokenKind::OrOr: return "||";
        case TokenKind::EqEq: return "==";
        case TokenKind::NotEq: return "!=";
        case TokenKind::Lt: return "<";
        case TokenKind::Le: return "<=";
        case TokenKind::Gt: return ">";
        case TokenKind::Ge: return ">=";
        case TokenKind::LParen: return "(";
        case TokenKind::RParen: return ")";
        case TokenKind::LBracket: return "[";
        case TokenKind::RBracket: return "]";
        case TokenKind::Colon: return ":";
        default: return "";
    }
}

bool is_ident_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
// The apostrophe lets "af'" be one token, and the dot keeps a dotted symbol name whole.
bool is_ident_char(char c) { return is_ident_start(c) || (c >= '0' && c <= '9') || c == '.' || c == '\''; }

// Gives -1 for a character that is no digit of the base, so 'a' is 10 in base 16 and -1 in base
// 10.
int digit_in(char c, unsigned base) {
    int v = -1;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    return v >= 0 && unsigned(v) < base ? v : -1;
}

// A byte as the character of the same code point (so 0xE9 shows as é).
std::string byte_as_char(unsigned char b) {
    if (b < 0x80) return std::string(1, char(b));
    // Two-byte UTF-8: 0xE9 becomes 0xC3 0xA9. This keeps the message valid text even when the byte
    // comes from the middle of a longer sequence.
    return {char(0xC0 | (b >> 6)), char(0x80 | (b & 0x3F))};
}

}  // namespace

std::string Token::shown() const {
    // The number is shown by value, in decimal, so "$10" in the source appears as 16 in a message.
    if (kind == TokenKind::Num) return fmt::format("{}", value);
    if (kind == TokenKind::Ident) return ident;
    return token_text(kind);
}

std::expected<std::vector<Token>, ConditionError> lex_condition(std::string_view text) {
    std::vector<Token> out;
    size_t i = 0;
    const size_t n = text.size();
    auto fail = [](std::string m, size_t at) { return std::unexpected(ConditionError{std::move(m), at}); };
    while (i < n) {
        const char c = text[i];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            ++i;
            continue;
        }
        const size_t start = i;
        if ((c >= '0' && c <= '9') || c == '$') {
            unsigned base = 10;
            size_t prefix = 0;
            // "$" and "0x" mean base 16, "0b" base 2, and all else is decimal. A leading zero
            // alone changes nothing.
            if (c == '$') base = 16, prefix = 1;
            else if (c == '0' && i + 1 < n && (text[i + 1] == 'x' || text[i + 1] == 'X')) base = 16, prefix = 2;
            else if (c == '0' && i + 1 < n && (text[i + 1] == 'b' || text[i + 1] == 'B')) base = 2, prefix = 2;
            size_t j = i + prefix;
            while (j < n && digit_in(text[j], base) >= 0) ++j;
            // A prefix without a digit, such as "$" or "0x", ends here. A wrong character after
            // good digits does not: "0b12" becomes the numbers 1 and 2, which the parser then
            // refuses as trailing input.
            if (j == i + prefix) return fail("malformed number", start);
            uint64_t v = 0;
            bool too_big = false;
            for (size_t k = i + prefix; k < j; ++k) {
                v = v * base + uint64_t(digit_in(text[k], base));
                // Checked after each digit, so the 64-bit value stays far from overflowing however
                // many digits follow. 4294967295 is the largest number accepted.
                if (v > UINT32_MAX) {
                    too_big = true;
                    break;
                }
            }
            if (too_big)
                return fail(fmt::format("number out of range: {}", text.substr(i + prefix, j - i - prefix)), start);
            out.push_back({TokenKind::Num, start, uint32_t(v), {}});
            i = j;
            continue;
        }
        if (is_ident_start(c)) {
            size_t j = i + 1;
            while (j < n && is_ident_char(text[j])) ++j;
            out.push_back({TokenKind::Ident, start, 0, std::string(text.substr(i, j - i))});
            i = j;
            continue;
        }
        // The zero byte stands for the end of the text and matches no operator's second character.
        const char d = i + 1 < n ? text[i + 1] : '\0';
        TokenKind kind;
        size_t len = 2;
        // Two-character operators are tried first. Otherwise "<=" would be read as "<" and then
        // fail on the "=".
        if (c == '&' && d == '&') kind = TokenKind::AndAnd;
        else if (c == '|' && d == '|') kind = TokenKind::OrOr;
        else if (c == '<' && d == '<') kind = TokenKind::Shl;
        else if (c == '>' && d == '>') kind = TokenKind::Shr;
        else if (c == '<' && d == '=') kind = TokenKind::Le;
        else if (c == '>' && d == '=') kind = TokenKind::Ge;
        else if (c == '=' && d == '=') kind = TokenKind::EqEq;
        else if (c == '!' && d == '=') kind = TokenKind::NotEq;
        else {
            len = 1;
            switch (c) {
                case '+': kind = TokenKind::Plus; break;
                case '-': kind = TokenKind::Minus; break;
                case '*': kind = TokenKind::Star; break;
                case '/': kind = TokenKind::Slash; break;
                case '%': kind = TokenKind::Percent; break;
                case '&': kind = TokenKind::And; break;
                case '|': kind = TokenKind::Or; break;
                case '^': kind = TokenKind::Xor; break;
                case '~': kind = TokenKind::Tilde; break;
                case '!': kind = TokenKind::Not; break;
                case '<': kind = TokenKind::Lt; break;
                case '>': kind = TokenKind::Gt; break;
                case '(': kind = TokenKind::LParen; break;
                case ')': kind = TokenKind::RParen; break;
                case '[': kind = TokenKind::LBracket; break;
                case ']': kind = TokenKind::RBracket; break;
                case ':': kind = TokenKind::Colon; break;
                // A single "=" gets its own message, since it is an easy slip for "==".
                case '=': return fail("'=' is not an operator; '==' compares", start);
                default:
                    return fail(fmt::format("unexpected character '{}'", byte_as_char(static_cast<unsigned char>(c))),
                                start);
            }
        }
        out.push_back({kind, start, 0, {}});
        i += len;
    }
    return out;
}

// The names are lower case and compared exactly, so the caller lowers the word first. The shadow
// pairs have two spellings each: "af'" and "af2" give the same id.
RegisterId parse_register_name(std::string_view s) {
    struct Name { std::string_view text; RegisterId id; };
    static constexpr Name names[] = {
        {"a", reg::A},     {"f", reg::F},     {"b", reg::B},       {"c", reg::C},       {"d", reg::D},
        {"e", reg::E},     {"h", reg::H},     {"l", reg::L},       {"i", reg::I},       {"r", reg::R},
        {"af", reg::AF},   {"bc", reg::BC},   {"de", reg::DE},     {"hl", reg::HL},     {"ix", reg::IX},
        {"iy", reg::IY},   {"sp", reg::SP},   {"pc", reg::PC},     {"im", reg::IM},     {"af'", reg::AF2},
        {"af2", reg::AF2}, {"bc'", reg::BC2}, {"bc2", reg::BC2},   {"de'", reg::DE2},   {"de2", reg::DE2},
        {"hl'", reg::HL2}, {"hl2", reg::HL2}, {"iff1", reg::IFF1}, {"iff2", reg::IFF2}, {"halt", reg::HALT},
    };
    for (const auto& n : names)
        if (n.text == s) return n.id;
    return reg::NONE;
}

// Flags carry an "f" in front to keep them apart from registers: "c" is the register, "fc" the
// carry flag. "fp" and "fpv" are the same flag.
FlagId parse_flag_name(std::string_view s) {
    if (s == "fs") return flag::S;
    if (s == "fz") return flag::Z;
    if (s == "fh") return flag::H;
    if (s == "fp" || s == "fpv") return flag::PV;
    if (s == "fn") return flag::N;
    if (s == "fc") return flag::C;
    return flag::NONE;
}

namespace {

using Node = std::unique_ptr<Expr>;
using Parsed = std::expected<Node, ConditionError>;

// Like TRY, for the parser's own result type.
#define TRY_PARSE(...)                                                      \
    ({                                                                      \
        auto parse_r_ = (__VA_ARGS__);                                      \
        if (!parse_r_) return std::unexpected(std::move(parse_r_.error())); \
        std::move(*parse_r_);                                               \
    })

// Precedence from loosest to tightest: ||, &&, comparisons, the bit operators, shifts, sums,
// products, prefixes. Unlike in C, the bit operators bind tighter than comparisons, so "a & 1 ==
// 0" means "(a & 1) == 0". Each object parses one token list, once.
class Parser {
public:
    Parser(std::vector<Token> tokens, size_t text_length) : toks_(std::move(tokens)), end_(text_length) {}

    Parsed parse_all() {
        // A complete expression may end before the tokens do, as in "a b" or "1)", so whatever is
        // left over is an error.
        Node e = TRY_PARSE(parse_or());
        if (pos_ < toks_.size())
            return fail(fmt::format("unexpected trailing '{}'", toks_[pos_].shown()), toks_[pos_].offset);
        return e;
    }

private:
    static std::unexpected<ConditionError> fail(std::string message, uint64_t at) {
        return std::unexpected(ConditionError{std::move(message), at});
    }
    const Token* peek() const { return pos_ < toks_.size() ? &toks_[pos_] : nullptr; }
    bool at(TokenKind k) const { return pos_ < toks_.size() && toks_[pos_].kind == k; }
    std::string found() const { return peek() ? fmt::format("'{}'", peek()->shown()) : std::string("end of input"); }
    // Past the last token the offset is the length of the text, so "found end of input" points
    // just behind it.
    uint64_t here() const { return peek() ? peek()->offset : end_; }

    Parsed too_deep(uint64_t at) const {
        return fail(fmt::format("expression nests deeper than {} levels", MAX_CONDITION_DEPTH), at);
    }

    // The operator's offset serves only the depth error; the node itself takes the offset of its
    // left operand, where the expression begins.
    Parsed binary(BinaryOp op, Node l, Node r, uint64_t op_offset) {
        const uint16_t h = uint16_t(std::max(l->height, r->height) + 1);
        if (h > MAX_CONDITION_DEPTH) return too_deep(op_offset);
        auto e = std::make_unique<Expr>();
        e->kind = ExprKind::Binary;
        e->binary = op;
        e->offset = l->offset;
        e->height = h;
        e->left = std::move(l);
        e->right = std::move(r);
        return e;
    }

    // One left-associative level: ops maps a token to its operator, next parses the level
    // above. The operators after the first become links of one node, not a nested tree.
    template <class Ops, class Next>
    Parsed level(const Ops& ops, Next next) {
        Node l = TRY_PARSE((this->*next)());
        bool chained = false;
        while (const Token* t = peek()) {
            BinaryOp op;
            if (!ops(t->kind, op)) break;
            const uint64_t at_op = t->offset;
            ++pos_;
            Node r = TRY_PARSE((this->*next)());
            // The first operator makes a new node even if the left operand is already a binary
            // one, as in "(1 - 2) - 3". Later ones are appended to that node with their own
            // operator: "1 - 2 + 3" becomes 1 - 2 with the link "+ 3". A sum of a thousand terms
            // thus stays as shallow as a sum of two.
            if (!chained) {
                l = TRY_PARSE(binary(op, std::move(l), std::move(r), at_op));
                chained = true;
                continue;
            }
            // A link hangs directly under the node, so it adds one level to its own height,
            // whatever its position in the chain.
            if (r->height + 1 > MAX_CONDITION_DEPTH) return too_deep(at_op);
            l->height = std::max(l->height, uint16_t(r->height + 1));
            l->more.push_back({op, std::move(r)});
        }
        return l;
    }

    Parsed parse_or() {
        // Each parenthesis and each accessor index comes back through here, so counting here
        // bounds the recursion while there is no tree yet to measure.
        if (++nesting_ > MAX_CONDITION_DEPTH) return too_deep(here());
        // The comma expression stores the operator and yields true, so the lambda sets op only
        // when the token matches.
        auto r = level([](TokenKind k, BinaryOp& op) { return k == TokenKind::OrOr && (op = BinaryOp::OrOr, true); },
                       &Parser::parse_and);
        --nesting_;
        return r;
    }
    Parsed parse_and() {
        return level([](TokenKind k, BinaryOp& op) { return k == TokenKind::AndAnd && (op = BinaryOp::AndAnd, true); },
                     &Parser::parse_cmp);
    }
    static bool cmp_op(TokenKind k, BinaryOp& op) {
        switch (k) {
            case TokenKind::EqEq: op = BinaryOp::Eq; return true;
            case TokenKind::NotEq: op = BinaryOp::Ne; return true;
            case TokenKind::Lt: op = BinaryOp::Lt; return true;
            case TokenKind::Le: op = BinaryOp::Le; return true;
            case TokenKind::Gt: op = BinaryOp::Gt; return true;
            case TokenKind::Ge: op = BinaryOp::Ge; return true;
            default: return false;
        }
    }
    // Takes one comparison at most. "1 < a < 5" is refused, because read from left to right it
    // would compare the outcome of "1 < a" with 5. In parentheses a comparison can still be an
    // operand.
    Parsed parse_cmp() {
        Node l = TRY_PARSE(parse_bits());
        BinaryOp op;
        if (!peek() || !cmp_op(peek()->kind, op)) return l;
        const uint64_t at_op = peek()->offset;
        ++pos_;
        Node r = TRY_PARSE(parse_bits());
        BinaryOp again;
        if (peek() && cmp_op(peek()->kind, again))
            return fail("a comparison does not chain; use && between two of them", peek()->offset);
        return binary(op, std::move(l), std::move(r), at_op);
    }
    // The three bit operators share one level and go left to right, which differs from C: "1 | 2 &
    // 2" is (1 | 2) & 2 = 2, not 3.
    Parsed parse_bits() {
        return level(
            [](TokenKind k, BinaryOp& op) {
                if (k == TokenKind::And) return op = BinaryOp::And, true;
                if (k == TokenKind::Or) return op = BinaryOp::Or, true;
                if (k == TokenKind::Xor) return op = BinaryOp::Xor, true;
                return false;
            },
            &Parser::parse_shift);
    }
    // Shifts bind looser than sums, as in C: "1 << 2 + 1" is 1 << 3.
    Parsed parse_shift() {
        return level(
            [](TokenKind k, BinaryOp& op) {
                if (k == TokenKind::Shl) return op = BinaryOp::Shl, true;
                if (k == TokenKind::Shr) return op = BinaryOp::Shr, true;
                return false;
            },
            &Parser::parse_add);
    }
    Parsed parse_add() {
        return level(
            [](TokenKind k, BinaryOp& op) {
                if (k == TokenKind::Plus) return op = BinaryOp::Add, true;
                if (k == TokenKind::Minus) return op = BinaryOp::Sub, true;
                return false;
            },
            &Parser::parse_mul);
    }
    Parsed parse_mul() {
        return level(
            [](TokenKind k, BinaryOp& op) {
                if (k == TokenKind::Star) return op = BinaryOp::Mul, true;
                if (k == TokenKind::Slash) return op = BinaryOp::Div, true;
                if (k == TokenKind::Percent) return op = BinaryOp::Rem, true;
                return false;
            },
            &Parser::parse_unary);
    }

    // A prefix applies to the next prefix or primary only, so "-1 + 2" is (-1) + 2, and in "!~a"
    // the complement comes first. There is no unary plus; "+1" fails as a missing value.
    Parsed parse_unary() {
        const Token* t = peek();
        UnaryOp op;
        if (t && t->kind == TokenKind::Not) op = UnaryOp::Not;
        else if (t && t->kind == TokenKind::Minus) op = UnaryOp::Negate;
        else if (t && t->kind == TokenKind::Tilde) op = UnaryOp::Complement;
        else return parse_primary();
        const uint64_t at_op = t->offset;
        // Prefixes recurse without passing parse_or, so they are counted here, on the same counter
        // as the parentheses.
        if (++nesting_ > MAX_CONDITION_DEPTH) return too_deep(at_op);
        ++pos_;
        Node operand = TRY_PARSE(parse_unary());
        // An error returns before this line and leaves the count raised. That does no harm, since
        // a failed parse is not resumed.
        --nesting_;
        // The count above covers the way down only. The operand may be a parenthesised expression
        // taller than the prefixes in front of it, so its height is checked as well.
        if (operand->height + 1 > MAX_CONDITION_DEPTH) return too_deep(at_op);
        auto e = std::make_unique<Expr>();
        e->kind = ExprKind::Unary;
        e->unary = op;
        e->offset = at_op;
        e->height = uint16_t(operand->height + 1);
        e->left = std::move(operand);
        return Node(std::move(e));
    }

    // Success gives an empty node, which callers throw away; the shared result type only lets
    // TRY_PARSE pass the error on.
    Parsed expect(TokenKind k, const char* c) {
        if (at(k)) {
            ++pos_;
            return Node{};
        }
        return fail(fmt::format("expected '{}', found {}", c, found()), here());
    }

    Parsed parse_primary() {
        const Token* t = peek();
        if (!t) return fail("expected a value, found end of input", end_);
        if (t->kind == TokenKind::Num) {
            ++pos_;
            auto e = std::make_unique<Expr>();
            e->kind = ExprKind::Literal;
            e->offset = t->offset;
            e->value = t->value;
            return Node(std::move(e));
        }
        if (t->kind == TokenKind::LParen) {
            ++pos_;
            // Parentheses leave no node behind, so "(a)" and "a" give the same tree.
            Node inner = TRY_PARSE(parse_or());
            TRY_PARSE(expect(TokenKind::RParen, ")"));
            return inner;
        }
        if (t->kind != TokenKind::Ident) return fail(fmt::format("expected a value, found '{}'", t->shown()), t->offset);
        ++pos_;
        // Accessors, registers and flags are recognised in any case, while a symbol keeps the
        // spelling of the source.
        const std::string lower = text::ascii_lower(t->ident);
        static constexpr std::pair<std::string_view, Accessor> accessors[] = {
            {"mem", Accessor::Mem}, {"phys", Accessor::Phys}, {"nr", Accessor::Nr},
            {"nrraw", Accessor::NrRaw}, {"port", Accessor::Port}};
        // Accessor names are taken before everything else, so a symbol called "mem" cannot be
        // named in a condition.
        for (const auto& [acc_name, acc] : accessors)
            if (lower == acc_name) return parse_access(acc, lower, t->offset);
        // Caught here to name the culprit; without this, "hl[1]" would only be reported as an
        // unexpected trailing "[".
        if (at(TokenKind::LBracket))
            return fail(fmt::format("'{}' is not an accessor, so it takes no [index]", t->ident), t->offset);
        auto e = std::make_unique<Expr>();
        e->offset = t->offset;
        // Registers come before flags and flags before symbols, so a symbol named "b" or "FZ" is
        // hidden by the machine's own name.
        if (RegisterId r = parse_register_name(lower); r != reg::NONE) {
            e->kind = ExprKind::Register;
            e->reg = r;
        } else if (FlagId f = parse_flag_name(lower); f != flag::NONE) {
            e->kind = ExprKind::Flag;
            e->flag = f;
        } else {
            e->kind = ExprKind::Symbol;
            e->name = t->ident;
        }
        return Node(std::move(e));
    }

    Parsed parse_access(Accessor acc, const std::string& name, uint64_t at_name) {
        if (!at(TokenKind::LBracket))
            return fail(fmt::format("'{}' needs an index: {}[\u2026]", name, name), at_name);
        ++pos_;
        // The index is a full expression and may hold further accessors, as in "mem[mem[hl]]". No
        // operator level takes a colon, so in "mem[hl + 1:2]" the index ends after the 1 and the
        // width is 2.
        Node index = TRY_PARSE(parse_or());
        uint8_t width = 1;
        if (at(TokenKind::Colon)) {
            // Only memory can be read in more than one byte; without a colon the width is 1.
            if (acc != Accessor::Mem && acc != Accessor::Phys)
                return fail(fmt::format("{} takes no width", name), peek()->offset);
            ++pos_;
            const Token* w = peek();
            if (!w) return fail("expected a width of 1 to 4, found end of input", end_);
            if (w->kind != TokenKind::Num)
                return fail(fmt::format("expected a width of 1 to 4, found '{}'", w->shown()), w->offset);
            if (w->value < 1 || w->value > 4) return fail(fmt::format("a width is 1 to 4, not {}", w->value), w->offset);
            width = uint8_t(w->value);
            ++pos_;
        }
        TRY_PARSE(expect(TokenKind::RBracket, "]"));
        // Only an index written as a plain number can be checked at this point. "nr[256]" is
        // refused, but "nr[255 + 1]" is a binary node and passes.
        if ((acc == Accessor::Nr || acc == Accessor::NrRaw) && index->kind == ExprKind::Literal && index->value > 255)
            return fail(fmt::format("a nextreg index is 0 to 255, not {}", index->value), index->offset);
        if (index->height + 1 > MAX_CONDITION_DEPTH) return too_deep(at_name);
        auto e = std::make_unique<Expr>();
        e->kind = ExprKind::Access;
        e->accessor = acc;
        e->width = width;
        e->offset = at_name;
        e->height = uint16_t(index->height + 1);
        e->left = std::move(index);
        return Node(std::move(e));
    }
#undef TRY_PARSE

    std::vector<Token> toks_;
    // Moves forward only; the parser decides by looking at one token and does not go back.
    size_t pos_ = 0;
    size_t end_;
    // Open parentheses, indexes and prefixes around the current token.
    uint32_t nesting_ = 0;
};

}  // namespace

// The whole text is split before any parsing, so a bad character near the end is reported ahead of
// a syntax error before it.
std::expected<std::unique_ptr<Expr>, ConditionError> parse_condition_source(std::string_view text) {
    auto tokens = lex_condition(text);
    if (!tokens) return std::unexpected(std::move(tokens.error()));
    Parser p(std::move(*tokens), text.size());
    return p.parse_all();
}

Result<Condition> Condition::compile(std::string_view text) {
    auto tree = parse_condition_source(text);
    if (!tree) return Error(tree.error().to_string());
    Condition c;
    c.text = std::string(text);
    // The tree is shared and constant, so copying a Condition, as arming an assert does, copies a
    // pointer and not the nodes.
    c.expr = std::shared_ptr<const Expr>(std::move(*tree));
    return c;
}

}  // namespace korvale::debugger
