// The Next's Kempston mouse: host motion waits in the pending counts and reaches the
// ports a packet at a time, paced by the mouse's clock and scaled by its speed setting.
#include <gtest/gtest.h>

#include <cstdint>

#include "machines/spectrum_next/tests/fixture.hpp"

namespace korvale::machines::spectrum_next {
namespace {

using testing::bare;

constexpr uint16_t kMouseX = 0xFBDF, kMouseY = 0xFFDF, kButtons = 0xFADF;

void run_frames(SpectrumNext& m, int n) {
    for (int i = 0; i < n; ++i) m.run_frame_hooked();
}

TEST(NextMouse, MotionAndButtonsReachThePortsOfANewMachine) {
    auto m = bare();
    ASSERT_TRUE(m->mouse.mouse_enabled) << "a Next built without a front end has its mouse on";
    const uint8_t idle_buttons = m->read_port(kButtons);
    m->mouse_input(40, -20, 1, 1);
    run_frames(*m, 5);
    EXPECT_EQ(m->read_port(kMouseX), 40);
    EXPECT_EQ(m->read_port(kMouseY), uint8_t(-20));
    EXPECT_EQ(m->mouse.wheel, 1);
    EXPECT_EQ(idle_buttons & 2, 2) << "released reads high";
    EXPECT_EQ(m->read_port(kButtons) & 2, 0) << "the left button pressed reads low";
    EXPECT_EQ(m->read_port(kButtons) >> 4, 1) << "the wheel's count";
    EXPECT_EQ(m->mouse.pending_dx, 0);
    m->mouse_input(0, 0, 0, 0);
    run_frames(*m, 1);
    EXPECT_EQ(m->read_port(kButtons) & 2, 2) << "released again";
}

TEST(NextMouse, ThePacketsArePacedByTheMouseClock) {
    auto m = bare();
    m->mouse_input(1000, 0, 0, 0);
    // A frame of 70,908 T-states at 3.5 MHz holds one packet (every 43,750).
    run_frames(*m, 1);
    EXPECT_EQ(m->read_port(kMouseX), 127);
    EXPECT_EQ(m->mouse.pending_dx, 1000 - 127);
    run_frames(*m, 10);
    EXPECT_EQ(m->read_port(kMouseX), uint8_t(1000));
    EXPECT_EQ(m->mouse.pending_dx, 0);
}

TEST(NextMouse, TheSpeedSettingScalesTheMotion) {
    struct Case { uint8_t speed; uint8_t x; };
    for (const Case c : {Case{0, 80}, Case{1, 40}, Case{2, 20}, Case{3, 10}}) {
        auto m = bare();
        m->map.nextreg.regs[0x0A] = uint8_t((m->map.nextreg.regs[0x0A] & ~3) | c.speed);
        m->mouse_input(40, 0, 0, 0);
        run_frames(*m, 3);
        EXPECT_EQ(m->read_port(kMouseX), c.x) << "speed " << int(c.speed);
    }
}

}  // namespace
}  // namespace korvale::machines::spectrum_next
