/*
 * Checks the path from a pad reading to the machine's joystick flags: input names resolve to
 * buttons or half-axes, binding tables map actions to those names, and each action is judged
 * against the reading and a dead zone. The tests build their readings by hand, so no device is
 * needed. Later tests reuse the default bindings that an earlier one pins down.
 */
#include "frontend/gamepad.hpp"

#include <gtest/gtest.h>

namespace korvale::frontend {
namespace {

// Axes left out are zero, so a reading that lists only buttons has its sticks at rest.
GamepadReading pad_with(std::initializer_list<PadButton> pressed, std::array<float, kPadAxes> axes = {}) {
    GamepadReading p;
    p.name = "pad";
    for (PadButton b : pressed) p.buttons[size_t(b)] = true;
    p.axes = axes;
    return p;
}

constexpr size_t kLeftY = size_t(PadAxis::LeftY);
constexpr size_t kLeftX = size_t(PadAxis::LeftX);

TEST(GamepadInputs, TwentySevenExactNames) {
    EXPECT_EQ(kPadInputs.size(), 27u);
    for (const PadInput& input : kPadInputs) {
        const std::optional<PadInput> found = pad_input_named(input.name);
        // Must be an ASSERT: the next line dereferences the optional, which would be undefined if
        // the lookup failed.
        ASSERT_TRUE(found) << input.name;
        EXPECT_EQ(found->index, input.index) << input.name;
    }
    // Near misses: wrong case, an underscore for the hyphen, an axis without its sign, and "a",
    // which is an action in the bindings but not an input.
    for (const char* none : {"DPAD-UP", "South", "leftstickx", "dpad_up", "", "a", "back"})
        EXPECT_FALSE(pad_input_named(none)) << none;
}

TEST(GamepadBindings, DefaultsBindEveryActionInOrder) {
    const GamepadBindings d = default_gamepad_bindings();
    const GamepadBindings want = {
        {"up", {"dpad-up", "leftsticky+"}},     {"down", {"dpad-down", "leftsticky-"}},
        {"left", {"dpad-left", "leftstickx-"}}, {"right", {"dpad-right", "leftstickx+"}},
        {"fire", {"south", "north"}},           {"fire2", {"east"}},
        {"a", {"west"}},                        {"start", {"start"}},
    };
    EXPECT_EQ(d, want);
    // An unknown name in a binding is passed over silently, so a misspelt default would only show
    // up as a dead control.
    for (const auto& [action, inputs] : d)
        for (const std::string& name : inputs) EXPECT_TRUE(pad_input_named(name)) << action << ": " << name;
}

// Each row: the device's own bindings (none: defaults only), the dead zone, the pad and
// whether the action is active.
TEST(GamepadActionActive, DeviceListsDefaultsAndTheStrictDeadZone) {
    const GamepadBindings defaults = default_gamepad_bindings();
    const GamepadBindings only_fire2 = {{"fire2", {"west"}}};
    // An action present with no inputs differs from an absent one: this turns fire off, while an
    // absent action falls back to the defaults.
    const GamepadBindings empty_fire = {{"fire", {}}};
    // The two unusable names come first, so the half-axis after them fires only if the search
    // carries on past them.
    const GamepadBindings odd = {{"up", {"DPAD-UP", "nothing", "leftstickx-"}}};
    struct Case {
        const char* what;
        const GamepadBindings* device;
        float dead_zone;
        GamepadReading pad;
        const char* action;
        bool active;
    };
    // Axis values start with left X, then left Y, where positive is up. With a dead zone of 0.5,
    // 0.5001 fires but 0.5 and -0.5 do not.
    const Case cases[] = {
        {"d-pad up", nullptr, 0.5f, pad_with({PadButton::DpadUp}), "up", true},
        {"stick just above the dead zone", nullptr, 0.5f, pad_with({}, {0, 0.5001f, 0, 0}), "up", true},
        {"stick exactly on the dead zone", nullptr, 0.5f, pad_with({}, {0, 0.5f, 0, 0}), "up", false},
        {"stick exactly on the negative dead zone", nullptr, 0.5f, pad_with({}, {0, -0.5f, 0, 0}), "down", false},
        {"at rest with no dead zone", nullptr, 0.0f, pad_with({}), "left", false},
        {"an empty device list overrides the defaults", &empty_fire, 0.5f,
         pad_with({PadButton::South, PadButton::North}), "fire", false},
        {"actions the device leaves out use the defaults", &only_fire2, 0.5f, pad_with({PadButton::South}), "fire",
         true},
        {"the device's own list", &only_fire2, 0.5f, pad_with({PadButton::West}), "fire2", true},
        {"the device's list replaces the default one", &only_fire2, 0.5f, pad_with({PadButton::East}), "fire2",
         false},
        {"capitals and unknown names never fire", &odd, 0.5f, pad_with({PadButton::DpadUp}), "up", false},
        {"a bound half-axis fires beyond the dead zone", &odd, 0.5f, pad_with({}, {-0.75f, 0, 0, 0}), "up", true},
        {"a dead zone of 1 stops the sticks", nullptr, 1.0f, pad_with({}, {1, 1, 1, 1}), "up", false},
        {"a dead zone of 1 leaves the buttons", nullptr, 1.0f, pad_with({PadButton::DpadUp}), "up", true},
        {"an action nobody binds", nullptr, 0.5f, pad_with({PadButton::South}), "jump", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(gamepad_action_active(c.device, defaults, c.dead_zone, c.pad, c.action), c.active) << c.what;
}

TEST(GamepadJoystickBits, EveryActionOnItsOwnIntoTheMachinesByteOrder) {
    // Opposite directions don't cancel: the d-pad sets up while left Y at -0.9 passes the 0.5 dead
    // zone and sets down.
    const GamepadBindings defaults = default_gamepad_bindings();
    std::array<float, kPadAxes> axes{};
    axes[kLeftY] = -0.9f;  // down, while the d-pad holds up
    axes[kLeftX] = 0.9f;
    const Joystick j = gamepad_joystick_bits(nullptr, defaults, 0.5f,
                                             pad_with({PadButton::DpadUp, PadButton::East, PadButton::Start}, axes));
    // From the lowest byte, numbered 0, the set flags right, down, up, fire2 and start land in
    // bytes 0, 2, 3, 5 and 7.
    EXPECT_EQ(j, (Joystick{.right = true, .down = true, .up = true, .fire2 = true, .start = true}));
    // Right in the lowest byte, start in the highest, each flag 0 or 1.
    EXPECT_EQ(j.packed(), 0x01'00'01'00'01'01'00'01ull);
    EXPECT_EQ(gamepad_joystick_bits(nullptr, defaults, 0.5f, pad_with({})).packed(), 0u);
}

}  // namespace
}  // namespace korvale::frontend
