#include "frontend/deferred_load.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "frontend/boot_state.hpp"
#include "frontend/spectrum_keys.hpp"
#include "frontend/tests/fake_clock.hpp"
#include "debug_service/tests/fake_machine.hpp"
#include "test_support/temp_folder.hpp"

namespace korvale::frontend {
namespace {

using test_support::TempFolder;
using debug_service::testing::FakeMachine;

// A fake Next booting with a program waiting, as start-up leaves it; each frame the
// loop runs is one iteration.
struct BootRig {
    testing::FakeClock clock;
    FakeMachine* m;
    FrameLoop loop;
    std::vector<uint32_t> enter_frames;  // the frames that ran with ENTER held
    std::optional<uint32_t> loaded_at;   // the frame after which the program was loaded

    explicit BootRig(uint32_t max_boot_frames = kDefaultMaxBootFrames)
        : loop(UiSharedHandle::create(), make(), clock) {
        m = static_cast<FakeMachine*>(loop.machine.get());
        loop.pending_load = "game.sna";
        loop.boot_wait = BootWait(max_boot_frames);
    }
    static std::unique_ptr<machines::Machine> make() {
        auto f = std::make_unique<FakeMachine>();
        f->become_next();
        f->program_pc = 0x8000;
        return f;
    }
    bool loaded() const {
        return std::find(m->calls.begin(), m->calls.end(), "load_program_file game.sna") != m->calls.end();
    }
    // Runs frames, the program counter at each frame's end given by `pc`.
    void frames(uint32_t n, const std::function<uint16_t(uint32_t)>& pc = [](uint32_t) { return uint16_t(0); }) {
        FramePacer pacer = start_pacing(loop);
        for (uint32_t i = 0; i < n; ++i) {
            // A frame after a pause begins by stepping off the stop, which moves this fake's
            // PC on by one: it starts one short, so the frame still ends where `pc` says.
            m->access.set_reg(debugger::reg::PC, uint16_t(pc(m->frames + 1) - (loop.stood_still ? 1 : 0)));
            ASSERT_TRUE(frame_loop_iteration(loop, pacer));
            if (!loop.debug_session.paused && !(m->key_rows[kEnterKey.row] & 1u << kEnterKey.bit)) enter_frames.push_back(m->frames);
            if (!loaded_at && loaded()) loaded_at = m->frames;
        }
    }
};

TEST(DeferredLoad, AStillMachineGetsEnterAfter50FramesAndTheProgram50IdleFramesLater) {
    TempFolder tmp;
    BootRig rig;
    rig.loop.boot_cache_key = 0x1234;
    rig.loop.config_path = tmp / "config.json";
    logging::CaptureSink log;
    rig.frames(120);
    EXPECT_EQ(rig.enter_frames, (std::vector<uint32_t>{51, 52, 53, 54, 55, 56, 57, 58}));
    EXPECT_EQ(rig.loaded_at, 108u);
    EXPECT_FALSE(rig.loop.pending_load);
    // The settled boot was cached just before the load, with every key released.
    const auto at = [&](const std::string& call) {
        return std::find(rig.m->calls.begin(), rig.m->calls.end(), call) - rig.m->calls.begin();
    };
    EXPECT_LT(at("save_state"), at("load_program_file game.sna"));
    EXPECT_TRUE(boot_state_load(rig.loop.config_path, 0x1234));
    EXPECT_EQ(rig.m->key_rows, kNoKeys);
    const auto info = log.messages(logging::Level::Info);
    EXPECT_NE(std::find(info.begin(), info.end(), "--load: loaded game.sna after 108 boot frames"), info.end());
}

TEST(DeferredLoad, AMachineThatNeverSettlesLoadsAtTheBound) {
    for (const uint32_t bound : {kDefaultMaxBootFrames, 100u}) {
        TempFolder tmp;
        BootRig rig(bound);
        rig.loop.boot_cache_key = 0x1234;
        rig.loop.config_path = tmp / "config.json";
        logging::CaptureSink log;
        rig.frames(bound + 20, [](uint32_t frame) { return uint16_t(frame); });
        EXPECT_EQ(rig.loaded_at, bound);
        EXPECT_TRUE(rig.enter_frames.empty());
        EXPECT_EQ(log.messages(logging::Level::Warn),
                  std::vector<std::string>{fmt::format("--nex: NextZXOS never went idle in {} frames; injecting anyway "
                                                       "\u2014 if the program renders with the browser behind it, "
                                                       "that is why",
                                                       bound)});
        EXPECT_FALSE(rig.m->calls.end() != std::find(rig.m->calls.begin(), rig.m->calls.end(), "save_state"))
            << "a boot that never went idle is not cached";
        EXPECT_FALSE(boot_state_load(rig.loop.config_path, 0x1234));
    }
}

TEST(DeferredLoad, AFailedLoadIsLoggedAndTheMachineRunsOn) {
    BootRig rig(10);
    rig.m->program_pc.reset();
    logging::CaptureSink log;
    rig.frames(15, [](uint32_t frame) { return uint16_t(frame); });
    EXPECT_FALSE(rig.loop.pending_load);
    EXPECT_EQ(rig.m->frames, 15u);
    const auto errors = log.messages(logging::Level::Error);
    EXPECT_EQ(errors, std::vector<std::string>{"--load: loading game.sna failed: cannot load game.sna"});
}

TEST(DeferredLoad, ADebugResetDropsItAndAPauseHoldsIt) {
    BootRig rig;
    rig.frames(30);
    rig.loop.debug_session.pause();
    rig.frames(200);
    EXPECT_EQ(rig.m->frames, 30u) << "no frame ran while paused";
    EXPECT_TRUE(rig.loop.pending_load);
    rig.loop.debug_session.paused = false;
    rig.frames(25);
    EXPECT_EQ(rig.enter_frames.front(), 51u) << "the wait went on where it stood";

    rig.loop.debug_session.reset();
    rig.frames(1);
    EXPECT_FALSE(rig.loop.pending_load);
    rig.loop.debug_session.paused = false;
    rig.frames(200);
    EXPECT_FALSE(rig.loaded());
    EXPECT_EQ(rig.m->key_rows, kNoKeys) << "ENTER is not left held";
}

TEST(DeferredLoad, StartUpLoadsAtOnceOverACachedBootAndWaitsWithout) {
    TempFolder tmp;
    const auto config = tmp / "config.json";
    const std::filesystem::path game = tmp.file("game.sna", "x");
    Args args;
    args.machine = MachineKind::SpectrumNext;
    args.load = game;
    FakeMachine m;
    m.become_next();
    m.program_pc = 0x8000;
    logging::CaptureSink log;
    EXPECT_EQ(load_startup_programs(m, args, config, 5), std::optional(game));
    EXPECT_EQ(load_startup_programs(m, args, config, std::nullopt), std::optional(game));
    EXPECT_EQ(log.messages(logging::Level::Info),
              std::vector<std::string>(2, "--load: booting NextZXOS, then loading " + game.string() + " once it settles"));

    // A cached state of this fake: four bytes.
    boot_state_save(config, 5, std::vector<uint8_t>{7, 0, 0, 0});
    log.clear();
    EXPECT_EQ(load_startup_programs(m, args, config, 5), std::nullopt);
    EXPECT_EQ(m.steps, 7u) << "the cached state was restored";
    const auto info = log.messages(logging::Level::Info);
    EXPECT_EQ(info.back(), "--load: " + game.string() + " started from the cached boot state");

    // With --loadstate nothing loads, nothing waits and the cache is not read.
    args.loadstate = "saved.state";
    log.clear();
    EXPECT_EQ(load_startup_programs(m, args, config, 5), std::nullopt);
    EXPECT_EQ(log.messages(), std::vector<std::string>{"--nex " + game.string() + " ignored: --loadstate takes precedence"});
}

// A program that cannot be opened is refused before the Next boots for it, not after
// the boot; so is a further --load file.
TEST(DeferredLoad, AProgramThatCannotBeOpenedIsRefusedBeforeTheBoot) {
    TempFolder tmp;
    const std::filesystem::path game = tmp.file("game.nex", "x");
    const std::filesystem::path folder = tmp.folder("folder.nex");
    const std::filesystem::path fifo = tmp / "pipe.nex";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case { std::filesystem::path load; std::vector<std::filesystem::path> rest; std::string error; };
    const Case cases[] = {
        {tmp / "missing.nex", {}, "open " + (tmp / "missing.nex").string() + ": No such file or directory"},
        {folder, {}, "open " + folder.string() + ": Is a directory"},
        {fifo, {}, "open " + fifo.string() + ": is a FIFO, not a regular file"},
        {game, {tmp / "gone.sna"},
         "--load " + (tmp / "gone.sna").string() + ": open " + (tmp / "gone.sna").string() + ": No such file or directory"},
    };
    for (const Case& c : cases) {
        Args args;
        args.machine = MachineKind::SpectrumNext;
        args.load = c.load;
        args.load_rest = c.rest;
        FakeMachine m;
        m.become_next();
        logging::CaptureSink log;
        EXPECT_EQ(load_startup_programs(m, args, tmp / "config.json", std::nullopt), std::nullopt) << c.error;
        EXPECT_EQ(log.messages(logging::Level::Error),
                  std::vector<std::string>{"--load: loading " + c.load.string() + " failed: " + c.error});
        EXPECT_TRUE(log.messages(logging::Level::Info).empty()) << "no boot is waited for";
    }
}

// The window's Open on a Next takes the start-up's road: the program waits for the boot
// (the machine is reset when it has run), replaces the --load lists, and a failure that
// comes once the boot has settled is told in the window too.
TEST(DeferredLoad, TheWindowsOpenOnTheNextWaitsForTheBoot) {
    TempFolder tmp;
    const std::filesystem::path game = tmp.file("game.sna", "x");
    BootRig rig;
    rig.loop.pending_load.reset();
    rig.loop.args.machine = MachineKind::SpectrumNext;
    rig.loop.args.load_rest = {"other.sna"};
    rig.loop.args.no_boot_cache = true;
    rig.frames(5);
    rig.loop.ui.lock()->open_file_request = game;
    rig.frames(1);
    EXPECT_EQ(rig.loop.pending_load, game);
    EXPECT_TRUE(rig.loop.args.load_rest.empty());
    EXPECT_NE(std::find(rig.m->calls.begin(), rig.m->calls.end(), "hard_reset"), rig.m->calls.end());
    EXPECT_EQ(std::count_if(rig.m->calls.begin(), rig.m->calls.end(),
                            [](const std::string& c) { return c.starts_with("load_program_file"); }),
              0)
        << "nothing goes in before the boot";
    rig.m->program_pc.reset();  // this fake's load then fails
    rig.frames(120);
    EXPECT_FALSE(rig.loop.pending_load);
    const std::optional<Notice> told = rig.loop.ui.lock()->notice;
    ASSERT_TRUE(told);
    EXPECT_EQ(told->title, "Open Failed");

    // One that cannot be opened is told at once, and nothing waits.
    const std::filesystem::path gone = tmp / "gone.nex";
    rig.loop.ui.lock()->notice.reset();
    rig.loop.ui.lock()->open_file_request = gone;
    rig.frames(1);
    EXPECT_FALSE(rig.loop.pending_load);
    ASSERT_TRUE(rig.loop.ui.lock()->notice);
    EXPECT_EQ(rig.loop.ui.lock()->notice->body,
              "Could not open " + gone.string() + ":\nopen " + gone.string() + ": No such file or directory");
}

// A boot that stands still in the firmware (its video test card, its stop on a board it
// does not know) gets no ENTER and no program: the log and the window say why, and what
// to do, by board; nothing is cached.
TEST(DeferredLoad, AStopInTheFirmwareLoadsNothingAndSaysWhy) {
    struct Case { uint8_t board; const char* advice; };
    for (const Case& c : {Case{2, "answer it once with ENTER and then Y"},
                          Case{3, "choose board KS2 (--board ks2) for that firmware"}}) {
        TempFolder tmp;
        BootRig rig;
        rig.loop.boot_cache_key = 0x1234;
        rig.loop.config_path = tmp / "config.json";
        rig.m->devices.board = c.board;
        rig.m->access.rom_paging_word = uint64_t(1) << 16;  // configuration mode
        logging::CaptureSink log;
        rig.frames(200);
        EXPECT_FALSE(rig.loaded());
        EXPECT_FALSE(rig.loop.pending_load);
        EXPECT_TRUE(rig.enter_frames.empty());
        EXPECT_FALSE(boot_state_load(rig.loop.config_path, 0x1234));
        const auto errors = log.messages(logging::Level::Error);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_TRUE(errors[0].starts_with("--load: game.sna was not loaded after 50 boot frames: the Next stopped in "))
            << errors[0];
        EXPECT_NE(errors[0].find(c.advice), std::string::npos) << errors[0];
        EXPECT_TRUE(log.messages(logging::Level::Warn).empty());
        const std::optional<Notice> told = rig.loop.ui.lock()->notice;
        ASSERT_TRUE(told);
        EXPECT_EQ(told->title, "Program Not Loaded");
        EXPECT_NE(told->body.find(c.advice), std::string::npos) << told->body;
    }
}

}  // namespace
}  // namespace korvale::frontend
