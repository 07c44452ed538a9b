// Guest programs of next_board that check what the board does where an emulation easily
// goes wrong: Layer 2's shadow bit, the hi-res mode under ULANext, interrupts after index
// prefixes, the zxnDMA's read-back and the NextREGs' read-back and reset values.
#include <gtest/gtest.h>

#include "machines/spectrum_next/tests/fixture.hpp"
#include "next/video_lines.hpp"

namespace korvale::machines::spectrum_next {
namespace {

using testing::test_rom;

constexpr uint16_t kBoardRes = 0x9000;
enum BoardProgram : uint8_t { kLayer2Shadow, kHires, kPrefixes, kDmaReadBack, kDefaults };

std::unique_ptr<SpectrumNext> board_guest(BoardProgram program, uint8_t parameter = 0) {
    std::vector<uint8_t> image = test_rom("next_board");
    image[0x1FF0] = program, image[0x1FF1] = parameter;
    return std::make_unique<SpectrumNext>(image, true, Board::Ks3, next::ram_for_board(Board::Ks3));
}

void run_board_frames(SpectrumNext& m, uint32_t frames) {
    for (uint32_t f = 0; f < frames; ++f) m.run_frame_hooked();
}

spectrum::Rgb board_pixel(const SpectrumNext& m, uint32_t line, uint32_t column) {
    const uint8_t* p = m.picture.data() + (size_t(line) * 640 + column) * 3;
    return spectrum::Rgb{p[0], p[1], p[2]};
}

spectrum::Rgb layer2_colour(const SpectrumNext& m, uint8_t index) {
    return next::rgb(m.palettes.colours[256 + index]);
}

// Writes mapped with the shadow bit reach NextREG 0x13's bank, those without it 0x12's;
// the picture shows NextREG 0x12's bank whatever the bit.
TEST(NextBoard, Layer2ShowsItsActiveBankWhateverTheShadowBit) {
    auto m = board_guest(kLayer2Shadow);
    run_board_frames(*m, 3);
    const auto bank = [&](uint8_t b, uint32_t offset) { return m->map.ram[next::kSramBase + b * 0x4000 + offset]; };
    EXPECT_EQ(bank(11, 0), 0x1C);
    EXPECT_EQ(bank(11, 255), 0x1C);
    EXPECT_EQ(bank(8, 0), 0xE0);
    EXPECT_EQ(bank(8, 255), 0xE0);
    ASSERT_TRUE(m->map.layer2.map_shadow);
    ASSERT_TRUE(m->layer2.enabled);
    for (uint32_t column : {64u, 65u, 300u, 575u})
        EXPECT_EQ(board_pixel(*m, 32, column), layer2_colour(*m, 0xE0)) << "column " << column;
}

// Hi-res in colour 5 under ULANext with ink mask 7: the attribute it stands for is
// 0x55, so ink index 5 and paper index 138; the border is the paper too.
TEST(NextBoard, HiresUnderUlaNextTakesItsColoursFromTheMaskedAttribute) {
    for (uint8_t opaque_paper : {0, 1}) {
        auto m = board_guest(kHires, opaque_paper);
        run_board_frames(*m, 6);
        ASSERT_EQ(m->port_ff, 0x2E);
        const spectrum::Rgb green = next::rgb(0x1C * 2), red = next::rgb(0xE0 * 2);
        const spectrum::Rgb fallback = next::rgb(next::fallback_colour(0x03));
        const spectrum::Rgb paper = opaque_paper ? red : fallback;
        const std::string what = opaque_paper ? "paper entry red" : "paper entry transparent";
        for (uint32_t line : {32u, 120u, 223u}) {
            for (uint32_t c = 64; c < 68; ++c) EXPECT_EQ(board_pixel(*m, line, c), green) << what << " ink " << c;
            for (uint32_t c = 68; c < 72; ++c) EXPECT_EQ(board_pixel(*m, line, c), paper) << what << " paper " << c;
        }
        for (const auto& [line, column] : {std::pair{0u, 0u}, std::pair{100u, 20u}, std::pair{250u, 600u}})
            EXPECT_EQ(board_pixel(*m, line, column), paper) << what << " border " << line << "," << column;
    }
}

// A run of 3,000 prefixes takes three steps; the interrupt that comes while it runs is
// taken only once the instruction after the run has ended, or not at all.
TEST(NextBoard, NoInterruptIsTakenInsideARunOfIndexPrefixes) {
    for (uint8_t pairs : {0, 1}) {
        auto m = board_guest(kPrefixes, pairs);
        run_board_frames(*m, 12);
        const auto counts = m->read_memory(kBoardRes, 2);
        const char* what = pairs ? "DD FD pairs" : "DD run";
        EXPECT_EQ(counts[1], 0) << what << ": taken inside the run";
        EXPECT_GT(counts[0], 2) << what << ": taken between instructions";
        EXPECT_EQ(pairs ? m->cpu.registers.iy : m->cpu.registers.ix, 0x1234) << what;
        EXPECT_EQ(m->cpu.registers.hl, 0) << what;
    }
}

// After a block from port B to port A: the status byte read once leaves the mask, and
// the read sequence gives the status, the counter, port A's address and port B's, low
// bytes first; the byte-moved bit is clear once the block has ended.
TEST(NextBoard, DmaReadBackGivesStatusCounterAndPortAddresses) {
    auto m = board_guest(kDmaReadBack);
    run_board_frames(*m, 2);
    EXPECT_EQ(m->read_memory(kBoardRes, 8), (std::vector<uint8_t>{0x1A, 0x1A, 0x0A, 0x00, 0x0A, 0xC0, 0x0A, 0x80}));
    for (uint16_t i = 0; i < 10; ++i) EXPECT_EQ(m->map.peek(uint16_t(0xC000 + i)), i + 1) << i;
}

// The registers after power-on, then after a soft reset that follows writes to them, and
// NextREGs 0x08 and 0x0A written and read back outside configuration mode.
TEST(NextBoard, NextRegsReadBackAndResetAsTheBoard) {
    auto m = board_guest(kDefaults);
    run_board_frames(*m, 4);
    struct Row {
        uint8_t reg;
        uint8_t power_on, soft_reset;
    };
    const Row rows[] = {
        {0x07, 0x00, 0x00},  // the speed goes back to 3.5 MHz
        {0x10, 0x00, 0x00},  // no button held
        {0x28, 0x00, 0x00}, {0x40, 0x00, 0x00},
        {0x7F, 0xFF, 0xFF},  // the user register
        {0x86, 0xFF, 0xFF}, {0x87, 0xFF, 0xFF}, {0x88, 0xFF, 0xFF},
        {0x89, 0x8F, 0x8F},  // its bit 7 asks for 0x86-0x89 back at a soft reset
    };
    const auto first = m->read_memory(kBoardRes, 9), second = m->read_memory(kBoardRes + 0x10, 9);
    for (size_t i = 0; i < std::size(rows); ++i) {
        EXPECT_EQ(first[i], rows[i].power_on) << "power-on NextREG " << std::hex << int(rows[i].reg);
        EXPECT_EQ(second[i], rows[i].soft_reset) << "soft reset NextREG " << std::hex << int(rows[i].reg);
    }
    EXPECT_EQ(m->read_memory(kBoardRes + 0x20, 2), (std::vector<uint8_t>{0xD4, 0xD9})) << "NextREGs 0x08 and 0x0A";
    EXPECT_EQ(m->multiface.mode, 3);
}

}  // namespace
}  // namespace korvale::machines::spectrum_next
