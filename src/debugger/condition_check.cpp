/*
 * Finds comparisons in a parsed condition whose outcome is already fixed, and takes apart the
 * operands of source annotations. For the check, value_range works bottom-up through the tree,
 * giving each node an inclusive interval, and check_comparisons walks top-down and compares the
 * intervals on both sides of a comparison. An interval may be wider than the real values but must
 * not be narrower, because a finding is drawn from its ends. The annotation parsers share nothing
 * with that check except the lexer and the register names. No state is kept between calls.
 */
#include "debugger/condition_check.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>

#include "debugger/sld.hpp"
#include "debugger/text.hpp"

namespace korvale::debugger {

namespace {

constexpr ValueRange FULL{};

// The tests rely on the order of the register ids: a new id placed inside one of the compared
// spans silently takes that span's maximum. An id that matches none gets UINT32_MAX, so its range
// counts as unknown.
uint32_t register_max(RegisterId id) {
    if (id <= reg::L || id == reg::I || id == reg::R) return 255;
    if (id <= reg::PC || (id >= reg::AF2 && id <= reg::HL2)) return 65535;
    if (id == reg::IM) return 2;
    if (id == reg::IFF1 || id == reg::IFF2 || id == reg::HALT) return 1;
    return UINT32_MAX;
}

// All bits up to and including the highest set bit of v.
uint32_t fill_below(uint32_t v) { return v == 0 ? 0 : UINT32_MAX >> std::countl_zero(v); }

std::string show_range(ValueRange r) {
    return r.lo == r.hi ? fmt::format("always {}", r.lo) : fmt::format("{} to {}", r.lo, r.hi);
}

// A null result covers a node that is no symbol, a missing table and a failed lookup alike;
// callers read it as nothing known.
const SymbolInfo* sld_symbol(const Expr& e, const Symbols* symbols) {
    if (e.kind != ExprKind::Symbol || !symbols) return nullptr;
    return symbols->lookup(e.name);
}

// Operands are treated as independent, so `a ^ a` still gives 0 to 255. Results that could wrap 32
// bits give FULL, since a wrapped set no longer runs from the low end to the high end.
ValueRange combined_range(BinaryOp op, ValueRange a, ValueRange b) {
    // Relies on the enum order: the logical operators and the comparisons come first, up to Ge.
    if (op <= BinaryOp::Ge) return {0, 1};
    // Widened to 64 bits so that the sum and product tests below see the true result; even the
    // largest 32-bit product fits.
    const uint64_t l1 = a.lo, h1 = a.hi, l2 = b.lo, h2 = b.hi;
    switch (op) {
        case BinaryOp::And: return {0, uint32_t(std::min(h1, h2))};
        case BinaryOp::Or:
        // With highs 5 and 8 the OR is 13, and filling the lower bits gives 15, which covers
        // results such as 7 | 8.
        case BinaryOp::Xor: return {0, fill_below(uint32_t(h1 | h2))};
        case BinaryOp::Shl:
            // Only a constant shift below 32 that pushes no set bit out of the high end is
            // narrowed: 255 has 24 leading zeros, so 0 to 255 shifted by 8 gives 0 to 65280.
            if (l2 == h2 && l2 < 32 && uint64_t(std::countl_zero(uint32_t(h1))) >= l2)
                return {uint32_t(l1 << l2), uint32_t(h1 << l2)};
            return FULL;
        case BinaryOp::Shr:
            if (l2 == h2 && l2 < 32) return {uint32_t(l1 >> l2), uint32_t(h1 >> l2)};
            return FULL;
        case BinaryOp::Add:
            if (h1 + h2 > UINT32_MAX) return FULL;
            return {uint32_t(l1 + l2), uint32_t(h1 + h2)};
        case BinaryOp::Sub:
            // The smallest difference is l1 - h2; if that would go below zero, some results wrap.
            if (l1 < h2) return FULL;
            return {uint32_t(l1 - h2), uint32_t(h1 - l2)};
        case BinaryOp::Mul:
            if (h1 * h2 > UINT32_MAX) return FULL;
            return {uint32_t(l1 * l2), uint32_t(h1 * h2)};
        case BinaryOp::Div:
            // Past this test the divisor is at least 1, so h2 is non-zero as well. The extremes
            // cross over: 10 to 20 divided by 2 to 5 gives 2 to 10.
            if (l2 == 0) return FULL;
            return {uint32_t(l1 / h2), uint32_t(h1 / l2)};
        // A divisor that is always 0 wraps the high end to UINT32_MAX, which makes the range full.
        case BinaryOp::Rem: return {0, uint32_t(h2) - 1u};
        default: return FULL;
    }
}

}  // namespace

ValueRange value_range(const Expr& e, const Symbols* symbols) {
    switch (e.kind) {
        case ExprKind::Literal: return {e.value, e.value};
        case ExprKind::Register: return {0, register_max(e.reg)};
        case ExprKind::Flag: return {0, 1};
        case ExprKind::Symbol: {
            const SymbolInfo* s = sld_symbol(e, symbols);
            if (!s) return FULL;
            const uint32_t v = s->kind.is_address() ? s->kind.address : uint32_t(uint64_t(s->kind.value));
            return {v, v};
        }
        case ExprKind::Access:
            if (e.accessor == Accessor::Nr || e.accessor == Accessor::NrRaw || e.accessor == Accessor::Port)
                return {0, 255};
            // Width 4 is handled apart because shifting a 32-bit 1 by 32 is undefined. Width 2
            // gives 65535.
            return e.width >= 4 ? FULL : ValueRange{0, (uint32_t(1) << (8 * e.width)) - 1};
        case ExprKind::Unary: {
            const ValueRange x = value_range(*e.left, symbols);
            switch (e.unary) {
                case UnaryOp::Not: return {0, 1};
                // Negation wraps, so 0 to 1 would become the two far ends 0 and UINT32_MAX; only a
                // single value stays exact.
                case UnaryOp::Negate: return x.lo == x.hi ? ValueRange{0u - x.lo, 0u - x.lo} : FULL;
                // Complement reverses order, so the ends swap: 0 to 255 becomes 4294967040 to
                // 4294967295.
                case UnaryOp::Complement: return {~x.hi, ~x.lo};
            }
            return FULL;
        }
        case ExprKind::Binary: break;
    }
    ValueRange v = combined_range(e.binary, value_range(*e.left, symbols), value_range(*e.right, symbols));
    // Links are folded left to right, each taking the range so far as its left side, as the chain
    // is applied.
    for (const ChainLink& link : e.more) v = combined_range(link.op, v, value_range(*link.operand, symbols));
    return v;
}

// The top three address bits pick the register in the hint: $C000 >> 13 is 6, giving nr[$56].
void bank_note(const Expr& e, const Symbols* symbols, std::vector<ConditionFinding>& findings) {
    const SymbolInfo* s = sld_symbol(e, symbols);
    if (!s || !s->kind.is_address() || !s->kind.page) return;
    const unsigned page = *s->kind.page;
    findings.push_back({fmt::format("'{}' is in bank {}; add '&& nr[${:02X}] == {}' to mean that one", e.name, page,
                                    0x50 + (s->kind.address >> 13), page),
                        e.offset, ConditionFinding::BankNote});
}

// A comparison's own findings are added before those of its operands, which are searched too
// because comparisons can nest in them.
void check_comparisons(const Expr& e, const Symbols* symbols, std::vector<ConditionFinding>& findings) {
    switch (e.kind) {
        case ExprKind::Access:
        case ExprKind::Unary: check_comparisons(*e.left, symbols, findings); return;
        case ExprKind::Binary: break;
        default: return;
    }
    if (is_comparison(e.binary)) {
        const ValueRange a = value_range(*e.left, symbols);
        const ValueRange b = value_range(*e.right, symbols);
        // A full range on either side ends the matter, bank notes included.
        if (!a.full() && !b.full()) {
            const uint32_t l1 = a.lo, h1 = a.hi, l2 = b.lo, h2 = b.hi;
            const bool apart = h2 < l1 || h1 < l2;
            bool never = false, always = false;
            switch (e.binary) {
                case BinaryOp::Eq: never = apart; break;
                case BinaryOp::Ne: always = apart; break;
                case BinaryOp::Lt: never = l1 >= h2, always = h1 < l2; break;
                case BinaryOp::Le: never = l1 > h2, always = h1 <= l2; break;
                // With `a > 300` the left high 255 is not above 300, so it can never hold. As lo
                // never exceeds hi, never and always cannot both be set.
                case BinaryOp::Gt: never = h1 <= l2, always = l1 > h2; break;
                case BinaryOp::Ge: never = h1 < l2, always = l1 >= h2; break;
                default: break;
            }
            if (never || always)
                findings.push_back({fmt::format("this comparison {}: the left side is {}, the right side is {}",
                                                never ? "can never be true" : "is always true", show_range(a),
                                                show_range(b)),
                                    e.offset, never ? ConditionFinding::Never : ConditionFinding::Always});
            bank_note(*e.left, symbols, findings);
            bank_note(*e.right, symbols, findings);
        }
    }
    check_comparisons(*e.left, symbols, findings);
    check_comparisons(*e.right, symbols, findings);
    for (const ChainLink& link : e.more) check_comparisons(*link.operand, symbols, findings);
}

// Steps by whole UTF-8 characters, so a multi-byte space also ends the word.
std::string_view annotation_keyword(std::string_view s) {
    s = text::trim_start(s);
    size_t i = 0;
    while (i < s.size()) {
        size_t len;
        if (text::is_unicode_space(text::decode_utf8(s, i, len))) break;
        i += len;
    }
    return s.substr(0, i);
}

std::optional<std::string> assert_condition_text(std::string_view s) {
    if (s.size() < 7 || !s.starts_with("!assert")) return std::nullopt;
    std::string_view rest = text::trim(s.substr(7));
    // The claim ends at the first comma; one with nothing before it yields none.
    if (size_t comma = rest.find(','); comma != std::string_view::npos) rest = text::trim(rest.substr(0, comma));
    if (rest.empty()) return std::nullopt;
    return std::string(rest);
}

namespace {
// Strips one matching pair of quotes. Empty quotes give no message, while a lone or unmatched
// quote is kept as written.
std::optional<std::string> unquote(std::string_view s) {
    if (s == "\"") return std::string(s);
    if (s.size() >= 2 && s.front() == '"' && s.back() == '"') {
        s = s.substr(1, s.size() - 2);
        if (s.empty()) return std::nullopt;
    }
    return std::string(s);
}
}  // namespace

// After a comma the message may be bare or quoted; without one, only an operand that opens with a
// quote is a message, so `!assert a == 1` has none.
std::optional<std::string> annotation_quoted_message(std::string_view s) {
    std::string_view operand;
    if (s.starts_with("!assert")) operand = s.substr(7);
    else if (s.starts_with("!debug")) operand = s.substr(6);
    else return std::nullopt;
    operand = text::trim(operand);
    if (size_t comma = operand.find(','); comma != std::string_view::npos) {
        const std::string_view message = text::trim(operand.substr(comma + 1));
        if (message.empty()) return std::nullopt;
        if (message.front() == '"') return unquote(message);
        return std::string(message);
    }
    if (!operand.empty() && operand.front() == '"') return unquote(operand);
    return std::nullopt;
}

// The outer optional says whether this is a watch at all, the inner expected whether it parsed.
std::optional<std::expected<BreakpointSpec, std::string>> parse_watch_annotation(std::string_view s) {
    using Out = std::expected<BreakpointSpec, std::string>;
    if (s.size() < 6 || !s.starts_with("!watch")) return std::nullopt;
    const std::string_view operand = text::trim(s.substr(6));
    if (operand.empty()) return Out(std::unexpect, "has no operand; expected <register> <comparison> <value>");
    // Only the trimmed operand is lexed, so byte offsets in the error count from its start.
    auto tokens = lex_condition(operand);
    if (!tokens) return Out(std::unexpect, "does not parse: " + tokens.error().to_string());
    const auto& t = *tokens;
    if (t.size() != 3 || t[0].kind != TokenKind::Ident || t[2].kind != TokenKind::Num)
        return Out(std::unexpect, fmt::format("expected <register> <comparison> <value>, found '{}'", operand));
    const RegisterId id = parse_register_name(text::ascii_lower(t[0].ident));
    if (id == reg::NONE) return Out(std::unexpect, fmt::format("unknown register '{}'", t[0].ident));
    WatchCompare cmp;
    switch (t[1].kind) {
        case TokenKind::Lt: cmp = WatchCompare::Less; break;
        case TokenKind::Le: cmp = WatchCompare::LessEqual; break;
        case TokenKind::Gt: cmp = WatchCompare::Greater; break;
        case TokenKind::Ge: cmp = WatchCompare::GreaterEqual; break;
        case TokenKind::EqEq: cmp = WatchCompare::Equal; break;
        case TokenKind::NotEq: cmp = WatchCompare::NotEqual; break;
        default: return Out(std::unexpect, fmt::format("'{}' does not compare", t[1].shown()));
    }
    // Checked before the cast below, which would turn 65536 into 0.
    if (t[2].value > 65535) return Out(std::unexpect, fmt::format("value {} does not fit 16 bits", t[2].value));
    return Out(reg_watch_spec(id, cmp, uint16_t(t[2].value)));
}

}  // namespace korvale::debugger
