#include "frontend/deferred_load.hpp"

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "frontend/boot_state.hpp"
#include "frontend/tests/fake_clock.hpp"
#include "frontend/tests/fake_machine.hpp"
#include "test_support/temp_folder.hpp"

namespace korvale::frontend {
namespace {

using test_support::TempFolder;
using testing::FakeMachine;

constexpr size_t kEnterRow = 6;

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
            if (!loop.debug_session.paused && !(m->key_rows[kEnterRow] & 1)) enter_frames.push_back(m->frames);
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
    Args args;
    args.machine = MachineKind::SpectrumNext;
    args.load = "game.sna";
    FakeMachine m;
    m.become_next();
    m.program_pc = 0x8000;
    logging::CaptureSink log;
    EXPECT_EQ(load_startup_programs(m, args, config, 5), std::optional<std::filesystem::path>("game.sna"));
    EXPECT_EQ(load_startup_programs(m, args, config, std::nullopt), std::optional<std::filesystem::path>("game.sna"));
    EXPECT_EQ(log.messages(logging::Level::Info),
              std::vector<std::string>(2, "--load: booting NextZXOS, then loading game.sna once it settles"));

    // A cached state of this fake: four bytes.
    boot_state_save(config, 5, std::vector<uint8_t>{7, 0, 0, 0});
    log.clear();
    EXPECT_EQ(load_startup_programs(m, args, config, 5), std::nullopt);
    EXPECT_EQ(m.steps, 7u) << "the cached state was restored";
    const auto info = log.messages(logging::Level::Info);
    EXPECT_EQ(info.back(), "--load: game.sna started from the cached boot state");

    // With --loadstate nothing loads, nothing waits and the cache is not read.
    args.loadstate = "saved.state";
    log.clear();
    EXPECT_EQ(load_startup_programs(m, args, config, 5), std::nullopt);
    EXPECT_EQ(log.messages(), std::vector<std::string>{"--nex game.sna ignored: --loadstate takes precedence"});
}

}  // namespace
}  // namespace korvale::frontend
