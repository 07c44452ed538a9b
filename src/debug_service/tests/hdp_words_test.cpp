// The number and address words, one table per reader.
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "debug_service/hdp/words.hpp"
#include "debug_service/tests/fake_machine.hpp"
#include "machines/debug_target.hpp"

namespace korvale::debug_service::hdp {
namespace {

constexpr auto none = std::nullopt;

// Bare words are hexadecimal here and "#" switches to decimal, so "8000" and "#32768" give the
// same value. A plus sign may follow the prefix but not stand before it: "$+8000" reads, "+$80"
// does not.
TEST(HdpWords, Numbers) {
    struct Case { std::string word; std::optional<uint32_t> value; };
    // Blanks around the word are dropped, even the ideographic space U+3000 spelled here as three
    // UTF-8 bytes. The limit is on the value, not on the digits: "000000001" has nine digits and
    // reads as 1, while "100000000" is 2^32 and gives nothing.
    const Case cases[] = {
        {"8000", 0x8000}, {"$8000", 0x8000}, {"0x8000", 0x8000}, {"0X8000", 0x8000}, {"+8000", 0x8000},
        {"$+8000", 0x8000}, {"#32768", 0x8000}, {" 8000 ", 0x8000}, {"\t8000\xE3\x80\x80", 0x8000},
        {"beef", 0xBEEF}, {"12345", 0x12345}, {"FFFFFFFF", 0xFFFFFFFF}, {"000000001", 1}, {"#+10", 10},
        {"#4294967295", 0xFFFFFFFF},
        {"", none}, {"  ", none}, {"0x", none}, {"$", none}, {"#", none}, {"-1", none}, {"+$80", none},
        {"0x0x1", none}, {"80 00", none}, {"+", none}, {"-", none}, {"100000000", none}, {"#4294967296", none},
        {"#0x10", none}, {"#-1", none}, {"1_000", none}, {"8000h", none}, {"++1", none},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_hdp_number(c.word), c.value) << "'" << c.word << "'";
}

// Counts turn the default round: "10" is ten and needs "$" or "0x" to become sixteen. "ff" without
// a prefix is therefore refused, and so is the "#" that the number reader takes.
TEST(HdpWords, Counts) {
    struct Case { std::string word; std::optional<uint32_t> value; };
    const Case cases[] = {
        {"10", 10}, {"$10", 16}, {"0x10", 16}, {"0X10", 16}, {"+7", 7}, {" 7 ", 7}, {"007", 7},
        {"4294967295", 0xFFFFFFFF},
        {"#10", none}, {"#5", none}, {"+", none}, {"-", none}, {"-5", none}, {"4294967296", none}, {"0x", none},
        {"$", none}, {"1_000", none}, {"x10", none}, {"1e3", none}, {"", none}, {"ff", none},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_hdp_count(c.word), c.value) << "'" << c.word << "'";
}

TEST(HdpWords, SignedAmounts) {
    struct Case { std::string word; std::optional<int32_t> value; };
    // One sign at most and decimal digits only. The range is lopsided as in two's complement:
    // -2147483648 fits, 2147483648 does not.
    const Case cases[] = {
        {"-5", -5}, {"+5", 5}, {"5", 5}, {" -3 ", -3}, {"-2147483648", std::numeric_limits<int32_t>::min()},
        {"2147483647", 2147483647},
        {"2147483648", none}, {"-2147483649", none}, {"+", none}, {"-", none}, {"--3", none}, {"+-3", none},
        {"$5", none}, {"0x5", none}, {"", none},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_signed_decimal(c.word), c.value) << "'" << c.word << "'";
}

TEST(HdpWords, DecimalSizes) {
    struct Case { std::string word; std::optional<uint64_t> value; };
    // Unlike the other number readers this one does not trim, so a single blank on either side
    // refuses the word.
    const Case cases[] = {
        {"5", 5}, {"+5", 5}, {"18446744073709551615", std::numeric_limits<uint64_t>::max()},
        {" 5", none}, {"5 ", none}, {"18446744073709551616", none}, {"-1", none}, {"", none}, {"+", none},
        {"0x10", none}, {"$10", none},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_decimal_size(c.word), c.value) << "'" << c.word << "'";
}

TEST(HdpWords, AddressWordsPreferNumbersToSymbols) {
    testing::FakeMachine m;
    // All these symbols but "start" have names that also read as hexadecimal, and their values
    // differ from that reading. A result of 0x1234 for "beef" would show that the symbol had won.
    ASSERT_TRUE(m.exports.add_text("test.sym", "beef\t1234\nadd\t2222\ncafe\t3333\ndead\t4444\nstart\t8123\n10000\t5555\n"));
    machines::MachineDebugTarget target(m);
    struct Case { std::string word; std::optional<uint32_t> value; };
    // "10000" shows that the result is wider than 16 bits. Symbol names are matched after trimming
    // but with their case, so "Start" finds nothing.
    const Case cases[] = {
        {"beef", 0xBEEF}, {"add", 0xADD}, {"cafe", 0xCAFE}, {"dead", 0xDEAD}, {"10000", 0x10000},
        {"start", 0x8123}, {" start ", 0x8123}, {"Start", none}, {"nothere", none}, {"", none},
    };
    for (const auto& c : cases) EXPECT_EQ(resolve_address_word(target, c.word), c.value) << "'" << c.word << "'";
    testing::FakeMachine bare;
    EXPECT_EQ(resolve_address_word(machines::MachineDebugTarget(bare), "start"), none);
}

TEST(HdpWords, PageOffsets) {
    struct Case { std::string word; std::optional<PageOffset> value; };
    // The offset is reduced to 13 bits, so 2F62 becomes 0F62 and FFFF becomes 1FFF, but 10000 is
    // refused rather than reduced. The page must fit a byte. Repeated "0x" and then "$" prefixes
    // are accepted, while "$0x" and a capital "0X" are not.
    const Case cases[] = {
        {"05:0F62", PageOffset{5, 0xF62}}, {"$05:$0F62", PageOffset{5, 0xF62}}, {"0x05:0x0F62", PageOffset{5, 0xF62}},
        {"05:2F62", PageOffset{5, 0xF62}}, {"05:2000", PageOffset{5, 0}}, {"FF:1FFF", PageOffset{0xFF, 0x1FFF}},
        {"0x0x$$05:$$10", PageOffset{5, 0x10}}, {"5:+10", PageOffset{5, 0x10}}, {"05:FFFF", PageOffset{5, 0x1FFF}},
        {"105:0F62", none}, {"05:", none}, {":0F62", none}, {"8000", none}, {"0X05:10", none}, {"$0x05:10", none},
        {"05:10000", none}, {" 05:10", none}, {"05:0F62:1", none}, {"05 :10", none},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_page_offset(c.word), c.value) << "'" << c.word << "'";
}

TEST(HdpWords, ByteWordsSkipWhatDoesNotRead) {
    using Bytes = std::vector<uint8_t>;
    struct Case { std::vector<std::string> words; Bytes bytes; };
    // A word that does not read as a byte is left out without a gap and without ending the list:
    // "DE zz AD" gives two bytes. In the fourth row only "0x0x7", "$$8" and "007" survive.
    const Case cases[] = {
        {{"DE", "AD", "BE", "EF"}, {0xDE, 0xAD, 0xBE, 0xEF}},
        {{"$DE", "0xAD", "be", "+EF"}, {0xDE, 0xAD, 0xBE, 0xEF}},
        {{"DE", "zz", "AD"}, {0xDE, 0xAD}},
        {{"100", "-1", "", " 1", "0x0x7", "$$8", "0X9", "007"}, {0x07, 0x08, 0x07}},
        {{}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_byte_words(c.words), c.bytes);
    // The word is compared whole and in any case, without trimming.
    for (const char* w : {"write", "WRITE", "Write"}) EXPECT_TRUE(is_write_word(w)) << w;
    for (const char* w : {"writes", "wri", "", " write"}) EXPECT_FALSE(is_write_word(w)) << w;
}

}  // namespace
}  // namespace korvale::debug_service::hdp
