// The Z80 instruction model: what one decoded instruction is, and the text of each of its parts.
// The decoder (decoder.hpp) fills it; the disassembler joins the texts into a line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvale::dez80 {

// The operations; the name of each, upper-cased, is its text. `Inva` marks an undefined ED opcode.
enum class Mnemonic : uint8_t {
    Adc, Add, And, Bit, Call, Ccf, Cp, Cpd, Cpdr, Cpi, Cpir, Cpl, Daa, Dec, Di, Djnz, Ei, Ex, Exx,
    Halt, Im, In, Inc, Ind, Indr, Ini, Inir, Inva, Jp, Jr, Ld, Ldd, Lddr, Ldi, Ldir, Neg, Nop, Or,
    Otdr, Otir, Out, Outd, Outi, Pop, Push, Res, Ret, Reti, Retn, Rl, Rla, Rlc, Rlca, Rld, Rr, Rra,
    Rrc, Rrca, Rrd, Rst, Sbc, Scf, Set, Sla, Sll, Sra, Srl, Sub, Xor,
};
inline constexpr size_t kMnemonicCount = 69;

// 8-bit registers; a trailing underscore names the alternate set (prints as an apostrophe).
enum class RegisterType : uint8_t {
    A, F, B, C, D, E, H, L, IXH, IXL, IYH, IYL, PCH, PCL, SPH, SPL, I, R, W, Z,
    A_, F_, B_, C_, D_, E_, H_, L_,
};

enum class RegisterPairType : uint8_t {
    AF, BC, DE, HL, IX, IY, PC, SP, IR, WZ, AF_, BC_, DE_, HL_,
};

// The flags, numbered by their bit in F.
enum class Flag : uint8_t { C, N, PV, F3, H, F5, Z, S };

// The condition of a conditional CALL, JP, JR or RET: `flag` must be set (or clear).
struct JumpCondition {
    Flag flag = Flag::Z;
    bool set = false;
    friend bool operator==(const JumpCondition&, const JumpCondition&) = default;
};

enum class IndexRegister : uint8_t { IX, IY };

// The prefix an opcode was read under. `index` matters only for the two indexed kinds.
struct OpcodePrefix {
    enum class Kind : uint8_t { Cb, Ed, Indexed, IndexedBitwise };
    Kind kind = Kind::Cb;
    IndexRegister index = IndexRegister::IX;

    static constexpr OpcodePrefix cb() { return {Kind::Cb, IndexRegister::IX}; }
    static constexpr OpcodePrefix ed() { return {Kind::Ed, IndexRegister::IX}; }
    static constexpr OpcodePrefix indexed(IndexRegister r) { return {Kind::Indexed, r}; }
    static constexpr OpcodePrefix indexed_bitwise(IndexRegister r) { return {Kind::IndexedBitwise, r}; }

    // 1 or 2 bytes: CB; ED; DD or FD; DD CB or FD CB.
    size_t size() const { return kind == Kind::IndexedBitwise ? 2 : 1; }
    uint8_t byte(size_t i) const;

    friend bool operator==(const OpcodePrefix&, const OpcodePrefix&) = default;
};

enum class OperandKind : uint8_t {
    Immediate8,                // n
    Immediate16,               // nn
    OtherImmediate8,           // the constant 0 of OUT (C),0; occupies no byte
    Register,                  // r
    RegisterPair,              // rr
    BitRegister,               // b, r
    MemoryDirect,              // (nn)
    MemoryIndirect,            // (rr)
    MemoryIndexed,             // (rr + d)
    MemoryIndexedRegister,     // (rr + d), r: DDCB rotates that also load r
    BitMemoryIndirect,         // b, (rr)
    BitMemoryIndexed,          // b, (rr + d)
    BitMemoryIndexedRegister,  // b, (rr + d), r: DDCB SET/RES that also load r
    Relative,                  // e: the displacement byte of JR/DJNZ as stored
    PortDirect,                // (n)
    PortIndirect,              // (r)
};

// One operand. `value` holds the immediate, address, displacement or port; `bit` the bit
// number; `reg` and `pair` the registers the kind names.
struct Operand {
    OperandKind kind = OperandKind::Immediate8;
    uint16_t value = 0;
    uint8_t bit = 0;
    RegisterType reg = RegisterType::A;
    RegisterPairType pair = RegisterPairType::HL;

    static Operand immediate8(uint8_t n) { return {OperandKind::Immediate8, n, 0, {}, {}}; }
    static Operand immediate16(uint16_t nn) { return {OperandKind::Immediate16, nn, 0, {}, {}}; }
    static Operand other_immediate8(uint8_t n) { return {OperandKind::OtherImmediate8, n, 0, {}, {}}; }
    static Operand reg8(RegisterType r) { return {OperandKind::Register, 0, 0, r, {}}; }
    static Operand reg16(RegisterPairType rr) { return {OperandKind::RegisterPair, 0, 0, {}, rr}; }
    static Operand bit_reg(uint8_t b, RegisterType r) { return {OperandKind::BitRegister, 0, b, r, {}}; }
    static Operand memory_direct(uint16_t nn) { return {OperandKind::MemoryDirect, nn, 0, {}, {}}; }
    static Operand memory_indirect(RegisterPairType rr) {
        return {OperandKind::MemoryIndirect, 0, 0, {}, rr};
    }
    static Operand memory_indexed(RegisterPairType rr, uint8_t d) {
        return {OperandKind::MemoryIndexed, d, 0, {}, rr};
    }
    static Operand memory_indexed_reg(RegisterPairType rr, uint8_t d, RegisterType r) {
        return {OperandKind::MemoryIndexedRegister, d, 0, r, rr};
    }
    static Operand bit_memory_indirect(uint8_t b, RegisterPairType rr) {
        return {OperandKind::BitMemoryIndirect, 0, b, {}, rr};
    }
    static Operand bit_memory_indexed(uint8_t b, RegisterPairType rr, uint8_t d) {
        return {OperandKind::BitMemoryIndexed, d, b, {}, rr};
    }
    static Operand bit_memory_indexed_reg(uint8_t b, RegisterPairType rr, uint8_t d, RegisterType r) {
        return {OperandKind::BitMemoryIndexedRegister, d, b, r, rr};
    }
    static Operand relative(uint8_t e) { return {OperandKind::Relative, e, 0, {}, {}}; }
    static Operand port_direct(uint8_t n) { return {OperandKind::PortDirect, n, 0, {}, {}}; }
    static Operand port_indirect(RegisterType r) { return {OperandKind::PortIndirect, 0, 0, r, {}}; }

    // The bytes this operand occupies in the instruction: 0, 1 (n, d, e, port) or 2 (nn).
    size_t encoded_size() const;

    friend bool operator==(const Operand&, const Operand&) = default;
};

struct Instruction {
    Mnemonic mnemonic = Mnemonic::Nop;
    std::optional<JumpCondition> condition;  // conditional CALL, JP, JR and RET
    std::optional<Operand> destination;      // the first operand
    std::optional<Operand> source;           // the second, or the only one of a form that reads
    std::optional<OpcodePrefix> prefix;
    uint8_t opcode = 0;
    std::vector<OpcodePrefix> ignored_prefixes;  // DD/FD bytes that did not apply, in order
    uint8_t extra = 0;                            // IM mode or RST target

    // The instruction's bytes rebuilt from the model: ignored prefixes, own prefix, opcode,
    // then the operand bytes (for DDCB/FDCB the displacement comes before the opcode).
    std::vector<uint8_t> to_bytes() const;
    // The number of bytes to_bytes() gives, at least 1.
    size_t length() const;

    friend bool operator==(const Instruction&, const Instruction&) = default;
};

// Texts of the parts.
std::string_view name(Mnemonic m);        // "ADC", "LDIR", ...
std::string_view name(RegisterType r);    // "A", "IXH", "A_"
std::string_view name(RegisterPairType rr);
std::string_view name(Flag f);            // "C", "PV", "F5", ...
std::string to_string(RegisterType r);    // the name with "_" as an apostrophe: "H'"
std::string to_string(RegisterPairType rr);  // "AF'"
std::string to_string(JumpCondition c);   // with its leading space: " NZ", " PE", " M"
std::string to_string(OpcodePrefix p);    // "CB", "ED", "DD", "FD CB"
std::string to_string(const Operand& op);
// The mnemonic part of an instruction: "JP NZ", "IM 1", "RST 0x38", "LD".
std::string to_string(const Instruction& ins);
// The prefix and opcode in hexadecimal: "ED 77", "DD CB 06", or "76" without a prefix.
std::string opcode_text(const Instruction& ins);

}  // namespace korvale::dez80
