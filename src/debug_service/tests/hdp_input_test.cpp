// Keys and the pointer through the gate: the chord rows and frame counts left for the
// frame loop, the bare key words, and the pointer sums cut as the replies are not.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <utility>

#include "debug_service/tests/hdp_real_rig.hpp"
#include "debug_service/tests/hdp_rig.hpp"

namespace korvale::debug_service::hdp {
namespace {

using testing::HdpRig;
using Rows = std::array<uint8_t, 8>;

// Key rows are active low: a pressed key is a 0 bit. Enter is bit 0 of row 6, so FF becomes FE
// there and the other rows stay at FF.
constexpr Rows kEnter = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0xFF};

TEST(HdpInput, KeysHoldTheirChordForTheFrames) {
    REQUIRE_REAL_48K(rig);
    EXPECT_EQ(rig.line("key enter 5"), HdpReply::ok("pressed enter for 5 frames"));
    // A reference, not a copy: the later checks have to see what apply and further lines do to the
    // session's own state.
    auto& keys = rig.session.injected_input;
    EXPECT_EQ(keys.rows, kEnter);
    // Held for exactly five of the frame loop's frames.
    for (int frame = 0; frame < 6; ++frame) {
        // Each frame starts from rows with no key down, as apply only has to add the held keys.
        // Frames 0 to 4 read FE and frame 5 reads FF again.
        Rows rows{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
        keys.apply(rows);
        EXPECT_EQ(rows[6], frame < 5 ? 0xFE : 0xFF) << frame;
    }
    EXPECT_EQ(rig.line("key enter 0"), HdpReply::ok("pressed enter for 0 frames"));
    // The reply repeats the 0 that was typed, but at least one frame is stored, so the key press
    // is not lost.
    EXPECT_EQ(keys.frames_left, 1u);
    // A frame count that is there but is none leaves the keys as they were.
    for (const char* line : {"key enter -1", "key enter 4294967296", "enter x"})
        EXPECT_EQ(rig.line(line), HdpReply::usage("usage: key <enter|down|up|left|right|space|y|n> [frames]")) << line;
    EXPECT_EQ(keys.frames_left, 1u);
}

// Also pins the default of 8 frames and that the reply echoes the key's spelling, as with Enter.
TEST(HdpInput, ChordsAndBareKeyWords) {
    HdpRig rig;
    const auto& keys = rig.session.injected_input;
    struct Case {
        const char* line;
        const char* reply;
        Rows rows;
        uint32_t frames;
    };
    const Case cases[] = {
        {"KEY enter", "pressed enter for 8 frames", kEnter, 8},
        {"enter 3", "pressed enter for 3 frames", kEnter, 3},
        {"Enter", "pressed Enter for 8 frames", kEnter, 8},
        {"key caps+5 $10", "pressed caps+5 for 16 frames", {0xFE, 0xFF, 0xFF, 0xEF, 0xFF, 0xFF, 0xFF, 0xFF}, 16},
        {"left", "pressed left for 8 frames", {0xFF, 0xFF, 0xFF, 0xEF, 0xFF, 0xFF, 0xFF, 0xFF}, 8},
        {"key SYM+P", "pressed SYM+P for 8 frames", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0xFD}, 8},
        {"y 2", "pressed y for 2 frames", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xEF, 0xFF, 0xFF}, 2},
    };
    // The rows share one rig, so each chord must replace the one before. After caps+5 has pulled
    // row 0 to FE, left has to bring it back to FF.
    for (const Case& c : cases) {
        EXPECT_EQ(rig.line(c.line), HdpReply::ok(c.reply)) << c.line;
        EXPECT_TRUE(keys.active);
        EXPECT_EQ(keys.rows, c.rows) << c.line;
        EXPECT_EQ(keys.frames_left, c.frames) << c.line;
    }
    // Keeps the last good chord, y, so the check after the bad names can show that none of them
    // changed the rows.
    const Rows held = keys.rows;
    for (const char* chord : {"a++b", "a+", "+a", "shift", "ctrl"})
        EXPECT_EQ(rig.line(fmt::format("key {} 3", chord)), HdpReply::usage(fmt::format("unknown key '{}'", chord)));
    EXPECT_EQ(rig.line("key"), HdpReply::usage("usage: key <enter|down|up|left|right|space|y|n> [frames]"));
    EXPECT_EQ(keys.rows, held);
}

// Motion and wheel add up between lines, while buttons take the latest value. The first two lines
// give 5+10=15, -3-5=-8 and 0-1=-1.
TEST(HdpInput, MouseMotionAccumulatesCutAndButtonsAreReplaced) {
    HdpRig rig;
    const auto& mouse = rig.session.injected_mouse;
    EXPECT_EQ(rig.line("mouse 5 -3 9"), HdpReply::ok("mouse dx=5 dy=-3 buttons=1001 wheel=0"));
    EXPECT_EQ(mouse.buttons, 1);  // 9 masked to the left button
    EXPECT_EQ(rig.line("mouse 10 -5 3 -1"), HdpReply::ok("mouse dx=10 dy=-5 buttons=011 wheel=-1"));
    EXPECT_EQ(std::tuple(mouse.dx, mouse.dy, mouse.wheel, mouse.buttons), std::tuple(15, -8, -1, uint8_t(3)));
    // The reply shows the numbers as typed, but the sums keep only what fits: 70000 is cut to 16
    // bits, 70000-65536=4464, and the wheel's 300 to 8 bits, 300-256=44.
    EXPECT_EQ(rig.line("mouse 70000 0 0 300"), HdpReply::ok("mouse dx=70000 dy=0 buttons=000 wheel=300"));
    EXPECT_EQ(std::tuple(mouse.dx, mouse.wheel, mouse.buttons), std::tuple(15 + 4464, -1 + 44, uint8_t(0)));
    for (const char* line : {"mouse", "mouse 1", "mouse x 2", "mouse 1 $2", "mouse 1 2 x", "mouse 1 2 -1",
                             "mouse 1 2 0 2147483648"})
        EXPECT_EQ(rig.line(line), HdpReply::usage("usage: mouse <dx> <dy> [buttons] [wheel]")) << line;
    // None of the bad lines added motion, not even those whose first two numbers were valid.
    EXPECT_EQ(mouse.dx, 15 + 4464);
}

}  // namespace
}  // namespace korvale::debug_service::hdp
