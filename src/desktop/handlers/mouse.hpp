// The host mouse on the display canvas as the emulated Kempston mouse: movement,
// buttons and wheel steps are summed in the record while the pointer is captured, and
// a captured pointer that strays from the centre is put back there. Where putting it
// back does nothing (a Wayland display), warping stops after a run of misses and the
// capture is limited to the window.
#pragma once

#include <cstdint>
#include <optional>

#include "frontend/ui_shared.hpp"

class wxMouseEvent;
class wxWindow;

namespace korvale::desktop {

// Far motion events in a row, while warping, after which warping is given up.
inline constexpr uint32_t kWarpMissLimit = 8;

struct MotionOutcome {
    std::optional<frontend::PointerPos> warp_to;  // the canvas centre, in client coordinates
    bool warping_given_up = false;                // this event ended warping
};

// A motion event at `at` on a canvas of the client size given, on the locked record.
MotionOutcome pointer_motion(frontend::UiShared& ui, frontend::PointerPos at, int32_t width, int32_t height);

// Bit 0 left, 1 right, 2 middle. A press counts only while captured; a release always
// clears its bit, so a button held across a capture change cannot stick.
void mouse_button(frontend::UiShared& ui, uint8_t bit, bool down);

// Whole notches of a wheel event: a delta below 2 counts as 1, and a part notch is 0.
int32_t wheel_steps(int32_t rotation, int32_t delta);
void mouse_wheel(frontend::UiShared& ui, int32_t steps);

// The canvas's wxEVT_MOTION, button and wxEVT_MOUSEWHEEL handlers.
void on_mouse_event(const frontend::UiSharedHandle& ui, wxWindow* canvas, wxMouseEvent& event);
void on_mouse_button(const frontend::UiSharedHandle& ui, uint8_t bit, bool down, wxMouseEvent& event);
void on_mouse_wheel(const frontend::UiSharedHandle& ui, wxMouseEvent& event);

}  // namespace korvale::desktop
