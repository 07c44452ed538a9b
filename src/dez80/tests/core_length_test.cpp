// The disassembler's length against the CPU core: for every opcode pattern, one step of
// the core moves PC by exactly the length the disassembler reports.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <vector>

#include "dez80/decoder.hpp"
#include "dez80/disassembler.hpp"
#include "z80/core.hpp"
#include "z80/flat_bus.hpp"

namespace korvale::dez80 {
namespace {

constexpr uint16_t kAt = 0x8000;

// Whether the instruction's next PC is set by something other than its length. Conditional
// ones are kept: they run with the condition false.
bool jumps_away(const Instruction& ins) {
    switch (ins.mnemonic) {
    case Mnemonic::Jp:
    case Mnemonic::Call:
    case Mnemonic::Ret: return !ins.condition;
    case Mnemonic::Reti:
    case Mnemonic::Retn:
    case Mnemonic::Rst: return true;
    default: return false;
    }
}

// F that makes the condition fail.
uint8_t failing_flags(const Instruction& ins) {
    if (!ins.condition) return 0x00;
    return ins.condition->set ? 0x00 : 0xFF;
}

struct Outcome {
    size_t checked = 0;
    std::vector<std::string> mismatches;
};

void check_pattern(std::vector<uint8_t> pattern, bool z80n, Outcome& out) {
    pattern.resize(8, 0x00);  // operands 0: JR and DJNZ land on the next instruction
    const auto line = disassemble(pattern, z80n);
    uint8_t flags = 0x00;
    uint16_t bc = 0x0001;  // block transfers and searches stop after one pass
    if (line.text.rfind("JP (C)", 0) == 0) return;  // jumps by the port value
    // The Z80N forms decode as undefined ED opcodes here, which do not jump either.
    if (auto ins = decode(pattern)) {
        if (jumps_away(*ins)) return;
        flags = failing_flags(*ins);
        const Mnemonic m = ins->mnemonic;
        if (m == Mnemonic::Inir || m == Mnemonic::Indr || m == Mnemonic::Otir || m == Mnemonic::Otdr)
            bc = 0x0100;  // block I/O counts in B
    }

    z80::FlatBus bus;
    for (size_t i = 0; i < pattern.size(); ++i) bus.memory[kAt + i] = pattern[i];
    z80::Z80Core<z80::FlatBus> core(bus);
    core.s.pc = kAt;
    core.s.sp = 0xC000;
    core.s.bc = bc;
    core.s.af = flags;
    if (z80n) core.s.state |= z80::exec_state::z80n;
    core.step();
    ++out.checked;
    const size_t advance = static_cast<uint16_t>(core.s.pc - kAt);
    if (advance != line.length)
        out.mismatches.push_back(fmt::format("{} ({}): disassembler {}, core {}", line.bytes, line.text,
                                             line.length, advance));
}

TEST(CoreLength, EveryOpcodePatternAdvancesPcByItsLength) {
    struct Table {
        std::vector<uint8_t> prefix;
        bool z80n;
        bool displacement;  // DDCB/FDCB: a displacement byte before the opcode
    };
    const Table tables[] = {
        {{}, false, false},           {{0xCB}, false, false},       {{0xED}, false, false},
        {{0xED}, true, false},        {{0xDD}, false, false},       {{0xFD}, false, false},
        {{0xDD, 0xCB}, false, true},  {{0xFD, 0xCB}, false, true},  {{0xDD, 0xED}, true, false},
        {{0xFD, 0xED}, false, false}, {{0xDD, 0xFD}, false, false}, {{0xFD, 0xDD, 0xCB}, false, true},
    };
    Outcome out;
    for (const auto& t : tables) {
        for (int op = 0; op < 256; ++op) {
            auto pattern = t.prefix;
            if (t.displacement) pattern.push_back(0x05);
            pattern.push_back(static_cast<uint8_t>(op));
            check_pattern(pattern, t.z80n, out);
        }
    }
    EXPECT_GT(out.checked, 2800u);
    EXPECT_EQ(out.mismatches.size(), 0u);
    for (size_t i = 0; i < out.mismatches.size() && i < 40; ++i) ADD_FAILURE() << out.mismatches[i];
}

}  // namespace
}  // namespace korvale::dez80
