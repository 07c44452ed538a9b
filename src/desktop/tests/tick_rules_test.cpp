// The tick's decisions and texts without a window: the status-bar texts and title, the
// status bar's auto-hide, the window fitting, the SD slots, the statistics line, the
// drop router and the release on focus loss.
#include <gtest/gtest.h>

#include <cmath>

#include "base/log.hpp"
#include "desktop/handlers/drop.hpp"
#include "desktop/handlers/lifecycle.hpp"
#include "desktop/handlers/tick_rules.hpp"
#include "frontend/spectrum_keys.hpp"
#include "test_support/temp_folder.hpp"

namespace korvale::desktop {
namespace {

using machines::MachineKind;
using Path = std::filesystem::path;

TEST(TickTexts, TapeDrivesSpeedAndTitle) {
    // The minus sign belongs to the text and not to the number, so a tape with nothing left still
    // reads -0:00. 65.4 seconds give one minute and five.
    EXPECT_EQ(tape_text({"name", 0.424f, 65.4f}, true), "\u25B6 name  42%  -1:05");
    EXPECT_EQ(tape_text({"t", 1.0f, 0.0f}, false), "\u2016 t  100%  -0:00");
    // Negative and NaN times must both come out as zero, and a huge one is held at 4294967295
    // seconds, which is 71582788 minutes and 15 seconds.
    EXPECT_EQ(tape_text({"t", 0.0f, -3.0f}, true), "\u25B6 t  0%  -0:00");
    EXPECT_EQ(tape_text({"t", 0.0f, NAN}, true), "\u25B6 t  0%  -0:00");
    EXPECT_EQ(tape_text({"t", 0.0f, 1e12f}, true), "\u25B6 t  0%  -71582788:15");  // the largest 32-bit count

    using frontend::DriveStatus;
    EXPECT_EQ(drive_text({DriveStatus{'A', true, true, 1}, DriveStatus{'B', false, false, 2}}),
              "A:\u25CF B:\u25CB");
    // A drive whose last value is 0 is left out of the text altogether, with no gap before the
    // next one; when no drive remains the text is empty.
    EXPECT_EQ(drive_text({DriveStatus{'A', false, false, 0}, DriveStatus{'B', false, false, 1}}), "B:\u25CB");
    EXPECT_EQ(drive_text({DriveStatus{'A', false, false, 0}}), "");
    EXPECT_EQ(drive_text({}), "");

    struct Case { float mhz; const char* text; };
    // One decimal is kept, and dropped when it is zero: 7.04 becomes 7.0 and shows as 7MHz, while
    // 3.5469 shows as 3.5MHz.
    const Case clocks[] = {{28.0f, "28MHz"}, {3.5f, "3.5MHz"}, {3.5469f, "3.5MHz"}, {7.04f, "7MHz"},
                           {14.0f, "14MHz"}, {0.0f, "0MHz"}, {3.94f, "3.9MHz"}};
    for (const Case& c : clocks) EXPECT_EQ(clock_text(c.mhz), c.text) << c.mhz;
    EXPECT_EQ(speed_text(100, 3.5f, false), "100% 3.5MHz");
    EXPECT_EQ(speed_text(0, 28.0f, true), "0% 28MHz \u2016");

    EXPECT_EQ(tick_title(MachineKind::Spectrum48K, 97, false), "Korvale — 48K — 97%");
    EXPECT_EQ(tick_title(MachineKind::SpectrumNext, 0, true), "Korvale — Next — 0% [PAUSED]");
}

// The calls run on one record in order, as successive ticks would. The second argument says
// whether the window is full screen, and statusbar_saved holds a value only while the bar is
// hidden by the rule, so an empty one means there is nothing to give back.
TEST(TickAutoHide, HidesInFullScreenAndGivesTheSettingBack) {
    frontend::UiShared ui;
    ui.autohide_statusbar = true;
    ui.show_statusbar = true;
    apply_autohide(ui, false);
    EXPECT_TRUE(ui.show_statusbar);
    EXPECT_FALSE(ui.statusbar_saved);
    apply_autohide(ui, true);
    EXPECT_FALSE(ui.show_statusbar);
    EXPECT_EQ(ui.statusbar_saved, true);
    // The user's own change while hidden is not overwritten by later ticks.
    apply_autohide(ui, true);
    // This second full-screen tick finds the bar already hidden. Had it saved the setting again,
    // it would have stored false over true, and leaving full screen below would not bring the bar
    // back.
    EXPECT_FALSE(ui.show_statusbar);
    apply_autohide(ui, false);
    EXPECT_TRUE(ui.show_statusbar);
    EXPECT_FALSE(ui.statusbar_saved);

    // A hidden bar stays hidden after full screen; auto-hide turned off inside full
    // screen gives the bar back at once.
    ui.show_statusbar = false;
    apply_autohide(ui, true);
    apply_autohide(ui, false);
    EXPECT_FALSE(ui.show_statusbar);
    ui.show_statusbar = true;
    apply_autohide(ui, true);
    ASSERT_FALSE(ui.show_statusbar);
    // Full screen stays on in the next call, so the bar's return comes from the option alone.
    ui.autohide_statusbar = false;
    apply_autohide(ui, true);
    EXPECT_TRUE(ui.show_statusbar);
    EXPECT_FALSE(ui.statusbar_saved);
}

// Each case is one tick's decision. The window is resized for a new picture size or a zoom
// request, by whole zoom steps, and a Next picture counts at half its 640 columns: at zoom 2 it
// needs 640 / 2 * 2 = 640 by 256 * 2 = 512.
TEST(TickFitting, HalfWidthNextMaximisedAndFullScreen) {
    using P = std::pair<uint64_t, uint64_t>;
    using S = std::optional<std::pair<int, int>>;
    struct Case {
        const char* what;
        // In order: picture width and height, machine, current zoom, zoom asked for, maximised,
        // full screen, the picture size last handled, and the room on the screen if known.
        FitInput in;
        // The window size to set, empty to leave it alone, then the picture size to remember for
        // the next tick. A maximised or full-screen window is not resized but still remembers the
        // new size. With no picture, a zoom request falls back on the machine's standard size, 352
        // x 296 on the 48K.
        FitDecision out;
    };
    const Case cases[] = {
        {"first 48K picture", {352, 296, MachineKind::Spectrum48K, 1, {}, false, false, {0, 0}, S{}}, {S{{352, 296}}, P{352, 296}}},
        {"unchanged", {352, 296, MachineKind::Spectrum48K, 2, {}, false, false, {352, 296}, S{}}, {S{}, P{352, 296}}},
        {"Next at half width", {640, 256, MachineKind::SpectrumNext, 2, {}, false, false, {352, 296}, S{}}, {S{{640, 512}}, P{640, 256}}},
        {"zoom asked", {352, 296, MachineKind::Spectrum48K, 1, 2, false, false, {352, 296}, S{}}, {S{{704, 592}}, P{352, 296}}},
        {"zoom, no picture, Next", {0, 0, MachineKind::SpectrumNext, 1, 3, false, false, {0, 0}, S{}}, {S{{960, 768}}, P{0, 0}}},
        {"zoom, no picture", {0, 256, MachineKind::Spectrum48K, 1, 1, false, false, {0, 0}, S{}}, {S{{352, 296}}, P{0, 256}}},
        {"no picture", {0, 296, MachineKind::Spectrum48K, 1, {}, false, false, {0, 0}, S{}}, {S{}, P{0, 0}}},
        {"maximised, new picture", {640, 256, MachineKind::SpectrumNext, 1, {}, true, false, {352, 296}, S{}}, {S{}, P{640, 256}}},
        {"maximised, zoom dropped", {352, 296, MachineKind::Spectrum48K, 1, 4, true, false, {352, 296}, S{}}, {S{}, P{352, 296}}},
        {"full screen, zoom", {352, 296, MachineKind::Spectrum48K, 1, 4, false, true, {0, 0}, S{}}, {S{}, P{352, 296}}},
        {"full screen, new picture", {640, 256, MachineKind::SpectrumNext, 1, {}, false, true, {352, 296}, S{}}, {S{}, P{640, 256}}},
        // A 1280 x 800 screen, less a panel and the frame's bars and title.
        {"x3 where x2 fits", {352, 296, MachineKind::Spectrum48K, 3, {}, false, false, {0, 0}, S{{1270, 680}}},
         {S{{704, 592}}, P{352, 296}}},
        {"x4 asked, x3 fits", {640, 256, MachineKind::SpectrumNext, 1, 4, false, false, {640, 256}, S{{1270, 800}}},
         {S{{960, 768}}, P{640, 256}}},
        {"exactly the room", {352, 296, MachineKind::Spectrum48K, 2, {}, false, false, {0, 0}, S{{704, 592}}},
         {S{{704, 592}}, P{352, 296}}},
        {"not even x1 fits", {352, 296, MachineKind::Spectrum48K, 2, {}, false, false, {0, 0}, S{{300, 200}}},
         {S{{352, 296}}, P{352, 296}}},
    };
    // Where the room is known, the largest zoom that fits in both directions wins: 352 x 296 at 3
    // is 1056 x 888, wide enough for 1270 but too tall for 680, so 2 is used. A size equal to the
    // room fits, and zoom 1 is the floor even when it does not.
    for (const Case& c : cases) EXPECT_EQ(fit_window(c.in), c.out) << c.what;
}

// The sector counts are running totals: a slot shows activity when they differ from the previous
// call's, not when they are above zero.
frontend::SdCardInfo card(std::string name, uint32_t read, uint32_t written, bool valid = true, bool ro = false,
                          bool dirty = false) {
    frontend::SdCardInfo c;
    c.name = std::move(name);
    c.sectors_read = read;
    c.sectors_written = written;
    c.valid = valid;
    c.read_only = ro;
    c.dirty = dirty;
    return c;
}

TEST(TickSdSlots, PictureTooltipAndOneWarningPerCard) {
    // One memory serves all the steps, so their order matters: each step is judged against the
    // counts and the warned card left by those before it. The fifth step repeats 8 and 2, so
    // nothing moved and the unsaved changes decide the picture.
    SdSlotMemory m;
    struct Step { std::optional<frontend::SdCardInfo> card; int image; const char* tooltip; bool warns; };
    const Step steps[] = {
        {std::nullopt, 0, "SD1: empty", false},
        {card("a.img", 0, 0), 1, "SD1: a.img (read-write)", false},
        {card("a.img", 4, 0), 2, "SD1: a.img (read-write)", false},
        {card("a.img", 8, 2), 3, "SD1: a.img (read-write)", false},  // both moved: the write shows
        {card("a.img", 8, 2, true, true, true), 4, "SD1: a.img (read-only, unsaved changes)", false},
        {card("a.img", 8, 2, true, true), 1, "SD1: a.img (read-only)", false},
        {card("", 0, 0, false), 5, "SD1: card — corrupt / unformatted", true},
        {card("", 0, 0, false), 5, "SD1: card — corrupt / unformatted", false},
        {card("b.img", 0, 0, false), 5, "SD1: b.img — corrupt / unformatted", true},
        {card("b.img", 1, 0, false), 5, "SD1: b.img — corrupt / unformatted", false},
        {card("c.img", 1, 0), 1, "SD1: c.img (read-write)", false},
        // Fine in between: the same card warns again.
        {card("b.img", 0, 0, false), 5, "SD1: b.img — corrupt / unformatted", true},
        {std::nullopt, 0, "SD1: empty", false},
        {card("b.img", 0, 0, false), 5, "SD1: b.img — corrupt / unformatted", true},
    };
    int n = 0;
    for (const Step& s : steps) {
        const SdSlotView v = sd_slot_view(1, s.card, m);
        EXPECT_EQ(v.image, s.image) << n;
        EXPECT_EQ(v.tooltip, s.tooltip) << n;
        // A bad card warns on its first step only, even if its counts move afterwards. A different
        // name, a good card or an empty slot in between makes the warning due again.
        EXPECT_EQ(v.warning.has_value(), s.warns) << n;
        ++n;
    }
    // A new memory is needed here, since the last step above left b.img as already warned about
    // and m might hold the text back.
    SdSlotMemory fresh;
    EXPECT_EQ(sd_slot_view(0, card("b.img", 0, 0, false), fresh).warning,
              "\"b.img\" in slot 0 appears corrupt or unformatted — no valid MBR / FAT partition was found.\n\n"
              "The Next may show an \"Error Mounting SD Card\" screen.");
    SdSlotMemory unnamed;
    EXPECT_TRUE(sd_slot_view(0, card("", 0, 0, false), unnamed).warning->starts_with("The SD card in slot 0 "));
}

TEST(TickStatistics, TheDebugLine) {
    using namespace std::chrono_literals;
    // The 100 ms are the total over the 50 ticks, hence 2.00 ms each.
    EXPECT_EQ(tick_statistics_line(50, 100ms, 7250us, 100),
              "ui: 50 ticks/s of 50 — 2.00ms each, worst 7.25ms; emulator at 100%");
    // With no ticks there is nothing to divide by, and the average must read 0.00.
    EXPECT_EQ(tick_statistics_line(0, 0ns, 0ns, 0), "ui: 0 ticks/s of 50 — 0.00ms each, worst 0.00ms; emulator at 0%");
}

TEST(DropRouter, FirstSupportedPathWinsWithTheMachineItNeeds) {
    test_support::TempFolder tmp("drop");
    frontend::UiShared ui;
    ui.machine_kind = MachineKind::Spectrum48K;
    // The sink has to be in place before the router runs, so that it catches what is logged.
    logging::CaptureSink sink;
    // A text file then a tape: the tape opens, the text file is passed over.
    route_dropped_files(ui, {tmp / "notes.txt", tmp / "game.tap", tmp / "other.tzx"});
    EXPECT_EQ(ui.open_file_request, tmp / "game.tap");
    EXPECT_FALSE(ui.machine_request);
    EXPECT_FALSE(ui.load_state_request);
    // Exactly one line is logged, for the path that opens; the skipped text file and the unused
    // second tape are not mentioned.
    EXPECT_EQ(sink.messages(logging::Level::Info), std::vector<std::string>{"open: " + (tmp / "game.tap").string()});
    EXPECT_TRUE(sink.messages(logging::Level::Warn).empty());
}

TEST(DropRouter, ASavestateOfAnotherMachineAsksForItAndALoad) {
    // The header written below holds zero bytes, so its length of 12 is given; without it the
    // string would end after five characters. Its literal is split before 0.1 because the digit 0
    // would otherwise be read as part of the \x03 escape.
    test_support::TempFolder tmp("drop");
    // A savestate header naming the 128K (its marker 3).
    const Path state = tmp.file("saved.kvst", std::string("SVST\x01\x00\x03" "0.1\x03\x00", 12));
    frontend::UiShared ui;
    ui.machine_kind = MachineKind::Spectrum48K;
    // The savestate comes first and wins, so the tape behind it is ignored. Both requests are set
    // together: the load needs the 128K, and the record says a 48K is running.
    route_dropped_files(ui, {state, tmp / "game.tap"});
    EXPECT_EQ(ui.machine_request, MachineKind::Spectrum128K);
    EXPECT_EQ(ui.load_state_request, state);
    EXPECT_FALSE(ui.open_file_request);
    // The machine already running is not asked for again.
    frontend::UiShared on_128k;
    on_128k.machine_kind = MachineKind::Spectrum128K;
    route_dropped_files(on_128k, {state});
    EXPECT_FALSE(on_128k.machine_request);
    EXPECT_EQ(on_128k.load_state_request, state);
}

TEST(DropRouter, NothingItOpensIsOneWarningNamingEveryPath) {
    frontend::UiShared ui;
    logging::CaptureSink sink;
    // The second name has a quote and a backslash to show that the list escapes both, which keeps
    // the ends of each path clear in the message.
    route_dropped_files(ui, {Path("/tmp/a.txt"), Path("/tmp/q\"uote\\d.doc")});
    EXPECT_FALSE(ui.open_file_request);
    EXPECT_FALSE(ui.load_state_request);
    EXPECT_FALSE(ui.machine_request);
    EXPECT_EQ(sink.messages(logging::Level::Warn),
              std::vector<std::string>{R"(open: none of ["/tmp/a.txt", "/tmp/q\"uote\\d.doc"] is a file Korvale opens)"});
    EXPECT_EQ(quoted_path_list({}), "[]");
}

TEST(FocusLoss, LetsGoOfEveryKeyTheJoystickKeysAndThePointer) {
    frontend::UiShared ui;
    ui.held_keys[65] = frontend::HeldKey{};
    // A cleared bit in a Spectrum key row is a key held down, so 0xFE stands for one pressed key,
    // and letting go means setting the bits again rather than zeroing the row.
    ui.key_rows[1] = 0xFE;
    ui.kempston_keys.left = ui.kempston_keys.fire = true;
    ui.mouse_captured = true;
    ui.mouse_capture_request = true;
    ui.mouse_buttons = 5;
    ui.mouse_wheel = -3;
    ui.mouse_delta = {4, -2};
    ui.mouse_last_pos = frontend::PointerPos{10, 10};
    // The result tells whether a captured pointer was let go, true here because mouse_captured was
    // set above.
    EXPECT_TRUE(release_on_focus_loss(ui));
    EXPECT_TRUE(ui.held_keys.empty());
    EXPECT_EQ(ui.key_rows, frontend::UiShared::filled_rows());
    EXPECT_EQ(ui.kempston_keys, frontend::KempstonKeys{});
    EXPECT_FALSE(ui.mouse_captured);
    EXPECT_FALSE(ui.mouse_capture_request);
    EXPECT_EQ(ui.mouse_buttons, 0);
    EXPECT_EQ(ui.mouse_wheel, 0);
    EXPECT_EQ(ui.mouse_delta, frontend::PointerMotion{});
    EXPECT_FALSE(ui.mouse_last_pos);
    // Without a capture the pointer is left alone.
    ui.mouse_capture_request = true;
    // This relies on the first call having cleared mouse_captured: with no capture to end, the
    // result is false and a pending capture request survives.
    EXPECT_FALSE(release_on_focus_loss(ui));
    EXPECT_EQ(ui.mouse_capture_request, true);
}

}  // namespace
}  // namespace korvale::desktop
