/*
 * Feeds parse_tzx tapes built in memory by TzxWriter and checks the blocks it returns and the
 * exact text of its errors. A tape is a 10-byte header followed by blocks, so the first block
 * starts at offset 10, and an error inside a block carries the block's index and offset in front
 * of the cause. The tests go from the header to truncated blocks, then to stored field values, and
 * end with the 0x19 block, whose inner tables must stay within the block's own length.
 */
#include "spectrum/tzx.hpp"

#include <gtest/gtest.h>

#include "spectrum/tests/tzx_writer.hpp"

namespace korvale::spectrum {
namespace {

using testing::Bytes;
using testing::TzxWriter;

// Drops the block and offset prefix and keeps the innermost message, for checks where the position
// does not matter.
std::string root(const Error& e) { return e.root_cause().message(); }

TEST(ParseTzx, ChecksTheHeader) {
    struct Case {
        Bytes bytes;
        const char* message;
    };
    // A header with no blocks is a valid tape that parses to an empty list; it is also the base
    // for the patched copies.
    Bytes good = TzxWriter().bytes();
    auto with = [&](size_t at, uint8_t v) {
        Bytes b = good;
        b[at] = v;
        return b;
    };
    // Nine bytes is one short of the header, and index 7 holds the 0x1A marker.
    const Case cases[] = {
        {Bytes(good.begin(), good.begin() + 9), "TZX file too short (9 bytes)"},
        {with(0, 'z'), "not a TZX file: missing 'ZXTape!' signature"},
        {with(7, 0x1B), "not a TZX file: missing 0x1A end-of-text marker"},
        {TzxWriter(2).pause(0).bytes(), "unsupported TZX major version 2 (only v1.x supported)"},
    };
    for (const auto& c : cases) {
        auto r = parse_tzx(c.bytes);
        ASSERT_FALSE(r) << c.message;
        EXPECT_EQ(r.error().to_string(), c.message);
    }
    auto empty = parse_tzx(good);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    EXPECT_TRUE(parse_tzx(TzxWriter(1, 99).bytes()));  // minor versions are not looked at
}

// Every block cut at every length: short of its fixed part it gives the first
// message, inside its variable part the second.
TEST(ParseTzx, NamesTheBlockThatDoesNotFit) {
    // With two data symbols each one takes 1 bit, so the 8 symbols fill the one-byte stream
    // exactly.
    const Bytes gd = TzxWriter::generalized_body(0, {{0, {700, 700}}}, 2, {{0, 3}}, {{0, {855}}, {0, {1710}}}, 1, 8,
                                                 {0xA5});
    struct Case {
        // Held by value: the chained calls return a reference to a temporary writer that is gone
        // once its full expression ends, so the case needs its own copy.
        TzxWriter w;
        // Size of the id byte plus the fields up to the end of the length or count; for 0x10 that
        // is 1 + 2 + 2 = 5.
        size_t fixed;
        const char* fixed_msg;
        // Null where the fixed part is the whole block, so that every cut falls inside it.
        const char* body_msg;
    };
    const Case cases[] = {
        {TzxWriter().standard({1, 2, 3}), 5, "0x10 StandardData header truncated", "0x10 StandardData body truncated"},
        {TzxWriter().turbo({1, 2, 3}), 19, "0x11 TurboData header truncated", "0x11 TurboData body truncated"},
        {TzxWriter().tone(2168, 10), 5, "0x12 PureTone truncated", nullptr},
        {TzxWriter().pulses({667, 735}), 2, "0x13 PulseSequence count truncated", "0x13 PulseSequence pulses truncated"},
        {TzxWriter().pure({1, 2}), 11, "0x14 PureData header truncated", "0x14 PureData body truncated"},
        {TzxWriter().direct({1, 2}, 79), 9, "0x15 DirectRecording header truncated",
         "0x15 DirectRecording body truncated"},
        {TzxWriter().generalized(gd), 5, "0x19 GeneralizedData block length truncated",
         "0x19 GeneralizedData block body truncated"},
        {TzxWriter().pause(100), 3, "0x20 Pause truncated", nullptr},
        {TzxWriter().group_start({'a', 'b'}), 2, "0x21 GroupStart length truncated", "0x21 GroupStart name truncated"},
        {TzxWriter().jump(2), 3, "0x23 Jump truncated", nullptr},
        {TzxWriter().loop_start(2), 3, "0x24 LoopStart truncated", nullptr},
        {TzxWriter().call({1, 2}), 3, "0x26 CallSequence count truncated", "0x26 CallSequence offsets truncated"},
        {TzxWriter().raw(0x28, {2, 0, 1, 2}), 3, "0x28 SelectBlock length truncated", "0x28 SelectBlock body truncated"},
        {TzxWriter().stop48(), 5, "0x2A StopIf48K truncated", nullptr},
        {TzxWriter().set_level(true), 6, "0x2B SetSignalLevel truncated", nullptr},
        {TzxWriter().text("hi"), 2, "0x30 TextDescription length truncated", "0x30 TextDescription body truncated"},
        {TzxWriter().raw(0x31, {5, 2, 'o', 'k'}), 3, "0x31 MessageBlock header truncated",
         "0x31 MessageBlock body truncated"},
        {TzxWriter().raw(0x32, {3, 0, 1, 0, 0}), 4, "0x32 ArchiveInfo header truncated",
         "0x32 ArchiveInfo body truncated"},
        {TzxWriter().raw(0x33, {1, 0, 1, 2}), 2, "0x33 HardwareType count truncated", "0x33 HardwareType body truncated"},
        {TzxWriter().raw(0x34, Bytes(8, 0)), 9, "0x34 EmulationInfo truncated", nullptr},
        {TzxWriter().raw(0x35, [] {
             Bytes b(16, 'x');
             testing::put32(b, 2);
             b.push_back(1);
             b.push_back(2);
             return b;
         }()),
         21, "0x35 CustomInfo header truncated", "0x35 CustomInfo body truncated"},
        {TzxWriter().raw(0x5A, {'X', 'T', 'a', 'p', 'e', '!', 0x1A, 1, 20}), 10, "0x5A GlueBlock truncated", nullptr},
        {TzxWriter().raw(0x18, {2, 0, 0, 0, 7, 7}), 5, "unexpected end of TZX data", "TZX unknown block 0x18 truncated"},
    };
    for (const auto& c : cases) {
        const Bytes& full = c.w.bytes();
        // The uncut block has to parse, or the failures below would say nothing about the cut.
        ASSERT_TRUE(parse_tzx(full)) << c.fixed_msg;
        // Starts at 11 because a cut at 10 leaves just the file header, which is a valid empty
        // tape.
        for (size_t cut = 11; cut < full.size(); ++cut) {
            const size_t block_bytes = cut - 10;
            auto r = parse_tzx(Bytes(full.begin(), full.begin() + cut));
            ASSERT_FALSE(r) << c.fixed_msg << " cut to " << cut;
            // block_bytes counts the id byte, as fixed does. For 0x10, a cut to 14 leaves 4 bytes,
            // short of 5, and gives the header message; a cut to 15 leaves the fixed part whole
            // and gives the body message.
            const char* want = block_bytes < c.fixed ? c.fixed_msg : c.body_msg;
            ASSERT_NE(want, nullptr) << c.fixed_msg << " has no variable part";
            EXPECT_EQ(r.error().to_string(), std::string("TZX block 0 at offset 10: ") + want);
        }
    }
}

TEST(ParseTzx, CountsBlocksAndOffsetsInItsErrors) {
    // The first three blocks take 3, 5 and 5 bytes after the 10-byte header, which puts the turbo
    // block, index 3, at offset 23.
    const Bytes b = TzxWriter().pause(5).text("abc").tone(1, 1).turbo({1}, 9).bytes();
    auto r = parse_tzx(b);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "TZX block 3 at offset 23: 0x11 TurboData used_bits 9 is not 1-8");
    auto pure = parse_tzx(TzxWriter().pure({1}, 0).bytes());
    ASSERT_FALSE(pure);
    EXPECT_EQ(root(pure.error()), "0x14 PureData used_bits 0 is not 1-8");
    EXPECT_TRUE(parse_tzx(TzxWriter().direct({1}, 79, 0).bytes()));  // 0x15 does not check it
}

TEST(ParseTzx, StoresTheFieldsOfEachKind) {
    // 0xFF cannot start a UTF-8 sequence, and 0xE2 0x82 is a three-byte sequence without its last
    // byte. Each of the two becomes one replacement character.
    const Bytes bad_utf8{'A', 0xFF, 'B', 0xE2, 0x82};
    const Bytes b = TzxWriter()
                        .loop_start(0)
                        .raw(0x18, {1, 0, 0, 0, 9})
                        .group_start(bad_utf8)
                        .group_end()
                        .call({2, -5})
                        .set_level(true)
                        .turbo({0xAA, 0x55}, 3, 250)
                        .raw(0x5A, Bytes(9, 0))
                        .raw(0x2A, {0, 0, 0, 0})
                        .bytes();
    auto r = parse_tzx(b);
    ASSERT_TRUE(r) << r.error().to_string();
    ASSERT_EQ(r->size(), 9u);
    // Zero repetitions are stored as read, neither refused nor raised to 1.
    EXPECT_EQ(std::get<tzx::LoopStart>((*r)[0]).repetitions, 0);
    EXPECT_EQ(std::get<tzx::OtherBlock>((*r)[1]).id, 0x18);
    // The literal is split because B is a hex digit and would otherwise be read as part of the
    // escape before it.
    EXPECT_EQ(std::get<tzx::GroupStart>((*r)[2]).name, "A\xEF\xBF\xBD" "B\xEF\xBF\xBD");
    // Names the alternative by its position in the variant, so reordering the alternatives means
    // updating the index checks in these tests.
    EXPECT_EQ((*r)[3].index(), 8u);
    // The writer stores -5 as 0xFFFB; it has to come back signed.
    EXPECT_EQ(std::get<tzx::CallSequence>((*r)[4]).offsets, (std::vector<int16_t>{2, -5}));
    EXPECT_TRUE(std::get<tzx::SetSignalLevel>((*r)[5]).high);
    const auto& t = std::get<tzx::TurboData>((*r)[6]);
    EXPECT_EQ(t.used_bits, 3);
    EXPECT_EQ(t.pause_ms, 250);
    // The pulse lengths were not passed above: they are the defaults of TzxWriter::turbo.
    EXPECT_EQ(t.pilot_pulse, 2000);
    EXPECT_EQ(t.one_pulse, 1600);
    EXPECT_EQ(t.data, (Bytes{0xAA, 0x55}));
    EXPECT_EQ((*r)[7].index(), 19u);  // glue is information
    EXPECT_EQ((*r)[8].index(), 16u);
}

TEST(ParseTzx, ReadsGeneralizedDataWithinItsBlock) {
    // TOTP 0 and ASP 0: no pilot table, the data table follows the header.
    const Bytes body = TzxWriter::generalized_body(300, {}, 0, {}, {{0, {855, 855}}, {0, {1710, 1710}}}, 2, 4, {0x90},
                                                   /*asp=*/0);
    auto r = parse_tzx(TzxWriter().generalized(body).pause(1).bytes());
    ASSERT_TRUE(r) << r.error().to_string();
    const auto& g = std::get<tzx::GeneralizedData>((*r)[0]);
    EXPECT_TRUE(g.pilot_symbols.empty());
    ASSERT_EQ(g.data_symbols.size(), 2u);
    EXPECT_EQ(g.data_symbols[1], (std::vector<uint16_t>{1710, 1710}));
    EXPECT_EQ(g.data_stream, (Bytes{0x90}));
    EXPECT_EQ(g.totd, 4u);
    // Two data symbols need 1 bit each, so the 4 symbols of TOTD fit in the single stream byte
    // 0x90.
    EXPECT_EQ(g.nb, 1);
    EXPECT_EQ(g.pause_ms, 300);
    // The pause comes out right only if reading resumed exactly at the end of the 0x19 block.
    EXPECT_EQ((*r)[1].index(), 6u);

    // A zero pulse ends a symbol before its maximum.
    auto cut = parse_tzx(TzxWriter()
                             .generalized(TzxWriter::generalized_body(0, {{0, {500, 0, 600}}}, 3, {{0, 1}}, {}, 0, 0, {},
                                                                      -1, 2))
                             .bytes());
    // TOTD is 0 here, so the empty data table is accepted although ASD is 2. The 600 behind the
    // zero pulse is dropped, but it still takes up two bytes of the pilot table.
    ASSERT_TRUE(cut) << cut.error().to_string();
    EXPECT_EQ(std::get<tzx::GeneralizedData>((*cut)[0]).pilot_symbols[0], (std::vector<uint16_t>{500}));
}

TEST(ParseTzx, RefusesGeneralizedDataThatOverrunsItsBlock) {
    // Each symbol takes 3 bytes in the table, a flag and one pulse, and 1 bit in the stream.
    const std::vector<TzxWriter::Symbol> two{{0, {855}}, {0, {1710}}};
    struct Case {
        const char* what;
        Bytes body;
        const char* message;
    };
    // One byte less than the 14 bytes of fixed fields that open the body.
    Bytes short_header(13, 0);
    Bytes no_stream = TzxWriter::generalized_body(0, {}, 0, {}, two, 1, 9, {0xFF});  // 9 bits need 2 bytes
    Bytes short_table = TzxWriter::generalized_body(0, {}, 0, {}, two, 1, 8, {});
    // Cuts off the high byte of the last pulse, leaving 5 of the 6 table bytes.
    short_table.resize(short_table.size() - 1);
    Bytes prle = TzxWriter::generalized_body(0, {{0, {700}}}, 1, {{0, 2}, {0, 2}}, {}, 0, 0, {}, -1, 2);
    // Two runs of 3 bytes need 6 bytes and 5 remain.
    prle.resize(prle.size() - 1);
    // ASP 6 is refused even though TOTP is 0, while ASP 0 passes in the test above. The shortened
    // bodies still get a matching block length, because generalized() measures them after the cut.
    const Case cases[] = {
        {"header short", short_header, "unexpected end of TZX data"},
        {"ASD 3", TzxWriter::generalized_body(0, {}, 0, {}, two, 1, 8, {0}, -1, 3), "0x19 ASD 3 is not a power of two >= 2"},
        {"ASD 1", TzxWriter::generalized_body(0, {}, 0, {}, two, 1, 8, {0}, -1, 1), "0x19 ASD 1 is not a power of two >= 2"},
        {"ASP 6", TzxWriter::generalized_body(0, {}, 0, {}, two, 1, 8, {0}, 6), "0x19 ASP 6 is not a power of two"},
        {"table short", short_table, "0x19 SYMDEF truncated"},
        {"pilot stream short", prle, "0x19 TOTP 2 exceeds the file"},
        {"data stream short", no_stream, "0x19 data stream truncated"},
    };
    for (const auto& c : cases) {
        // The next block's bytes follow, so only the block's own length stops the tables.
        auto r = parse_tzx(TzxWriter().generalized(c.body).raw(0x18, Bytes(40, 0x20)).bytes());
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error().to_string(), std::string("TZX block 0 at offset 10: ") + c.message) << c.what;
    }
}

}  // namespace
}  // namespace korvale::spectrum
