// Every 8-bit arithmetic, logic, rotate, bit, decimal-adjust and nibble-rotate result and
// its flags, from one pure function over a packed word. Inline so that a call with a
// constant operation folds to that operation alone.
#pragma once

#include <cstdint>

#include "z80/state.hpp"

namespace korvale::z80 {

namespace flag {
// These are the bit positions of F itself, and the shifts below rely on them: bit 8 of a wide sum
// moves down 8 onto C, bit 4 of the carry pattern already lies on H, and an overflow found in bit
// 7 moves down 5 onto PV.
inline constexpr uint8_t C = 0x01, N = 0x02, PV = 0x04, X = 0x08, H = 0x10, Y = 0x20,
                         Z = 0x40, S = 0x80;
inline constexpr uint8_t XY = X | Y;
}  // namespace flag

struct AluResult {
    // For Cp this is the difference and for Bit the masked bit; the core's callers drop both and
    // use only the flags.
    uint8_t value;
    uint8_t f;
};

// Bit 0: keep S, Z, P/V; bits 8-15: zero chaining; bits 16-23: full rotate flags;
// 24-31 operation; 32-39 control (register code, bit number or rotate sub-op << 3);
// 40-47 operand A; 48-55 operand B; 56-63 old F.
constexpr uint64_t alu_word(AluOp op, uint8_t a, uint8_t b, uint8_t f, uint8_t control = 0,
                            bool full_rotate = false, bool zero_chain = false,
                            bool keep_szp = false) {
    // Each field is widened before its shift, as a shift of 32 or more on a plain int is
    // undefined.
    return uint64_t(keep_szp) | uint64_t(zero_chain) << 8 | uint64_t(full_rotate) << 16 |
           uint64_t(op) << 24 | uint64_t(control) << 32 | uint64_t(a) << 40 |
           uint64_t(b) << 48 | uint64_t(f) << 56;
}

// Each fold XORs one half of the remaining bits onto the other until bit 0 holds the parity of all
// eight. 0x03 folds to 0x02, whose bit 0 is clear: even, so PV is set.
constexpr uint8_t parity_flag(uint8_t v) {
    v ^= v >> 4;
    v ^= v >> 2;
    v ^= v >> 1;
    return (v & 1) ? 0 : flag::PV;
}
constexpr uint8_t szxy(uint8_t v) {
    return (v & (flag::S | flag::XY)) | (v == 0 ? flag::Z : 0);
}

// Flags that are a function of an 8-bit result alone, looked up: the logic operations
// and the rotates take S, Z, 5, 3 and P/V from their result; INC and DEC everything but
// the carry, which they keep.
struct ResultFlagTables {
    uint8_t szp[256];
    uint8_t inc[256];
    uint8_t dec[256];
};
inline constexpr ResultFlagTables kResultFlags = [] {
    ResultFlagTables t{};
    for (unsigned i = 0; i < 256; ++i) {
        const uint8_t r = uint8_t(i);
        t.szp[i] = uint8_t(szxy(r) | parity_flag(r));
        // A low nibble of 0 after adding 1 means it was 0xF and carried; 0x80 can only come from
        // 0x7F, the one signed overflow.
        t.inc[i] = uint8_t(szxy(r) | ((r & 0x0F) == 0x00 ? flag::H : 0) | (r == 0x80 ? flag::PV : 0));
        // The mirror case: a low nibble of 0xF means a borrow from 0, and 0x7F can only come from
        // 0x80.
        t.dec[i] = uint8_t(szxy(r) | flag::N | ((r & 0x0F) == 0x0F ? flag::H : 0) | (r == 0x7F ? flag::PV : 0));
    }
    return t;
}();
constexpr uint8_t szp(uint8_t v) { return kResultFlags.szp[v]; }
// F after INC or DEC of a register whose result is r.
constexpr uint8_t inc8_flags(uint8_t r, uint8_t f) { return uint8_t(kResultFlags.inc[r] | (f & flag::C)); }
constexpr uint8_t dec8_flags(uint8_t r, uint8_t f) { return uint8_t(kResultFlags.dec[r] | (f & flag::C)); }

#if defined(__GNUC__)
#define KORVALE_ALU_INLINE __attribute__((always_inline))
#else
#define KORVALE_ALU_INLINE
#endif

KORVALE_ALU_INLINE constexpr AluResult z80_alu_op(uint64_t w) {
    const bool keep_szp = w & 1;
    const bool zero_chain = (w >> 8) & 0xFF;
    const bool full_rotate = (w >> 16) & 0xFF;
    const auto op = AluOp((w >> 24) & 0xFF);
    const uint8_t control = uint8_t(w >> 32);
    const uint8_t a = uint8_t(w >> 40);
    const uint8_t b = uint8_t(w >> 48);
    const uint8_t f = uint8_t(w >> 56);
    const unsigned n = (control >> 3) & 7;

    switch (op) {
    case AluOp::Add:
    case AluOp::Adc:
    case AluOp::Sub:
    case AluOp::Sbc:
    case AluOp::Cp: {
        const bool sub = op == AluOp::Sub || op == AluOp::Sbc || op == AluOp::Cp;
        const unsigned carry_in = op == AluOp::Adc   ? (f & flag::C)
                                  : op == AluOp::Sbc ? (f & flag::C)
                                                     : 0;
        // A borrow wraps the unsigned result, which sets bit 8 just as a carry does: 0x10 - 0x20
        // gives 0xFFFFFFF0, so C is read the same way for both.
        const unsigned res = sub ? unsigned(a) - b - carry_in : unsigned(a) + b + carry_in;
        const uint8_t r = uint8_t(res);
        // a ^ b ^ res leaves the carry into each bit. For 0x0F + 0x01 it is 0x1E, whose bit 4 is
        // H.
        uint8_t nf = (r & flag::S) | ((a ^ b ^ res) & flag::H) | ((res >> 8) & flag::C);
        if (sub) {
            // Subtraction overflows when the operands differ in sign and the result's sign differs
            // from a's: 0x80 - 0x01 = 0x7F sets PV.
            nf |= flag::N | ((((a ^ b) & (a ^ r)) >> 5) & flag::PV);
        } else {
            nf |= (((~(a ^ b)) & (a ^ r)) >> 5) & flag::PV;
        }
        // CP takes bits 5 and 3 from the operand, not from the difference.
        nf |= (op == AluOp::Cp ? b : r) & flag::XY;
        // With chaining, the high byte of a 16-bit ADC or SBC sets Z only if the low byte's flags,
        // passed in as f, had it too.
        if (r == 0 && (!zero_chain || (f & flag::Z))) nf |= flag::Z;
        // add16 sets this for both halves, so the old S, Z and P/V pass through the low byte's
        // flags to the final F.
        if (keep_szp) nf = (nf & ~(flag::S | flag::Z | flag::PV)) | (f & (flag::S | flag::Z | flag::PV));
        return {r, nf};
    }
    case AluOp::And: {
        const uint8_t r = a & b;
        return {r, uint8_t(szp(r) | flag::H)};
    }
    case AluOp::Xor: {
        const uint8_t r = a ^ b;
        return {r, szp(r)};
    }
    case AluOp::Or: {
        const uint8_t r = a | b;
        return {r, szp(r)};
    }
    case AluOp::Rotate: {
        uint8_t r = 0, c = 0;
        switch (n) {
        case 0: c = a >> 7; r = uint8_t(a << 1 | c); break;
        case 1: c = a & 1; r = uint8_t(a >> 1 | c << 7); break;
        case 2: c = a >> 7; r = uint8_t(a << 1 | (f & flag::C)); break;
        case 3: c = a & 1; r = uint8_t(a >> 1 | (f & flag::C) << 7); break;
        case 4: c = a >> 7; r = uint8_t(a << 1); break;
        case 5: c = a & 1; r = uint8_t((a >> 1) | (a & 0x80)); break;
        case 6: c = a >> 7; r = uint8_t(a << 1 | 1); break;
        default: c = a & 1; r = uint8_t(a >> 1); break;
        }
        // The CB rotates take all flags from the result; the accumulator forms below keep S, Z and
        // P/V.
        if (full_rotate) return {r, uint8_t(szp(r) | c)};
        return {r, uint8_t((f & (flag::S | flag::Z | flag::PV)) | (r & flag::XY) | c)};
    }
    case AluOp::Bit: {
        const uint8_t r = b & uint8_t(1u << n);
        uint8_t nf = flag::H | (f & flag::C) | (r & flag::S);
        if (r == 0) nf |= flag::Z | flag::PV;
        // Register code 6 is the memory operand: bits 5 and 3 stay clear here, and cb_alu fills
        // them from the high byte of WZ.
        if ((control & 7) != 6) nf |= b & flag::XY;
        return {r, nf};
    }
    case AluOp::Set: return {uint8_t(b | (1u << n)), f};
    case AluOp::Res: return {uint8_t(b & ~(1u << n)), f};
    case AluOp::Daa: {
        unsigned v = a;
        uint8_t nf = f & flag::N;
        if (!(f & flag::N)) {
            if ((a & 0x0F) > 9) {
                v += 6;
                nf |= flag::H;
            } else if (f & flag::H) {
                v += 6;
            }
            if (v >= 0xA0 || (f & flag::C)) v += 0x60;
            // v is wider than a byte so that bit 8 shows the carry: 0x9A becomes 0xA0, then 0x100,
            // giving 0x00 with C set. An incoming carry is kept even when bit 8 is clear.
            nf |= ((v >> 8) & 1) | (f & flag::C);
        } else {
            if ((f & flag::H) || (a & 0x0F) > 9) {
                v = (v - 6) & 0xFF;
                if ((f & flag::H) && (a & 0x0F) < 6) nf |= flag::H;
            } else {
                nf |= f & flag::H;
            }
            // Adding 0xA0 is subtracting 0x60 modulo 256. The test uses the original a, not the v
            // already lowered by 6.
            if ((f & flag::C) || a >= 0x9A) v += 0xA0;
            if ((f & flag::C) || a >= 0x9A) nf |= flag::C;
        }
        const uint8_t r = uint8_t(v);
        return {r, uint8_t(nf | szp(r))};
    }
    case AluOp::Rld: {
        // Only the new A is returned, not the rotated memory byte: a = 0x12 and b = 0x34 give
        // 0x13.
        const uint8_t r = (a & 0xF0) | (b >> 4);
        return {r, uint8_t(szp(r) | (f & flag::C))};
    }
    case AluOp::Rrd: {
        const uint8_t r = (a & 0xF0) | (b & 0x0F);
        return {r, uint8_t(szp(r) | (f & flag::C))};
    }
    case AluOp::None: break;
    }
    return {0, f};
}

}  // namespace korvale::z80
