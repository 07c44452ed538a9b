/*
 * Merges one frame's input from the user interface, the gamepads, the debugger and the scripts,
 * and hands it to the machine. feed_host_input first copies the shared UI state under its lock,
 * then feeds the key rows, then the joystick ports, and last the extended keys and the mouse. The
 * gate masks the user's share of each merge and leaves the debugger's and the scripts' alone. What
 * must last between frames, such as the Select hold count and the previous navigation state, lives
 * in the loop's HostInput.
 */
#include "frontend/host_input.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <string_view>

#include <fmt/format.h>

#include "base/log.hpp"
#include "frontend/frame_loop.hpp"
#include "frontend/keys_script.hpp"
#include "frontend/spectrum_keys.hpp"
#include "frontend/ui_shared.hpp"

namespace korvale::frontend {
namespace {

constexpr std::string_view kTarget = "frontend::frame_loop";

// What the iteration reads of the user interface before it looks at the gamepads.
struct UiInput {
    FrameKeys keys{kNoKeys, kNoKeys, 0};
    std::optional<Controller> new_settings;
    bool overlay_open = false;
    bool capture_requested = false;
    bool suspended = false;  // the preferences dialog owns the gamepads
    Joystick keys_joystick;  // the joystick keys of the host keyboard
};

UiInput read_ui(const UiSharedHandle& handle) {
    UiLock l = handle.lock();
    UiShared& ui = *l;
    // Comes before the reads below, so that the joystick keys copied at the end are already
    // cleared while the overlay is open.
    if (ui.show_overlay) release_held_keys(ui);
    UiInput in;
    in.keys = take_frame_keys(ui);
    in.new_settings = take(ui.controller_update);
    in.overlay_open = ui.show_overlay;
    in.capture_requested = ui.binding_capture;
    in.suspended = ui.preferences_open;
    const KempstonKeys& k = ui.kempston_keys;
    in.keys_joystick = Joystick{.right = k.right, .left = k.left, .down = k.down, .up = k.up, .fire = k.fire};
    return in;
}

// A key is down when its bit is 0, which is why sources are merged with AND: 0x1E and 0x1D give
// 0x1C, both keys down. The gate replaces the user's rows alone; the debugger's chord, the script
// and the deferred ENTER go on top of what it leaves.
void feed_key_rows(FrameLoop& loop, const KeyRows& ui_rows, bool gate_open) {
    KeyRows rows = gate_open ? ui_rows : kNoKeys;
    loop.debug_session.injected_input.apply(rows);
    if (loop.key_script) {
        const KeyRows scripted = key_rows_for_frame(*loop.key_script, loop.machine->frame_count());
        for (size_t i = 0; i < rows.size(); ++i) rows[i] &= scripted[i];
    }
    if (loop.host_input.deferred_enter) press_on(rows, kEnterKey);
    loop.machine->set_key_rows(rows);
}

// Looks at the first gamepad alone. Positive Y is up, and the stick must go beyond the dead zone,
// not just reach it: with 0.25, a Y of -0.5 gives down and -0.25 gives nothing.
NavState navigation_of(std::span<const GamepadReading> pads, float dead_zone) {
    if (pads.empty()) return {};
    const GamepadReading& p = pads.front();
    const float x = p.axis_value(PadAxis::LeftX);
    const float y = p.axis_value(PadAxis::LeftY);
    return NavState{
        .up = p.is_pressed(PadButton::DpadUp) || y > dead_zone,
        .down = p.is_pressed(PadButton::DpadDown) || -y > dead_zone,
        .left = p.is_pressed(PadButton::DpadLeft) || -x > dead_zone,
        .right = p.is_pressed(PadButton::DpadRight) || x > dead_zone,
        .south = p.is_pressed(PadButton::South),
        .east = p.is_pressed(PadButton::East),
        .select = p.is_pressed(PadButton::Select),
    };
}

// The codes of the navigation controls pressed since last frame, in code order.
struct NavCodes {
    std::array<OverlayNav, 6> codes{};
    size_t count = 0;
};
// A control is reported in the frame where it goes down, so holding it gives one code. The table's
// order must match the OverlayNav values, because the index is cast to the code. Select is left
// out, since its hold toggles the overlay.
NavCodes new_presses(const NavState& now, const NavState& before) {
    const std::array<std::pair<bool, bool>, 6> edges = {{{now.up, before.up},
                                                         {now.down, before.down},
                                                         {now.left, before.left},
                                                         {now.right, before.right},
                                                         {now.south, before.south},
                                                         {now.east, before.east}}};
    NavCodes out;
    for (size_t code = 0; code < edges.size(); ++code)
        if (edges[code].first && !edges[code].second) out.codes[out.count++] = OverlayNav(code);
    return out;
}

struct Capture {
    const GamepadReading* pad = nullptr;
    std::string_view input;
};
// The first gamepad with an active input wins, and on it the first in kPadInputs order. The result
// points into the readings passed in, so it must not outlive them.
Capture capture_input(std::span<const GamepadReading> pads, float dead_zone) {
    for (const GamepadReading& pad : pads)
        for (const PadInput& input : kPadInputs)
            if (pad.input_active(input, dead_zone)) return Capture{&pad, input.name};
    return {};
}

// The port a gamepad drives: its mapping's, else by position among the connected ones.
int port_of(const Controller& settings, const GamepadReading& pad, size_t position) {
    // A mapping whose port is neither left nor right gives 0, so that gamepad drives nothing even
    // when it comes first.
    if (auto it = settings.devices.find(pad.name); it != settings.devices.end())
        return it->second.port == "left" ? 1 : it->second.port == "right" ? 2 : 0;
    return position == 0 ? 1 : position == 1 ? 2 : 0;
}

const GamepadBindings* device_bindings(const Controller& settings, const GamepadReading& pad) {
    auto it = settings.devices.find(pad.name);
    return it == settings.devices.end() ? nullptr : &it->second.bindings;
}

bool same_names(std::span<const GamepadReading> pads, const std::vector<std::string>& names) {
    return std::equal(pads.begin(), pads.end(), names.begin(), names.end(),
                      [](const GamepadReading& p, const std::string& n) { return p.name == n; });
}

void feed_gamepads(FrameLoop& loop, UiInput& in, bool gate_open) {
    HostInput& h = loop.host_input;
    if (in.new_settings) h.controller_settings = std::move(*in.new_settings);
    const std::span<const GamepadReading> pads =
        h.gamepads ? h.gamepads->poll() : std::span<const GamepadReading>();
    const float dead_zone = h.controller_settings.deadzone;

    const NavState nav = navigation_of(pads, dead_zone);
    // Stops at the maximum, because wrapping round would bring the count past the threshold again.
    // With the equality test below, one hold toggles the overlay once, however long it lasts.
    h.gamepad_hold_frames = nav.select ? h.gamepad_hold_frames + (h.gamepad_hold_frames < UINT32_MAX) : 0;
    const bool toggle = h.gamepad_hold_frames == kOverlayHoldFrames;
    const NavCodes codes = in.overlay_open ? new_presses(nav, h.previous_nav) : NavCodes{};
    // Kept up to date with the overlay closed as well; otherwise a button held while it opens
    // would count as a new press.
    h.previous_nav = nav;
    const Capture captured = in.capture_requested ? capture_input(pads, dead_zone) : Capture{};

    Joystick port1 = in.keys_joystick;
    Joystick port2;
    if (!in.overlay_open && !in.suspended) {
        bool left_taken = false;
        bool right_taken = false;
        for (size_t i = 0; i < pads.size(); ++i) {
            const int port = port_of(h.controller_settings, pads[i], i);
            bool& taken = port == 1 ? left_taken : right_taken;
            // The first gamepad on a port keeps it. With gamepad 0 mapped to right and gamepad 1
            // unmapped, the second gets port 2 by position, finds it taken and is ignored; port 1
            // then has the joystick keys alone.
            if (port == 0 || taken) continue;
            taken = true;
            const Joystick bits =
                gamepad_joystick_bits(device_bindings(h.controller_settings, pads[i]), h.gamepad_bindings,
                                      dead_zone, pads[i]);
            if (port == 1) port1 |= bits;
            else port2 = bits;
        }
    }
    // The ports are still written when the gate is shut, so that a direction held at that moment
    // is released.
    if (!gate_open) port1 = port2 = Joystick{};
    loop.machine->set_joystick(port1.packed());
    loop.machine->set_joystick2(port2.packed());

    UiLock l = loop.ui.lock();
    UiShared& ui = *l;
    if (!same_names(pads, ui.gamepad_names)) {
        ui.gamepad_names.clear();
        for (const GamepadReading& p : pads) ui.gamepad_names.push_back(p.name);
        if (ui.gamepad_names.empty()) logging::info(kTarget, "gamepad: none connected");
        else logging::info(kTarget, "gamepad: connected {}", fmt::join(ui.gamepad_names, ", "));
    }
    if (captured.pad) ui.captured_binding = CapturedBinding{captured.pad->name, std::string(captured.input)};
    // When the overlay cannot be drawn the hold is spent without effect, and Select must be let go
    // and held again.
    if (toggle && ui.overlay_drawable) {
        ui.show_overlay = !ui.show_overlay;
        if (ui.show_overlay) release_held_keys(ui);
    }
    ui.overlay_pad_input.insert(ui.overlay_pad_input.end(), codes.codes.begin(),
                                codes.codes.begin() + ptrdiff_t(codes.count));
}

// Takes 64 bits so that the sums of several motions cannot overflow before they are limited: 40000
// becomes 32767.
int32_t clamp_to(int64_t v, int32_t lo, int32_t hi) { return int32_t(std::clamp<int64_t>(v, lo, hi)); }

uint64_t packed_rows(const std::array<uint8_t, 8>& rows) {
    uint64_t out = 0;
    // Row 0 goes to the lowest byte; a row 1 of 0xFE adds 0xFE00. The widening must come before
    // the shift, which reaches 56 bits.
    for (size_t i = 0; i < rows.size(); ++i) out |= uint64_t(rows[i]) << (8 * i);
    return out;
}

void feed_pad_and_mouse(FrameLoop& loop, const FrameKeys& keys, bool gate_open) {
    uint16_t extended_bits = keys.extended_key_bits;
    std::array<uint8_t, 8> extended_rows = keys.extended_key_rows;
    PointerMotion host_motion;
    int32_t host_wheel = 0;
    uint8_t host_buttons = 0;
    {
        // Motion and wheel are taken even when the gate is shut, so that movement made meanwhile
        // does not arrive as a jump when it opens. The buttons are a state and are just read.
        UiLock l = loop.ui.lock();
        host_buttons = l->mouse_buttons;
        host_motion = take(l->mouse_delta);
        host_wheel = take(l->mouse_wheel);
    }
    if (!gate_open) {
        extended_bits = 0;
        extended_rows = kNoKeys;
        host_motion = {};
        host_wheel = 0;
        host_buttons = 0;
    }
    machines::Machine& m = *loop.machine;
    m.set_extended_key_bits(extended_bits);
    m.set_extended_key_rows(packed_rows(extended_rows));

    const debugger::InjectedMouse injected = loop.debug_session.injected_mouse.take();
    const MouseState scripted = loop.mouse_script ? mouse_for_frame(*loop.mouse_script, m.frame_count()) : MouseState{};
    // The host's motion counts double, and its vertical sense is the other way up.
    const int32_t dx = clamp_to(int64_t(injected.dx) + 2 * int64_t(host_motion.dx) + scripted.dx, -32768, 32767);
    // A host motion of 3 arrives as -6, while injected and scripted motion keeps its sign.
    const int32_t dy = clamp_to(int64_t(injected.dy) - 2 * int64_t(host_motion.dy) + scripted.dy, -32768, 32767);
    const int32_t wheel = clamp_to(int64_t(host_wheel) + injected.wheel + scripted.wheel, -127, 127);
    m.mouse_input(dx, dy, wheel, uint8_t(host_buttons | scripted.buttons | injected.buttons));
}

// "Kempston 1 ($1F)", "Kempston 2 ($37)", then "unmapped": the ports gamepads take by position.
std::string_view role_by_position(size_t position) {
    return position == 0 ? "Kempston 1 ($1F)" : position == 1 ? "Kempston 2 ($37)" : "unmapped";
}

}  // namespace

void release_held_keys(UiShared& ui) {
    ui.held_keys.clear();
    keyboard_matrix(ui);
    ui.kempston_keys = {};
}

// Without a library the result still carries the settings, and its null gamepads pointer later
// reads as no gamepads.
HostInput start_host_input(const Controller& controller, Result<std::unique_ptr<GamepadLibrary>> library) {
    HostInput h;
    h.controller_settings = controller;
    if (!library || !*library) {
        logging::info(kTarget, "gamepad: controller subsystem unavailable (none mapped)");
        return h;
    }
    h.gamepads = std::move(*library);
    const std::span<const GamepadReading> pads = h.gamepads->poll();
    if (pads.empty()) logging::info(kTarget, "gamepad: no controllers detected");
    for (size_t i = 0; i < pads.size(); ++i)
        logging::info(kTarget, "gamepad: detected '{}' → {}", pads[i].name, role_by_position(i));
    return h;
}

void feed_host_input(FrameLoop& loop, bool gate_open) {
    UiInput in = read_ui(loop.ui);
    feed_key_rows(loop, in.keys.rows, gate_open);
    feed_gamepads(loop, in, gate_open);
    feed_pad_and_mouse(loop, in.keys, gate_open);
}

}  // namespace korvale::frontend
