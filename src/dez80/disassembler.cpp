/*
 * Builds one listing line from the bytes at an address. disassemble tries the Next's own opcodes
 * first when asked to, then falls back on decode, and shows a single byte as data when the
 * instruction is cut short. For a decoded instruction the hex column and the length both come from
 * to_bytes, while instruction_text assembles the wording. The length has to match the bytes
 * consumed, because listings step through memory by it.
 */
#include "dez80/disassembler.hpp"

#include <optional>

#include <fmt/format.h>

#include "dez80/decoder.hpp"

namespace korvale::dez80 {

namespace {

std::string hex_bytes(std::span<const uint8_t> bytes) {
    std::string out;
    out.reserve(bytes.size() * 3);
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i) out += ' ';
        out += fmt::format("{:02X}", bytes[i]);
    }
    return out;
}

// Needs at least one byte. Consuming exactly one lets a listing resume at the very next byte,
// whatever the length of the instruction that did not fit.
DisassembledLine data_byte(std::span<const uint8_t> bytes) {
    return {fmt::format("{:02X}", bytes[0]), 1, fmt::format("DB ${:02X}", bytes[0])};
}

struct Z80nForm {
    std::string text;
    size_t length;
};

// The Next's extended ED opcodes; `b` is the byte after ED, `c` and `d` the two after it.
std::optional<Z80nForm> z80n_form(uint8_t b, uint8_t c, uint8_t d) {
    // The caller chooses the byte order: ADD HL passes word(d, c), so ED 34 34 12 reads $1234,
    // while PUSH passes word(c, d).
    const auto word = [](uint8_t hi, uint8_t lo) { return static_cast<unsigned>(hi << 8 | lo); };
    switch (b) {
    case 0x23: return Z80nForm{"SWAPNIB", 2};
    case 0x24: return Z80nForm{"MIRROR A", 2};
    case 0x27: return Z80nForm{fmt::format("TEST ${:02X}", c), 3};
    case 0x28: return Z80nForm{"BSLA DE, B", 2};
    case 0x29: return Z80nForm{"BSRA DE, B", 2};
    case 0x2A: return Z80nForm{"BSRL DE, B", 2};
    case 0x2B: return Z80nForm{"BSRF DE, B", 2};
    case 0x2C: return Z80nForm{"BRLC DE, B", 2};
    case 0x30: return Z80nForm{"MUL D, E", 2};
    case 0x31: return Z80nForm{"ADD HL, A", 2};
    case 0x32: return Z80nForm{"ADD DE, A", 2};
    case 0x33: return Z80nForm{"ADD BC, A", 2};
    case 0x34: return Z80nForm{fmt::format("ADD HL, ${:04X}", word(d, c)), 4};
    case 0x35: return Z80nForm{fmt::format("ADD DE, ${:04X}", word(d, c)), 4};
    case 0x36: return Z80nForm{fmt::format("ADD BC, ${:04X}", word(d, c)), 4};
    // PUSH nn keeps its operand high byte first.
    case 0x8A: return Z80nForm{fmt::format("PUSH ${:04X}", word(c, d)), 4};
    case 0x90: return Z80nForm{"OUTINB", 2};
    case 0x91: return Z80nForm{fmt::format("NEXTREG ${:02X}, ${:02X}", c, d), 4};
    case 0x92: return Z80nForm{fmt::format("NEXTREG ${:02X}, A", c), 3};
    case 0x93: return Z80nForm{"PIXELDN", 2};
    case 0x94: return Z80nForm{"PIXELAD", 2};
    case 0x95: return Z80nForm{"SETAE", 2};
    case 0x98: return Z80nForm{"JP (C)", 2};
    case 0xA4: return Z80nForm{"LDIX", 2};
    case 0xA5: return Z80nForm{"LDWS", 2};
    case 0xAC: return Z80nForm{"LDDX", 2};
    case 0xB4: return Z80nForm{"LDIRX", 2};
    case 0xB6: return Z80nForm{"LDIRSCALE", 2};
    case 0xB7: return Z80nForm{"LDPIRX", 2};
    case 0xBC: return Z80nForm{"LDDRX", 2};
    default: return std::nullopt;
    }
}

std::string invalid_prefix_note(const Instruction& ins) {
    if (ins.ignored_prefixes.empty()) return {};
    std::string out = " ;invalid prefix:";
    // Appended piece by piece: g++ 12 at -O2 and above warns (-Wrestrict, wrongly)
    // about "literal" + std::string temporaries.
    for (const auto& p : ins.ignored_prefixes) out.append(" ").append(to_string(p));
    return out;
}

std::string instruction_text(const Instruction& ins) {
    // The whole line becomes an assembly comment, with the ignored prefixes ahead of the opcode:
    // DD ED 77 gives ";DD ED 77".
    if (ins.mnemonic == Mnemonic::Inva) {
        std::string out = ";";
        for (const auto& p : ins.ignored_prefixes) out += to_string(p) + " ";
        return out + opcode_text(ins);
    }
    std::string out = to_string(ins);
    // The condition is already in the text, so an operand then follows a comma: "JP NZ, 0x1234". A
    // conditional RET has no operand and gets no comma.
    const bool conditional = ins.condition && (ins.mnemonic == Mnemonic::Call || ins.mnemonic == Mnemonic::Jp ||
                                               ins.mnemonic == Mnemonic::Jr || ins.mnemonic == Mnemonic::Ret);
    if (ins.destination && ins.source) {
        out.append(" ").append(to_string(*ins.destination)).append(", ");
        // OUT (C),0 shows its constant as a bare digit.
        out += ins.source->kind == OperandKind::OtherImmediate8 ? fmt::format("{}", ins.source->value)
                                                                : to_string(*ins.source);
    } else if (ins.destination || ins.source) {
        // A register pair as a jump target gets its parentheses here, as in "JP (HL)", because the
        // model stores it as a plain pair.
        const Operand& op = ins.destination ? *ins.destination : *ins.source;
        if (conditional) out.append(", ").append(to_string(op));
        else if ((ins.mnemonic == Mnemonic::Jp || ins.mnemonic == Mnemonic::Jr) &&
                 op.kind == OperandKind::RegisterPair)
            out.append(" (").append(to_string(op)).append(")");
        else out.append(" ").append(to_string(op));
    }
    return out + invalid_prefix_note(ins);
}

}  // namespace

DisassembledLine disassemble(std::span<const uint8_t> bytes, bool z80n) {
    if (bytes.empty()) return {};

    // This has to run before decode, which would turn these opcodes into Inva.
    if (z80n) {
        // A DD or FD before an extended opcode changes nothing on the chip: it is shown as
        // an ignored prefix, like the ones before the plain ED instructions.
        size_t k = 0;
        while (k < bytes.size() && (bytes[k] == 0xDD || bytes[k] == 0xFD)) ++k;
        if (k + 1 < bytes.size() && bytes[k] == 0xED) {
            // Missing bytes read as 0, which cannot alter the match, since the byte after ED alone
            // selects the form; the length test below rejects a form that needed them.
            const auto at = [&](size_t i) -> uint8_t { return i < bytes.size() ? bytes[i] : 0; };
            if (auto form = z80n_form(bytes[k + 1], at(k + 2), at(k + 3))) {
                const size_t length = k + form->length;
                // ED 91 07 needs 4 bytes and has 3, so the line is "DB $ED" with length 1.
                if (length > bytes.size()) return data_byte(bytes);
                std::string text = std::move(form->text);
                if (k > 0) {
                    text += " ;invalid prefix:";
                    for (size_t i = 0; i < k; ++i) text += fmt::format(" {:02X}", bytes[i]);
                }
                return {hex_bytes(bytes.first(length)), length, std::move(text)};
            }
        }
    }

    auto ins = decode(bytes);
    if (!ins) return data_byte(bytes);
    // Re-encoding the model has to reproduce the bytes read, ignored prefixes included: a
    // different size would put the next line of a listing at the wrong address.
    const auto encoded = ins->to_bytes();
    return {hex_bytes(encoded), encoded.size(), instruction_text(*ins)};
}

}  // namespace korvale::dez80
