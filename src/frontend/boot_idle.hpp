// Bringing a booted Next to the point where its card's own loader can take a program:
// wait until the program counter stops moving from frame to frame, press ENTER into
// the menu, and wait until it is still again. A machine that stands still while its
// boot ROM or firmware still has it (the firmware's video test card, its stop on a
// board it does not know) never reached NextZXOS: the wait ends there, without ENTER,
// and nothing is loaded. The capture's --load and the test
// runner drive it to the end at once; the frame loop's deferred load advances the
// same wait one frame per iteration.
#pragma once

#include <cstdint>
#include <string>

#include "frontend/keys_script.hpp"
#include "machines/machine.hpp"

namespace korvale::frontend {

// The default bound of a boot, in frames.
inline constexpr uint32_t kDefaultMaxBootFrames = 1300;

class BootWait {
public:
    enum class Phase : uint8_t { WaitIdle, PressEnter, WaitIdleAgain };
    // InFirmware: the machine stood still, or reached the bound, before the firmware
    // handed it to NextZXOS.
    enum class Outcome : uint8_t { Running, Settled, GaveUp, InFirmware };

    // Consecutive frames ending at one program counter that make the machine idle.
    static constexpr uint32_t kIdleFrames = 50;
    // Frames ENTER is held down for.
    static constexpr uint32_t kEnterFrames = 8;

    explicit BootWait(uint32_t max_frames) : max_frames_(max_frames) {}

    // Whether ENTER is to be held through the coming frame.
    bool enter_held() const { return phase_ == Phase::PressEnter; }
    // The keyboard for the coming frame: everything released but ENTER while it is held.
    KeyRows key_rows() const;

    // After each boot frame, with the program counter it ended at and whether the boot
    // ROM or firmware still ran it (in_firmware). Giving up at the bound warns once;
    // after any outcome but Running the wait is over.
    Outcome frame_ended(uint16_t pc, bool in_firmware);

    Phase phase() const { return phase_; }
    uint32_t frames_run() const { return frames_run_; }
    uint32_t max_frames() const { return max_frames_; }

private:
    Phase phase_ = Phase::WaitIdle;
    uint32_t pressed_ = 0;  // frames ENTER has been held, while pressing
    uint32_t max_frames_;
    uint32_t frames_run_ = 0;
    uint32_t stable_ = 0;
    uint16_t last_pc_ = 0;
};

struct BootRun {
    uint32_t frames_run = 0;
    bool settled = false;      // idle again after ENTER; false when the bound was reached
    bool in_firmware = false;  // stopped before NextZXOS: the program is not to be loaded
};

// Whether the Next is still in its configuration mode, where the boot ROM and the
// firmware run: NextZXOS is started only once the firmware has chosen a machine.
// False on every other model.
bool next_firmware_running(const machines::Machine& machine);

// Why a program was not loaded on a Next that stopped in its firmware, and what the
// user can do, for the message that names the program.
std::string firmware_stop_reason(const machines::Machine& machine);

// Runs the machine frame by frame through the whole wait and returns the frames it
// ran, at most max_frames. When the bound is reached it warns and the caller loads its
// program anyway, unless the machine is still in its firmware (in_firmware). The keys
// are left released.
BootRun boot_until_idle(machines::Machine& machine, uint32_t max_frames);

}  // namespace korvale::frontend
