/*
 * Runs the command line's value parsers over accepted and refused texts and compares the value or
 * the exact reason for refusal. Most tests are a table and a loop, where an empty optional or a
 * false flag marks a text that must be refused. The parsers are called directly, with no program
 * started, so a new spelling or limit needs only a new row. The one state shared with other tests
 * is the process's current folder, which the path test changes and puts back.
 */
#include "cli/option_types.hpp"

#include <gtest/gtest.h>

#include "cli/tests/helpers.hpp"

namespace korvale::cli {
namespace {

TEST(EnumValues, MatchNamesAndAliasesExactly) {
    struct Case { std::string_view text; std::optional<uint8_t> variant; };
    // Matching is by whole text, with no trimming or case folding. Aliases are listed one by one,
    // not derived by dropping the k: "16" and "128" match, while "48" does not.
    const Case machines[] = {
        {"16k", 0}, {"16", 0}, {"48k", 1}, {"48", std::nullopt}, {"128k", 2}, {"128", 2},
        {"plus2a", 3}, {"+2a", 3}, {"plus3", 4}, {"+3", 4}, {"next", 5},
        {"NEXT", std::nullopt}, {"48K", std::nullopt}, {" 48k", std::nullopt}, {"", std::nullopt},
    };
    for (const auto& c : machines) EXPECT_EQ(match_enum(machine_values(), c.text), c.variant) << c.text;
    EXPECT_EQ(match_enum(tape_mode_values(), "Fast"), std::nullopt);
    // match_enum gives a plain uint8_t whichever table it searches, so the enum constant is cast
    // to compare.
    EXPECT_EQ(match_enum(debug_protocol_values(), "hdp"), uint8_t(DebugProtocol::Hdp));
    EXPECT_EQ(match_enum(board_values(), "KS3"), std::nullopt);
    EXPECT_EQ(match_enum(board_values(), "ks3"), 2);
    EXPECT_EQ(match_enum(nex_route_values(), "nexload"), uint8_t(NexRoute::Nexload));
    EXPECT_EQ(match_enum(esp_values(), "bridge"), uint8_t(EspEndpointKind::Bridge));
}

TEST(CliAddress, HexDecimalAndRefusals) {
    struct Case { std::string_view text; std::optional<uint16_t> value; };
    // The prefix comes off before the sign and digits are read, so "0x+10" is hex 10, or 16. The
    // limit is on the value and not the length: eight digits pass in "0x0000FFFF", while "0x10000"
    // is one too high.
    const Case cases[] = {
        {"0x8000", 32768}, {"0X8000", 32768}, {"$8000", 32768}, {"32768", 32768}, {"$ffff", 65535},
        {"0x0000FFFF", 65535}, {"+5", 5}, {"0x+10", 16}, {"000000000000000000000012", 12},
        {"0x10000", std::nullopt}, {"65536", std::nullopt}, {"-1", std::nullopt}, {"", std::nullopt},
        {"$", std::nullopt}, {"0x", std::nullopt}, {"+", std::nullopt}, {"++5", std::nullopt},
        {"12ab", std::nullopt}, {"0x-1", std::nullopt}, {"99999999999999999999999", std::nullopt},
    };
    for (const auto& c : cases) {
        auto r = parse_cli_address(c.text);
        if (c.value) {
            // A failed ASSERT leaves the test at once, so an error is never dereferenced as a
            // value.
            ASSERT_TRUE(r) << c.text;
            EXPECT_EQ(*r, *c.value) << c.text;
        } else {
            ASSERT_FALSE(r) << c.text;
            // The reason quotes the text as typed, so for the empty text it starts with a space.
            EXPECT_EQ(r.error().reason, std::string(c.text) + " is not an address from 0 to 65535");
        }
    }
}

TEST(IpAddressParser, StandardFormsOnly) {
    struct Case { std::string_view text; bool ok; };
    const Case cases[] = {
        {"0.0.0.0", true}, {"127.0.0.1", true}, {"255.255.255.255", true}, {"::1", true}, {"::", true},
        {"::ffff:10.0.0.1", true}, {"fe80::1:2", true}, {"FE80::ABCD", true}, {"1:2:3:4:5:6:7:8", true},
        {"localhost", false}, {"127.0.0.1:80", false}, {"[::1]", false}, {"010.0.0.1", false},
        {"10.0.0", false}, {"256.0.0.1", false}, {" 127.0.0.1", false}, {"fe80::1%eth0", false},
        {"1::2::3", false}, {"12345::", false}, {"", false},
    };
    for (const auto& c : cases) {
        auto r = parse_ip_address(c.text);
        EXPECT_EQ(r.has_value(), c.ok) << c.text;
        if (!r) {
            EXPECT_EQ(r.error().reason, "invalid IP address syntax") << c.text;
        }
    }
}

TEST(BoundedIntegers, ReasonsNameTheNumberReprinted) {
    struct Case { std::string_view text; uint64_t lo, hi; std::optional<uint64_t> value; std::string_view reason; };
    // The number is read before its range is checked, and the reason prints it afresh: "+070000"
    // is reported as 70000. 4294967296 is read and then found out of range, but twenty nines
    // exceed 64 bits and get the overflow reason instead.
    const Case cases[] = {
        {"70000", 0, 65535, {}, "70000 is not in 0..=65535"},
        {"+070000", 0, 65535, {}, "70000 is not in 0..=65535"},
        {"-1", 0, 65535, {}, "-1 is not in 0..=65535"},
        {"0x10", 0, 65535, {}, "invalid digit found in string"},
        {"+", 0, 65535, {}, "invalid digit found in string"},
        {"", 0, 65535, {}, "cannot parse integer from empty string"},
        {"99999999999999999999", 0, 65535, {}, "number too large to fit in target type"},
        {"-99999999999999999999", 0, 65535, {}, "number too small to fit in target type"},
        {"3", 1, 2, {}, "3 is not in 1..=2"},
        {"0", 1, 2, {}, "0 is not in 1..=2"},
        {"2", 1, 2, 2, ""},
        {"0011001", 0, 65535, 11001, ""},
        {"4294967295", 0, 4294967295u, 4294967295u, ""},
        {"4294967296", 0, 4294967295u, {}, "4294967296 is not in 0..=4294967295"},
    };
    for (const auto& c : cases) {
        auto r = parse_bounded(c.text, c.lo, c.hi);
        if (c.value) {
            ASSERT_TRUE(r) << c.text;
            EXPECT_EQ(*r, *c.value);
        } else {
            ASSERT_FALSE(r) << c.text;
            EXPECT_EQ(r.error().reason, c.reason) << c.text;
        }
    }
}

TEST(ExistingPath, KeepsTheTextAndRefusesWhatIsMissing) {
    testing::TempFolder tmp;
    tmp.file("a.bin", "x");
    const auto here = std::filesystem::current_path();
    std::filesystem::current_path(tmp.path());
    EXPECT_EQ(parse_existing_path("a.bin").value(), std::filesystem::path("a.bin"));  // stays relative
    EXPECT_EQ(parse_existing_path(".").value(), std::filesystem::path("."));          // a folder counts
    auto missing = parse_existing_path("nope.bin");
    // Goes back before the ASSERT, which would otherwise return with the whole process still in
    // the scratch folder.
    std::filesystem::current_path(here);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().reason, "nope.bin does not exist");
    // The byte 0xFF occurs nowhere in UTF-8, so this is refused for its encoding, not as a missing
    // file.
    EXPECT_EQ(parse_existing_path("\xff").error().kind, ValueError::Kind::InvalidUtf8);
}

TEST(ListenerLabel, BracketsIpv6) {
    EXPECT_EQ(listener_label("HDP", *parse_ip_address("127.0.0.1"), 11001), "HDP 127.0.0.1:11001");
    // The brackets keep the colons of the address apart from the one before the port.
    EXPECT_EQ(listener_label("DZRP", *parse_ip_address("::1"), 11000), "DZRP [::1]:11000");
}

}  // namespace
}  // namespace korvale::cli
