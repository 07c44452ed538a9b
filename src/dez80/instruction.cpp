/*
 * Rebuilds an instruction's bytes from the model and turns its parts into text. Names come from
 * tables indexed by enum value, and the to_string overloads build on them, from a single register
 * up to the mnemonic with its condition. to_bytes and length share one rule, kept in encoded_size:
 * an operand accounts for its immediate, address, displacement or port bytes, whereas registers
 * and bit numbers live in the opcode.
 */
#include "dez80/instruction.hpp"

#include <array>

#include <fmt/format.h>

namespace korvale::dez80 {

namespace {

// Indexed by the numeric value of Mnemonic, so the order here must follow the enum. The assertion
// below ties the enum's size to kMnemonicCount but does not compare the order.
constexpr std::array<std::string_view, kMnemonicCount> kMnemonicNames = {
    "ADC", "ADD", "AND", "BIT", "CALL", "CCF", "CP", "CPD", "CPDR", "CPI", "CPIR", "CPL", "DAA",
    "DEC", "DI", "DJNZ", "EI", "EX", "EXX", "HALT", "IM", "IN", "INC", "IND", "INDR", "INI", "INIR",
    "INVA", "JP", "JR", "LD", "LDD", "LDDR", "LDI", "LDIR", "NEG", "NOP", "OR", "OTDR", "OTIR", "OUT",
    "OUTD", "OUTI", "POP", "PUSH", "RES", "RET", "RETI", "RETN", "RL", "RLA", "RLC", "RLCA", "RLD",
    "RR", "RRA", "RRC", "RRCA", "RRD", "RST", "SBC", "SCF", "SET", "SLA", "SLL", "SRA", "SRL", "SUB",
    "XOR",
};
static_assert(static_cast<size_t>(Mnemonic::Xor) + 1 == kMnemonicCount);

constexpr std::array<std::string_view, 28> kRegisterNames = {
    "A", "F", "B", "C", "D", "E", "H", "L", "IXH", "IXL", "IYH", "IYL", "PCH", "PCL",
    "SPH", "SPL", "I", "R", "W", "Z", "A_", "F_", "B_", "C_", "D_", "E_", "H_", "L_",
};
static_assert(static_cast<size_t>(RegisterType::L_) + 1 == kRegisterNames.size());

constexpr std::array<std::string_view, 14> kPairNames = {
    "AF", "BC", "DE", "HL", "IX", "IY", "PC", "SP", "IR", "WZ", "AF_", "BC_", "DE_", "HL_",
};
static_assert(static_cast<size_t>(RegisterPairType::HL_) + 1 == kPairNames.size());

constexpr std::array<std::string_view, 8> kFlagNames = {"C", "N", "PV", "F3", "H", "F5", "Z", "S"};

std::string with_apostrophes(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c == '_') c = '\'';
    return out;
}

}  // namespace

// The argument matters for the two-byte kind alone: FD CB gives 0xFD for 0 and 0xCB for 1. Keep it
// below size(), since a larger one still yields a byte.
uint8_t OpcodePrefix::byte(size_t i) const {
    const uint8_t index_byte = index == IndexRegister::IX ? 0xDD : 0xFD;
    switch (kind) {
    case Kind::Cb: return 0xCB;
    case Kind::Ed: return 0xED;
    case Kind::Indexed: return index_byte;
    case Kind::IndexedBitwise: return i == 0 ? index_byte : 0xCB;
    }
    return 0;
}

// The register and bit number of a form like b, (IX + d), r are coded in the opcode, so it counts
// 1, for its displacement.
size_t Operand::encoded_size() const {
    switch (kind) {
    case OperandKind::Immediate16:
    case OperandKind::MemoryDirect: return 2;
    case OperandKind::Immediate8:
    case OperandKind::MemoryIndexed:
    case OperandKind::MemoryIndexedRegister:
    case OperandKind::BitMemoryIndexed:
    case OperandKind::BitMemoryIndexedRegister:
    case OperandKind::Relative:
    case OperandKind::PortDirect: return 1;
    case OperandKind::OtherImmediate8:
    case OperandKind::Register:
    case OperandKind::RegisterPair:
    case OperandKind::BitRegister:
    case OperandKind::MemoryIndirect:
    case OperandKind::BitMemoryIndirect:
    case OperandKind::PortIndirect: return 0;
    }
    return 0;
}

std::vector<uint8_t> Instruction::to_bytes() const {
    std::vector<uint8_t> out;
    // Four is the longest form without ignored prefixes, such as DD 36 05 10 or DD CB 05 46.
    out.reserve(ignored_prefixes.size() + 4);
    for (const auto& p : ignored_prefixes)
        for (size_t i = 0; i < p.size(); ++i) out.push_back(p.byte(i));
    const bool bitwise = prefix && prefix->kind == OpcodePrefix::Kind::IndexedBitwise;
    if (prefix)
        for (size_t i = 0; i < prefix->size(); ++i) out.push_back(prefix->byte(i));
    if (!bitwise) out.push_back(opcode);
    // The destination goes first, which matches the encoding where both operands have bytes: LD
    // (IX+5),0x10 must give 05 before 10.
    for (const auto* op : {&destination, &source}) {
        if (!*op) continue;
        const size_t n = (*op)->encoded_size();
        // Low byte first: 0x1234 is written as 34 12.
        if (n >= 1) out.push_back(static_cast<uint8_t>((*op)->value & 0xFF));
        if (n == 2) out.push_back(static_cast<uint8_t>((*op)->value >> 8));
    }
    // The displacement of a DDCB/FDCB instruction precedes its opcode.
    if (bitwise) out.push_back(opcode);
    return out;
}

// Adds up the same parts as to_bytes without building the vector, so the two have to change
// together. DD CB 05 46 counts 2 for the prefix, 1 for the opcode and 1 for the displacement.
size_t Instruction::length() const {
    size_t n = prefix ? prefix->size() : 0;
    for (const auto& p : ignored_prefixes) n += p.size();
    n += 1;
    if (destination) n += destination->encoded_size();
    if (source) n += source->encoded_size();
    return n;
}

// The index is not range-checked here or in the overloads below, so the argument must be a real
// enumerator. The views point into static tables and stay valid.
std::string_view name(Mnemonic m) { return kMnemonicNames[static_cast<size_t>(m)]; }
std::string_view name(RegisterType r) { return kRegisterNames[static_cast<size_t>(r)]; }
std::string_view name(RegisterPairType rr) { return kPairNames[static_cast<size_t>(rr)]; }
std::string_view name(Flag f) { return kFlagNames[static_cast<size_t>(f)]; }

std::string to_string(RegisterType r) { return with_apostrophes(name(r)); }
std::string to_string(RegisterPairType rr) { return with_apostrophes(name(rr)); }

// PV and S have separate letters for their two states; other flags take N in front when they must
// be clear, so Z gives NZ.
std::string to_string(JumpCondition c) {
    if (c.flag == Flag::PV) return c.set ? " PE" : " PO";
    if (c.flag == Flag::S) return c.set ? " M" : " P";
    return std::string(c.set ? " " : " N") + std::string(name(c.flag));
}

std::string to_string(OpcodePrefix p) {
    if (p.size() == 2) return fmt::format("{:02X} {:02X}", p.byte(0), p.byte(1));
    return fmt::format("{:02X}", p.byte(0));
}

std::string to_string(const Operand& op) {
    const auto r = [&] { return to_string(op.reg); };
    const auto rr = [&] { return to_string(op.pair); };
    switch (op.kind) {
    case OperandKind::Immediate8:
    case OperandKind::OtherImmediate8:
    // A relative operand is shown as its raw byte, not as a target address: 18 FE reads "JR 0xfe".
    case OperandKind::Relative: return fmt::format("0x{:02x}", op.value & 0xFF);
    case OperandKind::Immediate16: return fmt::format("0x{:04x}", op.value);
    case OperandKind::Register: return r();
    case OperandKind::RegisterPair: return rr();
    case OperandKind::BitRegister: return fmt::format("{}, {}", op.bit, r());
    case OperandKind::MemoryDirect: return fmt::format("(0x{:04x})", op.value);
    case OperandKind::MemoryIndirect: return fmt::format("({})", rr());
    // The displacement appears unsigned, so -2 is shown as "+ 0xfe".
    case OperandKind::MemoryIndexed: return fmt::format("({} + 0x{:02x})", rr(), op.value & 0xFF);
    case OperandKind::MemoryIndexedRegister:
        return fmt::format("({} + 0x{:02x}), {}", rr(), op.value & 0xFF, r());
    case OperandKind::BitMemoryIndirect: return fmt::format("{}, ({})", op.bit, rr());
    case OperandKind::BitMemoryIndexed:
        return fmt::format("{}, ({} + 0x{:02x})", op.bit, rr(), op.value & 0xFF);
    case OperandKind::BitMemoryIndexedRegister:
        return fmt::format("{}, ({} + 0x{:02x}), {}", op.bit, rr(), op.value & 0xFF, r());
    case OperandKind::PortDirect: return fmt::format("(0x{:02x})", op.value & 0xFF);
    case OperandKind::PortIndirect: return fmt::format("({})", r());
    }
    return {};
}

std::string to_string(const Instruction& ins) {
    std::string out(name(ins.mnemonic));
    switch (ins.mnemonic) {
    case Mnemonic::Call:
    case Mnemonic::Jp:
    case Mnemonic::Jr:
    case Mnemonic::Ret:
        if (ins.condition) out += to_string(*ins.condition);
        break;
    case Mnemonic::Im: out += fmt::format(" {}", ins.extra); break;
    // No zero padding: opcode 0xC7 gives "RST 0x0" and 0xFF gives "RST 0x38".
    case Mnemonic::Rst: out += fmt::format(" 0x{:x}", ins.extra); break;
    default: break;
    }
    return out;
}

// Leaves out operand bytes and ignored prefixes, so DD CB 05 06 reads "DD CB 06"; instruction_text
// puts the ignored ones in front itself.
std::string opcode_text(const Instruction& ins) {
    if (!ins.prefix) return fmt::format("{:02X}", ins.opcode);
    return fmt::format("{} {:02X}", to_string(*ins.prefix), ins.opcode);
}

}  // namespace korvale::dez80
