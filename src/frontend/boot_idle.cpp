#include "frontend/boot_idle.hpp"

#include "base/log.hpp"
#include "frontend/spectrum_keys.hpp"
#include "platform/stop_signal.hpp"

namespace korvale::frontend {
namespace {

constexpr std::string_view kTarget = "frontend::headless";

void warn_gave_up(uint32_t frames) {
    logging::warn(kTarget,
                  "--nex: NextZXOS never went idle in {} frames; injecting anyway \u2014 if the program renders with "
                  "the browser behind it, that is why",
                  frames);
}

}  // namespace

KeyRows BootWait::key_rows() const {
    KeyRows rows = kNoKeys;
    if (enter_held()) press_on(rows, kEnterKey);
    return rows;
}

BootWait::Outcome BootWait::frame_ended(uint16_t pc) {
    ++frames_run_;
    if (frames_run_ >= max_frames_) {
        warn_gave_up(max_frames_);
        return Outcome::GaveUp;
    }
    if (pc == last_pc_) {
        ++stable_;
    } else {
        last_pc_ = pc;
        stable_ = 0;
    }
    const bool idle = stable_ >= kIdleFrames;
    switch (phase_) {
        case Phase::WaitIdle:
            if (idle) {
                phase_ = Phase::PressEnter;
                pressed_ = 0;
                stable_ = 0;
            }
            break;
        case Phase::PressEnter:
            if (++pressed_ >= kEnterFrames) {
                phase_ = Phase::WaitIdleAgain;
                stable_ = 0;
            }
            break;
        case Phase::WaitIdleAgain:
            if (idle) return Outcome::Settled;
            break;
    }
    return Outcome::Running;
}

BootRun boot_until_idle(machines::Machine& machine, uint32_t max_frames) {
    BootWait wait(max_frames);
    // A bound of no frames runs none, rather than the one frame it takes to notice.
    BootWait::Outcome outcome = BootWait::Outcome::Running;
    if (max_frames == 0) {
        warn_gave_up(0);
        outcome = BootWait::Outcome::GaveUp;
    }
    // A stop signal ends the boot too: the caller's run looks at it next and ends.
    while (outcome == BootWait::Outcome::Running && !platform::stop_requested()) {
        machine.set_key_rows(wait.key_rows());
        machine.run_frame_hooked();
        outcome = wait.frame_ended(machine.pc());
    }
    machine.set_key_rows(kNoKeys);
    return BootRun{wait.frames_run(), outcome == BootWait::Outcome::Settled};
}

}  // namespace korvale::frontend
