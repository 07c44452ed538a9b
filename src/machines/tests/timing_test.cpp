// The 16K against the 48K's published timing, measured by a test program (timing48.rom,
// from asm/shared/timing.asm) from inside the machine: each figure is read off where
// interrupts land in a NOP sled, so only the interrupt's own position is taken on trust.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>

#include "machines/spectrum16k.hpp"
#include "platform/file.hpp"

namespace korvale::machines {
namespace {

constexpr uint16_t kSled = 0x0400;
constexpr uint16_t kStack = 0x7F00;
constexpr uint16_t kResults = 0x7000;
constexpr size_t kWords = 90;

struct Measured {
    std::array<uint16_t, kWords> w{};
    // The sum of the four landings (sled index + 1) of a group of runs.
    int landing_sum(size_t first, size_t stride = 1) const {
        int sum = 0;
        for (size_t v = 0; v < 4; ++v) sum += int(w[first + v * stride]) - kSled;
        return sum;
    }
};

Measured run_timing_rom() {
    Measured m;
    auto rom = platform::read_file(std::filesystem::path(KORVALE_MACHINES_TEST_ROMS) / "timing48.rom");
    EXPECT_TRUE(rom) << (rom ? "" : rom.error().to_string());
    if (!rom) return m;
    auto machine = Spectrum16K::create(*rom);
    EXPECT_TRUE(machine);
    if (!machine) return m;
    Spectrum16K& s = **machine;
    for (int frame = 0; frame < 300; ++frame) {
        s.run_frame_hooked();
        const auto at = [&](size_t i) { return uint16_t(s.mem(kResults + 2 * i) | s.mem(kResults + 2 * i + 1) << 8); };
        if (at(kWords - 1) == 0xBEEF) {
            for (size_t i = 0; i < kWords; ++i) m.w[i] = at(i);
            return m;
        }
    }
    ADD_FAILURE() << "the timing program did not finish in 300 frames";
    return m;
}

// Published 48K figures: INT active for 32 T-states from frame T-state 0, sampled at the
// end of each instruction; the first contended cycle 14,335 T-states after INT opens,
// delays 6,5,4,3,2,1,0,0 from there; IM 1 taking 13 T-states and IM 2 19 to the first
// fetch of the handler.
TEST(Timing16K, MatchesThe48KFigures) {
    const Measured m = run_timing_rom();
    ASSERT_EQ(m.w[kWords - 1], 0xBEEF);

    // Probe runs: LD A,(0x4000) and LD A,(0x8000) with the read at pattern position
    // (7 + p) mod 8 of line 64. From the program: the sync read starts 62 T-states
    // after the first contended cycle and the sled 54,871 + p + delay T-states after it.
    constexpr int kPattern[8] = {6, 5, 4, 3, 2, 1, 0, 0};
    for (int p = 0; p < 8; ++p) {
        const int contended = m.landing_sum(1 + size_t(p) * 8);
        const int plain = m.landing_sum(1 + size_t(p) * 8 + 4);
        const int first_contended = 69'888 - 54'871 - p - plain - 62;
        EXPECT_EQ(first_contended, 14'335) << "p " << p;
        EXPECT_EQ(plain - contended, kPattern[(7 + p) % 8]) << "delay at pattern position " << (7 + p) % 8;
    }

    // Response runs: a landing with phase 0-3, then the handler (130 T-states) and 157 +
    // 26 * 2658 T-states to the sled.
    const int im1 = 623 - m.landing_sum(66, 2);
    const int im2 = 623 - m.landing_sum(74, 2);
    EXPECT_EQ(im1, 13);
    EXPECT_EQ(im2, 19);

    // Pulse runs: EI and a 7-T-state instruction after the IM 2 response; with the four
    // landing phases 0-3 the interrupt is taken again in (length - 30) of them.
    int again = 0;
    for (size_t v = 0; v < 4; ++v) {
        const uint16_t sp = m.w[81 + 2 * v];
        EXPECT_TRUE(sp == kStack - 2 || sp == kStack - 4) << sp;
        again += sp == kStack - 4;
    }
    EXPECT_EQ(again + 30 - 19 + im2, 32) << "INT pulse length";
}

}  // namespace
}  // namespace korvale::machines
