// The windowed program as a new user tries it on an X display: the window it shows,
// the display road it logs, its close box, its keys and the files dropped on it, the
// start-up question, and what it leaves in the configuration.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "desktop/present.hpp"
#include "desktop/tests/program_harness.hpp"
#include "desktop/tests/window_manager.hpp"
#include "desktop/tests/x11_probe.hpp"
#include "frontend/config.hpp"
#include "platform/config_store.hpp"
#include "test_support/png_screen.hpp"
#include "test_support/scoped_env.hpp"
#include "test_support/temp_folder.hpp"
#include "test_support/testdata.hpp"

extern char** environ;

namespace korvale::desktop {
namespace {

using namespace program_harness;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::TempFolder;

// Opens the window, checks it, presses its close box and waits for the end. Runs that
// are not about the display take the device-context canvas, which starts faster.
void run_and_close(Program& program, const std::string& title) {
    testing::X11Probe x;
    ASSERT_TRUE(x.ok());
    const std::optional<testing::XWindowId> w = program.wait_for_window(x);
    ASSERT_TRUE(w) << program.log();
    EXPECT_EQ(x.title(*w), title);
    EXPECT_EQ(x.icon_size(*w), (std::pair<long, long>{256, 256}));
    x.press_close_box(*w);
    EXPECT_EQ(program.wait_exit(), 0) << program.log();
}

// One start of the 48K with its ROM: the window, the one display line, the close box,
// and the configuration as it was but for the window it gained.
void run_48k_and_close(const std::vector<std::string>& env, const std::string& display_line) {
    KORVALE_REQUIRE_48K_ROM(rom);
    TempFolder tmp("windowed");
    const fs::path roms = folder_with_rom(tmp, "roms", rom.path);
    frontend::Config before = quiet_config();
    before.view.scale = 1;
    before.audio.master = 0.25f;
    save_config(tmp / "c.json", before);
    before.roms_dir = roms;  // --roms-dir is the one option that is kept

    Program program(tmp, {"--config", (tmp / "c.json").string(), "--roms-dir", roms.string(), "--machine", "48k"},
                    env);
    run_and_close(program, "Korvale — 48K — 100%");
    const std::string log = program.log();
    EXPECT_EQ(occurrences(log, "display: "), 1) << log;
    EXPECT_EQ(occurrences(log, display_line), 1) << log;

    frontend::Config after = load_config(tmp / "c.json");
    ASSERT_TRUE(after.window);
    // No window manager, so no frame around it; the toolkit keeps it as wide as its menu bar.
    EXPECT_GE(after.window->width, 352);
    EXPECT_LT(after.window->width, 704);
    after.window.reset();
    EXPECT_EQ(after, before) << file_text(tmp / "c.json");
}

TEST(Program, WindowedRunOnOpenGl) { run_48k_and_close({}, "display: presenting through wxGLCanvas"); }

TEST(Program, WindowedRunWithOpenGlSwitchedOff) {
    run_48k_and_close({"KORVALE_NO_GL="}, "display: OpenGL disabled by KORVALE_NO_GL — using the DC path");
}

// A new user's first start on a 48K at twice the size: the ROM's start-up screen shows
// its copyright line on the canvas.
void copyright_shows(const std::vector<std::string>& env, bool gl) {
    KORVALE_REQUIRE_48K_ROM(rom);
    TempFolder tmp("windowed");
    frontend::Config config;
    config.view.scale = 2;
    Program program = start_48k(tmp, rom.path, config, env);
    testing::X11Probe x;
    ASSERT_TRUE(x.ok());
    const std::optional<testing::XWindowId> w = program.wait_for_window(x);
    ASSERT_TRUE(w) << program.log();
    std::string text;
    const auto until = std::chrono::steady_clock::now() + kLimit;
    while (text.find(rom.banner) == std::string::npos && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(100ms);
        if (!gl) {
            text = joined(window_text(x, *w, rom.path));
            continue;
        }
        // The OpenGL canvas is an X window of its own inside the frame.
        const std::optional<testing::XWindowId> canvas = x.largest_child(*w);
        const std::optional<testing::WindowShot> shot = canvas ? x.shoot(*canvas) : std::nullopt;
        const std::optional<test_support::DecodedPng> picture =
            shot ? picture_in(*shot, 0, 0, shot->width, shot->height) : std::nullopt;
        if (picture) text = joined(test_support::picture_text(*picture, rom.path));
    }
    EXPECT_NE(text.find(rom.banner), std::string::npos) << text << program.log();
    x.press_close_box(*w);
    EXPECT_EQ(program.wait_exit(), 0) << program.log();
}

TEST(Program, TheStartUpScreenShowsOnTheOpenGlCanvas) { copyright_shows({}, true); }

TEST(Program, TheStartUpScreenShowsOnTheDeviceContextCanvas) { copyright_shows({"KORVALE_NO_GL="}, false); }

TEST(Program, WithoutRomsTheQuestionsQuitEndsTheRun) {
    TempFolder tmp("windowed");
    save_config(tmp / "c.json", quiet_config());
    Program program(tmp, {"--config", (tmp / "c.json").string(), "--roms-dir", tmp.folder("roms").string(),
                          "--machine", "48k"},
                    {"KORVALE_NO_GL=", "KORVALE_SYSTEM_ROMS="});
    ASSERT_TRUE(program.wait_for_log("cannot start — Missing ROMs")) << program.log();
    quit_at_the_missing_roms_question(program);
    EXPECT_TRUE(load_config(tmp / "c.json").window) << file_text(tmp / "c.json");
}

TEST(Program, ACardNamedOnTheCommandLineIsNotSaved) {
    TempFolder tmp("windowed");
    const fs::path a = tmp.file("a.img", std::string(512, '\0'));
    frontend::Config before = quiet_config();
    before.paths.sd0 = tmp / "b.img";
    save_config(tmp / "c.json", before);
    Program program(tmp, {"--config", (tmp / "c.json").string(), "--roms-dir", tmp.folder("roms").string(),
                          "--machine", "next", "--sd", a.string()},
                    {"KORVALE_NO_GL="});
    ASSERT_TRUE(program.wait_for_log("cannot start — ")) << program.log();
    quit_at_the_missing_roms_question(program);
    EXPECT_EQ(load_config(tmp / "c.json").paths.sd0, tmp / "b.img");
}

TEST(Program, PlayerModeLeavesViewAndWindowAsTheyWere) {
    TempFolder tmp("windowed");
    frontend::Config before = quiet_config();
    before.view.scale = 3;
    before.view.show_toolbar = false;
    before.window = frontend::Window{5, 6, 700, 500};
    save_config(tmp / "c.json", before);
    Program program(tmp, {"--config", (tmp / "c.json").string(), "--roms-dir", tmp.folder("roms").string(),
                          "--machine", "48k", "--player"},
                    {"KORVALE_NO_GL=", "KORVALE_SYSTEM_ROMS="});
    quit_at_the_missing_roms_question(program);
    const frontend::Config after = load_config(tmp / "c.json");
    EXPECT_EQ(after.view, before.view);
    EXPECT_EQ(after.window, before.window);
}

// The 48K's first picture, then Ctrl+2: the canvas the zoom asks for, the same picture
// at twice the size, and a title that keeps being renewed.
TEST(Program, TheFirstPictureAndCtrl2) {
    KORVALE_REQUIRE_48K_ROM(rom);
    TempFolder tmp("windowed");
    frontend::Config config;
    config.view.scale = 1;
    Program program = start_48k(tmp, rom.path, config, {"KORVALE_NO_GL="});
    testing::X11Probe x;
    ASSERT_TRUE(x.ok());
    const std::optional<testing::XWindowId> w = program.wait_for_window(x);
    ASSERT_TRUE(w) << program.log();
    // The copyright line is the boot screen's only ink, at its bottom.
    std::optional<testing::WindowShot> one;
    std::optional<CanvasArea> at_one;
    const auto booted = [&](std::optional<testing::WindowShot>& shot, std::optional<CanvasArea>& area, int height) {
        return program.poll_for([&] {
            shot = x.shoot(*w);
            area = shot ? canvas_area(*shot) : std::nullopt;
            return area && area->height == height && area->ink_rows_from > height * 3 / 4;
        });
    };
    ASSERT_TRUE(booted(one, at_one, 296)) << (at_one ? at_one->height : -1) << " " << program.log();
    EXPECT_GE(at_one->width, 352);
    EXPECT_LE(at_one->width, one->width);

    ASSERT_TRUE(press_keys(*w, "ctrl+2"));
    std::optional<testing::WindowShot> two;
    std::optional<CanvasArea> at_two;
    ASSERT_TRUE(booted(two, at_two, 592)) << (at_two ? at_two->height : -1) << " " << program.log();
    EXPECT_GE(at_two->width, 704);
    // Every pixel of the picture at 1x is the top-left one of its 2 x 2 block at 2x.
    const int left_one = at_one->left, left_two = at_two->left;
    int differ = 0;
    for (int y = 0; y < 296; ++y)
        for (int i = 0; i < 352; ++i)
            differ += !same_colour(one->at(left_one + i, at_one->top + y), two->at(left_two + 2 * i, at_two->top + 2 * y));
    EXPECT_LT(differ, 352 * 296 / 100);

    const std::string title = x.title(*w);
    EXPECT_TRUE(title.starts_with("Korvale — 48K — ") && title.ends_with("%")) << title;
    x.press_close_box(*w);
    EXPECT_EQ(program.wait_exit(), 0) << program.log();
}

// Files dropped from a file manager: a broken tape is one "Open Failed", closed from the
// keyboard, after which the machine runs on; a text file is only logged; a disk image
// over the cap, which would need the +3, is refused before the machine is switched for it.
TEST(Program, FilesDroppedOnTheWindow) {
    KORVALE_REQUIRE_48K_ROM(rom);
    TempFolder tmp("windowed");
    const fs::path roms = folder_with_rom(tmp, "roms", rom.path);
    // A block header that promises 19 bytes and holds 3.
    const fs::path tape = tmp.file("broken.tap", std::string("\x13\x00\x00", 3));
    const fs::path text = tmp.file("notes.txt", "hello");
    const fs::path big = tmp.sized_file("big.dsk", uintmax_t{2} << 30);  // sparse: takes no room
    save_config(tmp / "c.json", quiet_config());
    // The +3's ROMs, where the test data has them, so that a switch to it would succeed.
    const std::optional<fs::path> data = test_support::testdata_dir();
    const std::string system_roms = data ? (*data / "roms").string() : std::string();
    Program program(tmp, {"--config", (tmp / "c.json").string(), "--roms-dir", roms.string(), "--machine", "48k"},
                    {"KORVALE_NO_GL=", "KORVALE_SYSTEM_ROMS=" + system_roms});
    testing::X11Probe x;
    ASSERT_TRUE(x.ok());
    const std::optional<testing::XWindowId> w = program.wait_for_window(x);
    ASSERT_TRUE(w) << program.log();

    ASSERT_TRUE(x.drop_files(*w, {text.string()})) << program.log();
    EXPECT_TRUE(program.wait_for_log("open: none of [\"" + text.string() + "\"] is a file Korvale opens"))
        << program.log();

    ASSERT_TRUE(x.drop_files(*w, {tape.string()})) << program.log();
    std::optional<testing::XWindowId> failed;
    ASSERT_TRUE(program.poll_for([&] { return bool(failed = x.window_titled(program.pid(), "Open Failed")); }))
        << program.log();
    // Return presses the message's one button.
    ASSERT_TRUE(press_keys(*failed, "Return"));
    EXPECT_TRUE(program.poll_for([&] { return !x.window_titled(program.pid(), "Open Failed"); })) << program.log();
    EXPECT_EQ(occurrences(program.log(), "open: " + tape.string()), 1) << program.log();

    ASSERT_TRUE(x.drop_files(*w, {big.string()})) << program.log();
    ASSERT_TRUE(program.poll_for([&] { return bool(failed = x.window_titled(program.pid(), "Open Failed")); }))
        << program.log();
    ASSERT_TRUE(press_keys(*failed, "Return"));
    EXPECT_TRUE(program.poll_for([&] { return !x.window_titled(program.pid(), "Open Failed"); })) << program.log();
    EXPECT_NE(program.log().find("failed to load disk " + big.string() + ": read " + big.string() +
                                 ": is 2147483648 bytes, more than the cap of 16 MiB"),
              std::string::npos)
        << program.log();
    EXPECT_EQ(program.log().find("SpectrumPlus3"), std::string::npos) << "no switch was tried: " << program.log();
    const std::string title = x.title(*w);
    EXPECT_TRUE(title.starts_with("Korvale — 48K — ")) << title;
    // It runs on: the close box still ends it well.
    x.press_close_box(*w);
    EXPECT_EQ(program.wait_exit(), 0) << program.log();
}

// ---- keys typed into the running machine, and the dialogs they open

TEST(Program, TypedKeysReachTheMachine) {
    KORVALE_REQUIRE_48K_ROM(rom);
    Booted48K m(rom.path);
    ASSERT_TRUE(m.boot()) << joined(m.rows) << m.program.log();
    // PRINT 1+1: P is the keyword in the ROM's K mode, Shift+= types "+".
    ASSERT_TRUE(m.keys({"p", "1", "shift+equal", "1", "Return"}));
    ASSERT_TRUE(m.wait_for_text("0 OK, 0:1")) << joined(m.rows);
    EXPECT_EQ(m.rows.front(), "2") << joined(m.rows);
    m.x.press_close_box(*m.window);
    EXPECT_EQ(m.program.wait_exit(), 0) << m.program.log();
}

// Ctrl+O goes to the menus even while the canvas has the keyboard.
TEST(Program, CtrlOOpensTheFileDialogAndEscapeClosesIt) {
    KORVALE_REQUIRE_48K_ROM(rom);
    Booted48K m(rom.path);
    ASSERT_TRUE(m.boot()) << joined(m.rows) << m.program.log();
    ASSERT_TRUE(m.keys({"ctrl+o"}));
    ASSERT_TRUE(wait_for_title(m.x, m.program, "Open snapshot, tape, disk or .nex")) << m.program.log();
    ASSERT_TRUE(m.keys({"Escape"}));
    ASSERT_TRUE(wait_until_gone(m.x, m.program, "Open snapshot, tape, disk or .nex")) << m.program.log();
    // The machine runs on: it still takes keys.
    ASSERT_TRUE(run_tool({"xdotool", "windowfocus", std::to_string(m.shown)}) == 0);
    ASSERT_TRUE(m.keys({"p", "1", "Return"}));
    EXPECT_TRUE(m.wait_for_text("0 OK, 0:1")) << joined(m.rows);
    m.x.press_close_box(*m.window);
    EXPECT_EQ(m.program.wait_exit(), 0) << m.program.log();
}

// File ▸ Save State…, reached through the File menu's letter, over a file that is there.
TEST(Program, SavingStateOverAFileAsksFirstAndCancelKeepsIt) {
    KORVALE_REQUIRE_48K_ROM(rom);
    Booted48K m(rom.path);
    const fs::path target = m.tmp.file("kept.kvst", "not a state");
    ASSERT_TRUE(m.boot()) << joined(m.rows) << m.program.log();
    ASSERT_TRUE(m.keys({"alt+f"}));
    // Open…, Save Screenshot…, Save State…
    ASSERT_TRUE(m.keys({"Down", "Down", "Return"}));
    ASSERT_TRUE(wait_for_title(m.x, m.program, "Save State")) << m.program.log();
    ASSERT_EQ(run_tool({"xdotool", "key", "ctrl+a"}), 0);
    ASSERT_EQ(run_tool({"xdotool", "type", "--delay", "20", target.string()}), 0);
    ASSERT_TRUE(m.keys({"Return"}));
    // The replace question is a window of its own above the file dialog, with no title.
    auto visible_windows = [&] {
        std::string listed;
        xdotool({"search", "--onlyvisible", "--pid", std::to_string(m.program.pid())}, &listed);
        return occurrences(listed, "\n");
    };
    const int before = visible_windows();
    ASSERT_TRUE(m.program.poll_for([&] { return visible_windows() > before; })) << m.program.log();
    ASSERT_TRUE(m.keys({"Escape"}));  // not replaced
    ASSERT_TRUE(m.keys({"Escape"}));  // and the file dialog cancelled
    ASSERT_TRUE(wait_until_gone(m.x, m.program, "Save State")) << m.program.log();
    m.x.press_close_box(*m.window);
    EXPECT_EQ(m.program.wait_exit(), 0) << m.program.log();
    EXPECT_EQ(file_text(target), "not a state");
}

// ---- the tool windows, driven as a user would: keys on the main window, through xdotool ----

// F1 on the booted 48K: the debugger shows and the machine pauses; F5 resumes; F1 again
// hides the debugger.
TEST(Program, F1OpensTheDebuggerAndPausesF5ResumesF1HidesIt) {
    KORVALE_REQUIRE_48K_ROM(rom);
    TempFolder tmp("windowed");
    const fs::path roms = folder_with_rom(tmp, "roms", rom.path);
    save_config(tmp / "c.json", quiet_config());
    Program program(tmp, {"--config", (tmp / "c.json").string(), "--roms-dir", roms.string(), "--machine", "48k"},
                    {"KORVALE_NO_GL="});
    testing::X11Probe x;
    ASSERT_TRUE(x.ok());
    const std::optional<testing::XWindowId> main = program.wait_for_window(x);
    ASSERT_TRUE(main) << program.log();
    const auto paused = [&] { return x.title(*main).ends_with(" [PAUSED]"); };

    ASSERT_TRUE(press_keys(*main, "F1"));
    ASSERT_TRUE(wait_for_title(x, program, "Korvale — Debugger")) << program.log();
    EXPECT_TRUE(eventually(paused, 2s)) << x.title(*main);

    ASSERT_TRUE(press_keys(*main, "F5"));
    EXPECT_TRUE(eventually([&] { return !paused(); }, 3s)) << x.title(*main);

    ASSERT_TRUE(press_keys(*main, "F1"));
    EXPECT_TRUE(wait_until_gone(x, program, "Korvale — Debugger", 3s));

    x.press_close_box(*main);
    EXPECT_EQ(program.wait_exit(), 0) << program.log();
}

// Whether the pixel is the red of sprite colour 0xE0.
bool sprite_red(const uint8_t* p) { return p[0] > 200 && p[1] < 60 && p[2] < 60; }

// View ▸ Sprite RAM…, the sixth item of the menu under its letter, on a Next whose boot
// ROM uploads a red pattern 0 through the sprite ports as a program does (the slot
// through 0x303B, then 256 bytes to 0x5B) and stays put. The window is opened while the
// machine stands paused, as at a breakpoint: it shows that pattern at the top left of
// its sheet all the same, and closes to hidden.
TEST(Program, SpriteRamWindowOnTheNextShowsTheUploadedPatternAndClosesToHidden) {
    TempFolder tmp("windowed");
    std::vector<uint8_t> rom(8192, 0);
    const std::vector<uint8_t> upload{
        0xED, 0x91, 0x43, 0x20,  // NEXTREG 0x43,0x20: writes go to the first sprite palette
        0xED, 0x91, 0x40, 0xE0,  // NEXTREG 0x40,0xE0: at entry 0xE0
        0xED, 0x91, 0x41, 0xE0,  // NEXTREG 0x41,0xE0: red (the palettes start black)
        0x01, 0x3B, 0x30,  // LD BC,0x303B
        0xAF,              // XOR A
        0xED, 0x79,        // OUT (C),A: pattern slot 0
        0x3E, 0xE0,        // LD A,0xE0: red
        0x06, 0x00,        // LD B,0: 256 bytes
        0xD3, 0x5B,        // OUT (0x5B),A
        0x10, 0xFC,        // DJNZ back to the OUT
        0x18, 0xFE,        // JR $
    };
    std::copy(upload.begin(), upload.end(), rom.begin());
    tmp.bytes(fs::path("roms") / "tbblue_loader.rom", rom);
    const fs::path card = tmp.sized_file("card.img", 512 * 64);
    save_config(tmp / "c.json", quiet_config());
    Program program(tmp, {"--config", (tmp / "c.json").string(), "--roms-dir", (tmp / "roms").string(), "--machine",
                          "next", "--sd", card.string()},
                    {"KORVALE_NO_GL="});
    testing::X11Probe x;
    ASSERT_TRUE(x.ok());
    const std::optional<testing::XWindowId> main = program.wait_for_window(x);
    ASSERT_TRUE(main) << program.log();

    // The blank card is told as corrupt or unformatted first; Escape is its "Ignore".
    const std::optional<testing::XWindowId> notice = wait_for_title(x, program, "SD Card");
    ASSERT_TRUE(notice) << program.log();
    ASSERT_TRUE(press_keys(*notice, "Escape"));
    ASSERT_TRUE(wait_until_gone(x, program, "SD Card"));
    // Paused (F1 opens the debugger and pauses), well after the upload.
    ASSERT_TRUE(press_keys(*main, "F1"));
    ASSERT_TRUE(program.poll_for([&] { return x.title(*main).ends_with(" [PAUSED]"); })) << x.title(*main);
    // View: Scale, Maintain Aspect Ratio, Toolbar, Status Bar, Overlay (off without
    // OpenGL, so the arrows pass it), Sprite RAM…
    ASSERT_TRUE(press_keys(*main, "alt+v Down Down Down Down Return"));
    const std::optional<testing::XWindowId> sprite = wait_for_title(x, program, "Korvale — Sprite RAM");
    ASSERT_TRUE(sprite) << program.log();
    std::string geometry;
    ASSERT_TRUE(xdotool({"getwindowgeometry", "--shell", std::to_string(*sprite)}, &geometry));
    // As wide as its status texts need: 360 pixels or more.
    const size_t width_at = geometry.find("WIDTH=");
    ASSERT_NE(width_at, std::string::npos) << geometry;
    EXPECT_GE(std::stoi(geometry.substr(width_at + 6)), 360) << geometry;
    EXPECT_NE(geometry.find("HEIGHT=440\n"), std::string::npos) << geometry;

    // The red pixels' bounds on the window's shot, once there are any.
    std::optional<testing::WindowShot> shot;
    uint32_t left = UINT32_MAX, right = 0, top = UINT32_MAX, bottom = 0;
    const bool shown = program.poll_for([&] {
        if (!(shot = x.shoot(*sprite))) return false;
        for (uint32_t y = 0; y < shot->height; ++y)
            for (uint32_t i = 0; i < shot->width; ++i)
                if (sprite_red(shot->at(i, y))) {
                    left = std::min(left, i), right = std::max(right, i);
                    top = std::min(top, y), bottom = std::max(bottom, y);
                }
        return left != UINT32_MAX;
    });
    ASSERT_TRUE(shown) << program.log();
    // One pattern of the sheet's 8 × 8, square, at its top left: the square sheet is at
    // most the window's width, so a pattern's side is under an eighth of it.
    const uint32_t side = right - left + 1;
    EXPECT_NEAR(double(bottom - top + 1), double(side), 2.0);
    EXPECT_GT(side, shot->width / 16) << left << "," << top << " to " << right << "," << bottom;
    EXPECT_LT(side, shot->width / 8);
    EXPECT_LT(left, shot->width / 4);
    // Beside it, the next pattern is the grey chequer of the transparent colour.
    const uint8_t* beside = shot->at(right + side / 2, (top + bottom) / 2);
    EXPECT_FALSE(sprite_red(beside));
    EXPECT_EQ(beside[0], beside[1]);

    x.press_close_box(*sprite);
    EXPECT_TRUE(wait_until_gone(x, program, "Korvale — Sprite RAM", 5s));
    // Korvale runs on: its main window is still there, and closes as ever.
    int status = 0;
    EXPECT_EQ(waitpid(program.pid(), &status, WNOHANG), 0);
    EXPECT_EQ(x.window_of(program.pid()), main);
    x.press_close_box(*main);
    EXPECT_EQ(program.wait_exit(), 0) << program.log();
}

// A home without ROMs: the first-run setup, then the start-up question, each closed with
// Escape, the question's Escape being its "Quit".
TEST(Program, ANewUserMeetsTheSetupThenTheMissingRomsAndQuits) {
    TempFolder tmp("windowed");
    frontend::Config config;
    config.update.check_enabled = false;
    save_config(tmp / "c.json", config);
    // No --roms-dir: the home has no ROMs, so start-up offers the setup.
    Program program(tmp, {"--config", (tmp / "c.json").string(), "--machine", "48k"}, {"KORVALE_NO_GL=", "KORVALE_SYSTEM_ROMS="});
    testing::X11Probe x;
    ASSERT_TRUE(x.ok());
    const std::optional<testing::XWindowId> setup = wait_for_title(x, program, "Korvale — first-run setup");
    ASSERT_TRUE(setup) << program.log();
    ASSERT_TRUE(press_keys(*setup, "Escape"));
    ASSERT_TRUE(wait_until_gone(x, program, "Korvale — first-run setup"));
    const std::optional<testing::XWindowId> prompt = wait_for_title(x, program, "Missing ROMs");
    ASSERT_TRUE(prompt) << program.log();
    ASSERT_TRUE(press_keys(*prompt, "Escape"));  // "Quit"
    EXPECT_EQ(program.wait_exit(), 0) << program.log();
}

// Help ▸ About Korvale with the update checks off: the dialog opens and closes, and no
// check is made.
TEST(Program, AboutFromTheHelpMenuWithChecksOffFetchesNothing) {
    KORVALE_REQUIRE_48K_ROM(rom);
    TempFolder tmp("windowed");
    frontend::Config config;
    config.update.check_enabled = false;
    config.update.last_check = "2026-01-02";
    Program program = start_48k(tmp, rom.path, config, {"KORVALE_NO_GL="});
    testing::X11Probe x;
    ASSERT_TRUE(x.ok());
    const std::optional<testing::XWindowId> w = program.wait_for_window(x);
    ASSERT_TRUE(w) << program.log();
    ASSERT_TRUE(press_keys(*w, "alt+h a"));  // Help ▸ "About Korvale"
    const std::optional<testing::XWindowId> about = wait_for_title(x, program, "About Korvale");
    ASSERT_TRUE(about) << program.log();
    ASSERT_TRUE(press_keys(*about, "Escape"));
    ASSERT_TRUE(wait_until_gone(x, program, "About Korvale"));
    x.press_close_box(*w);
    EXPECT_EQ(program.wait_exit(), 0) << program.log();
    EXPECT_EQ(program.log().find("update check:"), std::string::npos) << program.log();
    EXPECT_EQ(load_config(tmp / "c.json").update.last_check, "2026-01-02");
}

// A new user without ROMs: the first-run setup closed with Escape, then the "Missing
// ROMs" question answered with Preferences…, the folder typed and OK pressed by keys.
TEST(Program, MissingRomsFixedInPreferencesBootsThe48K) {
    KORVALE_REQUIRE_48K_ROM(rom);
    TempFolder tmp("windowed");
    const fs::path roms = folder_with_rom(tmp, "my roms", rom.path);
    frontend::Config before;
    before.view.scale = 1;
    before.update.check_enabled = false;
    save_config(tmp / "c.json", before);
    Program program(tmp, {"--config", (tmp / "c.json").string(), "--machine", "48k"}, {"KORVALE_NO_GL=", "KORVALE_SYSTEM_ROMS="});
    testing::X11Probe x;
    ASSERT_TRUE(x.ok());
    const std::optional<testing::XWindowId> w = program.wait_for_window(x);
    ASSERT_TRUE(w) << program.log();

    const std::optional<testing::XWindowId> setup = wait_for_title(x, program, "Korvale — first-run setup");
    ASSERT_TRUE(setup) << program.log();
    ASSERT_TRUE(press_keys(*setup, "Escape"));
    // Tab moves from the first button, Download…, to Preferences…. On a loaded machine the
    // Tab can reach the question before the toolkit has given its first button the focus;
    // the space then presses Download…, whose setup is closed again, and the question comes
    // back to be answered once more.
    std::optional<testing::XWindowId> preferences;
    for (int attempt = 0; attempt < 3 && !preferences; ++attempt) {
        const std::optional<testing::XWindowId> prompt = wait_for_title(x, program, "Missing ROMs");
        ASSERT_TRUE(prompt) << program.log();
        ASSERT_TRUE(press_keys(*prompt, "Tab space"));
        std::optional<testing::XWindowId> again;
        ASSERT_TRUE(program.poll_for([&] {
            preferences = x.window_titled(program.pid(), "Preferences");
            again = x.window_titled(program.pid(), "Korvale — first-run setup");
            return preferences || again;
        })) << program.log();
        if (!preferences) {
            ASSERT_TRUE(press_keys(*again, "Escape"));
        }
    }
    ASSERT_TRUE(preferences) << program.log();
    // The first key after the focus moves can be lost before the toolkit's own focus has
    // followed: it is Ctrl+A, which selects the field's text for the folder to replace.
    ASSERT_TRUE(press_keys(*preferences, "ctrl+a"));
    ASSERT_TRUE(xdotool({"type", "--delay", "5", roms.string()}));
    ASSERT_TRUE(xdotool({"key", "--delay", "50", "shift+Tab", "shift+Tab", "space"}));

    std::string text;
    const auto until = std::chrono::steady_clock::now() + kLimit;
    while ((text = joined(window_text(x, *w, rom.path))).find(rom.banner) == std::string::npos &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(100ms);
    EXPECT_NE(text.find(rom.banner), std::string::npos) << text << "\n" << program.log();
    EXPECT_EQ(load_config(tmp / "c.json").roms_dir, roms);
    x.press_close_box(*w);
    EXPECT_EQ(program.wait_exit(), 0) << program.log();
}

// Ctrl+, then Escape: Preferences opened and cancelled leaves the file as it was.
TEST(Program, PreferencesOpenedAndEscapedLeaveTheFileByteForByte) {
    KORVALE_REQUIRE_48K_ROM(rom);
    TempFolder tmp("windowed");
    frontend::Config before;
    before.view.scale = 1;
    before.update.last_check = "2026-01-02";
    Program program = start_48k(tmp, rom.path, before, {"KORVALE_NO_GL="});
    testing::X11Probe x;
    ASSERT_TRUE(x.ok());
    const std::optional<testing::XWindowId> w = program.wait_for_window(x);
    ASSERT_TRUE(w) << program.log();
    // As start-up left it: with the ROM folder it was given.
    const std::string text = file_text(tmp / "c.json");
    ASSERT_TRUE(press_keys(*w, "ctrl+comma"));
    const std::optional<testing::XWindowId> preferences = wait_for_title(x, program, "Preferences");
    ASSERT_TRUE(preferences) << program.log();
    ASSERT_TRUE(press_keys(*preferences, "Escape"));
    ASSERT_TRUE(wait_until_gone(x, program, "Preferences")) << "the dialog stayed open";
    EXPECT_EQ(file_text(tmp / "c.json"), text);
    x.press_close_box(*w);
    EXPECT_EQ(program.wait_exit(), 0) << program.log();
}

// ---- the window's size, kept from one start to the next and held to the screen

// The frame's client window as the window manager placed it: X, Y, WIDTH and HEIGHT.
std::optional<std::array<int, 4>> placed(testing::XWindowId w) {
    std::string shell;
    if (!xdotool({"getwindowgeometry", "--shell", std::to_string(w)}, &shell)) return std::nullopt;
    std::array<int, 4> g{};
    const std::string names[] = {"X=", "Y=", "WIDTH=", "HEIGHT="};
    for (size_t i = 0; i < 4; ++i) {
        const size_t at = ("\n" + shell).find("\n" + names[i]);
        if (at == std::string::npos) return std::nullopt;
        g[i] = std::stoi(shell.substr(at + names[i].size()));
    }
    return g;
}

// Starts the 48K on this configuration, waits for its boot screen drawn exactly twice
// its size (704 x 592, no bars beside it) and closes it; the configuration it left.
frontend::Config run_at_twice_the_size(const fs::path& rom, const frontend::Config& config,
                                       std::optional<std::array<int, 4>>* where = nullptr) {
    TempFolder tmp("geometry");
    Program program = start_48k(tmp, rom, config, {"KORVALE_NO_GL="});
    testing::X11Probe x;
    EXPECT_TRUE(x.ok());
    const std::optional<testing::XWindowId> w = program.wait_for_window(x);
    EXPECT_TRUE(w) << program.log();
    if (!w) return {};
    std::optional<CanvasArea> area;
    const bool twice = program.poll_for([&] {
        const std::optional<testing::WindowShot> shot = x.shoot(*w);
        area = shot ? canvas_area(*shot) : std::nullopt;
        return area && area->width == 704 && area->height == 592 && area->left == 0 && area->ink_rows_from > 444;
    });
    EXPECT_TRUE(twice) << (area ? fmt::format("{}x{} from x {}", area->width, area->height, area->left) : "no picture")
                       << program.log();
    if (where) *where = placed(*w);
    x.press_close_box(*w);
    EXPECT_EQ(program.wait_exit(), 0) << program.log();
    return load_config(tmp / "c.json");
}

// A 48K at "Scale 2x" under a window manager, started three times: each start shows the
// picture at exactly twice its size and closes at the size it opened with. Then at x3 on
// the 1280 x 800 screen, which cannot hold 888 rows and the bars: the largest scale that
// fits, with the whole window on the screen.
TEST(Program, TheWindowComesBackAtItsSizeAndAScaleIsHeldToTheScreen) {
    KORVALE_REQUIRE_48K_ROM(rom);
    testing::WindowManager wm;
    if (!wm.ready()) GTEST_SKIP() << "openbox did not start on this display";
    frontend::Config config = quiet_config();
    config.view.scale = 2;
    std::optional<frontend::Window> closed;
    for (int start = 1; start <= 3; ++start) {
        config = run_at_twice_the_size(rom.path, config);
        ASSERT_TRUE(config.window) << "start " << start;
        if (closed) {
            EXPECT_EQ(config.window->width, closed->width) << "start " << start;
            EXPECT_EQ(config.window->height, closed->height) << "start " << start;
        }
        closed = config.window;
    }
    config.view.scale = 3;
    std::optional<std::array<int, 4>> where;
    config = run_at_twice_the_size(rom.path, config, &where);
    ASSERT_TRUE(where);
    EXPECT_GE((*where)[1], 0);
    EXPECT_LE((*where)[1] + (*where)[3], 800) << "the bottom of the window is off the screen";
    EXPECT_EQ(config.view.scale, 3) << "the scale asked for is kept for a larger screen";
}

}  // namespace
}  // namespace korvale::desktop
