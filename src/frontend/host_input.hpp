// Every source of input gathered before a frame and handed to the machine: the host
// keyboard's half-rows with the debugger's chord, the key script and the deferred
// load's ENTER; gamepads as the two joystick ports, as the overlay's navigation and for
// the binding capture; the Next's extended-key rows and bits; the host mouse, the
// debugger's motion and the mouse script as one Kempston mouse.
#pragma once

#include <cstdint>
#include <memory>

#include "base/error.hpp"
#include "frontend/config_schema.hpp"
#include "frontend/gamepad.hpp"

namespace korvale::frontend {

struct FrameLoop;
struct UiShared;

// The first gamepad's navigation controls as they stood last frame.
struct NavState {
    bool up = false, down = false, left = false, right = false;
    bool south = false, east = false, select = false;
    friend bool operator==(const NavState&, const NavState&) = default;
};

// Frames Select must be held on the first gamepad to open or close the overlay.
inline constexpr uint32_t kOverlayHoldFrames = 25;

// The frame loop's input state between iterations.
struct HostInput {
    std::unique_ptr<GamepadLibrary> gamepads;  // none when the gamepad service is unavailable
    Controller controller_settings;
    GamepadBindings gamepad_bindings = default_gamepad_bindings();
    uint32_t gamepad_hold_frames = 0;
    NavState previous_nav;
    // Set by the deferred program load while it holds ENTER down.
    bool deferred_enter = false;
};

// Start-up: the controller settings, the default bindings and the gamepad library,
// with a line for each gamepad found. A library that could not start gives no gamepads.
HostInput start_host_input(const Controller& controller, Result<std::unique_ptr<GamepadLibrary>> library);

// One iteration's input, just before the frame runs. `gate_open` is false while a debug
// client other than the desktop holds control: the user's keys, joysticks and mouse
// then reach the machine as nothing pressed, while the debugger's and the scripts'
// input still does.
void feed_host_input(FrameLoop& loop, bool gate_open);

// Lets go of every key the user interface holds, joystick keys included: the overlay
// takes the keyboard, and key releases it swallows must not leave keys down. The
// caller holds the lock.
void release_held_keys(UiShared& ui);

}  // namespace korvale::frontend
