#include "frontend/frame_loop.hpp"

#include <csignal>
#include <deque>
#include <fstream>
#include <functional>
#include <thread>
#include <utility>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/log.hpp"
#include "frontend/config.hpp"
#include "frontend/tests/fake_clock.hpp"
#include "debug_service/tests/fake_machine.hpp"
#include "frontend/tests/null_machine.hpp"
#include "machines/capabilities.hpp"
#include "machines/spectrum_next/spectrum_next.hpp"
#include "platform/config_store.hpp"
#include "platform/stop_signal.hpp"
#include "test_support/scoped_env.hpp"
#include "test_support/temp_folder.hpp"
#include "test_support/testdata.hpp"

namespace korvale::frontend {
namespace {

using namespace std::chrono_literals;
using test_support::TempFolder;

using testing::FakeClock;

// A 50 Hz machine whose frame costs a set amount of the fake clock's time, with a
// picture of 4 x 2 pixels that carries its frame number.
struct TimedMachine final : testing::NullMachine {
    FakeClock& clock;
    std::vector<std::chrono::nanoseconds> work;  // per frame; the last repeats
    uint32_t frames = 0;

    explicit TimedMachine(FakeClock& c, std::vector<std::chrono::nanoseconds> w = {0ns})
        : clock(c), work(std::move(w)) {}
    void run_frame_hooked() override {
        clock.t += work[std::min<size_t>(frames, work.size() - 1)];
        ++frames;
    }
    uint32_t frame_count() const override { return frames; }
    machines::FrameSize visible_frame_size() const override { return {4, 2}; }
    void copy_presented_frame(std::vector<uint8_t>& b) const override { b.insert(b.end(), 24, uint8_t(frames)); }
};

FrameLoop fake_loop(FakeClock& clock, std::vector<std::chrono::nanoseconds> work = {0ns}) {
    return FrameLoop(UiSharedHandle::create(), std::make_unique<TimedMachine>(clock, std::move(work)), clock);
}

void iterate(FrameLoop& loop, size_t n) {
    FramePacer pacer = start_pacing(loop);
    for (size_t i = 0; i < n; ++i) ASSERT_TRUE(frame_loop_iteration(loop, pacer));
}

// A machine whose drive fails to write its changed disk back in its third frame.
struct DiskLostMachine final : testing::NullMachine, machines::DiskDrive {
    uint32_t frames = 0;
    std::optional<Error> failure;
    void run_frame_hooked() override {
        if (++frames == 3) failure = Error("failed to write disk image back to /d/w.dsk: No space left on device");
    }
    uint32_t frame_count() const override { return frames; }
    machines::DiskDrive* disk_drive() override { return this; }
    std::vector<machines::DriveStatus> disk_status() const override { return {}; }
    bool flip_disk() override { return false; }
    void set_disk_write_protect(bool) override {}
    Status insert_media(uint8_t, const std::filesystem::path&) override { return ok(); }
    void eject_media(uint8_t) override {}
    Status write_back_disk() override { return failure ? Status(*failure) : ok(); }
    std::optional<Error> disk_write_back_failure() const override { return failure; }
};

// The guest's changes that did not reach the disk's file end the run at that frame.
TEST(FrameLoop, AFailedDiskWriteBackEndsTheRun) {
    FakeClock clock;
    FrameLoop loop(UiSharedHandle::create(), std::make_unique<DiskLostMachine>(), clock);
    FramePacer pacer = start_pacing(loop);
    EXPECT_TRUE(frame_loop_iteration(loop, pacer));
    EXPECT_TRUE(frame_loop_iteration(loop, pacer));
    EXPECT_FALSE(frame_loop_iteration(loop, pacer));
    EXPECT_EQ(loop.machine->frame_count(), 3u);
}

TEST(FrameLoop, SpeedIsTheShareOfThePeriodTheWorkAllows) {
    struct Case { std::chrono::nanoseconds elapsed, period; uint32_t speed; };
    const Case cases[] = {
        {0ns, 20ms, 100}, {19ms, 20ms, 100}, {40ms, 20ms, 50}, {30ms, 20ms, 66}, {0ns, 0ns, 100}, {1h, 20ms, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(speed_percent(c.elapsed, c.period), c.speed) << c.elapsed.count() << " of " << c.period.count();
}

// Each row: the work of successive frames, the sleeps the loop makes after them and the
// speed it shows after the last. A late frame resets the deadline, so the frame after
// it still gets a whole period rather than running at once to make up lost time.
TEST(FrameLoop, PacesOnADeadlineThatALateFrameResets) {
    struct Case {
        const char* what;
        std::vector<std::chrono::nanoseconds> work;
        std::vector<std::chrono::nanoseconds> sleeps;
        uint32_t speed;
    };
    const Case cases[] = {
        {"no work", {0ns, 0ns, 0ns}, {20ms, 20ms, 20ms}, 100},
        {"some work", {5ms, 5ms}, {15ms, 15ms}, 100},
        {"40 ms of work", {40ms, 40ms, 40ms}, {}, 50},
        {"late, then idle", {40ms, 0ns, 0ns}, {20ms, 20ms}, 100},
        {"late, then shorter", {25ms, 10ms, 0ns}, {10ms, 20ms}, 100},
    };
    for (const auto& c : cases) {
        FakeClock clock;
        FrameLoop loop = fake_loop(clock, c.work);
        iterate(loop, c.work.size());
        EXPECT_EQ(clock.sleeps, c.sleeps) << c.what;
        EXPECT_EQ(loop.ui.lock()->speed_percent, c.speed) << c.what;
        EXPECT_FALSE(loop.ui.lock()->static_screen) << c.what;
    }
}

TEST(FrameLoop, PoolGrowsToOneMoreThanThePicturesTheInterfaceHolds) {
    FakeClock clock;
    FrameLoop loop = fake_loop(clock);
    std::deque<SharedFrame> held;
    FramePacer pacer = start_pacing(loop);
    for (uint32_t i = 1; i <= 20; ++i) {
        ASSERT_TRUE(frame_loop_iteration(loop, pacer));
        held.push_back(loop.ui.lock()->frame);
        if (held.size() > 2) held.pop_front();
        ASSERT_EQ(held.back()->size(), 24u);
        EXPECT_EQ((*held.back())[0], uint8_t(i)) << "the picture published is this frame's";
    }
    EXPECT_EQ(loop.frame_buffer_pool.size(), 3u);
    EXPECT_EQ((*held.front())[0], 19) << "a picture still held is never overwritten";
    EXPECT_EQ(loop.ui.lock()->frame_width, 4u);
}

TEST(FrameLoop, KeepsTheLast300FrameTimesAndCountsEveryFrame) {
    FakeClock clock;
    FrameLoop loop = fake_loop(clock, {3ms});
    iterate(loop, 310);
    EXPECT_EQ(loop.debug_session.frame_times.size(), 300u);
    EXPECT_EQ(loop.debug_session.frame_times.total(), 310u);
    EXPECT_EQ(loop.debug_session.frame_times.at(299), 3ms);
}

// A pause, however long, is no frame's time: the frame after it is timed from its start.
TEST(FrameLoop, TheTimeSpentPausedIsNotAFramesTime) {
    FakeClock clock;
    FrameLoop loop = fake_loop(clock, {3ms});
    FramePacer pacer = start_pacing(loop);
    ASSERT_TRUE(frame_loop_iteration(loop, pacer));
    loop.debug_session.pause();
    for (int k = 0; k < 3; ++k) {
        ASSERT_TRUE(frame_loop_iteration(loop, pacer));
        clock.t += 5s;  // the user looks at the registers
    }
    loop.debug_session.paused = false;
    ASSERT_TRUE(frame_loop_iteration(loop, pacer));
    ASSERT_EQ(loop.debug_session.frame_times.size(), 2u);
    EXPECT_EQ(loop.debug_session.frame_times.at(1), 3ms);
    const auto summary = loop.debug_session.frame_times.summary(20ms);
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->worst, 3ms);
    EXPECT_EQ(summary->over_budget, 0u);
}

TEST(FrameLoop, PausedPollIsFastForHalfASecondAfterAServedRequest) {
    const LoopClock::time_point t0(5s);
    EXPECT_EQ(paused_poll_interval(t0, t0), 25us);
    EXPECT_EQ(paused_poll_interval(t0 + 499'999us, t0), 25us);
    EXPECT_EQ(paused_poll_interval(t0 + 500ms, t0), 10ms);

    // As a request served now leaves it: fast polls until 500 ms have passed, then slow
    // ones, and no frame runs meanwhile.
    FakeClock clock;
    FrameLoop loop = fake_loop(clock);
    loop.debug_session.pause();
    loop.paused_since = clock.now();
    FramePacer pacer = start_pacing(loop);
    while (clock.now() < loop.paused_since + 520ms) ASSERT_TRUE(frame_loop_iteration(loop, pacer));
    size_t fast = 0;
    while (fast < clock.sleeps.size() && clock.sleeps[fast] == 25us) ++fast;
    EXPECT_EQ(fast, 20'000u);
    EXPECT_EQ(clock.sleeps.size(), fast + 2);
    EXPECT_EQ(clock.sleeps.back(), 10ms);
    EXPECT_EQ(loop.machine->frame_count(), 0u);
}

// The Sprite RAM window opened at a stop gets the machine's picture all the same; the
// polls of the pause keep it rather than take it again, and Refresh takes a new one.
TEST(FrameLoop, TheSpriteWindowGetsItsPictureWhilePaused) {
    FakeClock clock;
    auto next = std::make_unique<debug_service::testing::FakeMachine>();
    next->become_next();
    FrameLoop loop(UiSharedHandle::create(), std::move(next), clock);
    loop.debug_session.pause();
    FramePacer pacer = start_pacing(loop);
    const auto sheet = [&] { return loop.ui.lock()->sprite_sheet; };
    ASSERT_TRUE(frame_loop_iteration(loop, pacer));
    EXPECT_FALSE(sheet()) << "the window is closed";
    loop.ui.lock()->sprite_window_visible = true;
    ASSERT_TRUE(frame_loop_iteration(loop, pacer));
    const std::shared_ptr<const machines::FrameImage> first = sheet();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->width, 272u);
    ASSERT_TRUE(frame_loop_iteration(loop, pacer));
    EXPECT_EQ(sheet(), first);
    loop.ui.lock()->sprite_refresh_request = true;
    ASSERT_TRUE(frame_loop_iteration(loop, pacer));
    EXPECT_NE(sheet(), first);
    EXPECT_FALSE(loop.ui.lock()->sprite_refresh_request);
    loop.ui.lock()->sprite_window_visible = false;
    ASSERT_TRUE(frame_loop_iteration(loop, pacer));
    EXPECT_FALSE(sheet());
    EXPECT_EQ(loop.machine->frame_count(), 0u);
}

TEST(FrameLoop, AStopWhilePausedEndsWithinOnePoll) {
    FakeClock clock;
    FrameLoop loop = fake_loop(clock);
    loop.debug_session.pause();
    clock.on_sleep = [&] { loop.ui.lock()->close_requested = true; };
    frame_loop_run(loop);
    EXPECT_EQ(clock.sleeps, (std::vector<std::chrono::nanoseconds>{10ms}));
    EXPECT_EQ(loop.machine->frame_count(), 0u);
}

// SIGTERM from outside is the window's close for the loop: it ends at its next look.
TEST(FrameLoop, AStopSignalEndsTheLoop) {
    platform::install_stop_signals();
    FakeClock clock;
    FrameLoop loop = fake_loop(clock);
    clock.on_sleep = [&] {
        if (clock.sleeps.size() == 3) std::raise(SIGTERM);
    };
    frame_loop_run(loop);
    platform::clear_stop_signal();
    EXPECT_EQ(loop.machine->frame_count(), 3u);
    EXPECT_TRUE(loop.ui.lock()->close_requested);
}

// A Next whose frame would run on far past its length (its clock was loaded a frame and
// a bit ahead of its raster) ends that frame at twice the length, with a warning; a
// SIGTERM that came just before the frame is taken at the loop's next look, well within
// a second. The execution history is on, as a debugger has it, so every step is looked
// at (a quiet stretch runs to the raster's wrap).
TEST(FrameLoop, AStopSignalIsTakenAfterANextFrameThatOverran) {
    using machines::spectrum_next::SpectrumNext;
    const std::vector<uint8_t> rom(next::kBootRomBytes, 0xFF);
    auto owned = std::make_unique<SpectrumNext>(rom, false, next::Board::Ks2, next::ram_for_board(next::Board::Ks2));
    SpectrumNext& nx = *owned;
    nx.set_history_enabled(true);
    for (int i = 0; i < 3; ++i) nx.run_frame_hooked();
    const uint32_t frame_t = nx.ula.timing.frame_tstates();
    nx.frame_started = true;
    nx.frame_clock = frame_t + 1000;

    // The loop reads the clock after its look at the stop and before the frame only when
    // the machine resumes from a pause: the signal comes there.
    struct SignallingClock final : LoopClock {
        time_point t = time_point(std::chrono::seconds(10));
        bool armed = false;
        std::chrono::steady_clock::time_point signalled;
        time_point now() override {
            if (std::exchange(armed, false)) {
                signalled = std::chrono::steady_clock::now();
                std::raise(SIGTERM);
            }
            return t;
        }
        void sleep_for(std::chrono::nanoseconds d) override { t += d; }
    } clock;
    platform::install_stop_signals();
    FrameLoop loop(UiSharedHandle::create(), std::move(owned), clock);
    FramePacer pacer = start_pacing(loop);
    loop.debug_session.pause();
    ASSERT_TRUE(frame_loop_iteration(loop, pacer));
    loop.debug_session.paused = false;
    clock.armed = true;
    logging::CaptureSink log;
    const bool went_on = frame_loop_iteration(loop, pacer);
    const bool stopped = !frame_loop_iteration(loop, pacer);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - clock.signalled).count();
    platform::clear_stop_signal();
    EXPECT_TRUE(went_on) << "the frame under way is finished first";
    EXPECT_TRUE(stopped);
    EXPECT_TRUE(loop.ui.lock()->close_requested);
    const std::vector<std::string> warnings = log.messages(logging::Level::Warn);
    ASSERT_EQ(warnings.size(), 1u);
    // Where it ended, to the T-state, is the machine's own test.
    EXPECT_TRUE(warnings[0].starts_with(fmt::format("frame 3 ran to {}", (2 * frame_t) / 1000))) << warnings[0];
    EXPECT_FALSE(nx.frame_started);
    EXPECT_LT(seconds, 1.0);
}

// What a frame's stop becomes: one whose condition fails is stepped past and the run
// goes on; one that stands pauses with its reason, and a temporary breakpoint goes.
TEST(FrameLoop, AStopThatStandsPausesAndOneThatDoesNotIsSteppedPast) {
    struct Case { const char* what; uint16_t id; bool paused; std::string reason; std::string last_call; };
    const Case cases[] = {
        {"condition false", 1, false, "", "step"},
        {"breakpoint", 2, true, "breakpoint", "run_frame_hooked"},
        {"watchpoint", 3, true, "watchpoint", "run_frame_hooked"},
        {"temporary breakpoint", 4, true, "step", "remove_breakpoint 4"},
    };
    for (const auto& c : cases) {
        FakeClock clock;
        auto owned = std::make_unique<debug_service::testing::FakeMachine>();
        debug_service::testing::FakeMachine& m = *owned;
        FrameLoop loop(UiSharedHandle::create(), std::move(owned), clock);
        auto never = debugger::Condition::compile("0");
        ASSERT_TRUE(never);
        loop.debug_session.set_condition(1, std::move(*never));
        loop.debug_session.watchpoints.insert(3);
        if (c.id == 4) loop.debug_session.temporary_breakpoints.insert(4);
        m.pending_hit = debugger::pc_spec(0x8000) | uint64_t(c.id) << 48;
        iterate(loop, 1);
        EXPECT_EQ(loop.debug_session.paused, c.paused) << c.what;
        EXPECT_EQ(loop.ui.lock()->paused, c.paused) << c.what;
        EXPECT_EQ(c.paused ? loop.debug_session.stop_reason : "", c.reason) << c.what;
        EXPECT_EQ(m.calls.back(), c.last_call) << c.what;
        EXPECT_EQ(clock.sleeps.size(), c.paused ? 0u : 1u) << c.what << ": a stop waits paused, not paced";
    }
}

// ---- start-up, on real machines

std::vector<uint8_t> sna48(uint16_t pc) {
    std::vector<uint8_t> f(27 + 49152, 0);
    f[23] = 0x00, f[24] = 0xFF;  // SP $FF00, where the PC is popped from
    const size_t at = 27 + (0xFF00 - 0x4000);
    f[at] = uint8_t(pc), f[at + 1] = uint8_t(pc >> 8);
    return f;
}

std::filesystem::path write_file(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return path;
}

struct StartRig {
    TempFolder tmp{"frame-loop"};
    platform::ConfigStore store{tmp / "c.json"};
    UiSharedHandle ui = UiSharedHandle::create();

    std::optional<FrameLoop> start(Args args) { return frame_loop_start(ui, std::move(args), store, {}); }
};

// The user fixes the ROM folder and the cards in Preferences and answers "retry": the
// next check takes them from the configuration, over what the command line named.
TEST(FrameLoopStart, RetryAfterAProblemTakesThePathsTheConfigurationNowHolds) {
    KORVALE_REQUIRE_48K_ROM(boot);
    const test_support::ScopedEnv no_system_roms("KORVALE_SYSTEM_ROMS", "");  // no free ROM stands in
    StartRig rig;
    const auto good = rig.tmp / "roms";
    std::filesystem::create_directory(good);
    std::filesystem::copy_file(boot.path, good / "48.rom");
    std::filesystem::create_directory(rig.tmp / "empty");
    const auto card0 = write_file(rig.tmp / "a.img", {0});
    const auto card1 = write_file(rig.tmp / "b.img", {0});

    Args args;
    args.machine = MachineKind::Spectrum48K;
    args.roms_dir = rig.tmp / "empty";
    args.sd0 = rig.tmp / "cli0.img";
    args.sd1 = rig.tmp / "cli1.img";  // not there: warned about once, then dropped

    std::optional<Notice> shown;
    std::thread user([&] {
        // The prompt is the start-up's sign that it waits for an answer.
        for (const auto until = std::chrono::steady_clock::now() + 60s;
             !shown && std::chrono::steady_clock::now() < until;) {
            std::this_thread::sleep_for(10ms);
            shown = rig.ui.lock()->startup_prompt;
        }
        Config c;
        c.roms_dir = good;
        c.paths.sd0 = card0;
        c.paths.sd1 = card1;
        EXPECT_TRUE(c.save(rig.store));
        rig.ui.lock()->startup_prompt_answer = false;
    });
    logging::CaptureSink logs;
    std::optional<FrameLoop> loop = rig.start(args);
    user.join();

    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->title, "Missing ROMs");
    EXPECT_EQ(shown->body, "Korvale can't find the ROM files the 48K needs:\n  48.rom\n\nLooked in:\n  " +
                               (rig.tmp / "empty").string() +
                               "\n\nUse Download to fetch a starter set, or set the ROM folder in Preferences.");
    ASSERT_TRUE(loop);
    EXPECT_EQ(loop->args.roms_dir, good);
    EXPECT_EQ(loop->args.sd0, card0);
    EXPECT_EQ(loop->args.sd1, card1);
    const UiLock l = rig.ui.lock();
    EXPECT_FALSE(l->startup_prompt);
    EXPECT_TRUE(l->static_screen_text.empty());
    const auto warnings = logs.messages(logging::Level::Warn);
    EXPECT_EQ(std::count(warnings.begin(), warnings.end(),
                         "SD slot 1 image not found, ignoring: " + (rig.tmp / "cli1.img").string()),
              1);
}

// "Start a 48K with the free ROM" from the first-run setup: a start-up that would
// build a Next builds a 48K on the free ROM, and the status bar says so.
TEST(FrameLoopStart, TheFreeRomChoiceStartsA48k) {
    KORVALE_REQUIRE_48K_ROM(boot);
    StartRig rig;
    const auto system = rig.tmp / "system";
    std::filesystem::create_directory(system);
    std::filesystem::copy_file(boot.path, system / "opense.rom");
    const test_support::ScopedEnv env("KORVALE_SYSTEM_ROMS", system.c_str());
    std::filesystem::create_directory(rig.tmp / "empty");
    Args args;
    args.machine = MachineKind::SpectrumNext;
    args.roms_dir = rig.tmp / "empty";
    args.headless = true;
    rig.ui.lock()->free_rom_start_request = true;
    rig.ui.lock()->machine_request = MachineKind::Spectrum48K;
    std::optional<FrameLoop> loop = rig.start(args);
    ASSERT_TRUE(loop);
    EXPECT_EQ(loop->machine->kind(), MachineKind::Spectrum48K);
    const UiLock l = rig.ui.lock();
    EXPECT_FALSE(l->free_rom_start_request);
    EXPECT_FALSE(l->machine_request) << "no second build of the same machine";
    EXPECT_EQ(l->rom_note, "No 48K ROM found: running the free OpenSE BASIC ROM");
}

// Nobody answers a headless run: the problem is logged on one line and start-up gives up.
TEST(FrameLoopStart, HeadlessGivesUpAtTheFirstProblem) {
    const test_support::ScopedEnv no_system_roms("KORVALE_SYSTEM_ROMS", "");  // no free ROM stands in
    StartRig rig;
    std::filesystem::create_directory(rig.tmp / "empty");
    struct Case { MachineKind machine; std::string line; };
    const auto roms = rig.tmp / "empty";
    const Case cases[] = {
        {MachineKind::Spectrum48K, "cannot start — Missing ROMs: Korvale can't find the ROM files the 48K"},
        {MachineKind::Spectrum128K, "the 128K needs:   128-0.rom, 128-1.rom  Looked in:   " + roms.string()},
    };
    for (const auto& c : cases) {
        Args args;
        args.machine = c.machine;
        args.roms_dir = roms;
        args.headless = true;
        logging::CaptureSink logs;
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_FALSE(rig.start(args));
        EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
        const auto errors = logs.messages(logging::Level::Error);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_NE(errors[0].find(c.line), std::string::npos) << errors[0];
        EXPECT_FALSE(rig.ui.lock()->startup_prompt);
    }
}

// The Next's card problems, without ROMs in the way: the boot ROM is there.
TEST(FrameLoopStart, TheNextNamesItsMissingCard) {
    StartRig rig;
    const auto roms = rig.tmp / "roms";
    std::filesystem::create_directory(roms);
    write_file(roms / "tbblue_loader.rom", std::vector<uint8_t>(8192, 0xFF));
    const auto card1 = write_file(rig.tmp / "b.img", {0});
    const std::string none =
        "The ZX Spectrum Next boots from an SD card in slot 0 (drive C:), but none is set.{}\n\nUse Download to "
        "fetch a starter card, or set one in Preferences.";
    struct Case { std::optional<std::filesystem::path> sd0, sd1; std::string title, body; };
    const Case cases[] = {
        {{}, {}, "No bootable SD card", fmt::format(fmt::runtime(none), "")},
        {{}, card1, "No bootable SD card",
         fmt::format(fmt::runtime(none),
                     "\n\n(A card in slot 1 alone won't boot — the bootable card must go in slot 0.)")},
        {{}, rig.tmp / "gone.img", "No bootable SD card", fmt::format(fmt::runtime(none), "")},
        {rig.tmp / "gone.img", {}, "SD card not found",
         "The Next's SD boot card (slot 0) wasn't found:\n  " + (rig.tmp / "gone.img").string() +
             "\n\nUse Download to fetch one, or fix the path in Preferences."},
    };
    for (const auto& c : cases) {
        Args args;
        args.machine = MachineKind::SpectrumNext;
        args.roms_dir = roms;
        args.sd0 = c.sd0;
        args.sd1 = c.sd1;
        std::optional<Notice> shown;
        std::thread user([&] {
            // The prompt is the start-up's sign that it waits for an answer.
            for (const auto until = std::chrono::steady_clock::now() + 60s;
                 !shown && std::chrono::steady_clock::now() < until;) {
                std::this_thread::sleep_for(10ms);
                shown = rig.ui.lock()->startup_prompt;
            }
            rig.ui.lock()->startup_prompt_answer = true;
        });
        EXPECT_FALSE(rig.start(args));
        user.join();
        ASSERT_TRUE(shown);
        EXPECT_EQ(shown->title, c.title);
        EXPECT_EQ(shown->body, c.body);
    }
}

TEST(FrameLoopStart, A48KLoadsItsProgramBeforeTheFirstFrame) {
    KORVALE_REQUIRE_48K_ROM(boot);
    StartRig rig;
    std::filesystem::copy_file(boot.path, rig.tmp / "48.rom");
    Args args;
    args.machine = MachineKind::Spectrum48K;
    args.roms_dir = rig.tmp.path();
    args.load = write_file(rig.tmp / "x.sna", sna48(0x8123));
    std::optional<FrameLoop> loop = rig.start(args);
    ASSERT_TRUE(loop);
    EXPECT_EQ(loop->machine->pc(), 0x8123);
    EXPECT_EQ(loop->machine->frame_count(), 0u);
    EXPECT_EQ(rig.ui.lock()->machine_kind, MachineKind::Spectrum48K);
}

// Three programs on a 128K, the last of which cannot be read: the first two stay
// loaded and the error names the program, then the file that failed.
TEST(FrameLoopStart, FurtherLoadsStopAtTheFirstFailure) {
    StartRig rig;
    for (const char* name : {"128-0.rom", "128-1.rom"}) write_file(rig.tmp / name, std::vector<uint8_t>(16384, 0));
    Args args;
    args.machine = MachineKind::Spectrum128K;
    args.roms_dir = rig.tmp.path();
    args.load = write_file(rig.tmp / "first.sna", sna48(0x8000));
    args.load_rest = {write_file(rig.tmp / "second.sna", sna48(0x9000)), rig.tmp / "third.sna"};
    logging::CaptureSink logs;
    std::optional<FrameLoop> loop = rig.start(args);
    ASSERT_TRUE(loop);
    EXPECT_EQ(loop->machine->pc(), 0x9000);
    const auto info = logs.messages(logging::Level::Info);
    EXPECT_NE(std::find(info.begin(), info.end(), "--load: then loaded " + (rig.tmp / "second.sna").string()),
              info.end());
    const auto errors = logs.messages(logging::Level::Error);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(errors[0].starts_with("--load: loading " + (rig.tmp / "first.sna").string() + " failed: --load " +
                                      (rig.tmp / "third.sna").string() + ": "))
        << errors[0];
}

}  // namespace
}  // namespace korvale::frontend
