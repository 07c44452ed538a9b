// Writes that change nothing the picture or the device tick reads skip the work done
// for them; twins that do the work before every step must end every frame alike.
#include <gtest/gtest.h>

#include "machines/spectrum_next/savestate.hpp"
#include "machines/spectrum_next/tests/fixture.hpp"

namespace korvale::machines::spectrum_next {
namespace {

using namespace testing;

std::unique_ptr<SpectrumNext> quiet(uint8_t speed, uint8_t program) {
    std::vector<uint8_t> image = test_rom("next_quiet_writes");
    image[0x1FF0] = speed, image[0x1FF1] = program;
    return std::make_unique<SpectrumNext>(image, true, Board::Ks3, RamConfig::FourMb);
}

// Steps both until `frames` frames have ended, `plain` first doing what the skipped
// work would have done and `both` (given the step's number) changing both alike; `same`
// compares them at each frame's end, `each` after every step.
template <class Plain, class Both, class Same, class Each>
void run_twins(SpectrumNext& fast, SpectrumNext& slow, uint32_t frames, Plain plain, Both both, Same same,
               Each each) {
    uint32_t steps = 0;
    for (uint32_t f = 0; f < frames; ++f) {
        const uint32_t frame = fast.frame_count();
        for (int n = 0; n < 2'000'000 && fast.frame_count() == frame; ++n, ++steps) {
            both(fast, steps);
            both(slow, steps);
            fast.step();
            plain(slow);
            slow.step();
            each();
            if (::testing::Test::HasFatalFailure()) return;
        }
        ASSERT_EQ(fast.frame_count(), frame + 1);
        ASSERT_EQ(slow.frame_count(), frame + 1);
        same(f);
    }
}

// Port writes to 0xFE, 0xFF, 0x7FFD and 0x123B that keep the border, the screen modes,
// the screen bank and Layer 2's enable do not catch the picture up (Layer 2's shadow bit
// never shows); the twin catches up before every step.
TEST(QuietWrites, PortWritesThatShowNothingLeaveThePictureAsACatchUpAtEveryStep) {
    for (uint8_t speed : {uint8_t(0), uint8_t(3)}) {
        auto fast = quiet(speed, 0), slow = quiet(speed, 0);
        uint32_t changed = 0;
        std::vector<uint8_t> before;
        run_twins(
            *fast, *slow, speed == 0 ? 12 : 6, [](SpectrumNext& m) { compositor_render_lines(m, compositor_beam_line(m)); },
            [](SpectrumNext&, uint32_t) {},
            [&](uint32_t f) {
                ASSERT_EQ(fast->picture, slow->picture) << "frame " << f << " at speed " << int(speed);
                changed += fast->picture != before;
                before = fast->picture;
            },
            [] {});
        // The border, the screens and Layer 2 each changed in the run.
        EXPECT_GE(changed, speed == 0 ? 4u : 5u);
    }
}

// NextREG writes wake the device tick only for the registers that can give it work;
// the twin wakes it before every step. The CTC counts throughout, NextREG 0x0B wires
// the UART to the joystick pins and back, and the second fire button, the receive
// pin, goes up and down.
TEST(QuietWrites, NextRegWritesThatGiveTheDevicesNoWorkLeaveThemAsAWakeAtEveryStep) {
    for (uint8_t speed : {uint8_t(0), uint8_t(3)}) {
        auto fast = quiet(speed, 1), slow = quiet(speed, 1);
        run_twins(
            *fast, *slow, speed == 0 ? 10 : 4, [](SpectrumNext& m) { m.devices_recheck = true; },
            [](SpectrumNext& m, uint32_t n) { m.joystick[0] = uint8_t((n / 97) % 2 ? 0x20 : 0); },
            [&](uint32_t f) {
                EXPECT_EQ(encode_next_state(*fast).value(), encode_next_state(*slow).value())
                    << "frame " << f << " at speed " << int(speed);
            },
            [&] {
                // The receive pin's level is not saved: the status port shows it.
                for (size_t u = 0; u < 2; ++u)
                    ASSERT_EQ(fast->uarts.uart[u].rx_line, slow->uarts.uart[u].rx_line) << "UART " << u;
            });
    }
}

// The catch-up's check before a write against the line the beam is on, at every line's
// first T-state and the ones either side of it, for each frame shape.
TEST(QuietWrites, TheCatchUpCheckAgreesWithTheBeamLine) {
    for (uint8_t timing : {0, 1, 2, 3, 4})
        for (bool hz60 : {false, true}) {
            const spectrum::VideoTiming t = next::next_video_timing(timing, hz60);
            const uint32_t line = next::line_t_states(t);
            for (uint32_t rendered : {0u, 1u, 100u, 255u, 256u})
                for (uint32_t k = 0; k <= uint32_t(t.vc_max) + 1; ++k)
                    for (uint32_t ts : {k * line - (k > 0), k * line, k * line + 1}) {
                        const bool due = next::render_line(ts, t, timing, hz60) > rendered;
                        ASSERT_EQ(next::render_line_past(ts, t, timing, hz60, rendered), due)
                            << int(timing) << " " << hz60 << " line " << rendered << " at " << ts;
                    }
        }
}

}  // namespace
}  // namespace korvale::machines::spectrum_next
