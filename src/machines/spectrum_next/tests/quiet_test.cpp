// The run loop's stretches between events against the plain step: twin machines run the
// same guest frame by frame, one with the stretches and one without, and must agree on
// everything after every frame: the saved state (registers, memory, devices, clocks),
// the picture and the sound.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "machines/spectrum_next/tests/fixture.hpp"

namespace korvale::machines::spectrum_next {
namespace {

using namespace testing;

struct TwinCase {
    const char* name;
    const char* rom;
    // Bytes patched into the boot ROM image before the machines are built.
    std::vector<std::pair<uint16_t, uint8_t>> patch;
    uint32_t frames;
    Board board = Board::Ks3;
    // The machine timing put in force before the first frame (0: the +3's) and 60 Hz.
    uint8_t timing = 0;
    bool hz60 = false;
    bool mem_wait = true;  // the SRAM's read-wait at 28 MHz
    // A breakpoint the guest never reaches armed on the plain twin, whose every cycle then
    // takes the full path: the core's quick cycles against it.
    bool plain_watched = false;
    friend void PrintTo(const TwinCase& c, std::ostream* os) { *os << c.name; }
};

// Runs the twins frame by frame, each with sound at 44.1 kHz, and stops at the first
// frame after which they differ in anything.
void expect_twins_agree(SpectrumNext& a, SpectrumNext& b, uint32_t frames, const std::string& name) {
    spectrum::SampleConsumer a_ring = a.set_audio_rate(44'100), b_ring = b.set_audio_rate(44'100);
    std::vector<float> a_sound(a_ring.capacity()), b_sound(b_ring.capacity());
    uint64_t sound_checked = 0;
    for (uint32_t f = 0; f < frames; ++f) {
        a.run_frame_hooked();
        b.run_frame_hooked();
        const std::string at = fmt::format("{} frame {}", name, f);
        ASSERT_EQ(a.cpu_t_total, b.cpu_t_total) << at;
        ASSERT_EQ(a.pc(), b.pc()) << at;
        ASSERT_EQ(a.cpu.registers.r, b.cpu.registers.r) << at;
        ASSERT_EQ(a.frame_count(), b.frame_count()) << at;
        const size_t n = a_ring.pop(a_sound);
        ASSERT_EQ(n, b_ring.pop(b_sound)) << at;
        ASSERT_TRUE(std::equal(a_sound.begin(), a_sound.begin() + n, b_sound.begin())) << at;
        sound_checked += n;
        ASSERT_TRUE(a.picture == b.picture) << at;
        auto sa = a.save_state(false), sb = b.save_state(false);
        ASSERT_TRUE(sa && sb) << at;
        ASSERT_TRUE(*sa == *sb) << at;
    }
    EXPECT_GT(sound_checked, 0u) << name;
}

class QuietTwins : public ::testing::TestWithParam<TwinCase> {};

TEST_P(QuietTwins, StretchesLeaveTheMachineAsThePlainStep) {
    const TwinCase& c = GetParam();
    std::vector<uint8_t> image = test_rom(c.rom);
    for (const auto& [at, v] : c.patch) image[at] = v;
    const RamConfig ram = next::ram_for_board(c.board);
    SpectrumNext quiet(image, true, c.board, ram), plain(image, true, c.board, ram);
    plain.quiet_runs_enabled = false;
    for (SpectrumNext* m : {&quiet, &plain}) {
        if (c.timing) m->nr_03_machine_timing = c.timing;
        if (c.hz60) m->map.nextreg.regs[0x05] |= 4;
        m->timing_check();
    }
    if (!c.mem_wait) quiet.set_mem_wait(false), plain.set_mem_wait(false);
    if (c.plain_watched) {
        ASSERT_TRUE(plain.add_breakpoint(debugger::pc_spec(0xFFFF))) << c.name;
        plain.breakpoints.set_armed(true);
    }
    expect_twins_agree(quiet, plain, c.frames, c.name);
    if (c.timing || c.hz60) {
        EXPECT_EQ(quiet.timing_in_force, c.timing ? c.timing : 3) << c.name;
        EXPECT_EQ(quiet.hz60, c.hz60) << c.name;
    }
}

// The quiet programs mix interrupts of every kind with speed changes, port and screen
// traffic, contended reads at 3.5 MHz and HALTs; the others are the guests of the
// interrupt, zxnDMA, copper, sound and clock tests, which end in loops the stretches
// take over.
const TwinCase kCases[] = {
    {"speeds_im1_line", "next_quiet", {{0x1FF0, 0}}, 24},
    {"ctc_im2_pulse", "next_quiet", {{0x1FF0, 1}}, 16},
    {"ctc_line_daisy", "next_quiet", {{0x1FF0, 2}}, 16},
    {"copper_speeds", "next_quiet", {{0x1FF0, 3}}, 16},
    {"dma_rounds", "next_quiet", {{0x1FF0, 4}}, 12},
    {"halted_28mhz", "next_quiet", {{0x1FF0, 5}}, 6},
    {"picture_writes", "next_quiet", {{0x1FF0, 6}}, 16},
    {"speed_drops", "next_quiet", {{0x1FF0, 7}}, 12},
    {"speeds_no_wait", "next_quiet", {{0x1FF0, 0}}, 12, Board::Ks3, false},
    {"copper_speeds_no_wait", "next_quiet", {{0x1FF0, 3}}, 8, Board::Ks3, false},
    {"divmmc_automap", "next_irq", {{0x80, 0}}, 6, Board::Ks2},
    {"multiface_nmi", "next_irq", {{0x80, 1}}, 6, Board::Ks2},
    {"im2_vectors", "next_irq", {{0x80, 2}}, 8, Board::Ks2},
    {"ctc_blocking", "next_irq", {{0x80, 3}}, 8, Board::Ks2},
    {"im1_halt_frames", "next_irq", {{0x80, 5}}, 8, Board::Ks2},
    {"contended_48k", "next_boot", {{0x1FF0, 0x91}, {0x1FF3, kContendedReads}}, 6, Board::Ks2},
    {"out_loop_128k", "next_boot", {{0x1FF0, 0xA2}, {0x1FF3, kOutLoop}}, 6, Board::Ks2},
    {"in_loop_7mhz", "next_boot", {{0x1FF2, 1}, {0x1FF3, kInLoop}}, 6, Board::Ks2},
    {"nmi", "next_boot", {{0x1FF3, kNmi}}, 6, Board::Ks2},
    {"dma_streamed", "next_dma", {{0x1FF0, 1}}, 6},
    {"dma_held", "next_dma", {{0x1FF0, 4}, {0x1FF1, 3}}, 6},
    {"copper_mode3", "next_copper", {{0x1FF0, 0xC0}, {0x1FF1, 3}}, 6},
    // Palette writes within lines and on every line of a band, over idle frames.
    {"copper_within_lines", "next_copper_line", {}, 4},
    {"copper_within_lines_28mhz", "next_copper_line", {{0x1FF0, 3}}, 4},
    {"sound", "next_sound", {}, 8},
    // A zxnDMA block into a NextREG inside a stretch's step: the block's bytes are due
    // past the step's end, and the raster must not follow them there.
    {"dma_block_to_nextreg", "next_quiet", {{0x1FF0, 8}}, 8},
    // The stretches' limits and the copper's due points under the other line and frame lengths.
    {"copper_60hz", "next_quiet", {{0x1FF0, 3}}, 12, Board::Ks3, 0, true},
    {"copper_48k", "next_quiet", {{0x1FF0, 3}}, 12, Board::Ks3, 1},
    {"picture_writes_60hz", "next_quiet", {{0x1FF0, 6}}, 12, Board::Ks3, 0, true},
    {"speeds_128k_60hz", "next_quiet", {{0x1FF0, 0}}, 12, Board::Ks3, 2, true},
    {"speeds_pentagon", "next_quiet", {{0x1FF0, 0}}, 12, Board::Ks3, 4},
    {"speeds_watched", "next_quiet", {{0x1FF0, 0}}, 12, Board::Ks3, 0, false, true, true},
    {"picture_writes_watched", "next_quiet", {{0x1FF0, 6}}, 8, Board::Ks3, 0, false, true, true},
    {"dma_rounds_watched", "next_quiet", {{0x1FF0, 4}}, 8, Board::Ks3, 0, false, true, true},
    // The guests of the board's behaviours.
    {"board_layer2_shadow", "next_board", {{0x1FF0, 0}}, 4},
    {"board_hires_ulanext", "next_board", {{0x1FF0, 1}, {0x1FF1, 0}}, 6},
    {"board_prefix_run", "next_board", {{0x1FF0, 2}, {0x1FF1, 0}}, 8},
    {"board_prefix_pairs", "next_board", {{0x1FF0, 2}, {0x1FF1, 1}}, 8},
    {"board_dma_read_back", "next_board", {{0x1FF0, 3}}, 3},
    {"board_nextreg_defaults", "next_board", {{0x1FF0, 4}}, 4},
};

INSTANTIATE_TEST_SUITE_P(Guests, QuietTwins, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<TwinCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace korvale::machines::spectrum_next

namespace korvale::machines::spectrum_next {
namespace {

// A halted CPU inside a stretch moves on in closed form to the stretch's next stop; its
// twin fetches step by step. They must agree on the refresh register, the T-states, the
// picture, the sound and the whole saved state after every frame, and the closed form
// must have been taken.
struct HaltCase {
    const char* name;
    const char* rom;
    std::vector<std::pair<uint16_t, uint8_t>> patch;
    uint32_t frames;
    Board board = Board::Ks2;
    bool skips = true;  // whether the closed form can be taken at all
    friend void PrintTo(const HaltCase& c, std::ostream* os) { *os << c.name; }
};

class HaltTwins : public ::testing::TestWithParam<HaltCase> {};

TEST_P(HaltTwins, ClosedFormLeavesTheMachineAsTheIdleFetches) {
    const HaltCase& c = GetParam();
    std::vector<uint8_t> image = test_rom(c.rom);
    for (const auto& [at, v] : c.patch) image[at] = v;
    const RamConfig ram = next::ram_for_board(c.board);
    SpectrumNext skipping(image, true, c.board, ram), fetching(image, true, c.board, ram);
    fetching.halt_skips_enabled = false;
    expect_twins_agree(skipping, fetching, c.frames, c.name);
    EXPECT_EQ(fetching.halt_fetches_skipped, 0u) << c.name;
    if (c.skips) EXPECT_GT(skipping.halt_fetches_skipped, 0u) << c.name;
    else EXPECT_EQ(skipping.halt_fetches_skipped, 0u) << c.name;
}

const HaltCase kHaltCases[] = {
    // DI; HALT at 28 MHz, halted to every frame's end; the next routine's NEXTREG opcode
    // (ED) follows the HALT, so the RETN snoops change at every fetch and none repeats.
    {"halted_for_good_28mhz", "next_quiet", {{0x1FF0, 5}}, 6, Board::Ks3, false},
    // HALTs between rounds at every speed, with the copper, the line interrupt and the CTC.
    {"rounds_at_every_speed", "next_quiet", {{0x1FF0, 0}}, 16, Board::Ks3},
    {"copper_at_every_speed", "next_quiet", {{0x1FF0, 3}}, 12, Board::Ks3},
    // In the ROM with the divMMC's entry points live, mapped in by the interrupt.
    {"rom_divmmc_28mhz", "next_irq", {{0x80, 6}}, 8},
    // An ED after the HALT keeps the RETN snoops changing: no fetch repeats the last.
    {"ed_after_halt_7mhz", "next_irq", {{0x80, 7}}, 6, Board::Ks2, false},
    // The copper writing the palette within lines and on every line of a band while the
    // CPU is halted: each write lands at its column on either path.
    {"copper_within_lines", "next_copper_line", {}, 4, Board::Ks3},
    {"copper_within_lines_28mhz", "next_copper_line", {{0x1FF0, 3}}, 4, Board::Ks3},
    // At 3.5 MHz with the 48K's contention.
    {"im1_frames_3_5mhz", "next_irq", {{0x80, 5}}, 8},
};

INSTANTIATE_TEST_SUITE_P(Guests, HaltTwins, ::testing::ValuesIn(kHaltCases),
                         [](const ::testing::TestParamInfo<HaltCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace korvale::machines::spectrum_next
