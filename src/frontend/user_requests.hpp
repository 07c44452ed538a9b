// Carrying out what the user interface asked for since the last iteration: device
// settings, a machine or board switch, resets, opening a file, savestates, tape, disk
// and SD card actions. While a debug client other than "desktop" holds control, the
// requests that would change the machine are dropped with a notice (a savestate is
// still written, and a switch the debuggers or scripts asked for still happens), and
// device settings wait in the record until control returns.
#pragma once

#include <filesystem>
#include <optional>

#include "frontend/frame_loop.hpp"

namespace korvale::frontend {

// Open when nobody holds control or the holder is the user interface itself.
bool control_gate_open(const debugger::DebugSession& session);

// What the first look at the record takes.
struct TakenRequests {
    bool gate_open = true;
    std::optional<MachineKind> machine;  // the user's, else the pending switch
    std::optional<std::filesystem::path> open;
    bool hard_reset = false;
    std::optional<std::filesystem::path> tape;
    bool tape_rewind = false;
    std::optional<std::filesystem::path> disk;
    bool disk_eject = false;
    bool disk_flip = false;
    std::optional<std::filesystem::path> disk_save;
    // The transport the user chose since the last look, when it changed: the machine's
    // own play (a tape that starts for its loader, one that ends) is not undone each frame.
    std::optional<bool> tape_play;
    bool tape_waits = false;  // a machine was built: its tape waits for the loader
    bool disk_write_protect = false;
    // Device settings, taken only while the gate is open.
    std::optional<Audio> mix_levels;
    std::optional<bool> mouse_enabled;
    std::optional<JoystickModes> joystick_modes;
    std::optional<bool> kempston;
    std::optional<ClassicInterface> joystick_interface;
    std::optional<VideoOutput> video_output;
    std::optional<uint8_t> board;
};

// Takes the machine-level, media and device requests; the caller holds the lock.
TakenRequests take_user_requests(UiShared& ui, FrameLoop& loop);

// Settings, board, machine switch, hard reset (the machine may be replaced here).
void apply_machine_requests(FrameLoop& loop, TakenRequests& taken);
// The reset by kind, under the lock.
void apply_reset_request(FrameLoop& loop);
// Open, savestates, tape, disk and SD cards, in that order.
void apply_media_requests(FrameLoop& loop, TakenRequests& taken);

}  // namespace korvale::frontend
