// A tape as a real-tape user meets it in the window: LOAD "" typed on the 48K with real
// X key events, then the tape inserted through Ctrl+T's file dialog while the ROM's
// loader already waits. In the fast mode the ROM trap takes its blocks at once; rewound
// and switched to real time from the Media menu, with Play pressed, it loads again at
// tape speed. The program on the tape shows it ran by its report on the screen.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop/tests/program_harness.hpp"
#include "test_support/basic_tape.hpp"
#include "test_support/testdata.hpp"

namespace korvale::desktop {
namespace {

namespace tape_in_the_window {

using namespace program_harness;

// The 48K booted in the window, with what a tape needs of it.
struct Deck48K : BootedModel {
    explicit Deck48K(const fs::path& data) : BootedModel(classic_model(data, "48k")) {}

    bool focus() { return xdotool({"windowfocus", "--sync", std::to_string(shown)}); }
    bool wait_until_no_text(const std::string& line) {
        return program.poll_for([&] { return !has_line(rows = text(), line); });
    }
    // LOAD "" (J is LOAD in the ROM's K mode, " is SYMBOL SHIFT+P) and Return: the edit
    // line empties once the ROM takes the command and waits for the tape.
    bool type_load() {
        step = "LOAD \"\" on the edit line";
        if (!type({"j", "C-p", "C-p"}) || !wait_for_text("LOAD \"\"")) return false;
        step = "the ROM's loader";
        return type({"Return"}) && wait_until_no_text("LOAD \"\"");
    }

    // Ctrl+T (the left-hand Ctrl), the path typed into the file dialog's location field, Return.
    bool insert_tape(const fs::path& tape) {
        step = "Insert Tape";
        if (!type({"L-t"})) return false;
        const std::optional<testing::XWindowId> dialog = wait_for_title(x, program, "Insert Tape");
        if (!dialog) return false;
        if (!xdotool({"windowfocus", "--sync", std::to_string(*dialog)}) || !xdotool({"key", "ctrl+l"}) ||
            !xdotool({"type", "--delay", "20", tape.string()}) || !xdotool({"key", "Return"}))
            return false;
        return wait_until_gone(x, program, "Insert Tape") && focus();
    }

    // Media ▸ Tape ▸ the item so many places below Insert Tape… (Play 1, Rewind 3, Real
    // Time 5). Machine and Media share their letter, so Media's title is clicked; the
    // first Down then lights SD0, and the Tape submenu is two below it.
    bool tape_menu(int below_insert) {
        std::vector<std::string> keys{"key", "--delay", "80", "Down", "Down", "Down", "Right"};
        keys.insert(keys.end(), size_t(below_insert), "Down");
        keys.push_back("Return");
        // The open menu has the keyboard: the keys go to it, not to a window. The pointer
        // then leaves the title, where the next click's synchronous move would wait.
        return open_menu(x, shown, 2) && xdotool(keys) &&
               xdotool({"mousemove", "--window", std::to_string(shown), "100", "150"});
    }
};

TEST(TapeInTheWindow, InsertedAfterLoadRunsInFastThenRealTimeWithPlay) {
    KORVALE_REQUIRE_TESTDATA(data);
    if (!fs::exists(data / "roms" / "48.rom")) GTEST_SKIP() << "no roms/48.rom in " << data.string();
    Deck48K d(data);
    const fs::path tape = d.tmp.bytes("poke.tap", test_support::poke_tape());
    ASSERT_TRUE(d.boot()) << d.step << "\n" << joined(d.rows) << d.program.log();

    // Fast: the trap takes both blocks as soon as the tape is in, and the program runs.
    ASSERT_TRUE(d.type_load()) << d.step << "\n" << joined(d.rows) << d.program.log();
    ASSERT_TRUE(d.insert_tape(tape)) << d.step << "\n" << d.program.log();
    ASSERT_TRUE(d.wait_for_text("0 OK, 10:1")) << joined(d.rows) << d.program.log();
    EXPECT_EQ(occurrences(d.program.log(), "loaded through the ROM trap"), 2) << d.program.log();

    // Real time: the screen cleared (CLS is V), LOAD "" again, the tape switched to real
    // time and rewound, Play pressed as a user does; the ROM reads the edges and the
    // program runs again.
    ASSERT_TRUE(d.type({"v", "Return"}));
    ASSERT_TRUE(d.wait_until_no_text("Program: t")) << joined(d.rows);
    ASSERT_TRUE(d.type_load()) << d.step << "\n" << joined(d.rows) << d.program.log();
    ASSERT_TRUE(d.tape_menu(5)) << d.program.log();  // Real Time
    ASSERT_TRUE(d.tape_menu(3)) << d.program.log();  // Rewind
    ASSERT_TRUE(d.tape_menu(1)) << d.program.log();  // Play
    ASSERT_TRUE(d.wait_for_text("Program: t")) << joined(d.rows) << d.program.log();
    ASSERT_TRUE(d.wait_for_text("0 OK, 10:1")) << joined(d.rows) << d.program.log();
    EXPECT_NE(d.program.log().find("tape: block 2 plays as edges in real time"), std::string::npos)
        << d.program.log();

    d.x.press_close_box(*d.window);
    EXPECT_EQ(d.program.wait_exit(), 0) << d.program.log();
}

}  // namespace tape_in_the_window

}  // namespace
}  // namespace korvale::desktop
