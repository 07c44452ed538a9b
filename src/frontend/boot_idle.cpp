#include "frontend/boot_idle.hpp"

#include "base/log.hpp"
#include "debugger/debug_access.hpp"
#include "frontend/spectrum_keys.hpp"
#include "next/nextregs.hpp"
#include "platform/stop_signal.hpp"

namespace korvale::frontend {
namespace {

constexpr std::string_view kTarget = "frontend::headless";
// The configuration-mode bit of the debugger's ROM paging word.
constexpr unsigned kConfigModeBit = 16;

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

BootWait::Outcome BootWait::frame_ended(uint16_t pc, bool in_firmware) {
    ++frames_run_;
    if (frames_run_ >= max_frames_) {
        // A bound of no frames asks for the program at power-on, firmware or not.
        if (in_firmware && max_frames_ != 0) return Outcome::InFirmware;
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
    // Still in the firmware, a still machine waits for its user (ENTER would answer
    // the video test card for them) or has stopped for good.
    if (idle && in_firmware) return Outcome::InFirmware;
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

bool next_firmware_running(const machines::Machine& machine) {
    if (machine.kind() != machines::MachineKind::SpectrumNext) return false;
    const debugger::DebugAccess* access = machine.as_debug_access();
    return access && (access->rom_paging() >> kConfigModeBit & 1);
}

std::string firmware_stop_reason(const machines::Machine& machine) {
    if (machine.next_machine_type() == uint8_t(next::Board::Ks3))
        return "the Next stopped in its firmware before NextZXOS started: firmware 1.43 (System/Next 1.4.1) does not "
               "know board KS3 and stops with \"Unknown board id: 0x03\"; choose board KS2 (--board ks2) for that "
               "firmware. A card without machines/next/CONFIG.INI stops first at the firmware's video test card: "
               "answer it once with ENTER and then Y";
    return "the Next stopped in its boot ROM or firmware before NextZXOS started; on a card without "
           "machines/next/CONFIG.INI that is the firmware's video test card: answer it once with ENTER and then Y "
           "(the firmware writes CONFIG.INI and starts NextZXOS), then load the program again";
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
        outcome = wait.frame_ended(machine.pc(), next_firmware_running(machine));
    }
    machine.set_key_rows(kNoKeys);
    return BootRun{wait.frames_run(), outcome == BootWait::Outcome::Settled,
                   outcome == BootWait::Outcome::InFirmware};
}

}  // namespace korvale::frontend
