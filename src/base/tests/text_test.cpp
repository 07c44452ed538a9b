/*
 * Table-driven checks of the text helpers, with expected results written out as raw bytes or exact
 * numbers. The UTF-8 tests send similar malformed sequences through validation, replacement and
 * single-character decoding, which have to agree on where a bad part ends. The remaining tests
 * cover escaping, trimming, ASCII case and integer parsing, mostly at the edges of their ranges.
 */
#include "base/text.hpp"

#include <gtest/gtest.h>

namespace korvale::text {
namespace {

TEST(Utf8, ValidatesWellFormedSequencesOnly) {
    struct Case { std::string bytes; size_t valid_prefix; };
    // The count stops where the faulty sequence begins, not at the byte that exposes it. For "xy"
    // followed by E2 82 the answer is 2, although both of those bytes were acceptable so far.
    const Case cases[] = {
        {"", 0},
        {"plain ascii", 11},
        {"\xC3\xA9t\xC3\xA9", 5},               // two-byte forms
        {"\xE2\x82\xAC\xF0\x9F\x98\x80", 7},     // three- and four-byte forms
        {"\xF4\x8F\xBF\xBF", 4},                 // U+10FFFF
        {"a\xC0\x80", 1},                        // overlong NUL
        {"a\xE0\x80\xAF", 1},                    // overlong three-byte
        {"a\xF0\x80\x80\xAF", 1},                // overlong four-byte
        {"ab\xED\xA0\x80", 2},                   // surrogate U+D800
        {"\xF4\x90\x80\x80", 0},                 // above U+10FFFF
        {"x\xF5\x80\x80\x80", 1},                // invalid lead byte
        {"xy\xE2\x82", 2},                       // truncated at the end
        {"\x80", 0},                             // lone continuation byte
        {"\xFF", 0},
    };
    for (const auto& c : cases) {
        // Prints the bytes in escaped form, as a malformed string would be unreadable in the
        // failure message.
        EXPECT_EQ(utf8_valid_prefix(c.bytes), c.valid_prefix) << ::testing::PrintToString(c.bytes);
        EXPECT_EQ(is_valid_utf8(c.bytes), c.valid_prefix == c.bytes.size());
    }
}

TEST(Utf8, LossyReplacesEachMaximalInvalidSubpart) {
    struct Case { std::string in; std::string out; };
    // U+FFFD in UTF-8.
    const std::string R = "\xEF\xBF\xBD";
    // Some literals are split in two because a hex escape takes as many hex digits as follow:
    // "\x82A" would be read as one escape, not as the byte 82 and the letter A.
    const Case cases[] = {
        {"ok \xC3\xA9", "ok \xC3\xA9"},
        {"a\xFF" "b", "a" + R + "b"},
        {"\xE2\x82" "A", R + "A"},                 // lead plus a good continuation: one U+FFFD
        {"\xE2\x82", R},                           // truncated at the end
        {"\xF0\x9F\x98", R},
        {"\xC0\x80", R + R},                        // C0 is never a lead: each byte on its own
        {"\xED\xA0\x80", R + R + R},                // surrogate: A0 is not acceptable after ED
        {"\x80\x80", R + R},
        {"\xF4\x90\x80\x80", R + R + R + R},
    };
    for (const auto& c : cases) EXPECT_EQ(utf8_lossy(c.in), c.out) << ::testing::PrintToString(c.in);
    // C3 asks for a continuation byte and gets the letter i. Only C3 is replaced, and the i is
    // read again as a character of its own.
    const uint8_t bytes[] = {'h', 0xC3, 'i'};
    EXPECT_EQ(utf8_lossy(std::span<const uint8_t>(bytes)), "h" + R + "i");
}

TEST(Utf8, DecodesOneCharacterOrItsMaximalInvalidSubpart) {
    // The length tells a caller how far to advance, for good and bad input alike. At index 1 of
    // "x\xC3\xA9", C3 gives 3 and A9 gives 0x29, so the result is 3 * 64 + 0x29 = 0xE9 with length
    // 2.
    const struct {
        std::string in;
        size_t at;
        Utf8Char out;
    } cases[] = {
        {"A", 0, {U'A', 1, true}},
        {"x\xC3\xA9", 1, {0xE9, 2, true}},
        {"\xE2\x82\xAC", 0, {0x20AC, 3, true}},
        {"\xF0\x9F\x98\x80", 0, {0x1F600, 4, true}},
        {"\xE2\x82" "A", 0, {0xFFFD, 2, false}},  // the lead and its one good continuation
        {"\xF0\x9F\x98", 0, {0xFFFD, 3, false}},  // cut short by the end
        {"\xE0\x80\x80", 0, {0xFFFD, 1, false}},  // overlong: 80 cannot follow E0
        {"\xED\xA0\x80", 0, {0xFFFD, 1, false}},  // a surrogate
        {"\x80", 0, {0xFFFD, 1, false}},
    };
    for (const auto& c : cases) {
        const Utf8Char d = decode_utf8_at(c.in, c.at);
        EXPECT_EQ(d.cp, c.out.cp) << ::testing::PrintToString(c.in);
        EXPECT_EQ(d.length, c.out.length) << ::testing::PrintToString(c.in);
        EXPECT_EQ(d.valid, c.out.valid) << ::testing::PrintToString(c.in);
    }
}

TEST(Utf8, AppendsCodePoints) {
    std::string s;
    // The first four need one, two, three and four bytes. The last two, a surrogate and a value
    // just above the Unicode range, each come out as EF BF BD.
    for (char32_t cp : {U'A', U'\u00E9', U'\u20AC', U'\U0001F600', char32_t(0xD800), char32_t(0x110000)})
        append_utf8(s, cp);
    EXPECT_EQ(s, "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(EscapeControls, LeavesNoControlCharacterButTabsAndChosenNewlines) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"1.1.0", "1.1.0"},
        {"a\x1b[2Jb", "a\\x1b[2Jb"},
        {std::string("a\0b", 3), "a\\x00b"},
        {"bell\x07 del\x7f cr\r", "bell\\x07 del\\x7f cr\\x0d"},
        {"nl\nnext", "nl\\x0anext"},
        {"tab\tkept", "tab\tkept"},
        {"C1 \xc2\x9b and NEL \xc2\x85", "C1 \\u009b and NEL \\u0085"},
        {"\xd0\x9f\xd1\x80\xd0\xb8 \xe2\x86\x92", "\xd0\x9f\xd1\x80\xd0\xb8 \xe2\x86\x92"},  // letters and signs pass
        {"bad \xff\xe2\x86", "bad \\xff\\xe2\\x86"},
    };
    for (const Case& c : cases) EXPECT_EQ(escape_controls(c.in), c.out) << c.in;
    // Keep spares the newline alone; the carriage return is still escaped.
    EXPECT_EQ(escape_controls("one\ntwo\r", Newlines::Keep), "one\ntwo\\x0d");
}

TEST(Trim, RemovesUnicodeWhiteSpaceFromBothEnds) {
    struct Case { std::string in; std::string out; };
    // The multi-byte spaces show that trimming works on whole characters. In the last case A0 has
    // no lead byte, so it is not taken for the no-break space C2 A0 and stays.
    const Case cases[] = {
        {"  a b \t\r\n", "a b"},
        {"\xC2\xA0name\xE3\x80\x80", "name"},            // U+00A0, U+3000
        {"\xE2\x80\x82x\xE2\x80\xA8\xC2\x85", "x"},      // U+2002, U+2028, U+0085
        {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},              // U+200B is not White_Space
        {"\x0B\x0C", ""},
        {"", ""},
        {" \xFF ", "\xFF"},                               // invalid bytes stay
        {"x\xA0", "x\xA0"},                               // a stray continuation byte is not U+00A0
    };
    for (const auto& c : cases) EXPECT_EQ(trim(c.in), c.out) << ::testing::PrintToString(c.in);
    EXPECT_EQ(trim_start("  a  "), "a  ");
    EXPECT_EQ(trim_end("  a  "), "  a");
}

TEST(AsciiCase, FoldsOnlyAsciiLetters) {
    // C3 89 is a capital letter outside ASCII, and its bytes pass through unchanged.
    EXPECT_EQ(to_lower("AbC-\xC3\x89"), "abc-\xC3\x89");
    // The characters @ and [ lie directly before A and after Z, so they would show a range that is
    // one too wide.
    EXPECT_EQ(to_upper("aBc_z@["), "ABC_Z@[");
    EXPECT_TRUE(iequals("TAP", "tap"));
    EXPECT_FALSE(iequals("tap", "tapx"));
    EXPECT_FALSE(iequals("@", "`"));  // 0x40 and 0x60 differ by the case bit but are not letters
}

TEST(ParseNumber, FollowsTheStandardIntegerReading) {
    using E = NumberError;
    EXPECT_EQ(parse_number<uint32_t>("123"), 123u);
    EXPECT_EQ(parse_number<uint32_t>("+123"), 123u);
    EXPECT_EQ(parse_number<uint32_t>("000042"), 42u);
    EXPECT_EQ(parse_number<uint16_t>("FFFF", 16), 0xFFFF);
    EXPECT_EQ(parse_number<uint16_t>("+0fA0", 16), 0x0FA0);
    EXPECT_EQ(parse_number<uint8_t>("255"), 255);
    EXPECT_EQ(parse_number<uint64_t>("18446744073709551615"), UINT64_MAX);
    // The magnitude of this minimum is one more than the maximum, so it could not be read as a
    // positive value and then negated.
    EXPECT_EQ(parse_number<int64_t>("-9223372036854775808"), INT64_MIN);
    EXPECT_EQ(parse_number<int64_t>("+9223372036854775807"), INT64_MAX);
    EXPECT_EQ(parse_number<int64_t>("-12"), -12);

    struct Case { const char* text; unsigned base; E error; };
    // In "999999x" the fifth 9 already takes the value past 65535, so the x is never reached. In
    // "9x99999" the x comes second, before any overflow. Hex 10000 is 65536, the first value that
    // does not fit.
    const Case u16_cases[] = {
        {"", 10, E::Empty},        {"+", 10, E::InvalidDigit},   {"-", 10, E::InvalidDigit},
        {"-1", 10, E::InvalidDigit}, {"++1", 10, E::InvalidDigit}, {" 1", 10, E::InvalidDigit},
        {"1 ", 10, E::InvalidDigit}, {"0x10", 10, E::InvalidDigit}, {"0x10", 16, E::InvalidDigit},
        {"$10", 16, E::InvalidDigit}, {"1_0", 10, E::InvalidDigit}, {"12a", 10, E::InvalidDigit},
        {"65536", 10, E::TooLarge}, {"10000", 16, E::TooLarge},
        // The first fault from the left decides: an overflow before a bad digit wins.
        {"999999x", 10, E::TooLarge}, {"9x99999", 10, E::InvalidDigit},
    };
    for (const auto& c : u16_cases) {
        auto r = parse_number<uint16_t>(c.text, c.base);
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error(), c.error) << c.text;
    }
    EXPECT_EQ(parse_number<uint8_t>("256").error(), E::TooLarge);
    // One below the minimum. The sign decides the cause, so an overflow on the negative side is
    // TooSmall.
    EXPECT_EQ(parse_number<int64_t>("-9223372036854775809").error(), E::TooSmall);
    EXPECT_EQ(parse_number<int64_t>("9223372036854775808").error(), E::TooLarge);
    // Only one sign is skipped; the second is read as a digit and refused.
    EXPECT_EQ(parse_number<int64_t>("-+1").error(), E::InvalidDigit);
    EXPECT_EQ(parse_number<uint64_t>("18446744073709551616").error(), E::TooLarge);
}

TEST(ParseInt, CarriesTheCauseText) {
    // These go through the Result wrappers, so the cause arrives as message text instead of an
    // enum value.
    EXPECT_EQ(parse_u16("").error().to_string(), "cannot parse integer from empty string");
    EXPECT_EQ(parse_u16("1x").error().to_string(), "invalid digit found in string");
    EXPECT_EQ(parse_u8("300").error().to_string(), "number too large to fit in target type");
    EXPECT_EQ(parse_i64("-99999999999999999999").error().to_string(), "number too small to fit in target type");
    EXPECT_EQ(*parse_u32("+4294967295"), 4294967295u);
    EXPECT_EQ(*parse_u64("ffffffffffffffff", 16), UINT64_MAX);
}

}  // namespace
}  // namespace korvale::text
