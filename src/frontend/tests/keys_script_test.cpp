/*
 * Checks the text forms that script keyboard and mouse input by frame number, and the automatic
 * ENTER presses. Parsing turns a script into entries and logs a warning for each one it drops, and
 * a separate lookup then works out the state at a given frame from those entries. The tests
 * capture the log to compare the warnings word for word and in order.
 */
#include "frontend/keys_script.hpp"

#include <gtest/gtest.h>

#include "base/log.hpp"

namespace korvale::frontend {
namespace {

TEST(KeyChord, ReadsNamesIntoRows) {
    struct Case {
        const char* text;
        std::optional<KeyRows> rows;
    };
    // Keys in one row clear their bits together: "down+up+right+0" presses 6, 7, 8 and 0, bits 4,
    // 3, 2 and 0, so 0xFF less 0x1D leaves 0xE2. Cursor names stand for bare digits without CAPS
    // SHIFT. Naming a key twice changes nothing, while an empty part on either side of a "+"
    // rejects the whole chord.
    const Case cases[] = {
        {"caps+5", KeyRows{0xFE, 0xFF, 0xFF, 0xEF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"left", KeyRows{0xFF, 0xFF, 0xFF, 0xEF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"SYM+P", KeyRows{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0xFD}},
        {"a+A", KeyRows{0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"enter", KeyRows{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0xFF}},
        {"down+up+right+0", KeyRows{0xFF, 0xFF, 0xFF, 0xFF, 0xE2, 0xFF, 0xFF, 0xFF}},
        {"space+b+capsshift+symshift", KeyRows{0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xEC}},
        {"a++b", std::nullopt},
        {"a+", std::nullopt},
        {"+a", std::nullopt},
        {"", std::nullopt},
        {"shift", std::nullopt},
        {"ctrl", std::nullopt},
        {".", std::nullopt},
        {"enter ", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_key_chord(c.text), c.rows) << c.text;
}

TEST(KeyScript, ParsesEntriesAndWarnsAboutBadOnes) {
    logging::CaptureSink log;
    // Tabs and the no-break space separate entries just as spaces do, and a leading "+" on the
    // frame is accepted. The last two entries sit on either side of the largest 32-bit frame
    // number.
    const auto keys = parse_key_script(" 100:a+b\t+5:enter\u00A0-5:enter :enter x:enter nocolon 5:nokey 5:enter:x "
                                       "4294967296:a 4294967295:space");
    // A chord becomes one entry per row, so "100:a+b" gives two. The mask has a 1 for each pressed
    // key, the reverse of the matrix rows, where pressed is 0.
    const std::vector<KeyEntry> expected = {
        {1, 100, 0x01}, {7, 100, 0x10}, {6, 5, 0x01}, {7, 4294967295u, 0x01}};
    EXPECT_EQ(keys, expected);
    const std::vector<std::string> warnings = {
        "--keys: ignoring `-5:enter` — frame `-5` is not a number",
        "--keys: ignoring `:enter` — frame `` is not a number",
        "--keys: ignoring `x:enter` — frame `x` is not a number",
        "--keys: ignoring `nocolon` — expected `frame:key`, no `:` found",
        "--keys: ignoring `5:nokey` — `nokey` is not a known key or `+`-joined chord",
        "--keys: ignoring `5:enter:x` — `enter:x` is not a known key or `+`-joined chord",
        "--keys: ignoring `4294967296:a` — frame `4294967296` is not a number",
    };
    EXPECT_EQ(log.messages(logging::Level::Warn), warnings);
}

TEST(KeyScript, HoldsEachKeyForEightFrames) {
    // Two presses of one key four frames apart hold it for twelve frames in a row.
    const auto keys = parse_key_script("1300:enter 1304:enter 4294967290:a");
    // The first press covers frames 1300 to 1307 and the second 1304 to 1311, so the key is down
    // from 1300 up to but not including 1312.
    for (uint32_t f = 1298; f < 1318; ++f) {
        const bool down = f >= 1300 && f < 1312;
        EXPECT_EQ(key_rows_for_frame(keys, f)[6], down ? 0xFE : 0xFF) << f;
    }
    // Near the end of the counter the hold saturates instead of wrapping to frame 0.
    EXPECT_EQ(key_rows_for_frame(keys, 0)[1], 0xFF);
    // Eight frames from 4294967290 would end at 4294967298, which wraps to 2 in 32 bits.
    EXPECT_EQ(key_rows_for_frame(keys, 4294967294u)[1], 0xFE);
}

TEST(MouseScript, ParsesEntriesAndWarnsAboutBadOnes) {
    logging::CaptureSink log;
    const auto mouse = parse_mouse_script(
        "120:+8,0,0 130:0,0,1 134:0,0,0 10:0,0,7,-128 10:1,2 10:1,2,3,4,5 10:1,2,3, 10:40000,0,0 10:0,x,0 "
        "10:0,0,8 10:0,0,y 10:0,0,1,200 nocolon -1:0,0,0");
    // Entries keep the order of the text, so frame 10 follows 134, and a missing wheel field
    // counts as 0. The wheel accepts -128 but not 200, and the buttons accept 7 but not 8.
    const std::vector<MouseEntry> expected = {
        {120, 8, 0, 0, 0}, {130, 0, 0, 1, 0}, {134, 0, 0, 0, 0}, {10, 0, 0, 7, -128}};
    EXPECT_EQ(mouse, expected);
    const std::vector<std::string> warnings = {
        "--mouse: ignoring `10:1,2` — expected 3 or 4 fields after the `:`, found 2",
        "--mouse: ignoring `10:1,2,3,4,5` — expected 3 or 4 fields after the `:`, found 5",
        "--mouse: ignoring `10:1,2,3,` — wheel `` is not a signed number",
        "--mouse: ignoring `10:40000,0,0` — dx/dy must be signed numbers",
        "--mouse: ignoring `10:0,x,0` — dx/dy must be signed numbers",
        "--mouse: ignoring `10:0,0,8` — buttons `8` is not a 1/2/4 bitmask",
        "--mouse: ignoring `10:0,0,y` — buttons `y` is not a number",
        "--mouse: ignoring `10:0,0,1,200` — wheel `200` is not a signed number",
        "--mouse: ignoring `nocolon` — expected `frame:dx,dy,buttons[,wheel]`, no `:` found",
        "--mouse: ignoring `-1:0,0,0` — frame `-1` is not a number",
    };
    EXPECT_EQ(log.messages(logging::Level::Warn), warnings);
}

TEST(MouseScript, MotionLandsOnItsFrameAndButtonsAreHeld) {
    // Motion applies to its own frame alone, while the buttons last until another entry changes
    // them, which is why releasing them takes the entry at 134.
    const auto help = parse_mouse_script("120:+8,0,0 130:0,0,1 134:0,0,0");
    EXPECT_EQ(mouse_for_frame(help, 119), (MouseState{0, 0, 0, 0}));
    EXPECT_EQ(mouse_for_frame(help, 120), (MouseState{8, 0, 0, 0}));
    EXPECT_EQ(mouse_for_frame(help, 121), (MouseState{0, 0, 0, 0}));
    for (uint32_t f = 130; f < 134; ++f) EXPECT_EQ(mouse_for_frame(help, f).buttons, 1) << f;
    EXPECT_EQ(mouse_for_frame(help, 134).buttons, 0);

    // Same frame: motions add (then clamp), the later entry's buttons win; order of the
    // text does not matter otherwise.
    const auto same = parse_mouse_script("50:30000,-30000,2,100 50:30000,-30000,4,100 20:1,1,1");
    // The sums are 60000, -60000 and 200, which clamp to the limits of 16 and 8 signed bits. The
    // buttons are replaced, so 2 and 4 do not merge into 6.
    EXPECT_EQ(mouse_for_frame(same, 50), (MouseState{32767, -32768, 4, 127}));
    // The entry for frame 20 is written last but still supplies the button held at frame 49, and
    // its motion is long over by then.
    EXPECT_EQ(mouse_for_frame(same, 49), (MouseState{0, 0, 1, 0}));
}

TEST(AutoKeys, PulsesEnterAtTheStartAndForSelect) {
    auto enter_frames = [](bool select) {
        std::vector<uint32_t> down;
        // The range runs well past the last expected pulse, so an extra press up to frame 999
        // would show up in the list.
        for (uint32_t f = 0; f < 1000; ++f) {
            KeyRows rows = kNoKeys;
            apply_auto_keys(rows, 160, select, f);
            if (rows[6] == 0xFE) down.push_back(f);
        }
        return down;
    };
    // With 160 as the start, ENTER is down at offsets 2 to 4 and 8 to 10. The select option
    // repeats the same two pulses 600 frames later, from 762.
    EXPECT_EQ(enter_frames(false), (std::vector<uint32_t>{162, 163, 164, 168, 169, 170}));
    EXPECT_EQ(enter_frames(true),
              (std::vector<uint32_t>{162, 163, 164, 168, 169, 170, 762, 763, 764, 768, 769, 770}));
}

}  // namespace
}  // namespace korvale::frontend
