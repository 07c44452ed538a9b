// Ordinary BASIC typed into the running program, as a person types it: real X key
// events, each key held 40 to 80 ms, Shift and the SYMBOL SHIFT key let go before their
// key, one tap shorter than a frame. What the program printed is read back off the window
// against the machine's own font.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "desktop/tests/program_harness.hpp"
#include "test_support/testdata.hpp"

namespace korvale::desktop {
namespace {

using namespace program_harness;
using namespace std::chrono_literals;

// A classic model booted in the window at scale 1 without the bars, so that the canvas
// is the picture's own size and its text is read at scale 1.
struct Model {
    const char* machine;
    std::vector<std::string> roms;  // the files of the test data's roms folder it needs
    std::string font_rom;           // the one whose font the screen is read against
    std::string ready;              // a line on the screen once it has booted
};

struct Typist {
    Typist(const fs::path& data, const Model& model)
        : tmp("typing"), font(data / "roms" / model.font_rom), ready(model.ready), program(start(tmp, data, model)) {}

    static Program start(const TempFolder& tmp, const fs::path& data, const Model& model) {
        const fs::path roms = tmp.folder("roms");
        for (const std::string& rom : model.roms) fs::copy_file(data / "roms" / rom, roms / rom);
        frontend::Config config = quiet_config();
        config.view.scale = 1;
        config.view.show_statusbar = false;
        config.view.show_toolbar = false;
        save_config(tmp / "c.json", config);
        return Program(tmp, {"--config", (tmp / "c.json").string(), "--roms-dir", roms.string(), "--machine",
                             model.machine},
                       {"KORVALE_NO_GL="});
    }

    // Waits for the line of a booted machine, then gives the window the keyboard.
    bool boot() {
        step = "the window";
        if (!x.ok() || !(window = program.wait_for_window(x))) return false;
        // The frame's own window, which the toolkit's hidden leader window is not.
        step = "the frame's window";
        std::string listed;
        if (!xdotool({"search", "--onlyvisible", "--pid", std::to_string(program.pid())}, &listed)) return false;
        shown = std::stoul(listed);
        step = "the booted screen";
        if (!wait_for_text(ready)) return false;
        step = "the keyboard";
        return xdotool({"windowfocus", std::to_string(shown)});
    }
    bool wait_for_text(const std::string& line) {
        return program.poll_for([&] { return has_line(rows = window_text(x, shown, font), line); });
    }

    // Types the keys in one xdotool run. A key is its X key name; "S-k" is k with Shift
    // and "C-k" k with the right-hand Ctrl (SYMBOL SHIFT), the modifier let go first;
    // "T-k" is a tap of 10 ms, shorter than a frame. The holds vary from 40 to 80 ms.
    bool type(const std::vector<std::string>& keys) {
        std::vector<std::string> args;
        for (const std::string& k : keys) {
            const std::string hold = fmt::format("0.0{}", 4 + 2 * (presses++ % 3));
            const bool modified = k.size() > 2 && k[1] == '-';
            const std::string key = modified ? k.substr(2) : k;
            if (modified && k[0] == 'T') {
                args.insert(args.end(), {"keydown", key, "sleep", "0.01", "keyup", key});
            } else if (modified) {
                const std::string modifier = k[0] == 'S' ? "Shift_L" : "Control_R";
                args.insert(args.end(), {"keydown", modifier, "sleep", "0.02", "keydown", key, "sleep", hold, "keyup",
                                         modifier, "sleep", "0.02", "keyup", key});
            } else {
                args.insert(args.end(), {"keydown", key, "sleep", hold, "keyup", key});
            }
            // Past the five frames in which the ROM still counts a key let go as held.
            args.insert(args.end(), {"sleep", "0.12"});
        }
        return xdotool(args);
    }

    TempFolder tmp;
    fs::path font;
    std::string ready;
    Program program;
    testing::X11Probe x;
    std::optional<testing::XWindowId> window;
    testing::XWindowId shown = 0;
    std::vector<std::string> rows;
    std::string step;
    int presses = 0;
};

// The program, typed with the 48K's single-key keywords: FOR (F), TO (SYMBOL SHIFT+F),
// STEP (SYMBOL SHIFT+D), IF (U), <> (SYMBOL SHIFT+W), THEN (SYMBOL SHIFT+G), PRINT (P),
// NEXT (N), RUN (R). 5 is typed and deleted before the 4. The "=" is SYMBOL SHIFT+L,
// where the left-hand Ctrl's Ctrl+L would pick the Kempston joystick.
//   10 FOR i=1 TO 7 STEP 3
//   20 IF i<>4 THEN PRINT "A.";i,
//   30 NEXT i
const std::vector<std::string> kKeywordProgram = {
    "1", "0", "f", "i", "C-l", "1", "C-f", "7", "C-d", "3", "Return",
    "2", "0", "u", "i", "C-w", "5", "BackSpace", "4", "C-g", "p", "S-apostrophe", "S-a", "period", "S-apostrophe",
    "semicolon", "i", "comma", "Return",
    "3", "0", "n", "i", "Return",
    "T-r", "Return",
};

// The program's output: the two values that are not 4, a comma's half line apart; and
// the end of the run on the last line.
void expect_the_run(Typist& t) {
    ASSERT_TRUE(t.wait_for_text("0 OK, 30:1")) << joined(t.rows) << t.program.log();
    EXPECT_EQ(t.rows.front(), "A.1             A.7") << joined(t.rows);
    // No key stays down, whatever order Shift went up in: a key left held would repeat
    // into the edit line, which the report still holds after the repeat delay.
    std::this_thread::sleep_for(1500ms);
    t.rows = window_text(t.x, t.shown, t.font);
    EXPECT_TRUE(has_line(t.rows, "0 OK, 30:1")) << joined(t.rows);
    EXPECT_EQ(t.rows.front(), "A.1             A.7") << joined(t.rows);
    t.x.press_close_box(*t.window);
    EXPECT_EQ(t.program.wait_exit(), 0) << t.program.log();
}

TEST(Typing, BasicOnThe48K) {
    KORVALE_REQUIRE_TESTDATA(data);
    if (!fs::exists(data / "roms" / "48.rom")) GTEST_SKIP() << "no roms/48.rom in " << data.string();
    Typist t(data, Model{"48k", {"48.rom"}, "48.rom", "\u00A9 1982 Sinclair Research Ltd"});
    ASSERT_TRUE(t.boot()) << t.step << "\n" << joined(t.rows) << t.program.log();
    ASSERT_TRUE(t.type(kKeywordProgram));
    expect_the_run(t);
}

}  // namespace
}  // namespace korvale::desktop
