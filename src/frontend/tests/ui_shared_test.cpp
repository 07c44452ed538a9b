/*
 * Checks the state that the user interface and the emulation thread share, from start to exit.
 * Start-up arguments seed it, a settings change is mirrored into it as current values plus
 * requests, and closing turns it into the view state to be saved. Requests are posted under the
 * lock of a UiSharedHandle, and take() hands one over and leaves its field empty, so it is acted
 * on once. Seeding, mirroring and closing are run on a plain UiShared without a lock, since the
 * object belongs to one test alone.
 */
#include "frontend/ui_shared.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <thread>

namespace korvale::frontend {
namespace {

using MK = MachineKind;

TEST(UiSharedRequests, ANewerRequestReplacesAnUntakenOne) {
    auto handle = UiSharedHandle::create();
    {
        auto ui = handle.lock();
        ui->machine_request = MK::Spectrum128K;
        ui->machine_request = MK::SpectrumPlus3;
        ui->debugger_request = DebuggerRequest{DebuggerRequest::Command{"regs"}};
        ui->debugger_request = DebuggerRequest{DebuggerRequest::Pause{}};
    }
    auto ui = handle.lock();
    // The field has room for one request, so Spectrum128K and "regs" are gone unseen. What taking
    // leaves behind depends on the type: nullopt for an optional, false for a flag, no motion for
    // the mouse delta.
    EXPECT_EQ(take(ui->machine_request), MK::SpectrumPlus3);
    EXPECT_EQ(ui->machine_request, std::nullopt) << "taking leaves none";
    EXPECT_EQ(take(ui->debugger_request), DebuggerRequest{DebuggerRequest::Pause{}});
    ui->reset_request = true;
    EXPECT_TRUE(take(ui->reset_request));
    EXPECT_FALSE(ui->reset_request);
    ui->mouse_delta = {3, -4};
    EXPECT_EQ(take(ui->mouse_delta), (PointerMotion{3, -4}));
    EXPECT_EQ(ui->mouse_delta, PointerMotion{});
}

TEST(UiSharedRequests, SdQueuesDrainWholeAndInOrder) {
    auto handle = UiSharedHandle::create();
    {
        auto ui = handle.lock();
        // Slot 0 is queued twice and both entries must come out, the later behind the earlier: a
        // queue keeps what a single-value request would overwrite. The ejects go in as 1, 0 so
        // that a sorted result would fail.
        ui->sd_attach_queue.push_back({0, "a.img"});
        ui->sd_attach_queue.push_back({1, "b.img"});
        ui->sd_attach_queue.push_back({0, "c.img"});
        ui->sd_eject_queue = {1, 0};
    }
    auto ui = handle.lock();
    const auto attach = take(ui->sd_attach_queue);
    const auto eject = take(ui->sd_eject_queue);
    EXPECT_EQ(attach, (std::vector<SdAttach>{{0, "a.img"}, {1, "b.img"}, {0, "c.img"}}));
    EXPECT_EQ(eject, (std::vector<uint8_t>{1, 0}));
    EXPECT_TRUE(ui->sd_attach_queue.empty());
    EXPECT_TRUE(ui->sd_eject_queue.empty());
}

TEST(UiSharedRequests, RequestNumbersAreTheVariantOrder) {
    using D = DebuggerRequest;
    const D debugger[] = {{D::Pause{}}, {D::Continue{}}, {D::Step{}}, {D::StepOver{}}, {D::StepBack{}},
                          {D::AddBreakpoint{1}}, {D::RemoveBreakpoint{2}}, {D::ShowMemory{3}},
                          {D::LoadSymbols{"x.sld"}}, {D::DisassembleAt{4}}, {D::ScrollDisassembly{-5}},
                          {D::ClearBreakpoints{}}, {D::Command{"c"}}};
    // The expected number is simply the place in the array, from 0 for Pause to 12 for Command, so
    // moving an alternative within the variant fails here. The array is written by hand, and a new
    // alternative needs an entry in it to be covered.
    for (size_t i = 0; i < std::size(debugger); ++i) EXPECT_EQ(debugger[i].number(), i);
    using U = UiRequest;
    const U ui[] = {{U::FileDialog{}}, {U::Message{}}, {U::Preferences{}}, {U::About{}},
                    {U::Setup{}},      {U::OpenUrl{}}, {U::SdScan{1}},     {U::Exit{}}};
    for (size_t i = 0; i < std::size(ui); ++i) EXPECT_EQ(ui[i].number(), i);
}

TEST(UiSharedRequests, StartValues) {
    const UiShared ui;
    EXPECT_EQ(ui.frame_width, 352u);
    EXPECT_EQ(ui.frame_height, 296u);
    // There has to be a picture from the start, as readers dereference `frame` without a null
    // check. It takes three bytes a pixel: 352 x 296 x 3 = 312,576.
    ASSERT_TRUE(ui.frame);
    EXPECT_EQ(ui.frame->size(), 352u * 296 * 3);
    EXPECT_EQ(ui.speed_percent, 100u);
    EXPECT_FLOAT_EQ(ui.cpu_mhz, 3.5f);
    EXPECT_EQ(ui.memory_view_address, 0x4000);
    EXPECT_EQ(ui.key_rows, UiShared::filled_rows());
    EXPECT_EQ(ui.extended_key_rows, UiShared::filled_rows());
    EXPECT_TRUE(ui.sprite_live);
    EXPECT_TRUE(ui.pointer_warp_enabled);
    EXPECT_FALSE(ui.close_requested);
}

TEST(UiSharedRequests, TryLockFailsWhileAnotherHolderHasTheLock) {
    auto handle = UiSharedHandle::create();
    auto copy = handle;
    std::optional<UiLock> held = handle.try_lock();
    ASSERT_TRUE(held);
    bool second = true;
    // The attempt runs on a second thread because it is another holder that has to be refused, and
    // it uses the copied handle to show that both refer to one lock. Joining at once lets `second`
    // be read here without a race. It starts as true, so a thread that changed nothing would fail
    // the test.
    std::thread([&] { second = copy.try_lock().has_value(); }).join();
    EXPECT_FALSE(second);
    held.reset();
    std::thread([&] { second = copy.try_lock().has_value(); }).join();
    EXPECT_TRUE(second);
}

// The common base of the seeding cases, on which a case changes just what it is about. Headless
// stays off, and the first-run prompt case depends on that.
Args windowed_args() {
    Args a;
    a.machine = MK::Spectrum48K;
    return a;
}

TEST(UiSharedSeeding, FromTheResolvedArguments) {
    struct Case {
        const char* what;
        std::function<void(Args&)> set;
        std::function<void(const UiShared&)> check;
    };
    // Scale is held to 1 through 4 (0 gives 1, 9 gives 4) and scanlines to at most 3 (200 gives
    // 3). The general read-only argument counts for both slots, while a slot's own flag leaves the
    // other slot alone.
    const Case cases[] = {
        {"scale 0 is taken as 1", [](Args& a) { a.view.scale = 0; },
         [](const UiShared& ui) { EXPECT_EQ(ui.zoom, 1); }},
        {"scale above 4 is taken as 4", [](Args& a) { a.view.scale = 9; },
         [](const UiShared& ui) { EXPECT_EQ(ui.zoom, 4); }},
        {"scale 3 stays", [](Args& a) { a.view.scale = 3; }, [](const UiShared& ui) { EXPECT_EQ(ui.zoom, 3); }},
        {"scanlines at most 3", [](Args& a) { a.view.scanlines = 200; },
         [](const UiShared& ui) { EXPECT_EQ(ui.scanlines, 3); }},
        {"view flags", [](Args& a) {
             a.view.maintain_aspect = false; a.view.show_statusbar = false; a.view.show_toolbar = true;
             a.view.autohide_statusbar = true; a.view.fullscreen = true;
         },
         [](const UiShared& ui) {
             EXPECT_FALSE(ui.maintain_aspect); EXPECT_FALSE(ui.show_statusbar); EXPECT_TRUE(ui.show_toolbar);
             EXPECT_TRUE(ui.autohide_statusbar); EXPECT_TRUE(ui.fullscreen); EXPECT_FALSE(ui.player_mode);
         }},
        {"player mode: full screen without bars", [](Args& a) {
             // The arguments ask for the opposite of what player mode wants, so the check passes
             // only if player mode overrides them.
             a.player = true; a.view.fullscreen = false; a.view.show_statusbar = true; a.view.show_toolbar = true;
         },
         [](const UiShared& ui) {
             EXPECT_TRUE(ui.player_mode); EXPECT_TRUE(ui.fullscreen);
             EXPECT_FALSE(ui.show_statusbar); EXPECT_FALSE(ui.show_toolbar);
         }},
        {"the configured video output, not --video-output", [](Args& a) {
             a.view.video_output = VideoOutput::Hdmi; a.video_output = VideoOutput::Vga;
         },
         [](const UiShared& ui) { EXPECT_EQ(ui.video_output, VideoOutput::Hdmi); }},
        {"--sd-ro makes both slots read-only", [](Args& a) { a.sd_read_only = true; },
         [](const UiShared& ui) { EXPECT_TRUE(ui.sd0_read_only); EXPECT_TRUE(ui.sd1_read_only); }},
        {"per-slot read-only flags", [](Args& a) { a.sd1_read_only = true; },
         [](const UiShared& ui) { EXPECT_FALSE(ui.sd0_read_only); EXPECT_TRUE(ui.sd1_read_only); }},
        {"SD paths", [](Args& a) { a.sd0 = "/cards/a.img"; },
         [](const UiShared& ui) {
             EXPECT_EQ(ui.sd0_path, std::filesystem::path("/cards/a.img")); EXPECT_EQ(ui.sd1_path, std::nullopt);
         }},
        {"missing ROMs prompt the first-run setup", [](Args& a) { a.roms_missing = true; },
         [](const UiShared& ui) { EXPECT_TRUE(ui.first_run_prompt); }},
        {"never when headless", [](Args& a) { a.roms_missing = true; a.headless = true; },
         [](const UiShared& ui) { EXPECT_FALSE(ui.first_run_prompt); }},
        {"window, overlay zoom and mouse", [](Args& a) {
             a.window = Window{1, 2, 3, 4}; a.overlay_zoom = 1.5f; a.mouse_enabled = true;
         },
         [](const UiShared& ui) {
             EXPECT_EQ(ui.initial_window, (Window{1, 2, 3, 4})); EXPECT_EQ(ui.overlay_zoom, 1.5f);
             EXPECT_TRUE(ui.mouse_enabled);
         }},
        {"a classic machine: Sinclair keys and the 352 x 296 placeholder",
         [](Args& a) { a.machine = MK::Spectrum128K; },
         [](const UiShared& ui) {
             EXPECT_EQ(ui.machine_kind, MK::Spectrum128K); EXPECT_EQ(ui.input_mode, CursorMode::Sinclair);
             EXPECT_EQ(ui.frame_width, 352u); EXPECT_EQ(ui.frame_height, 296u);
             EXPECT_EQ(ui.frame->size(), 352u * 296 * 3);
         }},
        {"the Next: its menu keys and a placeholder of its own size",
         [](Args& a) { a.machine = MK::SpectrumNext; },
         [](const UiShared& ui) {
             EXPECT_EQ(ui.machine_kind, MK::SpectrumNext); EXPECT_EQ(ui.input_mode, CursorMode::NextNav);
             EXPECT_EQ(ui.frame_width, 640u); EXPECT_EQ(ui.frame_height, 256u);
             ASSERT_EQ(ui.frame->size(), 640u * 256 * 3);
             EXPECT_EQ(std::count(ui.frame->begin(), ui.frame->end(), 0), 640 * 256 * 3) << "black";
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Args a = windowed_args();
        c.set(a);
        // The case edits the arguments before seeding reads them, and a new UiShared each time
        // keeps one case's values out of the next.
        UiShared ui;
        seed_ui_shared(ui, a);
        c.check(ui);
    }
}

// Every request to the emulation thread that a settings change never posts.
void expect_no_machine_requests(const UiShared& ui) {
    EXPECT_EQ(ui.machine_request, std::nullopt);
    EXPECT_FALSE(ui.reset_request);
    EXPECT_EQ(ui.hotkey_request, std::nullopt);
    EXPECT_EQ(ui.open_file_request, std::nullopt);
    EXPECT_EQ(ui.load_state_request, std::nullopt);
    EXPECT_EQ(ui.tape_insert_request, std::nullopt);
    EXPECT_EQ(ui.disk_insert_request, std::nullopt);
    EXPECT_EQ(ui.sd_reformat_request, std::nullopt);
    EXPECT_EQ(ui.debugger_request, std::nullopt);
    EXPECT_EQ(ui.pending_ui_request, std::nullopt);
}

Config changed_config() {
    Config c;
    c.view.scale = 3;
    c.view.maintain_aspect = false;
    c.view.show_statusbar = false;
    c.view.show_toolbar = false;
    c.view.autohide_statusbar = true;
    c.view.scanlines = 2;
    c.view.video_output = VideoOutput::Hdmi;
    // Four different levels, so that swapping two of them would show. All are sums of powers of
    // two, which a float holds exactly, so they can be compared for equality.
    c.audio = {0.5f, 0.25f, 0.75f, 0.125f};
    c.input.mouse_enabled = true;
    c.input.next_joy_left = "md1";
    c.input.next_joy_right = "io";
    c.input.classic_kempston_enabled = false;
    c.input.classic_interface = "cursor";
    c.controller.deadzone = 0.25f;
    c.controller.devices["pad"].port = "left";
    c.emulation.board = BoardChoice::Ks1;
    c.emulation.ks1_two_mb = true;
    return c;
}

TEST(UiSharedMirroring, PostsEverySettingButTheBoardAndCardsUnlessTheyChanged) {
    const Config c = changed_config();
    UiShared ui;
    // The empty scope names no card slot to compare and no earlier board. The other settings still
    // go out, and zoom, video output and the mouse switch are written twice: as the current value
    // the interface shows and as a request for the other side to take.
    mirror_settings(ui, c, {});
    EXPECT_EQ(ui.zoom, 3) << "the scale itself, so the check mark and the exit write-back agree";
    EXPECT_EQ(ui.zoom_request, 3);
    EXPECT_FALSE(ui.maintain_aspect);
    EXPECT_FALSE(ui.show_statusbar);
    EXPECT_FALSE(ui.show_toolbar);
    EXPECT_TRUE(ui.autohide_statusbar);
    EXPECT_EQ(ui.scanlines, 2);
    EXPECT_EQ(ui.video_output, VideoOutput::Hdmi);
    EXPECT_EQ(ui.video_output_request, VideoOutput::Hdmi);
    EXPECT_EQ(ui.mix_levels_request, c.audio);
    EXPECT_TRUE(ui.mouse_enabled);
    EXPECT_EQ(ui.mouse_enabled_request, true);
    EXPECT_EQ(ui.next_joystick_modes_request, (JoystickModes{5, 7}));
    EXPECT_EQ(ui.classic_kempston_request, false);
    EXPECT_EQ(ui.classic_interface_request, ClassicInterface::Cursor);
    EXPECT_EQ(ui.controller_update, c.controller);
    EXPECT_EQ(ui.mouse_capture_request, std::nullopt);
    EXPECT_EQ(ui.next_board_request, std::nullopt) << "no earlier board to compare with";
    EXPECT_TRUE(ui.sd_attach_queue.empty());
    EXPECT_TRUE(ui.sd_eject_queue.empty());
    expect_no_machine_requests(ui);

    UiShared same_board;
    // The board and its memory size together become one number, and KS1 with 2 MB is 1. With 1
    // before and 1 after, nothing is posted; with 3 before and 1 after, the request is 1.
    mirror_settings(same_board, c, {.board_before = 1});
    EXPECT_EQ(same_board.next_board_request, std::nullopt) << "KS1 with 2 MB before and after";
    UiShared new_board;
    mirror_settings(new_board, c, {.board_before = 3});
    EXPECT_EQ(new_board.next_board_request, 1);
}

TEST(UiSharedMirroring, ClampsAndReleasesACaptureWhenTheMouseGoes) {
    Config c;
    c.view.scale = 0;
    c.view.scanlines = 9;
    c.input.mouse_enabled = false;
    c.input.classic_interface = "Sinclair1";  // compared exactly
    UiShared ui;
    // The mouse is captured while the settings switch it off, and this pair is what brings the
    // release request. The test above, with the mouse on and nothing captured, expects none.
    ui.mouse_captured = true;
    mirror_settings(ui, c, {});
    EXPECT_EQ(ui.zoom, 1);
    EXPECT_EQ(ui.zoom_request, 1);
    EXPECT_EQ(ui.scanlines, 3);
    EXPECT_EQ(ui.mouse_capture_request, false);
    EXPECT_EQ(ui.classic_interface_request, ClassicInterface::None);
}

TEST(UiSharedMirroring, SdSlotsTakeTheirPathsAndAreComparedWithTheCardShown) {
    struct Case {
        const char* what;
        std::optional<std::filesystem::path> shown;
        bool shown_read_only;
        std::optional<std::filesystem::path> configured;
        bool configured_read_only;
        std::vector<SdAttach> attach;
        std::vector<uint8_t> eject;
    };
    // Paths are compared as paths, so the doubled slash changes nothing. A changed read-only flag
    // queues a new attach even for the same card. A different card is attached without an eject
    // before it; an eject is queued only when the settings leave a filled slot without a card. A
    // flag change on an empty slot queues nothing.
    const Case cases[] = {
        {"same card, same flag", "/c/a.img", false, "/c//a.img", false, {}, {}},
        {"same card, now read-only", "/c/a.img", false, "/c/a.img", true, {{1, "/c/a.img"}}, {}},
        {"another card", "/c/a.img", false, "/c/b.img", false, {{1, "/c/b.img"}}, {}},
        {"a card into an empty slot", std::nullopt, false, "/c/b.img", false, {{1, "/c/b.img"}}, {}},
        {"the card taken out", "/c/a.img", false, std::nullopt, false, {}, {1}},
        {"an empty slot stays empty", std::nullopt, false, std::nullopt, true, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Config config;
        config.paths.sd1 = c.configured;
        config.paths.sd1_read_only = c.configured_read_only;
        // Were the scope flag of slot 0 ignored, this path would show up below as an extra attach
        // and a changed sd0_path.
        config.paths.sd0 = "/elsewhere.img";  // slot 0 is not in scope
        UiShared ui;
        ui.sd1_path = c.shown;
        ui.sd1_read_only = c.shown_read_only;
        mirror_settings(ui, config, {.sd_slots = {false, true}, .board_before = std::nullopt});
        EXPECT_EQ(ui.sd_attach_queue, c.attach);
        EXPECT_EQ(ui.sd_eject_queue, c.eject);
        EXPECT_EQ(ui.sd1_read_only, c.configured_read_only);
        EXPECT_EQ(ui.sd1_path, c.configured) << "the slot's path follows the settings at once";
        EXPECT_EQ(ui.sd0_path, std::nullopt);
        // Closing before the emulation thread has attached anything keeps the new setting.
        const ExitViewState exit = close_and_read_exit_state(ui);
        EXPECT_EQ(exit.sd1_path, c.configured);
    }
}

TEST(UiSharedExit, SavesTheUsersStatusBarAndTheWindowAsItClosed) {
    UiShared ui;
    Args a = windowed_args();
    a.view.scale = 2;
    a.sd0 = "/c/a.img";
    a.sd_read_only = true;
    // Seeding comes first and mirroring second, so scale 2 gives way to 3. The mirroring has an
    // empty scope, so the card path from the arguments survives although the settings name no
    // card.
    seed_ui_shared(ui, a);
    Config c;
    c.view.scale = 3;  // Preferences confirmed with scale 3
    c.view.autohide_statusbar = true;
    mirror_settings(ui, c, {});
    // Auto-hide in full screen set the user's choice aside.
    ui.statusbar_saved = true;
    ui.show_statusbar = false;
    ui.window_geometry = Window{10, 20, 700, 600};
    ui.fullscreen_at_close = true;

    const ExitViewState s = close_and_read_exit_state(ui);
    EXPECT_TRUE(ui.close_requested);
    EXPECT_FALSE(s.player_mode);
    EXPECT_EQ(s.window, (Window{10, 20, 700, 600}));
    EXPECT_TRUE(s.view.show_statusbar) << "the saved setting, not the auto-hidden bar";
    EXPECT_EQ(s.view.scale, 3);
    EXPECT_TRUE(s.view.fullscreen);
    EXPECT_TRUE(s.view.autohide_statusbar);
    EXPECT_EQ(s.sd0_path, std::filesystem::path("/c/a.img"));
    EXPECT_TRUE(s.sd0_read_only);
    EXPECT_TRUE(s.sd1_read_only);

    ui.statusbar_saved.reset();
    EXPECT_FALSE(close_and_read_exit_state(ui).view.show_statusbar) << "without a saved value, the shown one";
}

TEST(UiSharedSd, PathsAndReformatTargets) {
    struct Case { const char* a; const char* b; bool same; };
    // Equality of std::filesystem::path would already ignore the doubled slash but would tell
    // "/c/d/" from "/c/d", because a trailing slash adds an empty last element; here the two must
    // match. Letter case does count, and a relative path does not match an absolute one.
    const Case cases[] = {
        {"/c/a.img", "/c/a.img", true},  {"/c//a.img", "/c/a.img", true}, {"/c/d/", "/c/d", true},
        {"/c/a.img", "/c/A.img", false}, {"c/a.img", "/c/a.img", false},  {"/c/a.img", "/c/a.img/x", false},
        {"", "", true},                  {"/", "", false},
    };
    for (const auto& c : cases) EXPECT_EQ(same_image_path(c.a, c.b), c.same) << c.a << " vs " << c.b;

    // The request keeps the path that was scanned, and it applies only while the slot still holds
    // that path. Another card or an empty slot turns it down, so a card that was not the one
    // scanned is not reformatted.
    const SdReformat scanned{0, "/c/a.img"};
    EXPECT_TRUE(reformat_targets(scanned, std::filesystem::path("/c/a.img")));
    EXPECT_FALSE(reformat_targets(scanned, std::filesystem::path("/c/b.img"))) << "a card swapped in since the scan";
    EXPECT_FALSE(reformat_targets(scanned, std::nullopt));
}

}  // namespace
}  // namespace korvale::frontend
