/*
 * Checks how tape bytes become blocks and how a queue of blocks is then served to a loader. The
 * parsing tests start from a real tape built by zmakebas, first reading it whole, then cutting or
 * altering copies of it and comparing the exact error text. The queue test builds its own small
 * blocks and calls next_trap_block repeatedly on one deque, so each expectation depends on the
 * calls before it.
 */
#include "spectrum/tape.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "spectrum/tests/tzx_writer.hpp"

namespace korvale::spectrum {
namespace {

using testing::Bytes;

// A failed EXPECT does not stop the test, so this can return an empty tape; callers must assert
// that it isn't empty before indexing into it.
Bytes basic_tap() {
    Bytes tap = testing::zmakebas_tap(testing::kBasicProgram);
    EXPECT_FALSE(tap.empty()) << "zmakebas did not run";
    return tap;
}

TEST(ParseTap, ReadsAZmakebasTape) {
    const Bytes tap = basic_tap();
    ASSERT_FALSE(tap.empty());
    auto blocks = parse_tap(tap);
    ASSERT_TRUE(blocks) << blocks.error().to_string();
    ASSERT_EQ(blocks->size(), 2u);
    const TapBlock& header = (*blocks)[0];
    EXPECT_EQ(header.flag, 0x00);
    ASSERT_EQ(header.data.size(), 17u);
    EXPECT_EQ(header.data[0], 0);  // a program
    EXPECT_EQ(std::string(header.data.begin() + 1, header.data.begin() + 11), "korvale   ");
    const TapBlock& data = (*blocks)[1];
    EXPECT_EQ(data.flag, 0xFF);
    // The header holds the data length low byte first: 0x2C, 0x01 would mean 300. It excludes the
    // flag and checksum, as data.size() does.
    EXPECT_EQ(data.data.size(), size_t(header.data[11] | (header.data[12] << 8)));
    EXPECT_EQ(tap_checksum(header), header.checksum);
    EXPECT_EQ(tap_checksum(data), data.checksum);
    EXPECT_TRUE(parse_tap(Bytes{})->empty());
}

TEST(ParseTap, ReportsTheFirstBadBlockWithItsOffset) {
    const Bytes tap = basic_tap();
    ASSERT_FALSE(tap.empty());
    const size_t second = 2 + 19;  // the header block takes its length word and 19 bytes
    struct Case {
        const char* what;
        Bytes bytes;
        std::string message;
    };
    auto cut = [&](size_t n) { return Bytes(tap.begin(), tap.begin() + n); };
    // Overwrites a whole length word, low byte first. The high byte becomes 0, so v is the
    // complete new length; the tape's size stays the same.
    auto with = [&](size_t at, uint8_t v) {
        Bytes b = tap;
        b[at] = v;
        b[at + 1] = 0;
        return b;
    };
    Bytes trailing = tap;
    trailing.push_back(0x13);
    // What remains after the header block and the second length word, so it counts the flag and
    // checksum too.
    const size_t data_len = tap.size() - second - 2;
    const Case cases[] = {
        {"half a length word", cut(1), "TAP file truncated: missing block length at offset 0"},
        {"one trailing byte", trailing, fmt::format("TAP file truncated: missing block length at offset {}", tap.size())},
        {"header body cut", cut(12), "TAP block at offset 0 truncated (need 19 bytes, have 10)"},
        {"data body cut by one", cut(tap.size() - 1),
         fmt::format("TAP block at offset {} truncated (need {} bytes, have {})", second, data_len, data_len - 1)},
        {"length 1", with(0, 1), "TAP block at offset 0 too short (1 bytes, need ≥ 2)"},
        {"second length 0", with(second, 0), fmt::format("TAP block at offset {} too short (0 bytes, need ≥ 2)", second)},
    };
    for (const auto& c : cases) {
        auto r = parse_tap(c.bytes);
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error().to_string(), c.message) << c.what;
    }
}

TEST(NextTrapBlock, ConsumesTheFrontBlockWhateverTheOutcome) {
    // A nonzero checksum_delta spoils the checksum; the cast wraps the sum to a byte.
    auto make = [](uint8_t flag, Bytes data, int checksum_delta = 0) {
        TapBlock b{std::move(data), flag, 0};
        b.checksum = static_cast<uint8_t>(tap_checksum(b) + checksum_delta);
        return b;
    };
    std::deque<TapBlock> q{make(0x00, {1, 2, 3}), make(0xFF, {9, 8}), make(0xFF, {7}, 1), make(0x42, {}),
                           make(0xFF, {5, 6})};
    EXPECT_EQ(next_trap_block(q, 0xFF, true), std::nullopt);  // a header where data was asked
    EXPECT_EQ(q.size(), 4u);
    EXPECT_EQ(next_trap_block(q, 0xFF, true), (Bytes{9, 8}));
    EXPECT_EQ(next_trap_block(q, 0xFF, true), std::nullopt);  // bad checksum
    auto empty = next_trap_block(q, 0x42, true);            // L = 2: checksum equals flag
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    auto verify = next_trap_block(q, 0xFF, false);
    ASSERT_TRUE(verify);  // a VERIFY yields an empty list, not none
    EXPECT_TRUE(verify->empty());
    EXPECT_TRUE(q.empty());
    // An empty queue gives nullopt, the same result as a rejected block.
    EXPECT_EQ(next_trap_block(q, 0xFF, true), std::nullopt);
}

}  // namespace
}  // namespace korvale::spectrum
