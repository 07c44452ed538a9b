/*
 * Turns mouse events on the canvas into sums in the shared record: motion deltas, a button mask
 * and wheel steps. Each handler reads its event, then locks the record for one call to the
 * matching decision function. mouse_last_pos links one motion to the next; while it is empty, a
 * motion adds nothing.
 */
#include "desktop/handlers/mouse.hpp"

#include <wx/event.h>
#include <wx/window.h>

#include <cstdlib>

#include "base/log.hpp"

namespace korvale::desktop {
namespace {

constexpr std::string_view kTarget = "desktop::handlers::mouse";

// Sums as the machine's 32-bit counters do: wrapping, never overflowing.
int32_t wrapping_add(int32_t a, int64_t b) { return int32_t(uint32_t(a) + uint32_t(int64_t(b))); }

}  // namespace

MotionOutcome pointer_motion(frontend::UiShared& ui, frontend::PointerPos at, int32_t width, int32_t height) {
    MotionOutcome outcome;
    // Forgetting the position here keeps movement made without capture out of a later capture.
    if (!ui.mouse_captured) {
        ui.mouse_last_pos.reset();
        return outcome;
    }
    const frontend::PointerPos centre{width / 2, height / 2};
    if (ui.mouse_last_pos) {
        ui.mouse_delta.dx = wrapping_add(ui.mouse_delta.dx, int64_t(at.x) - ui.mouse_last_pos->x);
        ui.mouse_delta.dy = wrapping_add(ui.mouse_delta.dy, int64_t(at.y) - ui.mouse_last_pos->y);
    }
    // On a 640 by 480 canvas the centre is 320,240, and far means more than 160 away across or
    // more than 120 away up or down.
    const bool far = std::llabs(int64_t(at.x) - centre.x) > width / 4 || std::llabs(int64_t(at.y) - centre.y) > height / 4;
    if (!far) {
        // One near motion ends the run of misses.
        ui.warp_failures = 0;
        ui.mouse_last_pos = at;
    } else if (ui.pointer_warp_enabled) {
        // The motion the warp itself causes finds no last position and so adds nothing.
        ui.mouse_last_pos.reset();
        outcome.warp_to = centre;
        // With a limit of 8, the ninth far motion in a row gives up. It still returns the centre
        // to warp to; later far motions take the branch below.
        if (++ui.warp_failures > kWarpMissLimit) {
            ui.pointer_warp_enabled = false;
            outcome.warping_given_up = true;
        }
    } else {
        ui.mouse_last_pos = at;
    }
    return outcome;
}

void mouse_button(frontend::UiShared& ui, uint8_t bit, bool down) {
    const auto mask = uint8_t(1u << bit);
    if (!down)
        ui.mouse_buttons &= uint8_t(~mask);
    else if (ui.mouse_captured)
        ui.mouse_buttons |= mask;
}

int32_t wheel_steps(int32_t rotation, int32_t delta) {
    // Also keeps a delta of zero out of the division, which cuts towards zero: 300 by 120 gives 2,
    // -60 by 120 gives 0.
    if (delta < 2) return rotation;
    return rotation / delta;
}

void mouse_wheel(frontend::UiShared& ui, int32_t steps) {
    if (steps != 0 && ui.mouse_captured) ui.mouse_wheel = wrapping_add(ui.mouse_wheel, steps);
}

void on_mouse_event(const frontend::UiSharedHandle& ui, wxWindow* canvas, wxMouseEvent& event) {
    event.Skip();
    const wxPoint at = event.GetPosition();
    const wxSize size = canvas->GetClientSize();
    // The lock ends with this statement, so the warning and the warp run without it.
    const MotionOutcome outcome = pointer_motion(*ui.lock(), {at.x, at.y}, size.x, size.y);
    if (outcome.warping_given_up)
        logging::warn(kTarget,
                      "mouse: pointer warping has no effect on this display server, so mouse capture is limited to the "
                      "window. Under Wayland, running with GDK_BACKEND=x11 restores it.");
    if (outcome.warp_to) canvas->WarpPointer(outcome.warp_to->x, outcome.warp_to->y);
}

void on_mouse_button(const frontend::UiSharedHandle& ui, uint8_t bit, bool down, wxMouseEvent& event) {
    // Passed on, so that a click still gives the canvas the keyboard.
    event.Skip();
    mouse_button(*ui.lock(), bit, down);
}

void on_mouse_wheel(const frontend::UiSharedHandle& ui, wxMouseEvent& event) {
    const int32_t steps = wheel_steps(event.GetWheelRotation(), event.GetWheelDelta());
    if (steps != 0) mouse_wheel(*ui.lock(), steps);
}

}  // namespace korvale::desktop
