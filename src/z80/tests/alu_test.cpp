/*
 * Checks z80_alu_op and the flag lookups against expected results. One test runs hand-picked cases
 * from a table, one compares the add and subtract group with flags worked out in plain integers,
 * and one holds the INC, DEC and parity lookups to the adder and a bit count. The last test takes
 * its INC and DEC reference from z80_alu_op, so it relies on the adder that the second test
 * covers.
 */
#include "z80/alu.hpp"

#include <gtest/gtest.h>

namespace korvale::z80 {
namespace {

using namespace flag;

// Each row packs its operands, old F and options into one word and gives the exact value and the
// whole F expected, so a stray flag fails too.
TEST(Alu, EdgeCases) {
    struct Case {
        const char* what;
        uint64_t word;
        uint8_t value;
        uint8_t f;
    };
    // Operands are picked so that a wrong rule shows. CP of 0x00 with 0x28 gives 0xD8, which has
    // bit 5 clear, yet Y is expected because it comes from the operand. DAA of 0xFA adds 0x66 for
    // 0x160: value 0x60 with carry, which is lost if the sum is cut to 8 bits after adding 6. In
    // the 16-bit ADC rows a zero high byte sets Z only if the old F had it from the low byte.
    const Case cases[] = {
        {"ADD 7F+01", alu_word(AluOp::Add, 0x7F, 0x01, 0), 0x80, S | H | PV},
        {"SUB equal", alu_word(AluOp::Sub, 0x42, 0x42, 0), 0x00, Z | N},
        {"CP takes 5/3 from B", alu_word(AluOp::Cp, 0x00, 0x28, 0), 0xD8,
         uint8_t(S | Y | X | H | N | C)},
        {"DAA 0x3C after add", alu_word(AluOp::Daa, 0x3C, 0, 0), 0x42, H | PV},
        {"DAA 0x9A", alu_word(AluOp::Daa, 0x9A, 0, 0), 0x00, Z | H | PV | C},
        {"DAA sub 0x05 H", alu_word(AluOp::Daa, 0x05, 0, N | H), 0xFF, uint8_t(S | Y | H | X | PV | N)},
        {"DAA FA needs the wide sum", alu_word(AluOp::Daa, 0xFA, 0, 0), 0x60, uint8_t(Y | H | PV | C)},
        {"SLL 80", alu_word(AluOp::Rotate, 0x80, 0, 0, 6 << 3, true), 0x01, C},
        {"RLCA keeps S Z P", alu_word(AluOp::Rotate, 0x80, 0, S | Z | PV), 0x01, uint8_t(S | Z | PV | C)},
        {"RLC full sets from result", alu_word(AluOp::Rotate, 0x80, 0, S | Z | PV, 0, true), 0x01, C},
        {"RR through carry", alu_word(AluOp::Rotate, 0x01, 0, C, 3 << 3, true), 0x80, uint8_t(S | C)},
        {"SRA keeps sign", alu_word(AluOp::Rotate, 0x81, 0, 0, 5 << 3, true), 0xC0, uint8_t(S | PV | C)},
        {"BIT 7 of 80", alu_word(AluOp::Bit, 0, 0x80, 0, 7 << 3 | 7), 0x80, S | H},
        {"BIT 0 of FE, C kept", alu_word(AluOp::Bit, 0, 0xFE, C, 0 << 3 | 7), 0x00,
         uint8_t(Z | H | PV | C | Y | X)},
        {"BIT on (HL) leaves 5/3 to the caller", alu_word(AluOp::Bit, 0, 0x28, 0, 0 << 3 | 6), 0,
         uint8_t(Z | H | PV)},
        {"SET leaves F", alu_word(AluOp::Set, 0, 0x00, 0xA5, 3 << 3), 0x08, 0xA5},
        {"RES leaves F", alu_word(AluOp::Res, 0, 0xFF, 0x5A, 7 << 3), 0x7F, 0x5A},
        {"ADC high byte zero chain, low non-zero", alu_word(AluOp::Adc, 0, 0, 0, 0, false, true), 0, 0},
        {"ADC high byte zero chain, low zero", alu_word(AluOp::Adc, 0, 0, Z, 0, false, true), 0, Z},
        {"ADD keeps S Z P (16-bit)", alu_word(AluOp::Add, 0xFF, 0x01, S | Z | PV, 0, false, false, true),
         0x00, uint8_t(S | Z | PV | H | C)},
        {"AND sets H", alu_word(AluOp::And, 0xF0, 0x0F, C), 0x00, Z | H | PV},
        {"RLD", alu_word(AluOp::Rld, 0x12, 0x34, C), 0x13, C},
    };
    // EXPECT lets the remaining rows run after a mismatch, and the row's text tells which one
    // failed.
    for (const Case& c : cases) {
        const AluResult r = z80_alu_op(c.word);
        EXPECT_EQ(r.value, c.value) << c.what;
        EXPECT_EQ(r.f, c.f) << c.what << " f=" << std::hex << int(r.f);
    }
}

// The 8-bit add/subtract group against an independent formula over every operand pair
// and carry-in.
TEST(Alu, ArithmeticMatchesSignedAndNibbleFormulas) {
    for (int op = 0; op < 8; ++op) {
        // Numbers follow AluOp: 0 to 3 are Add, Adc, Sub and Sbc, and 7 is Cp. The logic
        // operations 4 to 6 are skipped.
        if (op >= 4 && op != 7) continue;
        const bool sub = op == 2 || op == 3 || op == 7;
        for (int carry = 0; carry < 2; ++carry) {
            for (int a = 0; a < 256; ++a) {
                for (int b = 0; b < 256; ++b) {
                    // Only ADC and SBC use the carry. The others still receive it in the old F,
                    // which shows that they ignore it.
                    const int cin = (op == 1 || op == 3) ? carry : 0;
                    const int wide = sub ? a - b - cin : a + b + cin;
                    // The operands as signed numbers: overflow is a true result outside -128 to
                    // 127. 0x7F + 0x01 gives 128, so PV is set.
                    const int sa = int8_t(a), sb = int8_t(b);
                    const int signed_res = sub ? sa - sb - cin : sa + sb + cin;
                    // Half carry from the low digits alone: 0x0F + 0x01 gives 16, and 0x10 - 0x01
                    // gives -1. Both leave 0 to 15 and set H.
                    const int nib = sub ? (a & 15) - (b & 15) - cin : (a & 15) + (b & 15) + cin;
                    const uint8_t r = uint8_t(wide);
                    uint8_t f = uint8_t((r & S) | (r == 0 ? Z : 0) | ((nib < 0 || nib > 15) ? H : 0) |
                                        ((signed_res < -128 || signed_res > 127) ? PV : 0) |
                                        (sub ? N : 0) | ((wide < 0 || wide > 255) ? C : 0));
                    // CP copies bits 5 and 3 from its operand, the rest from the result.
                    f |= (op == 7 ? b : r) & XY;
                    const AluResult got = z80_alu_op(alu_word(AluOp(op), uint8_t(a), uint8_t(b),
                                                              carry ? C : 0));
                    // ASSERT ends the test at the first mismatch, which keeps a broken adder from
                    // printing up to hundreds of thousands of failures.
                    ASSERT_EQ(got.value, r) << op << " " << a << " " << b;
                    ASSERT_EQ(got.f, f) << op << " " << a << " " << b << " c" << carry;
                }
            }
        }
    }
}

// INC and DEC take their flags from a table by result: it must agree with the adder for
// every operand and every old F, and the logic operations' table with a bit count.
TEST(Alu, ResultFlagTablesMatchTheAdderAndParity) {
    for (int v = 0; v < 256; ++v) {
        for (int f = 0; f < 256; ++f) {
            const AluResult add = z80_alu_op(alu_word(AluOp::Add, uint8_t(v), 1, uint8_t(f)));
            const AluResult sub = z80_alu_op(alu_word(AluOp::Sub, uint8_t(v), 1, uint8_t(f)));
            // The lookup is given the result, not the operand. INC and DEC keep the old carry, so
            // the adder's C is swapped for the one in f: 0xFF + 1 sets C in the adder, but INC
            // must not.
            ASSERT_EQ(inc8_flags(add.value, uint8_t(f)), uint8_t((add.f & ~C) | (f & C))) << v << " " << f;
            ASSERT_EQ(dec8_flags(sub.value, uint8_t(f)), uint8_t((sub.f & ~C) | (f & C))) << v << " " << f;
        }
        const bool even = __builtin_popcount(unsigned(v)) % 2 == 0;
        // PV means an even number of set bits, and zero counts as even, so 0x00 gives Z and PV
        // together.
        ASSERT_EQ(szp(uint8_t(v)), uint8_t((v & (S | XY)) | (v == 0 ? Z : 0) | (even ? PV : 0))) << v;
    }
}

}  // namespace
}  // namespace korvale::z80
