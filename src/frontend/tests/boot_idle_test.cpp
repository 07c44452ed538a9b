#include "frontend/boot_idle.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "base/log.hpp"
#include "frontend/tests/null_machine.hpp"

namespace korvale::frontend {
namespace {

// A machine whose program counter at the end of frame f (counted from 1) is script(f),
// and which notes the keys of every frame it ran.
class ScriptedPc final : public testing::NullMachine {
public:
    explicit ScriptedPc(std::function<uint16_t(uint32_t)> script) : script_(std::move(script)) {}

    void set_key_rows(const std::array<uint8_t, 8>& rows) override { rows_ = rows; }
    void run_frame_hooked() override {
        ++frames_;
        keys_.push_back(rows_);
    }
    uint16_t pc() const override { return script_(frames_); }
    uint32_t frame_count() const override { return frames_; }

    // The frames, counted from 1, that ran with ENTER and nothing else held.
    std::vector<uint32_t> enter_frames() const {
        KeyRows enter = kNoKeys;
        enter[6] = 0xFE;
        std::vector<uint32_t> out;
        for (size_t i = 0; i < keys_.size(); ++i) {
            if (keys_[i] == enter) out.push_back(uint32_t(i + 1));
            else EXPECT_EQ(keys_[i], kNoKeys) << "frame " << i + 1;
        }
        return out;
    }
    const KeyRows& rows_now() const { return rows_; }

private:
    std::function<uint16_t(uint32_t)> script_;
    uint32_t frames_ = 0;
    KeyRows rows_{};  // nothing set yet
    std::vector<KeyRows> keys_;
};

std::vector<uint32_t> frames(uint32_t first, uint32_t count) {
    std::vector<uint32_t> out;
    for (uint32_t i = 0; i < count; ++i) out.push_back(first + i);
    return out;
}

const std::string kGaveUp = "--nex: NextZXOS never went idle in {} frames; injecting anyway \u2014 if the program "
                            "renders with the browser behind it, that is why";

TEST(BootUntilIdle, WaitsPressesEnterForEightFramesAndWaitsAgain) {
    struct Case {
        const char* what;
        std::function<uint16_t(uint32_t)> script;
        uint32_t max_frames;
        uint32_t frames_run;
        std::vector<uint32_t> enter;
        std::optional<uint32_t> gave_up;  // the bound the warning names
    };
    // Still from the first frame: frame 1 moves the PC off 0, frames 2-51 are the 50
    // idle frames, ENTER is held through 52-59, and 60-109 are idle again.
    const auto still = [](uint32_t) -> uint16_t { return 0x1234; };
    // A boot that moves for 30 frames and is idle at frame 81; the menu reacts to ENTER
    // (82-89) by moving through frames 90-109 and is idle again at frame 160.
    const auto menu = [](uint32_t f) -> uint16_t {
        if (f <= 30) return uint16_t(0x100 + f);
        if (f <= 89) return 0x3000;
        if (f <= 109) return uint16_t(0x8000 + f);
        return 0x4000;
    };
    const auto never = [](uint32_t f) { return uint16_t(f); };
    const Case cases[] = {
        {"still from the start", still, 1300, 109, frames(52, 8), std::nullopt},
        {"a boot and a menu", menu, 1300, 160, frames(82, 8), std::nullopt},
        {"idle at the frame of the bound", still, 109, 109, frames(52, 8), 109},
        {"one frame more settles", still, 110, 109, frames(52, 8), std::nullopt},
        {"never settles", never, 100, 100, {}, 100},
        {"never idle again", [](uint32_t f) { return f <= 59 ? uint16_t(7) : uint16_t(f); }, 300, 300,
         frames(52, 8), 300},
        {"bound inside the press", still, 55, 55, frames(52, 4), 55},
        {"no frames allowed", still, 0, 0, {}, 0},
    };
    for (const Case& c : cases) {
        ScriptedPc m(c.script);
        logging::CaptureSink log;
        const BootRun run = boot_until_idle(m, c.max_frames);
        EXPECT_EQ(run.frames_run, c.frames_run) << c.what;
        EXPECT_EQ(run.settled, !c.gave_up) << c.what;
        EXPECT_EQ(m.frame_count(), c.frames_run) << c.what;
        EXPECT_EQ(m.enter_frames(), c.enter) << c.what;
        EXPECT_EQ(m.rows_now(), kNoKeys) << c.what << ": keys left down";
        std::vector<std::string> warnings;
        if (c.gave_up) warnings.push_back(fmt::format(fmt::runtime(kGaveUp), *c.gave_up));
        EXPECT_EQ(log.messages(logging::Level::Warn), warnings) << c.what;
    }
}

// The frame loop advances the same wait one frame at a time and merges its keys.
TEST(BootUntilIdle, TheWaitTellsTheFrameLoopWhenToHoldEnter) {
    BootWait wait(kDefaultMaxBootFrames);
    uint32_t held = 0;
    BootWait::Outcome outcome = BootWait::Outcome::Running;
    while (outcome == BootWait::Outcome::Running) {
        held += wait.enter_held();
        outcome = wait.frame_ended(0x2000, false);
    }
    EXPECT_EQ(outcome, BootWait::Outcome::Settled);
    EXPECT_EQ(held, BootWait::kEnterFrames);
    EXPECT_EQ(wait.frames_run(), 109u);
    EXPECT_EQ(wait.phase(), BootWait::Phase::WaitIdleAgain);
}

// A machine still in its firmware never reached NextZXOS: standing still there (the
// video test card, a board the firmware stops on) ends the wait with no ENTER pressed,
// and so does the bound; a boot that leaves the firmware before it stands still settles.
TEST(BootUntilIdle, AStopInTheFirmwareEndsTheWaitWithoutEnter) {
    struct Case {
        const char* what;
        std::function<bool(uint32_t)> firmware;  // whether frame f ended in the firmware
        std::function<uint16_t(uint32_t)> pc;
        uint32_t max_frames;
        BootWait::Outcome outcome;
        uint32_t frames_run;
        uint32_t enter_frames;
    };
    const auto always = [](uint32_t) { return true; };
    const auto still = [](uint32_t) -> uint16_t { return 0x1234; };
    const auto moving = [](uint32_t f) { return uint16_t(f); };
    const Case cases[] = {
        {"still in the firmware", always, still, 1300, BootWait::Outcome::InFirmware, 51, 0},
        {"the bound in the firmware", always, moving, 300, BootWait::Outcome::InFirmware, 300, 0},
        {"the firmware hands over, then the menu", [](uint32_t f) { return f <= 40; },
         [](uint32_t f) { return f <= 40 ? uint16_t(f) : uint16_t(0x4000); }, 1300, BootWait::Outcome::Settled, 149,
         8},
        {"back in the firmware after ENTER", [](uint32_t f) { return f > 60; }, still, 1300,
         BootWait::Outcome::InFirmware, 109, 8},
        {"a bound of no frames loads anyway", always, still, 0, BootWait::Outcome::GaveUp, 1, 0},
    };
    for (const Case& c : cases) {
        logging::CaptureSink log;
        BootWait wait(c.max_frames);
        uint32_t held = 0;
        BootWait::Outcome outcome = BootWait::Outcome::Running;
        for (uint32_t f = 1; outcome == BootWait::Outcome::Running; ++f) {
            held += wait.enter_held();
            outcome = wait.frame_ended(c.pc(f), c.firmware(f));
        }
        EXPECT_EQ(outcome, c.outcome) << c.what;
        EXPECT_EQ(wait.frames_run(), c.frames_run) << c.what;
        EXPECT_EQ(held, c.enter_frames) << c.what;
        if (c.outcome == BootWait::Outcome::InFirmware) {
            EXPECT_TRUE(log.messages(logging::Level::Warn).empty()) << c.what << ": nothing is injected anyway";
        }
    }
}

}  // namespace
}  // namespace korvale::frontend
