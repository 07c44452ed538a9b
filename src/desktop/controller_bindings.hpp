// The controller page's logic without the toolkit: which controllers it offers, what
// each binding row shows, and the edits of the page on the working copy of the
// configuration's controller section, including the capture of a gamepad input that
// the emulation thread reports.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "frontend/config_schema.hpp"
#include "frontend/ui_shared.hpp"

namespace korvale::desktop {

struct BindingAction {
    std::string_view id;     // the key in a device's bindings
    std::string_view label;  // the row's text
};
inline constexpr std::array<BindingAction, 8> kBindingActions = {{
    {"up", "Up"}, {"down", "Down"}, {"left", "Left"}, {"right", "Right"},
    {"fire", "Fire (B)"}, {"fire2", "Fire 2 (C)"}, {"a", "A"}, {"start", "Start"},
}};

struct PortOption {
    std::string_view label;
    std::string_view port;  // the value a device mapping stores
};
inline constexpr std::array<PortOption, 3> kPortOptions = {{{"Left", "left"}, {"Right", "right"}, {"None", "none"}}};
inline constexpr size_t kNoPortIndex = 2;

// The row text of an action with no binding anywhere, and of a row waiting for input.
inline constexpr std::string_view kUnboundText = "—";
inline constexpr std::string_view kWaitingText = "Press…";

// The connected controllers in their order, then the configured ones not connected;
// names compare byte for byte.
std::vector<std::string> controller_device_list(const std::vector<std::string>& connected,
                                                const frontend::Controller& controller);

// The port choice's index for a device: Right, Left, or None for any other port and for
// a device without a mapping.
size_t device_port_index(const frontend::Controller& controller, const std::string& device);

// Each action's text in row order: the device's own list where its mapping names the
// action (even an empty list), else the default list, joined by " / "; "—" when neither has it.
std::array<std::string, kBindingActions.size()> binding_row_texts(const frontend::Controller& controller,
                                                                  const std::string& device);

// Gives the device the port at `port_index` (past the list counts as None). Left and
// Right are held by one device at a time: any other holder drops to none.
void set_device_port(frontend::Controller& controller, const std::string& device, size_t port_index);

// The device's bindings become the defaults, all eight; its port stays.
void reset_device_bindings(frontend::Controller& controller, const std::string& device);

// The action waiting for a gamepad input, shared by the Bind buttons and the poll.
class BindingCapture {
public:
    // Arms a capture for the action (an index into kBindingActions), replacing one still
    // waiting. An input the emulation thread reported before now is dropped. The caller
    // holds the lock.
    void arm(frontend::UiShared& ui, size_t action);
    // Takes a reported input while a capture waits and binds it, alone, to the waiting
    // action of `device` (the one selected, whichever controller reported it), then disarms.
    // Whether it bound one. The caller holds the lock.
    bool poll(frontend::UiShared& ui, frontend::Controller& controller, const std::string& device);

    std::optional<size_t> waiting() const { return waiting_; }

private:
    std::optional<size_t> waiting_;
};

}  // namespace korvale::desktop
