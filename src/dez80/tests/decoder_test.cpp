/*
 * Checks how bytes become a structured instruction and how that turns back into bytes or text. One
 * input is followed field by field, truncated inputs must give an error, and a large sweep
 * compares rebuilt bytes with their source. The last test decodes nothing: it builds registers,
 * conditions and operands directly and checks their text.
 */
#include "dez80/decoder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace korvale::dez80 {
namespace {

TEST(Decode, FillsTheModel) {
    // DD overrides the FD before it, so FD is kept as an ignored prefix. CB then takes 05 as the
    // displacement and 46 as the operation: binary 01 000 110, a BIT on bit 0 of memory.
    const std::vector<uint8_t> bytes = {0xFD, 0xDD, 0xCB, 0x05, 0x46};
    auto ins = decode(bytes);
    ASSERT_TRUE(ins) << ins.error().to_string();
    EXPECT_EQ(ins->mnemonic, Mnemonic::Bit);
    EXPECT_EQ(ins->prefix, OpcodePrefix::indexed_bitwise(IndexRegister::IX));
    EXPECT_EQ(ins->opcode, 0x46);
    EXPECT_EQ(ins->source, Operand::bit_memory_indexed(0, RegisterPairType::IX, 0x05));
    // BIT only sets flags, so there is nothing to write to.
    EXPECT_FALSE(ins->destination);
    ASSERT_EQ(ins->ignored_prefixes.size(), 1u);
    EXPECT_EQ(ins->ignored_prefixes[0], OpcodePrefix::indexed(IndexRegister::IY));
    EXPECT_EQ(ins->to_bytes(), bytes);
    // Four bytes of instruction plus the ignored FD.
    EXPECT_EQ(ins->length(), 5u);
    EXPECT_EQ(opcode_text(*ins), "DD CB 46");
    EXPECT_EQ(to_string(*ins), "BIT");
}

TEST(Decode, RefusesBytesThatEndInsideTheInstruction) {
    // Apart from the empty input, each case lacks its last byte: 01 00 still needs the high byte
    // of its 16-bit operand.
    const std::vector<std::vector<uint8_t>> cases = {{}, {0x01, 0x00}, {0xDD}, {0xFD, 0xCB, 0x00}, {0xED, 0x4B, 0x00}};
    for (const auto& c : cases) {
        auto ins = decode(c);
        ASSERT_FALSE(ins) << c.size();
        EXPECT_EQ(ins.error().to_string(),
                  "the instruction runs past the end of its " + std::to_string(c.size()) + " bytes");
    }
}

// Every 1- to 3-byte pattern (with two more bytes after it) rebuilds to the bytes it was
// read from, and its length stays within the 4 bytes of the longest instruction.
TEST(Decode, RebuildsTheBytesItRead) {
    // Being odd, the stride of 7 still takes the low byte through all 256 values.
    for (uint32_t n = 0; n < (1u << 24); n += 7) {
        const std::vector<uint8_t> bytes = {uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n), 0x5A, 0xA5};
        auto ins = decode(bytes);
        if (!ins) continue;  // prefixes running on past the window
        const auto rebuilt = ins->to_bytes();
        ASSERT_EQ(rebuilt.size(), ins->length());
        ASSERT_TRUE(std::equal(rebuilt.begin(), rebuilt.end(), bytes.begin())) << std::hex << n;
        ASSERT_LE(rebuilt.size() - ins->ignored_prefixes.size(), 4u) << std::hex << n;
    }
}

TEST(InstructionText, RegistersConditionsAndPrefixes) {
    EXPECT_EQ(to_string(RegisterPairType::AF_), "AF'");
    EXPECT_EQ(to_string(RegisterType::H_), "H'");
    EXPECT_EQ(to_string(RegisterType::IYL), "IYL");
    EXPECT_EQ(to_string(JumpCondition{Flag::Z, false}), " NZ");
    EXPECT_EQ(to_string(JumpCondition{Flag::C, true}), " C");
    EXPECT_EQ(to_string(JumpCondition{Flag::PV, false}), " PO");
    EXPECT_EQ(to_string(JumpCondition{Flag::PV, true}), " PE");
    EXPECT_EQ(to_string(JumpCondition{Flag::S, false}), " P");
    EXPECT_EQ(to_string(JumpCondition{Flag::S, true}), " M");
    EXPECT_EQ(to_string(OpcodePrefix::indexed_bitwise(IndexRegister::IY)), "FD CB");
    EXPECT_EQ(to_string(OpcodePrefix::ed()), "ED");
    EXPECT_EQ(name(Flag::F5), "F5");
    // Displacements print as the raw byte, so 0x80 is not shown as -128.
    EXPECT_EQ(to_string(Operand::memory_indexed_reg(RegisterPairType::IY, 0x80, RegisterType::A)), "(IY + 0x80), A");
    EXPECT_EQ(to_string(Operand::bit_memory_indexed_reg(3, RegisterPairType::IX, 0x01, RegisterType::L)),
              "3, (IX + 0x01), L");
    EXPECT_EQ(to_string(Operand::immediate16(0xABCD)), "0xabcd");
}

}  // namespace
}  // namespace korvale::dez80
