// The disassembler against binutils' Z80 objdump, through the tables that
// tools/dez80/objdump_tables.py wrote from it.
#include "dez80/disassembler.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace korvale::dez80 {
namespace {

std::string data_path(const char* name) {
    return std::string(KORVALE_SOURCE_DIR) + "/src/dez80/tests/data/" + name;
}

// An empty result means an unknown table name, which the caller turns into a failure. Both ED
// tables give the same bytes; they differ only in the mode the caller passes to the disassembler.
// The DDCB and FDCB patterns carry a zero displacement, since the opcode comes after it.
std::vector<uint8_t> pattern_of(const std::string& table, int op) {
    if (table == "plain") return {static_cast<uint8_t>(op)};
    if (table == "CB") return {0xCB, static_cast<uint8_t>(op)};
    if (table == "ED" || table == "ED z80n") return {0xED, static_cast<uint8_t>(op)};
    if (table == "DD") return {0xDD, static_cast<uint8_t>(op)};
    if (table == "FD") return {0xFD, static_cast<uint8_t>(op)};
    if (table == "DDCB") return {0xDD, 0xCB, 0x00, static_cast<uint8_t>(op)};
    if (table == "FDCB") return {0xFD, 0xCB, 0x00, static_cast<uint8_t>(op)};
    return {};
}

// Below each "table" heading, a line holds 16 hex digits, one length per opcode. The digit in row
// 3, column 14 belongs to opcode 0x3E.
TEST(Objdump, EveryOpcodePatternHasObjdumpsLength) {
    std::ifstream in(data_path("objdump_lengths.txt"));
    ASSERT_TRUE(in) << data_path("objdump_lengths.txt");
    std::string line, table;
    int row = 0, tables = 0;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        if (line.rfind("table ", 0) == 0) {
            table = line.substr(6);
            // Rows give the high digit of the opcode, so they must restart with each table.
            row = 0;
            ++tables;
            continue;
        }
        ASSERT_EQ(line.size(), 16u) << table << " row " << row;
        for (int col = 0; col < 16; ++col) {
            const int op = row * 16 + col;
            auto bytes = pattern_of(table, op);
            ASSERT_FALSE(bytes.empty()) << "unknown table " << table;
            // Zeros stand in for the operands; without them the longer instructions would run out
            // of bytes and come back as one data byte.
            bytes.resize(8, 0x00);
            const auto got = disassemble(bytes, table == "ED z80n");
            const size_t want = static_cast<size_t>(std::stoi(line.substr(col, 1), nullptr, 16));
            EXPECT_EQ(got.length, want) << table << " " << std::hex << op << ": " << got.text;
        }
        ++row;
    }
    // Equals the number of names that pattern_of knows. Without it, an empty data file would pass.
    EXPECT_EQ(tables, 8);
}

// Our text in objdump's spelling: lower case, no space after a comma, 0x in place of $.
std::string objdump_spelling(const std::string& text) {
    // "ADD HL, $ABCD" becomes "add hl,0xabcd": the space after the mnemonic stays because no comma
    // precedes it.
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '$') out += "0x";
        else if (c == ' ' && i > 0 && text[i - 1] == ',') continue;
        else out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

TEST(Objdump, Z80nMnemonicsMatchObjdump) {
    // Where our spelling is fixed differently: objdump writes MIRROR without its operand,
    // calls BRLC "bslc", and does not know LDIRSCALE.
    const std::map<std::string, std::string> ours_for = {
        {"mirror", "mirror a"},
        {"bslc de,b", "brlc de,b"},
        {"defb 0xed, 0xb6", "ldirscale"},
    };
    std::ifstream in(data_path("objdump_z80n.tsv"));
    ASSERT_TRUE(in) << data_path("objdump_z80n.tsv");
    std::string line;
    int rows = 0;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        const auto tab = line.find('\t');
        ASSERT_NE(tab, std::string::npos) << line;
        std::vector<uint8_t> bytes;
        // Each byte takes two digits and a space, hence the step of 3. For "ED 27 A5" the tab is
        // at 8 and the loop reads at 0, 3 and 6.
        for (size_t i = 0; i + 1 < tab; i += 3) bytes.push_back(static_cast<uint8_t>(std::stoi(line.substr(i, 2), nullptr, 16)));
        std::string want = line.substr(tab + 1);
        if (auto it = ours_for.find(want); it != ours_for.end()) want = it->second;
        const auto got = disassemble(bytes, true);
        EXPECT_EQ(objdump_spelling(got.text), want) << line;
        EXPECT_EQ(got.length, bytes.size()) << line;
        // Compared as text, so the data file must write its bytes just as the disassembler does.
        EXPECT_EQ(got.bytes, line.substr(0, tab)) << line;
        ++rows;
    }
    EXPECT_GE(rows, 30);
}

std::vector<uint8_t> parse_hex_bytes(const std::string& s) {
    std::vector<uint8_t> out;
    std::istringstream in(s);
    std::string byte;
    while (in >> byte) out.push_back(static_cast<uint8_t>(std::stoi(byte, nullptr, 16)));
    return out;
}

// Our Z80 text in objdump's conventions: signed decimal displacements, the target of a
// relative jump (from the address objdump decoded it at), two-digit RST targets, and its
// names for SLL ("sli") and the flags-only IN ("in f,(c)").
std::string objdump_form(std::string text, unsigned address) {
    // Cut first, so that the checks on the end of the text further down see the operand and not
    // the note. An undefined opcode such as ";ED 77" does not match and stays whole.
    if (auto at = text.find(" ;invalid prefix"); at != std::string::npos) text.resize(at);
    text = objdump_spelling(text);
    const auto signed_byte = [](const std::string& hex) {
        const int v = std::stoi(hex, nullptr, 16);
        return v >= 128 ? v - 256 : v;
    };
    for (const char* reg : {"(ix + 0x", "(iy + 0x"}) {
        const auto at = text.find(reg);
        if (at == std::string::npos) continue;
        // The searched text is 8 characters long, followed by two digits and a bracket, 11 in all.
        // "(ix + 0xfe)" becomes "(ix-2)" and "(ix + 0x80)" becomes "(ix-128)".
        const int d = signed_byte(text.substr(at + 8, 2));
        text.replace(at, 11, fmt::format("({}{}{})", text.substr(at + 1, 2), d < 0 ? "-" : "+", d < 0 ? -d : d));
    }
    if ((text.rfind("jr ", 0) == 0 || text.rfind("djnz ", 0) == 0) && text.size() > 4 &&
        text.compare(text.size() - 4, 2, "0x") == 0) {
        // Offsets count from the end of the two-byte jump. At address 0, "jr 0xfe" gives 0 + 2 -
        // 2, so 0x0000; the mask wraps targets that leave the 16-bit range.
        const unsigned target = (address + 2 + signed_byte(text.substr(text.size() - 2))) & 0xFFFF;
        text.replace(text.size() - 4, 4, fmt::format("0x{:04x}", target));
    }
    // Seven characters means a one-digit target: "rst 0x8" becomes "rst 0x08".
    if (text.size() == 7 && text.rfind("rst 0x", 0) == 0) text.insert(6, "0");
    if (text.rfind("sll ", 0) == 0) text.replace(0, 3, "sli");
    if (text == "in (c)") text = "in f,(c)";
    return text;
}

// The text of an undefined ED opcode after objdump_form has lowered its case.
std::string fmt_inva(uint8_t op) { return fmt::format(";ed {:02x}", op); }

TEST(Objdump, Z80TextMatchesObjdumpForEveryOpcodePattern) {
    // objdump shows the ED mirrors as data; they decode as the instruction they mirror.
    const std::map<uint8_t, std::string> mirrors = {
        {0x4C, "neg"}, {0x54, "neg"}, {0x5C, "neg"}, {0x64, "neg"}, {0x6C, "neg"}, {0x74, "neg"},
        {0x7C, "neg"}, {0x55, "retn"}, {0x5D, "retn"}, {0x65, "retn"}, {0x6D, "retn"},
        {0x75, "retn"}, {0x7D, "retn"}, {0x4E, "im 0"}, {0x66, "im 0"}, {0x6E, "im 0"},
        {0x76, "im 1"}, {0x7E, "im 2"},
    };
    std::ifstream in(data_path("objdump_z80.tsv"));
    ASSERT_TRUE(in) << data_path("objdump_z80.tsv");
    std::string line;
    int rows = 0;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        const auto tab1 = line.find('\t');
        // In a line without tabs, tab1 is npos and adding 1 wraps to 0, so this search fails as
        // well and one assertion covers both tabs.
        const auto tab2 = line.find('\t', tab1 + 1);
        ASSERT_NE(tab2, std::string::npos) << line;
        const auto bytes = parse_hex_bytes(line.substr(0, tab1));
        const unsigned address = static_cast<unsigned>(std::stoul(line.substr(tab1 + 1, tab2 - tab1 - 1), nullptr, 16));
        const std::string want = line.substr(tab2 + 1);
        const auto got = disassemble(bytes, false);
        ++rows;
        // The prefix is 13 characters long, so the opcode digits start at index 13.
        if (want.rfind("defb 0xed, 0x", 0) == 0) {
            // An ED byte objdump does not know: one of the mirrors, or undefined.
            const auto op = static_cast<uint8_t>(std::stoi(want.substr(13), nullptr, 16));
            std::string expected = mirrors.contains(op) ? mirrors.at(op) : fmt_inva(op);
            EXPECT_EQ(objdump_form(got.text, address), expected) << line;
            continue;
        }
        EXPECT_EQ(objdump_form(got.text, address), want) << line << " (ours: " << got.text << ")";
    }
    // A floor on the rows read, so a cut-off data file cannot pass unnoticed.
    EXPECT_GT(rows, 1700);
}

}  // namespace
}  // namespace korvale::dez80
