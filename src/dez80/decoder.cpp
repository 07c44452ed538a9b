/*
 * Decodes the first Z80 instruction in a byte span by splitting its opcode into bit fields. decode
 * sets aside a DD or FD that precedes another DD, FD or ED, picks a table by the byte after that,
 * and runs it on a Decoder. The table fills in the instruction through set and pulls operand bytes
 * with fetch in the order they stand in memory. Two flags come back from the Decoder: truncated
 * turns the result into an error, and used_hl decides whether a DD or FD was the instruction's own
 * prefix or an ignored one.
 */
#include "dez80/decoder.hpp"

#include <array>
#include <optional>

#include <fmt/format.h>

namespace korvale::dez80 {

namespace {

using M = Mnemonic;
using R = RegisterType;
using RR = RegisterPairType;

// Slot 6 is a filler: a register field of 6 means (HL), so code that indexes this table directly
// must deal with 6 first, or it would name A.
constexpr std::array<R, 8> kReg8 = {R::B, R::C, R::D, R::E, R::H, R::L, R::A /* (HL) */, R::A};
constexpr std::array<RR, 4> kRp = {RR::BC, RR::DE, RR::HL, RR::SP};
constexpr std::array<RR, 4> kRp2 = {RR::BC, RR::DE, RR::HL, RR::AF};
constexpr std::array<M, 8> kAlu = {M::Add, M::Adc, M::Sub, M::Sbc, M::And, M::Xor, M::Or, M::Cp};
constexpr std::array<M, 8> kRot = {M::Rlc, M::Rrc, M::Rl, M::Rr, M::Sla, M::Sra, M::Sll, M::Srl};
constexpr std::array<JumpCondition, 8> kCond = {{
    {Flag::Z, false}, {Flag::Z, true}, {Flag::C, false}, {Flag::C, true},
    {Flag::PV, false}, {Flag::PV, true}, {Flag::S, false}, {Flag::S, true},
}};

bool is_index_prefix(uint8_t b) { return b == 0xDD || b == 0xFD; }
IndexRegister index_of(uint8_t b) { return b == 0xDD ? IndexRegister::IX : IndexRegister::IY; }

// Reads one instruction's bytes. Reading past the end yields 0 and marks the decode as
// truncated, so the tables below stay straight-line; the caller checks `truncated`.
class Decoder {
public:
    Decoder(std::span<const uint8_t> bytes, size_t pos) : bytes_(bytes), pos_(pos) {}

    uint8_t fetch() {
        if (pos_ >= bytes_.size()) {
            truncated = true;
            return 0;
        }
        return bytes_[pos_++];
    }
    // The low byte comes first in memory: 34 12 gives 0x1234. Two separate statements fix the
    // order of the reads, which the operands of | would leave open.
    uint16_t fetch16() {
        const uint8_t lo = fetch();
        const uint8_t hi = fetch();
        return static_cast<uint16_t>(lo | hi << 8);
    }

    void main_table(Instruction& ins, std::optional<IndexRegister> index);
    void cb_table(Instruction& ins);
    void ed_table(Instruction& ins);
    void indexed_cb_table(Instruction& ins, IndexRegister index);

    bool truncated = false;
    bool used_hl = false;  // whether the instruction reached HL, H, L or (HL)

private:
    // HL, or the index register in its place.
    RR hl() {
        // Recording the use here is what lets decode tell later whether a DD or FD took effect; a
        // table entry that names RR::HL directly leaves the prefix ignored.
        used_hl = true;
        if (!index_) return RR::HL;
        return *index_ == IndexRegister::IX ? RR::IX : RR::IY;
    }
    // r of the 3-bit register field. With `plain_hl` (the other operand is the memory one)
    // H and L stay H and L under a prefix, as the chip does for LD H,(IX+d).
    Operand reg(int r, bool plain_hl = false) {
        // Field 6 may read a displacement byte, so a call to reg has to come before the fetch of
        // an immediate that follows it in memory.
        if (r == 6) return memory_hl();
        if ((r == 4 || r == 5) && index_) {
            used_hl = true;
            if (plain_hl) return Operand::reg8(kReg8[r]);
            if (*index_ == IndexRegister::IX) return Operand::reg8(r == 4 ? R::IXH : R::IXL);
            return Operand::reg8(r == 4 ? R::IYH : R::IYL);
        }
        if (r == 4 || r == 5) used_hl = true;
        return Operand::reg8(kReg8[r]);
    }
    // (HL), or (IX+d) / (IY+d) with the displacement read here.
    Operand memory_hl() {
        const RR rr = hl();
        if (!index_) return Operand::memory_indirect(rr);
        return Operand::memory_indexed(rr, fetch());
    }
    RR rp(int p) { return p == 2 ? hl() : kRp[p]; }
    RR rp2(int p) { return p == 2 ? hl() : kRp2[p]; }

    std::span<const uint8_t> bytes_;
    size_t pos_;
    std::optional<IndexRegister> index_;
};

void set(Instruction& ins, M m, std::optional<Operand> dst = std::nullopt,
         std::optional<Operand> src = std::nullopt) {
    ins.mnemonic = m;
    ins.destination = dst;
    ins.source = src;
}

// Splits the opcode into fields: x (bits 7-6) picks a quarter of the table, z (bits 2-0) a group
// within it, and y (bits 5-3) a register, operation or condition; p and q are the upper two bits
// and the lowest bit of y. For 0x3A that gives x 0, y 7, z 2, p 3, q 1, which leads to LD A,(nn).
void Decoder::main_table(Instruction& ins, std::optional<IndexRegister> index) {
    index_ = index;
    const uint8_t op = ins.opcode;
    const int x = op >> 6, y = (op >> 3) & 7, z = op & 7, p = y >> 1, q = y & 1;
    switch (x) {
    case 0:
        switch (z) {
        case 0:
            if (y == 0) set(ins, M::Nop);
            else if (y == 1) set(ins, M::Ex, Operand::reg16(RR::AF), Operand::reg16(RR::AF_));
            else if (y == 2) set(ins, M::Djnz, std::nullopt, Operand::relative(fetch()));
            else {
                set(ins, M::Jr, std::nullopt, Operand::relative(fetch()));
                // y of 3 is the unconditional JR; 4 to 7 map onto the first four conditions. 0x38
                // has y 7, takes kCond[3] and becomes JR C.
                if (y >= 4) ins.condition = kCond[y - 4];
            }
            return;
        case 1:
            if (q == 0) {
                const RR rr = rp(p);
                set(ins, M::Ld, Operand::reg16(rr), Operand::immediate16(fetch16()));
            } else {
                const RR dst = hl();
                set(ins, M::Add, Operand::reg16(dst), Operand::reg16(rp(p)));
            }
            return;
        case 2: {
            const bool load = q == 1;
            // p settles both sides: 0 and 1 pair A with (BC) or (DE), 2 pairs HL with (nn), 3
            // pairs A with (nn). hl is called for 2 alone, so a DD before LD A,(nn) ends up
            // ignored.
            Operand mem = Operand::memory_indirect(p == 0 ? RR::BC : RR::DE);
            Operand val = Operand::reg8(R::A);
            if (p == 2) val = Operand::reg16(hl());
            if (p >= 2) mem = Operand::memory_direct(fetch16());
            if (load) set(ins, M::Ld, val, mem);
            else set(ins, M::Ld, mem, val);
            return;
        }
        case 3: set(ins, q == 0 ? M::Inc : M::Dec, Operand::reg16(rp(p))); return;
        case 4: set(ins, M::Inc, reg(y)); return;
        case 5: set(ins, M::Dec, reg(y)); return;
        case 6: {
            // The destination is resolved first because its displacement precedes the immediate:
            // DD 36 05 10 reads 05 here and 10 next, giving LD (IX+5),0x10. Within one argument
            // list the order of the two reads would be unspecified.
            const Operand dst = reg(y);
            set(ins, M::Ld, dst, Operand::immediate8(fetch()));
            return;
        }
        case 7: {
            constexpr std::array<M, 8> ops = {M::Rlca, M::Rrca, M::Rla, M::Rra,
                                              M::Daa,  M::Cpl,  M::Scf, M::Ccf};
            set(ins, ops[y]);
            return;
        }
        }
        return;
    case 1:
        // 0x76 sits where LD (HL),(HL) would fall, so it has to be caught before the register
        // fields are read. hl is not reached, and a DD in front of HALT counts as ignored.
        if (op == 0x76) {
            set(ins, M::Halt);
            return;
        }
        {
            // A memory operand on either side keeps H and L plain on the other: DD 66 05 is LD
            // H,(IX+5), while DD 65 is LD IXH,IXL.
            const bool memory = y == 6 || z == 6;
            const Operand dst = reg(y, memory);
            const Operand src = reg(z, memory);
            set(ins, M::Ld, dst, src);
        }
        return;
    case 2: {
        const Operand src = reg(z);
        // ADD, ADC and SBC carry A as an explicit destination; for the other five the accumulator
        // is implied, so 0x90 becomes SUB B with a source alone.
        if (y == 0 || y == 1 || y == 3) set(ins, kAlu[y], Operand::reg8(R::A), src);
        else set(ins, kAlu[y], std::nullopt, src);
        return;
    }
    default: break;
    }
    // x == 3
    switch (z) {
    case 0:
        set(ins, M::Ret);
        ins.condition = kCond[y];
        return;
    case 1:
        if (q == 0) {
            set(ins, M::Pop, Operand::reg16(rp2(p)));
            return;
        }
        switch (p) {
        case 0: set(ins, M::Ret); return;
        case 1: set(ins, M::Exx); return;
        case 2: set(ins, M::Jp, std::nullopt, Operand::reg16(hl())); return;
        default: set(ins, M::Ld, Operand::reg16(RR::SP), Operand::reg16(hl())); return;
        }
    case 2:
        set(ins, M::Jp, std::nullopt, Operand::immediate16(fetch16()));
        ins.condition = kCond[y];
        return;
    case 3:
        switch (y) {
        case 0: set(ins, M::Jp, std::nullopt, Operand::immediate16(fetch16())); return;
        case 2: set(ins, M::Out, Operand::port_direct(fetch()), Operand::reg8(R::A)); return;
        case 3: set(ins, M::In, Operand::reg8(R::A), Operand::port_direct(fetch())); return;
        case 4: set(ins, M::Ex, Operand::memory_indirect(RR::SP), Operand::reg16(hl())); return;
        // EX DE,HL always swaps DE and HL: a prefix does not reach it.
        case 5: set(ins, M::Ex, Operand::reg16(RR::DE), Operand::reg16(RR::HL)); return;
        case 6: set(ins, M::Di); return;
        case 7: set(ins, M::Ei); return;
        default: return;  // CB is decoded by the caller
        }
    case 4:
        set(ins, M::Call, std::nullopt, Operand::immediate16(fetch16()));
        ins.condition = kCond[y];
        return;
    case 5:
        // Of the q == 1 opcodes just 0xCD arrives: decode diverts a leading ED, DD or FD, and its
        // loop consumes a DD or FD that stands before one of them.
        if (q == 0) set(ins, M::Push, std::nullopt, Operand::reg16(rp2(p)));
        else set(ins, M::Call, std::nullopt, Operand::immediate16(fetch16()));  // DD, ED, FD handled by the caller
        return;
    case 6: {
        const Operand src = Operand::immediate8(fetch());
        if (y == 0 || y == 1 || y == 3) set(ins, kAlu[y], Operand::reg8(R::A), src);
        else set(ins, kAlu[y], std::nullopt, src);
        return;
    }
    default:
        set(ins, M::Rst);
        ins.extra = static_cast<uint8_t>(y * 8);
        return;
    }
}

// Handles the byte after a plain CB and reads nothing further. x picks rotate, BIT, RES or SET, z
// the register or (HL), and y is the rotation for x of 0 and the bit number otherwise: CB 46 is
// BIT 0,(HL).
void Decoder::cb_table(Instruction& ins) {
    index_.reset();
    const uint8_t op = ins.opcode;
    const int x = op >> 6, y = (op >> 3) & 7, z = op & 7;
    const bool memory = z == 6;
    const auto b = static_cast<uint8_t>(y);
    switch (x) {
    case 0:
        set(ins, kRot[y], memory ? Operand::memory_indirect(RR::HL) : Operand::reg8(kReg8[z]));
        return;
    case 1:
        set(ins, M::Bit, std::nullopt,
            memory ? Operand::bit_memory_indirect(b, RR::HL) : Operand::bit_reg(b, kReg8[z]));
        return;
    default:
        set(ins, x == 2 ? M::Res : M::Set,
            memory ? Operand::bit_memory_indirect(b, RR::HL) : Operand::bit_reg(b, kReg8[z]));
        return;
    }
}

void Decoder::indexed_cb_table(Instruction& ins, IndexRegister index) {
    const RR rr = index == IndexRegister::IX ? RR::IX : RR::IY;
    // Here the displacement stands before the opcode, which replaces the 0xCB that decode had put
    // in ins.opcode. DD CB 05 46 gives d 5 and opcode 0x46, so BIT 0,(IX+5).
    const uint8_t d = fetch();
    ins.opcode = fetch();
    const uint8_t op = ins.opcode;
    const int x = op >> 6, y = (op >> 3) & 7, z = op & 7;
    const bool memory_only = z == 6;
    const auto b = static_cast<uint8_t>(y);
    // The undocumented forms with z != 6 also copy the result into the plain register z.
    switch (x) {
    case 0:
        set(ins, kRot[y],
            memory_only ? Operand::memory_indexed(rr, d) : Operand::memory_indexed_reg(rr, d, kReg8[z]));
        return;
    case 1: set(ins, M::Bit, std::nullopt, Operand::bit_memory_indexed(b, rr, d)); return;
    default:
        set(ins, x == 2 ? M::Res : M::Set,
            memory_only ? Operand::bit_memory_indexed(b, rr, d)
                        : Operand::bit_memory_indexed_reg(b, rr, d, kReg8[z]));
        return;
    }
}

void Decoder::ed_table(Instruction& ins) {
    index_.reset();
    const uint8_t op = ins.opcode;
    const int y = (op >> 3) & 7, z = op & 7, p = y >> 1, q = y & 1;
    // The limit on z leaves out gaps such as 0xA4, which become Inva below. Bits 4-3 pick the row
    // and z the column: 0xB8 gives row 3, column 0, LDDR.
    if (op >= 0xA0 && op <= 0xBB && z <= 3) {
        // Block instructions: bit 3 decrements, bit 4 repeats.
        constexpr std::array<std::array<M, 4>, 4> block = {{
            {M::Ldi, M::Cpi, M::Ini, M::Outi},
            {M::Ldd, M::Cpd, M::Ind, M::Outd},
            {M::Ldir, M::Cpir, M::Inir, M::Otir},
            {M::Lddr, M::Cpdr, M::Indr, M::Otdr},
        }};
        set(ins, block[(op >> 3) & 3][z]);
        return;
    }
    if (op < 0x40 || op > 0x7F) {
        set(ins, M::Inva);
        return;
    }
    switch (z) {
    case 0:
        // y of 6 names no register: ED 70 sets flags and drops the value read, so the destination
        // stays empty. Through kReg8 it would pass for IN A,(C).
        if (y == 6) set(ins, M::In, std::nullopt, Operand::port_indirect(R::C));
        else set(ins, M::In, Operand::reg8(kReg8[y]), Operand::port_indirect(R::C));
        return;
    case 1:
        if (y == 6) set(ins, M::Out, Operand::port_indirect(R::C), Operand::other_immediate8(0));
        else set(ins, M::Out, Operand::port_indirect(R::C), Operand::reg8(kReg8[y]));
        return;
    case 2:
        set(ins, q == 0 ? M::Sbc : M::Adc, Operand::reg16(RR::HL), Operand::reg16(kRp[p]));
        return;
    case 3: {
        const Operand mem = Operand::memory_direct(fetch16());
        if (q == 0) set(ins, M::Ld, mem, Operand::reg16(kRp[p]));
        else set(ins, M::Ld, Operand::reg16(kRp[p]), mem);
        return;
    }
    case 4: set(ins, M::Neg); return;
    case 5: set(ins, op == 0x4D ? M::Reti : M::Retn); return;
    case 6:
        set(ins, M::Im);
        // The low two bits of y map 0 and 1 to mode 0, 2 to mode 1 and 3 to mode 2: ED 5E has y 3,
        // so IM 2.
        ins.extra = static_cast<uint8_t>((y & 3) == 0 || (y & 3) == 1 ? 0 : (y & 3) - 1);
        return;
    default:
        switch (y) {
        case 0: set(ins, M::Ld, Operand::reg8(R::I), Operand::reg8(R::A)); return;
        case 1: set(ins, M::Ld, Operand::reg8(R::R), Operand::reg8(R::A)); return;
        case 2: set(ins, M::Ld, Operand::reg8(R::A), Operand::reg8(R::I)); return;
        case 3: set(ins, M::Ld, Operand::reg8(R::A), Operand::reg8(R::R)); return;
        case 4: set(ins, M::Rrd); return;
        case 5: set(ins, M::Rld); return;
        default: set(ins, M::Inva); return;
        }
    }
}

}  // namespace

Result<Instruction> decode(std::span<const uint8_t> bytes) {
    Instruction ins;
    size_t pos = 0;
    // Each pass consumes one ignored prefix byte, so the loop ends within bytes.size() passes.
    while (pos < bytes.size() && is_index_prefix(bytes[pos])) {
        // A DD or FD in the last position is left for the code below, where the missing opcode
        // marks the decode as truncated.
        if (pos + 1 >= bytes.size()) break;
        const uint8_t next = bytes[pos + 1];
        // In DD FD 21 34 12 the DD is set aside, and the loop stops at FD because 0x21 follows it:
        // LD IY,0x1234.
        if (!is_index_prefix(next) && next != 0xED) break;
        ins.ignored_prefixes.push_back(OpcodePrefix::indexed(index_of(bytes[pos])));
        ++pos;
    }

    const auto truncated = [&] {
        return Error(fmt::format("the instruction runs past the end of its {} bytes", bytes.size()));
    };
    if (pos >= bytes.size()) return truncated();

    const uint8_t first = bytes[pos];
    Decoder dec(bytes, pos + 1);
    if (is_index_prefix(first)) {
        const IndexRegister index = index_of(first);
        ins.opcode = dec.fetch();
        if (dec.truncated) return truncated();
        if (ins.opcode == 0xCB) {
            ins.prefix = OpcodePrefix::indexed_bitwise(index);
            dec.indexed_cb_table(ins, index);
        } else {
            dec.main_table(ins, index);
            // Known once the table has run: DD 7E 05 reached (HL) and owns its prefix, as LD
            // A,(IX+5); DD 78 is plain LD A,B, and its DD joins the ignored ones.
            if (dec.used_hl) ins.prefix = OpcodePrefix::indexed(index);
            else ins.ignored_prefixes.push_back(OpcodePrefix::indexed(index));
        }
    } else if (first == 0xCB) {
        ins.prefix = OpcodePrefix::cb();
        ins.opcode = dec.fetch();
        dec.cb_table(ins);
    } else if (first == 0xED) {
        ins.prefix = OpcodePrefix::ed();
        ins.opcode = dec.fetch();
        dec.ed_table(ins);
    } else {
        ins.opcode = first;
        dec.main_table(ins, std::nullopt);
    }
    // One check covers the fetches of whichever table ran; zeros read past the end are discarded
    // along with ins.
    if (dec.truncated) return truncated();
    return ins;
}

}  // namespace korvale::dez80
