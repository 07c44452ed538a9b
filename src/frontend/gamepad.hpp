// Gamepads as the machine's joysticks: the 27 input names of the standard layout, the
// action bindings with their defaults, the dead-zone test, and one gamepad's state
// folded into a joystick port. The gamepad library sits behind GamepadLibrary, so the
// frame loop can be driven by a fake in tests and by SDL's game controllers otherwise.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "frontend/config_schema.hpp"

namespace korvale::frontend {

// The buttons of the standard layout; "lt" and "rt" are the triggers read as buttons.
enum class PadButton : uint8_t {
    South, East, North, West, C, Z, Lb, Rb, Lt, Rt, Lstick, Rstick, Start, Select, Mode,
    DpadUp, DpadDown, DpadLeft, DpadRight,
};
inline constexpr size_t kPadButtons = 19;
enum class PadAxis : uint8_t { LeftX, LeftY, RightX, RightY };
inline constexpr size_t kPadAxes = 4;

// One named input: a button, or one half of an axis.
struct PadInput {
    std::string_view name;
    bool is_axis = false;
    uint8_t index = 0;   // a PadButton or a PadAxis
    bool positive = false;  // the "+" half of an axis
};

// Every input name, in the order a binding capture tries them.
extern const std::array<PadInput, 27> kPadInputs;

// None for a text that names no input (names are exact and case-sensitive).
std::optional<PadInput> pad_input_named(std::string_view name);

// One connected gamepad as the library last read it.
struct GamepadReading {
    std::string name;  // stable from run to run, so configured devices keep matching
    std::array<bool, kPadButtons> buttons{};
    std::array<float, kPadAxes> axes{};  // -1 to 1, right and up positive

    bool is_pressed(PadButton b) const { return buttons[size_t(b)]; }
    float axis_value(PadAxis a) const { return axes[size_t(a)]; }
    // A button pressed, or a half-axis strictly beyond the dead zone.
    bool input_active(const PadInput& input, float dead_zone) const;
};

// One joystick port's eight flags, in the machine's order.
struct Joystick {
    bool right = false, left = false, down = false, up = false;
    bool fire = false, fire2 = false, a = false, start = false;

    // Flag i in byte i, right in the lowest byte: what Machine::set_joystick takes.
    uint64_t packed() const;
    Joystick& operator|=(const Joystick& o);
    friend bool operator==(const Joystick&, const Joystick&) = default;
};

// up, down, left, right, fire, fire2, a, start with their default inputs.
GamepadBindings default_gamepad_bindings();

// Whether an action is active on the gamepad: the device's own list when it names the
// action (even an empty one), else the default list; the first active input decides.
bool gamepad_action_active(const GamepadBindings* device, const GamepadBindings& defaults, float dead_zone,
                           const GamepadReading& pad, std::string_view action);

// The eight actions evaluated each on its own: opposite directions may both be set.
Joystick gamepad_joystick_bits(const GamepadBindings* device, const GamepadBindings& defaults, float dead_zone,
                               const GamepadReading& pad);

// The host's gamepad service.
class GamepadLibrary {
public:
    virtual ~GamepadLibrary() = default;
    // Drains the library's pending events and reads every connected gamepad, in the
    // library's order. The span stays valid until the next call.
    virtual std::span<const GamepadReading> poll() = 0;
};

// SDL's game controllers (its built-in mappings and SDL_GAMECONTROLLERCONFIG), read
// without a window. An error when the subsystem cannot start.
Result<std::unique_ptr<GamepadLibrary>> open_sdl_gamepads();

}  // namespace korvale::frontend
