/*
 * Feeds byte sequences to the disassembler and compares the text, length and hex it returns with
 * fixed expectations. Each test holds a table of cases and passes them one at a time to a shared
 * helper, which makes one call per case, so no case depends on another or on its place in the
 * table. Only the first instruction of a sequence is expected back; bytes that follow it must not
 * show up in the length or the hex.
 */
#include "dez80/disassembler.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace korvale::dez80 {
namespace {

// The input is often longer than the instruction, so the expected length also proves where
// decoding stops.
struct Case {
    std::vector<uint8_t> bytes;
    // Decides how some ED opcodes read: ED 91 07 03 is a four-byte NEXTREG with it set and a
    // two-byte undefined opcode without it.
    bool z80n;
    // Compared in full, so spacing, letter case and the note about ignored prefixes are all part
    // of the expectation.
    const char* text;
    size_t length;
    const char* hex;  // nullptr: not checked
};

// Uses EXPECT rather than ASSERT, so one wrong field hides neither the other fields nor the later
// cases. The expected text is added to each message because the loop gives no other hint of which
// case failed.
void check(const Case& c) {
    const auto line = disassemble(c.bytes, c.z80n);
    EXPECT_EQ(line.text, c.text) << c.text;
    EXPECT_EQ(line.length, c.length) << c.text;
    // A null pointer must not reach the comparison, which would read it as a C string.
    if (c.hex) {
        EXPECT_EQ(line.bytes, c.hex) << c.text;
    }
}

TEST(Disassemble, DocumentedExamples) {
    // Two-byte operands are stored low byte first, so DD 21 34 12 loads 0x1234. Jump offsets and
    // displacements stay raw bytes: 18 FE reads JR 0xfe, neither -2 nor a target address. In DD DD
    // 21 34 the load still needs one more byte, so only the first DD comes back, as data. Empty
    // input gives length 0, so a loop that advances by the length would make no progress on it.
    const Case cases[] = {
        {{0x00, 0x00, 0x00, 0x00}, false, "NOP", 1, "00"},
        {{0x3E, 0x3F, 0xAA, 0xBB}, false, "LD A, 0x3f", 2, "3E 3F"},
        {{0xDD, 0x21, 0x34, 0x12}, false, "LD IX, 0x1234", 4, "DD 21 34 12"},
        {{0xDD, 0x7E, 0xFE, 0x00}, false, "LD A, (IX + 0xfe)", 3, "DD 7E FE"},
        {{0x18, 0xFE, 0x00, 0x00}, false, "JR 0xfe", 2, "18 FE"},
        {{0x20, 0x05, 0x00, 0x00}, false, "JR NZ, 0x05", 2, "20 05"},
        {{0xC0, 0x00, 0x00, 0x00}, false, "RET NZ", 1, "C0"},
        {{0xE9, 0x00, 0x00, 0x00}, false, "JP (HL)", 1, "E9"},
        {{0xED, 0x71, 0x00, 0x00}, false, "OUT (C), 0", 2, "ED 71"},
        {{0xED, 0x70, 0x00, 0x00}, false, "IN (C)", 2, "ED 70"},
        {{0xED, 0x4E, 0x00, 0x00}, false, "IM 0", 2, "ED 4E"},
        {{0xED, 0x7C, 0x00, 0x00}, false, "NEG", 2, "ED 7C"},
        {{0xED, 0x77, 0x00, 0x00}, false, ";ED 77", 2, "ED 77"},
        {{0xED, 0x91, 0x07, 0x03}, true, "NEXTREG $07, $03", 4, "ED 91 07 03"},
        {{0xED, 0x91, 0x07, 0x03}, false, ";ED 91", 2, "ED 91"},
        {{0xDD, 0xDD, 0x21, 0x34}, false, "DB $DD", 1, "DD"},
        {{0xDD, 0x00, 0x00, 0x00}, false, "NOP ;invalid prefix: DD", 2, "DD 00"},
        {{0xCB, 0x30, 0x00, 0x00}, false, "SLL B", 2, "CB 30"},
        // Instruction text.
        {{0x08, 0x00, 0x00, 0x00}, false, "EX AF, AF'", 1, "08"},
        {{0xFF, 0x00, 0x00, 0x00}, false, "RST 0x38", 1, "FF"},
        {{0xED, 0x5E, 0x00, 0x00}, false, "IM 2", 2, "ED 5E"},
        {{0xEA, 0xCD, 0xAB, 0x00}, false, "JP PE, 0xabcd", 3, "EA CD AB"},
        {{0xF0, 0x00, 0x00, 0x00}, false, "RET P", 1, "F0"},
        {{0xFC, 0x34, 0x12, 0x00}, false, "CALL M, 0x1234", 3, "FC 34 12"},
        {{0xED, 0x57, 0x00, 0x00}, false, "LD A, I", 2, "ED 57"},
        {{0xFD, 0x77, 0x80, 0x00}, false, "LD (IY + 0x80), A", 3, "FD 77 80"},
        {{0xDD, 0xCB, 0x01, 0x7E}, false, "BIT 7, (IX + 0x01)", 4, "DD CB 01 7E"},
        {{0x01, 0xCD, 0xAB, 0x00}, false, "LD BC, 0xabcd", 3, "01 CD AB"},
        {{}, false, "", 0, ""},
    };
    for (const auto& c : cases) check(c);
}

// An ignored prefix still counts in the length and the hex, or the next instruction would be read
// from the wrong place. When index prefixes follow each other the last one decides: FD DD 21 34 12
// loads IX and only FD lands in the note. If the instruction has no use for that one either, the
// note lists them all, as for DD FD DD 00.
TEST(Disassemble, PrefixesAndUndocumentedForms) {
    // An index prefix turns H and L into index halves, except beside a displaced memory operand:
    // DD 24 is INC IXH, but DD 66 05 loads plain H. JP (IX) and EX (SP), IY take no displacement
    // and stay two bytes long. After DD CB the low three bits of the last byte name a register
    // that also receives the result: 00 gives B, while 36 ends in 6 and names none. BIT stores no
    // result, so 47 shows no register. An undefined ED opcode lists its prefix among its bytes
    // instead of adding a note.
    const Case cases[] = {
        // Prefix before an instruction that does not use HL, and before ED: ignored.
        {{0xDD, 0xEB, 0x00, 0x00}, false, "EX DE, HL ;invalid prefix: DD", 2, "DD EB"},
        {{0xFD, 0xD9, 0x00, 0x00}, false, "EXX ;invalid prefix: FD", 2, "FD D9"},
        {{0xDD, 0xED, 0x6A, 0x00}, false, "ADC HL, HL ;invalid prefix: DD", 3, "DD ED 6A"},
        {{0xFD, 0xED, 0x77, 0x00}, false, ";FD ED 77", 3, "FD ED 77"},
        {{0xFD, 0xDD, 0x21, 0x34, 0x12}, false, "LD IX, 0x1234 ;invalid prefix: FD", 5, "FD DD 21 34 12"},
        {{0xDD, 0xFD, 0xDD, 0x00}, false, "NOP ;invalid prefix: DD FD DD", 4, "DD FD DD 00"},
        // Index halves, and plain H/L beside an indexed memory operand.
        {{0xDD, 0x24, 0x00, 0x00}, false, "INC IXH", 2, "DD 24"},
        {{0xFD, 0x6C, 0x00, 0x00}, false, "LD IYL, IYH", 2, "FD 6C"},
        {{0xDD, 0x66, 0x05, 0x00}, false, "LD H, (IX + 0x05)", 3, "DD 66 05"},
        {{0xDD, 0x75, 0x05, 0x00}, false, "LD (IX + 0x05), L", 3, "DD 75 05"},
        {{0xDD, 0x36, 0xFF, 0x12}, false, "LD (IX + 0xff), 0x12", 4, "DD 36 FF 12"},
        {{0xFD, 0x94, 0x00, 0x00}, false, "SUB IYH", 2, "FD 94"},
        {{0xDD, 0x8E, 0x02, 0x00}, false, "ADC A, (IX + 0x02)", 3, "DD 8E 02"},
        {{0xDD, 0x29, 0x00, 0x00}, false, "ADD IX, IX", 2, "DD 29"},
        {{0xFD, 0x39, 0x00, 0x00}, false, "ADD IY, SP", 2, "FD 39"},
        {{0xDD, 0xE9, 0x00, 0x00}, false, "JP (IX)", 2, "DD E9"},
        {{0xFD, 0xE3, 0x00, 0x00}, false, "EX (SP), IY", 2, "FD E3"},
        {{0xDD, 0xF9, 0x00, 0x00}, false, "LD SP, IX", 2, "DD F9"},
        {{0xFD, 0x22, 0x34, 0x12}, false, "LD (0x1234), IY", 4, "FD 22 34 12"},
        {{0xDD, 0x76, 0x00, 0x00}, false, "HALT ;invalid prefix: DD", 2, "DD 76"},
        // DDCB/FDCB: displacement before the operation, register copies.
        {{0xDD, 0xCB, 0x01, 0x00}, false, "RLC (IX + 0x01), B", 4, "DD CB 01 00"},
        {{0xFD, 0xCB, 0xFE, 0x36}, false, "SLL (IY + 0xfe)", 4, "FD CB FE 36"},
        {{0xDD, 0xCB, 0x01, 0x47}, false, "BIT 0, (IX + 0x01)", 4, "DD CB 01 47"},
        {{0xDD, 0xCB, 0x01, 0x80}, false, "RES 0, (IX + 0x01), B", 4, "DD CB 01 80"},
        {{0xFD, 0xCB, 0x10, 0xFF}, false, "SET 7, (IY + 0x10), A", 4, "FD CB 10 FF"},
        {{0xFD, 0xCB, 0x10, 0xC6}, false, "SET 0, (IY + 0x10)", 4, "FD CB 10 C6"},
        {{0xCB, 0x7E, 0x00, 0x00}, false, "BIT 7, (HL)", 2, "CB 7E"},
        {{0xCB, 0xD7, 0x00, 0x00}, false, "SET 2, A", 2, "CB D7"},
        // ED table and its mirrors.
        {{0xED, 0x78, 0x00, 0x00}, false, "IN A, (C)", 2, "ED 78"},
        {{0xED, 0x61, 0x00, 0x00}, false, "OUT (C), H", 2, "ED 61"},
        {{0xED, 0x6B, 0x34, 0x12}, false, "LD HL, (0x1234)", 4, "ED 6B 34 12"},
        {{0xED, 0x73, 0x34, 0x12}, false, "LD (0x1234), SP", 4, "ED 73 34 12"},
        {{0xED, 0x4D, 0x00, 0x00}, false, "RETI", 2, "ED 4D"},
        {{0xED, 0x7D, 0x00, 0x00}, false, "RETN", 2, "ED 7D"},
        {{0xED, 0x76, 0x00, 0x00}, false, "IM 1", 2, "ED 76"},
        {{0xED, 0x66, 0x00, 0x00}, false, "IM 0", 2, "ED 66"},
        {{0xED, 0x6F, 0x00, 0x00}, false, "RLD", 2, "ED 6F"},
        {{0xED, 0xBB, 0x00, 0x00}, false, "OTDR", 2, "ED BB"},
        {{0xED, 0xB1, 0x00, 0x00}, false, "CPIR", 2, "ED B1"},
        {{0xED, 0xA4, 0x00, 0x00}, false, ";ED A4", 2, "ED A4"},
        {{0xED, 0x00, 0x00, 0x00}, false, ";ED 00", 2, "ED 00"},
        // Unprefixed odds and ends.
        {{0x10, 0x80, 0x00, 0x00}, false, "DJNZ 0x80", 2, "10 80"},
        {{0x38, 0x01, 0x00, 0x00}, false, "JR C, 0x01", 2, "38 01"},
        {{0xDB, 0xFE, 0x00, 0x00}, false, "IN A, (0xfe)", 2, "DB FE"},
        {{0xD3, 0x12, 0x00, 0x00}, false, "OUT (0x12), A", 2, "D3 12"},
        {{0x32, 0x00, 0x40, 0x00}, false, "LD (0x4000), A", 3, "32 00 40"},
        {{0x0A, 0x00, 0x00, 0x00}, false, "LD A, (BC)", 1, "0A"},
        {{0xC7, 0x00, 0x00, 0x00}, false, "RST 0x0", 1, "C7"},
        {{0xCF, 0x00, 0x00, 0x00}, false, "RST 0x8", 1, "CF"},
        {{0x9E, 0x00, 0x00, 0x00}, false, "SBC A, (HL)", 1, "9E"},
        {{0xF6, 0x0F, 0x00, 0x00}, false, "OR 0x0f", 2, "F6 0F"},
        {{0xF5, 0x00, 0x00, 0x00}, false, "PUSH AF", 1, "F5"},
        {{0xD4, 0x00, 0x80, 0x00}, false, "CALL NC, 0x8000", 3, "D4 00 80"},
        {{0xE8, 0x00, 0x00, 0x00}, false, "RET PE", 1, "E8"},
        {{0x76, 0x00, 0x00, 0x00}, false, "HALT", 1, "76"},
    };
    for (const auto& c : cases) check(c);
}

// A missing byte anywhere in the instruction turns the result into its first byte as data, with
// length 1, never a partly decoded instruction. A caller can then carry on at the very next byte.
TEST(Disassemble, RunningOutOfBytesGivesADataByte) {
    // The fallback covers ignored prefixes too: FD ED 34 00 lacks the second operand byte of ADD
    // HL, so FD alone is returned. ED 27 appears twice because the mode decides whether it is
    // complete: with Z80N on it is a TEST still waiting for its operand, otherwise a whole
    // two-byte undefined opcode.
    const Case cases[] = {
        {{0x3E}, false, "DB $3E", 1, "3E"},
        {{0xCD, 0x34}, false, "DB $CD", 1, "CD"},
        {{0xDD}, false, "DB $DD", 1, "DD"},
        {{0xDD, 0xCB, 0x01}, false, "DB $DD", 1, "DD"},
        {{0xED}, false, "DB $ED", 1, "ED"},
        {{0xED, 0x43, 0x00}, false, "DB $ED", 1, "ED"},
        {{0xED, 0x91, 0x07}, true, "DB $ED", 1, "ED"},
        {{0xED, 0x27}, true, "DB $ED", 1, "ED"},
        {{0xFD, 0xED, 0x34, 0x00}, true, "DB $FD", 1, "FD"},
        {{0xED, 0x27}, false, ";ED 27", 2, "ED 27"},
    };
    for (const auto& c : cases) check(c);
}

// Operands of the extended opcodes print with a dollar sign and upper-case digits, unlike the 0x
// and lower case of the plain Z80 text.
TEST(Disassemble, Z80nForms) {
    // Byte order differs between two of these forms: ADD HL reads its operand low byte first, so
    // CD AB is $ABCD, while PUSH reads the high byte first, so 12 34 is $1234. ED 77 stays
    // undefined in both modes.
    const Case cases[] = {
        {{0xED, 0x23, 0x00, 0x00}, true, "SWAPNIB", 2, "ED 23"},
        {{0xED, 0x24, 0x00, 0x00}, true, "MIRROR A", 2, "ED 24"},
        {{0xED, 0x27, 0xA5, 0x00}, true, "TEST $A5", 3, "ED 27 A5"},
        {{0xED, 0x2C, 0x00, 0x00}, true, "BRLC DE, B", 2, "ED 2C"},
        {{0xED, 0x34, 0xCD, 0xAB}, true, "ADD HL, $ABCD", 4, "ED 34 CD AB"},
        {{0xED, 0x8A, 0x12, 0x34}, true, "PUSH $1234", 4, "ED 8A 12 34"},
        {{0xED, 0x92, 0xFE, 0x00}, true, "NEXTREG $FE, A", 3, "ED 92 FE"},
        {{0xED, 0xB6, 0x00, 0x00}, true, "LDIRSCALE", 2, "ED B6"},
        // A Z80N opcode the plain table does not know stays undefined on a classic model.
        {{0xED, 0xB6, 0x00, 0x00}, false, ";ED B6", 2, "ED B6"},
        // A prefix before an extended opcode is ignored, as before any ED instruction.
        {{0xDD, 0xED, 0x31, 0x00}, true, "ADD HL, A ;invalid prefix: DD", 3, "DD ED 31"},
        // Plain ED instructions keep their Z80 text with Z80N on.
        {{0xED, 0xB0, 0x00, 0x00}, true, "LDIR", 2, "ED B0"},
        {{0xED, 0x77, 0x00, 0x00}, true, ";ED 77", 2, "ED 77"},
    };
    for (const auto& c : cases) check(c);
}

}  // namespace
}  // namespace korvale::dez80
