// The overlay in the running program, as a new user tries it: shown over the booted 48K
// with View ▸ Overlay, then driven from the keyboard. Its File ▸ Open… opens the
// overlay's own browser, and its Exit asks before the program ends.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "desktop/tests/program_harness.hpp"
#include "test_support/testdata.hpp"

namespace korvale::desktop {
namespace {

using namespace program_harness;

// The 48K's paper, white at normal brightness (0xD7), and the overlay's warning heading.
bool paper(const uint8_t* p) { return p[0] == 215 && p[1] == 215 && p[2] == 215; }
bool warning_text(const uint8_t* p) { return p[0] > 230 && p[1] > 110 && p[1] < 175 && p[2] < 60; }

// What the overlay covers of the window: the rows of the middle of its middle column and
// the columns of its middle row that are neither the paper nor a letterbox bar, and the
// pixels of a warning heading.
struct Cover {
    int rows = -1, columns = -1, warning = 0;
};

Cover cover_of(testing::X11Probe& x, testing::XWindowId w) {
    const std::optional<testing::WindowShot> shot = x.shoot(w);
    if (!shot || shot->width == 0) return {};
    Cover c{0, 0, 0};
    const uint32_t mx = shot->width / 2, my = shot->height / 2;
    // Below where the menu bar's View menu drops down, which may still be closing.
    for (uint32_t y = shot->height * 7 / 20; y < shot->height * 3 / 4; ++y) c.rows += paper(shot->at(mx, y)) ? 0 : 1;
    for (uint32_t i = 0; i < shot->width; ++i) {
        const uint8_t* p = shot->at(i, my);
        c.columns += paper(p) || (p[0] == 0 && p[1] == 0 && p[2] == 0) ? 0 : 1;
    }
    for (uint32_t y = 0; y < shot->height; ++y)
        for (uint32_t i = 0; i < shot->width; ++i) c.warning += warning_text(shot->at(i, y)) ? 1 : 0;
    return c;
}

// The 48K at scale 2 with the overlay at zoom 1, and no update check to start.
struct OverlayRun {
    explicit OverlayRun(const fs::path& rom) : tmp("overlay"), program(start(tmp, rom)) {}

    static Program start(const TempFolder& tmp, const fs::path& rom) {
        frontend::Config config;
        config.view.scale = 2;
        config.overlay.zoom = 1.0f;
        config.update.check_enabled = false;
        return start_48k(tmp, rom, config);
    }

    // The booted machine's paper, then View ▸ Overlay: the menu over it. `step` says
    // how far it got.
    bool show_overlay() {
        step = "the window";
        if (!x.ok() || !(window = program.wait_for_window(x))) return false;
        step = "the paper";
        if (!program.poll_for([&] { return cover_of(x, *window).rows == 0; })) return false;
        step = "View ▸ Overlay";
        if (!toggle_overlay()) return false;
        // The menu as it stays: two shots alike, past the closing View menu.
        step = "the menu";
        Cover last;
        return program.poll_for([&] {
            menu = cover_of(x, *window);
            const bool settled = menu.rows > 0 && menu.rows == last.rows && menu.columns == last.columns;
            last = menu;
            return settled;
        });
    }
    // View, then Overlay: up past Full Screen (Sprite RAM… is off on the 48K). The keys
    // go to the open menu, which giving the window the focus again would close.
    bool toggle_overlay() { return open_menu(x, *window, 4) && xdotool({"key", "--delay", "120", "Up", "Up", "Return"}); }
    bool keys(const std::string& keys) { return press_keys(*window, keys); }
    template <class F>
    bool until(F&& done) {
        const bool met = program.poll_for([&] { return done(now = cover_of(x, *window)); });
        if (const char* folder = std::getenv("KORVALE_OVERLAY_SHOTS"); folder && !met)
            if (auto shot = x.shoot(*window)) {
                std::ofstream out(std::string(folder) + "/program.ppm", std::ios::binary);
                out << "P6\n" << shot->width << " " << shot->height << "\n255\n";
                out.write(reinterpret_cast<const char*>(shot->rgb.data()), std::streamsize(shot->rgb.size()));
            }
        return met;
    }

    TempFolder tmp;
    Program program;
    testing::X11Probe x;
    std::optional<testing::XWindowId> window;
    Cover menu, now;
    std::string step;
};

// View ▸ Overlay draws the menu over the booted 48K; Down, Return opens "Machine", which
// has more rows than the top level. Escape is the controller's Back: it goes up to the
// top level, and from there leaves the overlay. View ▸ Overlay shows it again, and once
// more hides it, the picture back.
TEST(OverlayProgram, ViewOverlayShowsTheMenuAndHidesItAgain) {
    KORVALE_REQUIRE_48K_ROM(rom);
    OverlayRun run(rom.path);
    ASSERT_TRUE(run.show_overlay()) << run.step << "\n" << run.program.log();
    const Cover top = run.menu;
    ASSERT_TRUE(run.keys("Down Return"));
    EXPECT_TRUE(run.until([&](const Cover& c) { return c.rows > top.rows; })) << "Machine has more rows than the top level";
    ASSERT_TRUE(run.keys("Escape"));
    EXPECT_TRUE(run.until([&](const Cover& c) { return c.rows == top.rows; })) << "Escape: back at the top level";
    ASSERT_TRUE(run.keys("Escape"));
    EXPECT_TRUE(run.until([](const Cover& c) { return c.rows == 0; })) << "Escape at the top level: the overlay gone";
    ASSERT_TRUE(run.toggle_overlay());
    EXPECT_TRUE(run.until([&](const Cover& c) { return c.rows == top.rows; })) << "shown again";
    ASSERT_TRUE(run.toggle_overlay());
    EXPECT_TRUE(run.until([](const Cover& c) { return c.rows == 0; })) << "the overlay hidden, the picture back";
    run.x.press_close_box(*run.window);
    EXPECT_EQ(run.program.wait_exit(), 0) << run.program.log();
}

TEST(OverlayProgram, OpenFromTheOverlaysFileMenuShowsItsOwnBrowserAndTheCloseBoxStillEnds) {
    KORVALE_REQUIRE_48K_ROM(rom);
    OverlayRun run(rom.path);
    ASSERT_TRUE(run.show_overlay()) << run.step << "\n" << run.program.log();
    const Cover top = run.menu;

    // Return opens File: seven rows under the title where the top level has nine.
    ASSERT_TRUE(run.keys("Return"));
    ASSERT_TRUE(run.until([&](const Cover& c) { return c.rows > 0 && c.rows < top.rows; }))
        << top.rows << " " << run.now.rows << "\n" << run.program.log();
    // Return on "Open…": the overlay's browser, wider than the menu; no desktop dialog.
    ASSERT_TRUE(run.keys("Return"));
    ASSERT_TRUE(run.until([&](const Cover& c) { return c.columns > top.columns + 100; }))
        << top.columns << " " << run.now.columns << " " << run.program.log();
    EXPECT_FALSE(run.x.window_titled(run.program.pid(), "Open snapshot, tape, disk or .nex").has_value());

    run.x.press_close_box(*run.window);
    EXPECT_EQ(run.program.wait_exit(), 0) << run.program.log();
}

TEST(OverlayProgram, ExitFromTheOverlayAsksAndQuitEndsWithTheSettingsWritten) {
    KORVALE_REQUIRE_48K_ROM(rom);
    OverlayRun run(rom.path);
    const fs::path config = run.tmp / "c.json";
    ASSERT_FALSE(load_config(config).window.has_value());
    ASSERT_TRUE(run.show_overlay()) << run.step << "\n" << run.program.log();
    EXPECT_EQ(run.menu.warning, 0);

    // File, Down ×6 to "Exit", Return: "Quit Korvale?" in the warning colour.
    ASSERT_TRUE(run.keys("Return"));
    ASSERT_TRUE(run.until([&](const Cover& c) { return c.rows > 0 && c.rows < run.menu.rows; }))
        << run.menu.rows << " " << run.now.rows << "\n" << run.program.log();
    ASSERT_TRUE(run.keys("Down Down Down Down Down Down Return"));
    ASSERT_TRUE(run.until([](const Cover& c) { return c.warning > 20; })) << run.program.log();
    // "Cancel" is selected first: Right to "Quit", Return.
    ASSERT_TRUE(run.keys("Right Return"));
    EXPECT_EQ(run.program.wait_exit(), 0) << run.program.log();
    EXPECT_TRUE(load_config(config).window.has_value()) << "the window's place is written at the end";
}

}  // namespace
}  // namespace korvale::desktop
