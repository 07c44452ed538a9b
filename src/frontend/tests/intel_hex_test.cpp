/*
 * Checks the Intel HEX parser through two tables, one of texts that must yield exact records and
 * one of texts that must fail with an exact message. A small adapter lets both tables hold plain
 * string literals while the parser receives bytes.
 */
#include "frontend/intel_hex.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace korvale::frontend {
namespace {

Result<std::vector<HexRecord>> parse(std::string_view text) {
    return parse_intel_hex({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

// Checksums make the sum of a record's bytes zero modulo 256: in ":0100000041BE", 01 + 41 is 42
// and BE brings it to 100. Blank lines, padding and a missing end record are accepted, and
// repeated addresses stay as separate records.
TEST(IntelHex, ReadsDataRecordsUpToTheEnd) {
    const struct {
        std::string_view name;
        std::string_view text;
        std::vector<HexRecord> records;
    } cases[] = {
        {"no text", "", {}},
        {"blank lines only", "\n\r\n  \n", {}},
        {"only the end record", ":00000001FF\n", {}},
        {"an empty data record", ":0000000000\n", {{0x0000, {}}}},
        {"one byte", ":0100000041BE\n", {{0x0000, {0x41}}}},
        {"lower-case digits, CRLF, padding", " \t:02800000aa557f\t\r\n:00000001FF", {{0x8000, {0xAA, 0x55}}}},
        {"last line without LF", ":0100000041BE", {{0x0000, {0x41}}}},
        {"garbage after the end record", ":00000001FF\nnot a record\n:zz", {}},
        {"records in line order", ":01000100AA54\n:01000100BB43\n", {{0x0001, {0xAA}}, {0x0001, {0xBB}}}},
    };
    for (const auto& c : cases) {
        auto r = parse(c.text);
        ASSERT_TRUE(r) << c.name << ": " << r.error().to_string();
        EXPECT_EQ(*r, c.records) << c.name;
    }
}

// The messages also fix the order of the checks. ":0100000041BEG" has a bad digit but is reported
// for its length, while ":01000000GGBE" has the right length and is reported as not hexadecimal.
// The last row shows that the text check covers bytes after the end record, where other garbage is
// ignored.
TEST(IntelHex, NamesTheFirstFaultyLine) {
    const struct {
        std::string_view text;
        std::string_view message;
    } cases[] = {
        {":0100000041BF", "line 1: checksum mismatch"},
        {":0100000041BE0", "line 1: record length does not match its count"},
        {":0100000041BEAA", "line 1: record length does not match its count"},
        {":01000000BE", "line 1: record length does not match its count"},
        {":", "line 1: record length does not match its count"},
        {":0", "line 1: record length does not match its count"},
        {":01000000GGBE", "line 1: not hexadecimal"},
        {":0100000041BEG", "line 1: record length does not match its count"},
        {":02000004FFFFFC", "line 1: record type 04 is not data or end of file"},
        {":00000002FE", "line 1: record type 02 is not data or end of file"},
        {"0100000041BE", "line 1: no `:`"},
        {"\n:0100000041BF", "line 2: checksum mismatch"},
        {":0100000041BE\r\n\r\n; comment", "line 3: no `:`"},
        {"\xFF", "not a text file"},
        {":00000001FF\n\xC3", "not a text file"},
    };
    for (const auto& c : cases) {
        auto r = parse(c.text);
        // The assertion stops the test here because the next line reads the error, which exists
        // only after a failed parse.
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error().to_string(), c.message) << c.text;
    }
}

}  // namespace
}  // namespace korvale::frontend
