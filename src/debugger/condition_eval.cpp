// Evaluation of compiled conditions against a machine's debugger reads.
#include <fmt/format.h>

#include "base/log.hpp"
#include "debugger/condition.hpp"
#include "debugger/sld.hpp"
#include "debugger/symbol_export.hpp"

namespace korvale::debugger {

namespace {

using Value = std::expected<uint32_t, ConditionError>;

// Callers pass the offset of the expression at fault, so the error can point into the condition
// rather than just name it.
std::unexpected<ConditionError> fail(std::string message, uint64_t at) {
    return std::unexpected(ConditionError{std::move(message), at});
}

// Gives the value of a successful result; on failure it returns the error from the enclosing
// function, so it fits only functions whose return type accepts an unexpected ConditionError.
#define TRY_EVAL(...)                                                      \
    ({                                                                     \
        auto eval_r_ = (__VA_ARGS__);                                      \
        if (!eval_r_) return std::unexpected(std::move(eval_r_.error()));  \
        *eval_r_;                                                          \
    })

// Looks in the SLD tables first and in the plain export second. A name the SLD knows is settled
// there, even when that ends in an error, so an export cannot override or rescue it.
Value symbol_value(const Expr& e, const DebugAccess& access, bool physical) {
    if (const Symbols* sld = access.sld()) {
        if (const SymbolInfo* s = sld->lookup(e.name)) {
            if (!s->kind.is_address()) {
                if (physical) return fail(fmt::format("'{}' is a constant and has no physical address", e.name), e.offset);
                // Keeps the low 32 bits, so a negative constant wraps: -1 becomes 0xFFFFFFFF.
                return uint32_t(uint64_t(s->kind.value));
            }
            if (!physical) return s->kind.address;
            const uint64_t size = sld->model.page_size;
            // The zero test must come before the modulo below, which would otherwise divide by
            // zero.
            if (!s->kind.page || size == 0) return fail(fmt::format("'{}' has no address", e.name), e.offset);
            // Only the address's offset within its page counts. With page 5, a page size of 0x2000
            // and address 0xC123 this is 0xA000 + 0x0123 = 0xA123.
            const uint64_t at = uint64_t(*s->kind.page) * size + s->kind.address % size;
            if (at > UINT32_MAX) return fail(fmt::format("'{}' has no address", e.name), e.offset);
            return uint32_t(at);
        }
    }
    if (const SymbolExport* exports = access.symbols()) {
        if (auto a = exports->address_of(e.name)) {
            if (physical)
                return fail(fmt::format("'{}' came from a symbol export, which records no page; load an SLD", e.name),
                            e.offset);
            return *a;
        }
    }
    return fail(fmt::format("unknown symbol '{}'", e.name), e.offset);
}

// The index is evaluated first and range errors carry its offset. Only Phys asks for physical
// symbol values; the other accessors pass false, so a memory read nested inside a physical index
// resolves its names as CPU addresses again.
Value access_value(const Expr& e, const DebugAccess& access) {
    const Expr& index = *e.left;
    switch (e.accessor) {
        case Accessor::Mem: {
            const uint32_t a = TRY_EVAL(eval_condition(index, access, false));
            uint32_t v = 0;
            // Little-endian, wrapping within 64 KiB: a two-byte read at 0xFFFF takes its high byte
            // from 0x0000.
            for (uint32_t i = 0; i < e.width; ++i) v |= uint32_t(access.mem((a + i) & 0xFFFF)) << (8 * i);
            return v;
        }
        case Accessor::Phys: {
            const uint32_t p = TRY_EVAL(eval_condition(index, access, true));
            const uint32_t size = access.phys_size();
            if (size == 0) return fail("this machine has no physical memory to address", index.offset);
            // The last byte has to fit too, so a two-byte read at size - 1 is refused. The 64-bit
            // sum keeps an index near UINT32_MAX from wrapping round to a small, acceptable
            // address.
            const uint64_t last = std::min<uint64_t>(uint64_t(p) + e.width - 1, UINT32_MAX);
            if (last >= size)
                return fail(fmt::format("physical address {:#x} is past the end of memory ({:#x})", p, size),
                            index.offset);
            uint32_t v = 0;
            for (uint32_t i = 0; i < e.width; ++i) {
                const uint32_t q = p + i;
                // Page and offset are worked out for each byte, so a read may cross pages: 0x3FFF
                // is page 1, offset 0x1FFF, and 0x4000 is page 2, offset 0.
                v |= uint32_t(access.pmem(q >> 13, q & 0x1FFF)) << (8 * i);
            }
            return v;
        }
        case Accessor::Nr:
        case Accessor::NrRaw: {
            const uint32_t i = TRY_EVAL(eval_condition(index, access, false));
            // Checked before the cast to uint8_t, which would turn 256 into register 0.
            if (i > 255) return fail(fmt::format("a nextreg index is 0 to 255, not {}", i), index.offset);
            return e.accessor == Accessor::Nr ? access.nr(uint8_t(i)) : access.nrraw(uint8_t(i));
        }
        case Accessor::Port: {
            const uint32_t q = TRY_EVAL(eval_condition(index, access, false));
            if (q > 65535) return fail(fmt::format("a port address is 0 to 65535, not {}", q), index.offset);
            auto v = access.port(uint16_t(q));
            if (!v) return fail(fmt::format("port {:#06x} is not exposed on this machine", q), index.offset);
            return *v;
        }
    }
    return 0;
}

// The value of `l op right`; the logical operators evaluate the right side only when
// it decides the result.
Value combine(BinaryOp op, uint32_t l, const Expr& right, const DebugAccess& access, bool physical) {
    // A skipped right side cannot fail either: `1 || 5 / 0` gives 1. The result is 0 or 1, not the
    // operand's own value.
    if (op == BinaryOp::OrOr) {
        if (l != 0) return 1;
        return TRY_EVAL(eval_condition(right, access, physical)) != 0 ? 1u : 0u;
    }
    if (op == BinaryOp::AndAnd) {
        if (l == 0) return 0;
        return TRY_EVAL(eval_condition(right, access, physical)) != 0 ? 1u : 0u;
    }
    const uint32_t r = TRY_EVAL(eval_condition(right, access, physical));
    switch (op) {
        // Comparisons are unsigned, so 0 - 1 counts as 0xFFFFFFFF and is greater than 1.
        case BinaryOp::Eq: return l == r;
        case BinaryOp::Ne: return l != r;
        case BinaryOp::Lt: return l < r;
        case BinaryOp::Le: return l <= r;
        case BinaryOp::Gt: return l > r;
        case BinaryOp::Ge: return l >= r;
        case BinaryOp::And: return l & r;
        case BinaryOp::Or: return l | r;
        case BinaryOp::Xor: return l ^ r;
        // C++ leaves shifting a 32-bit value by 32 or more undefined, so those counts give 0
        // explicitly.
        case BinaryOp::Shl: return r < 32 ? l << r : 0u;
        case BinaryOp::Shr: return r < 32 ? l >> r : 0u;
        case BinaryOp::Add: return l + r;
        case BinaryOp::Sub: return l - r;
        case BinaryOp::Mul: return l * r;
        case BinaryOp::Div:
            if (r == 0) return fail("division by zero", right.offset);
            return l / r;
        case BinaryOp::Rem:
            if (r == 0) return fail("remainder by zero", right.offset);
            return l % r;
        default: return 0;
    }
}

}  // namespace

// Walks the expression tree recursively. The physical flag passes through unary and binary nodes
// and matters only at symbols, so a label plus 1 in a physical index adds 1 to the label's
// physical address.
std::expected<uint32_t, ConditionError> eval_condition(const Expr& e, const DebugAccess& access, bool physical) {
    switch (e.kind) {
        case ExprKind::Literal: return e.value;
        case ExprKind::Register: return access.reg(e.reg);
        case ExprKind::Flag: return access.flag(e.flag);
        case ExprKind::Symbol: return symbol_value(e, access, physical);
        case ExprKind::Access: return access_value(e, access);
        case ExprKind::Unary: {
            const uint32_t x = TRY_EVAL(eval_condition(*e.left, access, physical));
            switch (e.unary) {
                case UnaryOp::Not: return x == 0 ? 1u : 0u;
                case UnaryOp::Negate: return 0u - x;
                case UnaryOp::Complement: return ~x;
            }
            return 0;
        }
        case ExprKind::Binary: break;
    }
    // Folds the chain from left to right: 10 - 3 - 2 goes 7, then 5. Right operands are handed
    // over unevaluated because combine decides whether they are needed.
    uint32_t v = TRY_EVAL(eval_condition(*e.left, access, physical));
    v = TRY_EVAL(combine(e.binary, v, *e.right, access, physical));
    for (const ChainLink& link : e.more) v = TRY_EVAL(combine(link.op, v, *link.operand, access, physical));
    return v;
}
#undef TRY_EVAL

std::expected<uint32_t, ConditionError> Condition::evaluate(const DebugAccess& access) const {
    return eval_condition(*expr, access, false);
}

// An evaluation error counts as "does not hold", so a condition that cannot be read logs a warning
// each time it is tested and does not trigger.
bool Condition::holds(const DebugAccess& access) const {
    auto v = evaluate(access);
    if (!v) {
        logging::warn("debugger::condition", "condition '{}' could not be evaluated: {}", text, v.error().to_string());
        return false;
    }
    return *v != 0;
}

}  // namespace korvale::debugger
