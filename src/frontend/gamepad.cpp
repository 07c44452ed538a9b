/*
 * Turns a gamepad's buttons and sticks into the eight flags of a joystick port. On the SDL side,
 * poll() refreshes the list of open controllers and fills one GamepadReading for each, using the
 * layout's own button order and up-positive axes. On the binding side, gamepad_joystick_bits asks
 * gamepad_action_active about each action, which picks a list of input names, looks them up in
 * kPadInputs and tests them against the reading. The two sides share only GamepadReading, so the
 * binding code runs without SDL.
 */
#include "frontend/gamepad.hpp"

#include <algorithm>
#include <vector>

#include <SDL2/SDL.h>

#include "frontend/audio.hpp"

namespace korvale::frontend {
namespace {

// The enum's numeric value is kept as the index, so the order of PadButton and PadAxis is also the
// layout of the arrays in GamepadReading.
constexpr PadInput button(std::string_view name, PadButton b) { return PadInput{name, false, uint8_t(b), false}; }
constexpr PadInput half_axis(std::string_view name, PadAxis a, bool positive) {
    return PadInput{name, true, uint8_t(a), positive};
}

// gamepad_joystick_bits picks its results by position in this list, so a reordering here must be
// matched there.
constexpr std::array<std::string_view, 8> kActions = {"up", "down", "left", "right", "fire", "fire2", "a", "start"};

}  // namespace

const std::array<PadInput, 27> kPadInputs = {
    button("south", PadButton::South),
    button("east", PadButton::East),
    button("north", PadButton::North),
    button("west", PadButton::West),
    button("c", PadButton::C),
    button("z", PadButton::Z),
    button("lb", PadButton::Lb),
    button("rb", PadButton::Rb),
    button("lt", PadButton::Lt),
    button("rt", PadButton::Rt),
    button("lstick", PadButton::Lstick),
    button("rstick", PadButton::Rstick),
    button("start", PadButton::Start),
    button("select", PadButton::Select),
    button("mode", PadButton::Mode),
    button("dpad-up", PadButton::DpadUp),
    button("dpad-down", PadButton::DpadDown),
    button("dpad-left", PadButton::DpadLeft),
    button("dpad-right", PadButton::DpadRight),
    half_axis("leftstickx+", PadAxis::LeftX, true),
    half_axis("leftstickx-", PadAxis::LeftX, false),
    half_axis("leftsticky+", PadAxis::LeftY, true),
    half_axis("leftsticky-", PadAxis::LeftY, false),
    half_axis("rightstickx+", PadAxis::RightX, true),
    half_axis("rightstickx-", PadAxis::RightX, false),
    half_axis("rightsticky+", PadAxis::RightY, true),
    half_axis("rightsticky-", PadAxis::RightY, false),
};

std::optional<PadInput> pad_input_named(std::string_view name) {
    for (const PadInput& input : kPadInputs)
        if (input.name == name) return input;
    return std::nullopt;
}

bool GamepadReading::input_active(const PadInput& input, float dead_zone) const {
    // The index is not range-checked: is_axis decides which array it belongs to, and a PadInput
    // built elsewhere must keep to that array's size. Buttons ignore the dead zone.
    if (!input.is_axis) return buttons[input.index];
    // With a dead zone of 0.5, an axis at -0.6 activates the "-" half (-0.6 < -0.5) and not the
    // "+" half.
    const float v = axes[input.index];
    // Strict both ways: a stick resting exactly on the dead zone is at rest.
    return input.positive ? v > dead_zone : v < -dead_zone;
}

uint64_t Joystick::packed() const {
    // This order fixes the byte positions and differs from that of kActions, which starts with up.
    const std::array<bool, 8> flags = {right, left, down, up, fire, fire2, a, start};
    uint64_t out = 0;
    // The flag is widened before the shift because shifts reach 56 bits, more than an int holds.
    // Right and fire together give 1 | 1 << 32 = 0x100000001.
    for (size_t i = 0; i < flags.size(); ++i) out |= uint64_t(flags[i]) << (8 * i);
    return out;
}

// Only ever sets flags, so several pads can be merged into one port in any order.
Joystick& Joystick::operator|=(const Joystick& o) {
    right |= o.right, left |= o.left, down |= o.down, up |= o.up;
    fire |= o.fire, fire2 |= o.fire2, a |= o.a, start |= o.start;
    return *this;
}

GamepadBindings default_gamepad_bindings() {
    return GamepadBindings{
        {"up", {"dpad-up", "leftsticky+"}},     {"down", {"dpad-down", "leftsticky-"}},
        {"left", {"dpad-left", "leftstickx-"}}, {"right", {"dpad-right", "leftstickx+"}},
        {"fire", {"south", "north"}},           {"fire2", {"east"}},
        {"a", {"west"}},                        {"start", {"start"}},
    };
}

bool gamepad_action_active(const GamepadBindings* device, const GamepadBindings& defaults, float dead_zone,
                           const GamepadReading& pad, std::string_view action) {
    // The action names are short enough that the key never leaves the string's own storage.
    const std::string key(action);
    // A pointer tells "no list" (null) from "an empty list", which stays in force and leaves the
    // action inactive.
    const std::vector<std::string>* inputs = nullptr;
    if (device)
        if (auto it = device->find(key); it != device->end()) inputs = &it->second;
    if (!inputs)
        if (auto it = defaults.find(key); it != defaults.end()) inputs = &it->second;
    if (!inputs) return false;
    // A name that matches no known input is skipped, and the rest of the list still counts.
    for (const std::string& name : *inputs)
        if (const std::optional<PadInput> input = pad_input_named(name); input && pad.input_active(*input, dead_zone))
            return true;
    return false;
}

Joystick gamepad_joystick_bits(const GamepadBindings* device, const GamepadBindings& defaults, float dead_zone,
                               const GamepadReading& pad) {
    std::array<bool, 8> f{};
    for (size_t i = 0; i < kActions.size(); ++i)
        f[i] = gamepad_action_active(device, defaults, dead_zone, pad, kActions[i]);
    // f follows kActions (up, down, left, right, ...) while Joystick declares right first, hence
    // the crossed indices.
    return Joystick{.right = f[3], .left = f[2], .down = f[1], .up = f[0],
                    .fire = f[4], .fire2 = f[5], .a = f[6], .start = f[7]};
}

namespace {

// SDL2 has no C and Z of six-button pads: they read MISC1 (the share or capture button
// of current pads) and the first back paddle. The triggers count as pressed past half
// travel, whatever the sticks' dead zone.
constexpr std::array<SDL_GameControllerButton, kPadButtons> kSdlButtons = {
    SDL_CONTROLLER_BUTTON_A,           SDL_CONTROLLER_BUTTON_B,          SDL_CONTROLLER_BUTTON_Y,
    SDL_CONTROLLER_BUTTON_X,           SDL_CONTROLLER_BUTTON_MISC1,      SDL_CONTROLLER_BUTTON_PADDLE1,
    SDL_CONTROLLER_BUTTON_LEFTSHOULDER, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, SDL_CONTROLLER_BUTTON_INVALID,
    SDL_CONTROLLER_BUTTON_INVALID,     SDL_CONTROLLER_BUTTON_LEFTSTICK,  SDL_CONTROLLER_BUTTON_RIGHTSTICK,
    SDL_CONTROLLER_BUTTON_START,       SDL_CONTROLLER_BUTTON_BACK,       SDL_CONTROLLER_BUTTON_GUIDE,
    SDL_CONTROLLER_BUTTON_DPAD_UP,     SDL_CONTROLLER_BUTTON_DPAD_DOWN,  SDL_CONTROLLER_BUTTON_DPAD_LEFT,
    SDL_CONTROLLER_BUTTON_DPAD_RIGHT,
};
constexpr Sint16 kTriggerPressed = 16384;
// More pads than anyone plugs in; the rest are left unread.
constexpr int kMaxPads = 16;
// Checked between batches of up to 64, so a flood of events cannot hold up a poll; what remains
// waits for the next one.
constexpr int kMaxEventsPerPoll = 4096;

// The clamp matters at one end only: -32768 / 32767 falls just below -1.
float unit_axis(Sint16 v) { return std::clamp(float(v) / 32767.0f, -1.0f, 1.0f); }

class SdlGamepads final : public GamepadLibrary {
public:
    ~SdlGamepads() override {
        // pads_ holds only live handles between polls, and they must be closed before the
        // subsystem goes down.
        for (const Pad& p : pads_) SDL_GameControllerClose(p.controller);
        SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    }

    std::span<const GamepadReading> poll() override {
        // Comes first so that the device list and the controller states used below are current.
        SDL_GameControllerUpdate();
        drain_events();
        refresh_pads();
        // May move the storage, which is why an earlier span ends here. Slots go by position, so a
        // pad can inherit another's slot; read() overwrites every field.
        readings_.resize(pads_.size());
        for (size_t i = 0; i < pads_.size(); ++i) read(pads_[i].controller, readings_[i]);
        return readings_;
    }

private:
    struct Pad {
        SDL_JoystickID id;
        SDL_GameController* controller;
    };

    // Nothing else in the process reads SDL's queue, which would otherwise fill up. The
    // only event of interest is the output device going away.
    void drain_events() {
        SDL_Event events[64];
        for (int seen = 0; seen < kMaxEventsPerPoll;) {
            const int n = SDL_PeepEvents(events, 64, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT);
            // Zero means the queue is empty, a negative count an error; both end the drain.
            if (n <= 0) return;
            seen += n;
            for (int i = 0; i < n; ++i)
                if (events[i].type == SDL_AUDIODEVICEREMOVED && !events[i].adevice.iscapture)
                    audio_stream_error("the output device was removed");
        }
    }

    // Opens pads that appeared and closes those that went, keeping the library's order.
    void refresh_pads() {
        // Still holds the previous round's entries, whose handles were either moved on or closed,
        // so they are dropped without closing.
        next_.clear();
        // The limit counts all joystick devices, including those skipped below. A negative count
        // on error skips the loop, and every open pad is then closed.
        const int count = std::min(SDL_NumJoysticks(), kMaxPads);
        for (int index = 0; index < count; ++index) {
            if (!SDL_IsGameController(index)) continue;
            // Pads are matched by instance id because a device index shifts when another pad is
            // unplugged.
            const SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(index);
            auto known = std::find_if(pads_.begin(), pads_.end(), [&](const Pad& p) { return p.id == id; });
            if (known != pads_.end()) {
                next_.push_back(*known);
                // The handle now belongs to the entry in next_; null keeps the closing loop below
                // from closing it.
                known->controller = nullptr;
                continue;
            }
            // A pad that fails to open is left out and tried again on the next poll.
            if (SDL_GameController* c = SDL_GameControllerOpen(index)) next_.push_back(Pad{id, c});
        }
        for (const Pad& p : pads_)
            if (p.controller) SDL_GameControllerClose(p.controller);
        pads_.swap(next_);
    }

    static void read(SDL_GameController* c, GamepadReading& out) {
        const char* name = SDL_GameControllerName(c);
        if (out.name != (name ? name : "")) out.name = name ? name : "";
        // kSdlButtons follows PadButton's order, so b indexes both arrays. Lt and Rt have no SDL
        // button and come out false here, so the trigger lines must stay after this loop.
        for (size_t b = 0; b < kPadButtons; ++b)
            out.buttons[b] = kSdlButtons[b] != SDL_CONTROLLER_BUTTON_INVALID &&
                             SDL_GameControllerGetButton(c, kSdlButtons[b]) != 0;
        out.buttons[size_t(PadButton::Lt)] =
            SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_TRIGGERLEFT) > kTriggerPressed;
        out.buttons[size_t(PadButton::Rt)] =
            SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_TRIGGERRIGHT) > kTriggerPressed;
        // SDL's vertical axes grow downwards; here up is positive.
        out.axes[size_t(PadAxis::LeftX)] = unit_axis(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTX));
        // A stick pushed fully up reads -32768, becomes -1 and is stored as 1, which makes
        // "leftsticky+" the up direction in the default bindings.
        out.axes[size_t(PadAxis::LeftY)] = -unit_axis(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTY));
        out.axes[size_t(PadAxis::RightX)] = unit_axis(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_RIGHTX));
        out.axes[size_t(PadAxis::RightY)] = -unit_axis(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_RIGHTY));
    }

    std::vector<Pad> pads_;
    // Scratch list for refresh_pads, kept as a member so that its capacity is reused from poll to
    // poll.
    std::vector<Pad> next_;
    std::vector<GamepadReading> readings_;
};

}  // namespace

Result<std::unique_ptr<GamepadLibrary>> open_sdl_gamepads() {
    // There is no SDL window for the pads to belong to: read them whatever has the focus.
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    // The stop signals are the program's own: SDL must not turn them into its events.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // The hints are set before this call so that they already hold when SDL starts up.
    if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) return Error(SDL_GetError());
    // Built only after a successful start, so the destructor's SDL_QuitSubSystem pairs with
    // exactly one init.
    return std::unique_ptr<GamepadLibrary>(std::make_unique<SdlGamepads>());
}

}  // namespace korvale::frontend
