/*
 * Feeds the symbol store in-memory text and, in the last test, real files from a temporary folder.
 * Text goes in through add_text, which either merges its symbols into two maps, one by name and
 * one by address, or returns an error and leaves both as they were. The tests then look at the
 * store through address_of, name_at and the map sizes, so a stray or lost entry shows up even when
 * no lookup asks for it.
 */
#include "debugger/symbol_export.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "test_support/temp_folder.hpp"

namespace korvale::debugger {
namespace {

TEST(SymbolExport, ReadsTheAcceptedLineForms) {
    SymbolExport store;
    // The limit is on the value and not on the number of digits: "0000801F" has eight digits and
    // still reads as 0x801F. In "$+1F" the dollar comes off first, and the plus is then read as
    // part of the number.
    const char* text =
        "main\t$8000\r\n"
        "  ; comment after spaces\n"
        "   \n"
        "plain\t8001\n"
        "wide\t0000801F\n"
        "plus\t$+1F\n"
        "top\t0FFFF\n"
        "label 8000\n"          // no tab: passed over, since the file has symbol lines
        "main = $8000\n"        // no tab either
        "\t1234\n"              // empty name
        "empty\t   \n"          // empty address part
        " spaced \t  $4000  \n" // both parts trimmed
        "\xC2\xA0uni\t4001\xE2\x80\x83\n";  // Unicode white space trimmed too
    ASSERT_TRUE(store.add_text("x.sym", text));
    struct Case { const char* name; uint16_t address; };
    const Case cases[] = {{"main", 0x8000}, {"plain", 0x8001}, {"wide", 0x801F}, {"plus", 0x1F},
                          {"top", 0xFFFF},  {"spaced", 0x4000}, {"uni", 0x4001}};
    for (const auto& c : cases) EXPECT_EQ(store.address_of(c.name), c.address) << c.name;
    // Seven names are expected from thirteen lines, so a passed-over line that slipped in, such as
    // the one with an empty name, would make the count wrong.
    EXPECT_EQ(store.by_name.size(), std::size(cases));
    EXPECT_FALSE(store.address_of("label"));
    EXPECT_FALSE(store.address_of("MAIN"));  // byte-exact
}

TEST(SymbolExport, LaterLinesReplace) {
    SymbolExport store;
    ASSERT_TRUE(store.add_text("a", "x\t1000\nx\t2000\ny\t3000\nz\t3000\n"));
    EXPECT_EQ(store.address_of("x"), 0x2000);
    // An address maps back to one name, so z, read after y, takes over 0x3000 in that direction
    // only.
    EXPECT_EQ(*store.name_at(0x3000), "z");
    EXPECT_EQ(store.address_of("y"), 0x3000);  // both names stay
    // A second file merges in, winning on equal names.
    ASSERT_TRUE(store.add_text("b", "x\t4000\nw\t5000\n"));
    EXPECT_EQ(store.address_of("x"), 0x4000);
    EXPECT_EQ(store.address_of("w"), 0x5000);
    // The second file does not mention y, so finding it shows that loading merges and does not
    // start afresh.
    EXPECT_EQ(store.address_of("y"), 0x3000);
}

TEST(SymbolExport, RefusesBadAddressesAndKeepsTheStoreAsItWas) {
    // The text is a std::string because one case contains a zero byte, at which a plain C string
    // would end. That case gives its length of 12 explicitly for the same reason.
    struct Case { std::string text; const char* message; };
    // A lone "$" and a lone "+" fail differently: the dollar is a prefix, and removing it leaves
    // nothing to parse, while the plus belongs to the number and lacks a digit after it. 10000 is
    // one more than sixteen bits can hold. Only the first tab separates, so in "80\t00" the second
    // one stays in the quoted address. Reported line numbers start at 1 and count comment lines
    // too. Control bytes are quoted as question marks, four of them in the binary case.
    const Case cases[] = {
        {"x\t$\n", "f.sym:1: invalid address '$': cannot parse integer from empty string"},
        {"x\t+\n", "f.sym:1: invalid address '+': invalid digit found in string"},
        {"x\t10000\n", "f.sym:1: invalid address '10000': number too large to fit in target type"},
        {"x\t0x8000\n", "f.sym:1: invalid address '0x8000': invalid digit found in string"},
        {"x\t-1\n", "f.sym:1: invalid address '-1': invalid digit found in string"},
        {"x\t80 00\n", "f.sym:1: invalid address '80 00': invalid digit found in string"},
        {"x\t8000h\n", "f.sym:1: invalid address '8000h': invalid digit found in string"},
        {"x\t80\t00\n", "f.sym:1: invalid address '80\t00': invalid digit found in string"},
        {"a\t1\nb\t2\nc\tzz\nd\t4\n", "f.sym:3: invalid address 'zz': invalid digit found in string"},
        // Not an export at all: nothing in it is a symbol line.
        {"; assembled by hand\nmain: EQU 0x8000\nloop: EQU 0x8010\n",
         "f.sym:2: not an SLD file or a symbol export: 'main: EQU 0x8000' is not a symbol line (name, a tab, a "
         "hexadecimal address)"},
        {std::string("\x01\x02\0\x7F binary\n", 12),
         "f.sym:1: not an SLD file or a symbol export: '??\?? binary' is not a symbol line (name, a tab, a "
         "hexadecimal address)"},
        {"\xEF\xBB\xBF|SLD.data.version|1\n",
         "f.sym:1: not an SLD file or a symbol export: '\xEF\xBB\xBF|SLD.data.version|1' is not a symbol line "
         "(name, a tab, a hexadecimal address)"},
        {"", "f.sym: no symbols in it"},
        {"; only a comment\n\n", "f.sym: no symbols in it"},
    };
    for (const auto& c : cases) {
        SymbolExport store;
        // The store starts with one symbol so that a failed load has something to damage. In the
        // "zz" case a and b are good lines before the bad one, and the size of 1 below shows they
        // were not kept.
        ASSERT_TRUE(store.add_text("old", "old\t1234\n"));
        auto r = store.add_text("f.sym", c.text);
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error().to_string(), c.message);
        // Nothing of the failed file is kept, the earlier file's symbols are.
        EXPECT_EQ(store.by_name.size(), 1u) << c.text;
        EXPECT_EQ(store.by_address.size(), 1u) << c.text;
        EXPECT_EQ(store.address_of("old"), 0x1234);
    }
}

TEST(SymbolExport, LoadsFilesAndNamesUnreadableOnes) {
    const korvale::test_support::TempFolder scratch("sym");
    const std::filesystem::path& dir = scratch.path();
    const auto good = dir / "good.sym";
    const auto bad = dir / "bad.sym";
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before it is loaded.
    std::ofstream(good) << "start\t$6000\n";
    // Binary mode keeps the line end at one byte on every platform. "x\t1\n" is then four bytes
    // long, which puts the bad byte at offset 4, as expected below.
    std::ofstream(bad, std::ios::binary) << "x\t1\n\xFF\xFE\n";
    SymbolExport store;
    ASSERT_TRUE(load_symbol_file(store, good));
    EXPECT_EQ(store.address_of("start"), 0x6000);

    auto r = load_symbol_file(store, bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "failed to read symbol file: " + bad.string());
    EXPECT_EQ(r.error().cause()->message(), "not valid UTF-8 at byte 4");

    r = load_symbol_file(store, dir / "missing.sym");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "failed to read symbol file: " + (dir / "missing.sym").string());
    // The first line of bad.sym is a good symbol line, yet x is not in the store: only start is.
    EXPECT_EQ(store.by_name.size(), 1u);
}

}  // namespace
}  // namespace korvale::debugger
