/*
 * Checks how feed_host_input merges keyboard, gamepad, mouse, script and debugger input into what
 * a machine receives in one frame. A test sets up the sources in the locked UI state, the debug
 * session, the scripts or the pads, calls Rig::feed, and reads the result back from InputMachine.
 * Feeding keeps history, such as the last pad buttons, hold counts and chord frames, so the number
 * and order of feeds matter. A closed gate stands for another debug client in control and leaves
 * out the user's own input. The last test swaps the fake pads for SDL's virtual one.
 */
#include "frontend/host_input.hpp"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include "base/log.hpp"
#include "frontend/frame_loop.hpp"
#include "frontend/tests/null_machine.hpp"
#include "machines/capabilities.hpp"

namespace korvale::frontend {
namespace {

// Gamepads a test plugs in, presses and pulls out by hand.
struct FakeGamepads final : GamepadLibrary {
    std::vector<GamepadReading> pads;
    // The span looks straight into the vector, so whatever a test changes in a pad is seen by the
    // next poll with no further step.
    std::span<const GamepadReading> poll() override { return pads; }
};

// A machine that keeps the last input of each kind it was handed.
struct InputMachine final : testing::NullMachine, machines::NextInput {
    // Moves only when a test sets it; feeding does not advance it, so script timing is chosen by
    // hand.
    uint32_t frame = 0;
    // Rows are active low: a cleared bit is a key held down. The zeros here would read as every
    // key down, so a feed that set no rows could not pass for one with no keys.
    std::array<uint8_t, 8> rows{};
    uint64_t joystick = 0, joystick2 = 0, extended_key_rows = 0;
    uint16_t extended_key_bits = 0;
    int32_t dx = 0, dy = 0, wheel = 0;
    uint8_t buttons = 0;

    uint32_t frame_count() const override { return frame; }
    void set_key_rows(const std::array<uint8_t, 8>& r) override { rows = r; }
    void set_joystick(uint64_t flags) override { joystick = flags; }
    // Returns itself whatever machine kind the UI state names, so input sent through this
    // interface is recorded in the same object the tests read.
    machines::NextInput* next_input() override { return this; }
    void set_extended_key_rows(uint64_t r) override { extended_key_rows = r; }
    void set_joystick2(uint64_t flags) override { joystick2 = flags; }
    void mouse_input(int32_t x, int32_t y, int32_t w, uint8_t b) override { dx = x, dy = y, wheel = w, buttons = b; }
    void set_mouse_enabled(bool) override {}
    void set_next_joystick_modes(uint8_t, uint8_t) override {}
    void set_extended_key_bits(uint16_t bits) override { extended_key_bits = bits; }
};

// Each of these flags is the lowest bit of its own byte: right in byte 0, up in byte 3, fire in
// byte 4.
constexpr uint64_t kFire = uint64_t(1) << 32;
constexpr uint64_t kUp = uint64_t(1) << 24;
constexpr uint64_t kRight = 1;

struct Rig {
    // Not owned: the loop's unique_ptr deletes it. It must stay declared before loop, since
    // members are initialised in declaration order and loop's initialiser wraps this pointer.
    InputMachine* machine;
    FakeGamepads* pads = nullptr;
    FrameLoop loop;

    // Without gamepads, pads stays null and plug must not be called.
    explicit Rig(bool with_gamepads = true)
        : machine(new InputMachine),
          loop(UiSharedHandle::create(), std::unique_ptr<machines::Machine>(machine), frontend::system_loop_clock()) {
        if (with_gamepads) {
            auto lib = std::make_unique<FakeGamepads>();
            // The raw pointer is taken before the move, so tests can still reach the fake once the
            // loop owns it.
            pads = lib.get();
            loop.host_input.gamepads = std::move(lib);
        }
    }
    // The reference points into a vector, so a later plug may move the pads and leave it dangling.
    // Plug every pad first, or finish with one before adding the next.
    GamepadReading& plug(std::string name) {
        GamepadReading p;
        p.name = std::move(name);
        return pads->pads.emplace_back(std::move(p));
    }
    // One call stands for one frame of host input.
    void feed(bool gate_open = true) { feed_host_input(loop, gate_open); }
    // Used as a temporary, the lock lasts to the end of the statement. A named one lasts to the
    // end of its block, which the tests close before they feed.
    UiLock ui() { return loop.ui.lock(); }
};

// The press lasts over any number of feeds until a call with down = false.
void press(GamepadReading& p, PadButton b, bool down = true) { p.buttons[size_t(b)] = down; }

TEST(HostInputKeys, TheRowsCombineTheUiTheChordTheScriptAndTheDeferredEnter) {
    Rig rig;
    rig.ui()->key_rows = {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    // The chord pulls row 1, bit 1 low and is to last for two frames.
    rig.loop.debug_session.injected_input = {true, {0xFF, 0xFD, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 2};
    // Row 2 from frame 100 with mask 0x04, which arrives inverted: 0xFF without bit 2 is 0xFB.
    rig.loop.key_script = std::vector<KeyEntry>{{2, 100, 0x04}};
    rig.loop.host_input.deferred_enter = true;
    rig.machine->frame = 100;
    rig.feed();
    // The sources are ANDed together, and each was given a row of its own: the UI row 0, the chord
    // row 1, the script row 2, ENTER row 6.
    EXPECT_EQ(rig.machine->rows, (KeyRows{0xFE, 0xFD, 0xFB, 0xFF, 0xFF, 0xFF, 0xFE, 0xFF}));

    // Another debug client holds control: the user's keys are left out, the rest stays.
    rig.loop.host_input.deferred_enter = false;
    rig.feed(/*gate_open=*/false);
    EXPECT_EQ(rig.machine->rows, (KeyRows{0xFF, 0xFD, 0xFB, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    // The frame with the gate closed counted as the chord's second, so this third feed finds it
    // over.
    rig.feed();
    EXPECT_EQ(rig.machine->rows[1], 0xFF) << "the chord ran for its two frames";
}

TEST(HostInputKeys, AKeyScriptEntryHoldsItsKeysForEightFrames) {
    Rig rig;
    rig.loop.key_script = std::vector<KeyEntry>{{6, 100, 0x01}};
    // Held from 100 to 100 + 7. The feeds jump from 100 to 107, so the hold is reckoned from the
    // machine's frame counter, not from the number of feeds.
    for (uint32_t frame : {99u, 100u, 107u, 108u}) {
        rig.machine->frame = frame;
        rig.feed();
        EXPECT_EQ(rig.machine->rows[6], frame >= 100 && frame <= 107 ? 0xFE : 0xFF) << frame;
    }
}

// The keys held when the overlay shows are let go, and keep being let go while it is
// shown: the key-ups it swallows must not leave a key down on the machine.
TEST(HostInputKeys, TheOverlayReleasesHeldKeysEveryFrameItIsShown) {
    Rig rig;
    {
        UiLock l = rig.ui();
        l->held_keys[65] = HeldKey{KeyPos{1, 0}, 0};
        l->kempston_keys.fire = true;
        // held_keys was written directly, so the rows must be rebuilt from it before the feed can
        // pass them on.
        keyboard_matrix(*l);
    }
    rig.feed();
    EXPECT_EQ(rig.machine->rows[1], 0xFE);
    EXPECT_EQ(rig.machine->joystick, kFire);

    rig.ui()->show_overlay = true;
    rig.feed();
    EXPECT_EQ(rig.machine->rows, kNoKeys);
    EXPECT_EQ(rig.machine->joystick, 0u);
    {
        UiLock l = rig.ui();
        EXPECT_TRUE(l->held_keys.empty());
        EXPECT_EQ(l->key_rows, kNoKeys);
        l->held_keys[66] = HeldKey{KeyPos{2, 0}, 0};  // pressed while the overlay is up
        keyboard_matrix(*l);
    }
    // This key came after the frame that opened the overlay, so a release done only on opening
    // would let it through.
    rig.feed();
    EXPECT_EQ(rig.machine->rows, kNoKeys);
}

TEST(HostInputGamepads, HoldingSelectFor25FramesTogglesTheOverlayOnce) {
    Rig rig;
    GamepadReading& pad = rig.plug("Pad");
    // No keyboard_matrix call is needed here: the test looks only at whether the entry is dropped,
    // not at the rows.
    rig.ui()->held_keys[65] = HeldKey{KeyPos{1, 0}, 0};
    press(pad, PadButton::Select);
    for (int i = 1; i <= 24; ++i) rig.feed();
    EXPECT_FALSE(rig.ui()->show_overlay);
    rig.feed();
    EXPECT_TRUE(rig.ui()->show_overlay) << "the 25th frame opens it";
    EXPECT_TRUE(rig.ui()->held_keys.empty()) << "keys held as it opens are released";
    for (int i = 0; i < 100; ++i) rig.feed();
    EXPECT_TRUE(rig.ui()->show_overlay) << "holding on does not repeat";

    press(pad, PadButton::Select, false);
    // A feed has to see the button up before a new hold can count; releasing and pressing between
    // two feeds would look like one long hold.
    rig.feed();
    press(pad, PadButton::Select);
    for (int i = 1; i <= 25; ++i) rig.feed();
    EXPECT_FALSE(rig.ui()->show_overlay) << "a second hold closes it";

    // Another debug client holding control does not stop the toggle.
    press(pad, PadButton::Select, false);
    rig.feed(false);
    press(pad, PadButton::Select);
    for (int i = 1; i <= 25; ++i) rig.feed(false);
    EXPECT_TRUE(rig.ui()->show_overlay);
    EXPECT_EQ(rig.machine->joystick, 0u);
}

TEST(HostInputGamepads, WhileTheOverlayIsOpenEachNewPressIsOneNavigationCode) {
    Rig rig;
    GamepadReading& pad = rig.plug("Pad");
    press(pad, PadButton::DpadUp);
    rig.feed();
    EXPECT_EQ(rig.machine->joystick, kUp);
    EXPECT_TRUE(rig.ui()->overlay_pad_input.empty()) << "no codes while the overlay is closed";

    rig.ui()->show_overlay = true;
    // The pad's last state is kept even while the overlay is closed. Otherwise a direction held as
    // it opens would move the selection at once.
    rig.feed();  // up was already down last frame: no new press
    EXPECT_EQ(rig.machine->joystick, 0u) << "the overlay owns the gamepads";
    press(pad, PadButton::DpadUp, false);
    rig.feed();
    press(pad, PadButton::DpadUp);
    pad.axes[size_t(PadAxis::LeftX)] = 0.9f;  // right, by the stick
    press(pad, PadButton::East);
    rig.feed();
    rig.feed();  // held: nothing more
    press(pad, PadButton::South);
    // Here a positive Y is up, the opposite of SDL's own axis values.
    pad.axes[size_t(PadAxis::LeftY)] = -0.9f;  // down
    rig.feed();
    // Codes pile up over the feeds, as nothing here takes them out. Within one frame directions
    // come before buttons: South was set before the stick, yet Down precedes Activate.
    EXPECT_EQ(rig.ui()->overlay_pad_input, (std::vector<OverlayNav>{OverlayNav::Up, OverlayNav::Right,
                                                                     OverlayNav::Back, OverlayNav::Down,
                                                                     OverlayNav::Activate}));
}

// Each row: the pads connected (name, device port or none), which one presses what, and
// the two ports the machine gets.
TEST(HostInputGamepads, PortsByMappingOrPosition) {
    struct PadCase {
        const char* name;
        PadButton pressed;
    };
    struct Case {
        const char* what;
        std::vector<PadCase> pads;
        // Keyed by pad name. A pad with no entry goes by position: the first to the left port, the
        // second to the right, later ones to none.
        std::map<std::string, std::string> ports;  // configured devices
        // When two pads want the same port the earlier one has it, even if only the later one is
        // mapped there by name. An unknown port name does not fall back to the position.
        uint64_t port1, port2;
    };
    const Case cases[] = {
        {"three unmapped: the third does nothing",
         {{"A", PadButton::South}, {"B", PadButton::DpadUp}, {"C", PadButton::DpadRight}},
         {},
         kFire,
         kUp},
        {"two mapped left: only the first counts",
         {{"A", PadButton::South}, {"B", PadButton::DpadUp}},
         {{"A", "left"}, {"B", "left"}},
         kFire,
         0},
        {"the first on the right: the second gets the right by position and is ignored",
         {{"A", PadButton::South}, {"B", PadButton::DpadUp}},
         {{"A", "right"}},
         0,
         kFire},
        {"a misspelt port is none", {{"A", PadButton::South}}, {{"A", "Left"}}, 0, 0},
        {"a pad mapped left after an unmapped first one is ignored",
         {{"A", PadButton::South}, {"B", PadButton::DpadUp}},
         {{"B", "left"}},
         kFire,
         0},
    };
    for (const Case& c : cases) {
        Rig rig;
        // The press is made before the next plug, which could move the pads.
        for (const PadCase& p : c.pads) press(rig.plug(p.name), p.pressed);
        for (const auto& [name, port] : c.ports) rig.loop.host_input.controller_settings.devices[name].port = port;
        rig.feed();
        EXPECT_EQ(rig.machine->joystick, c.port1) << c.what;
        EXPECT_EQ(rig.machine->joystick2, c.port2) << c.what;
    }
}

TEST(HostInputGamepads, TheKeyboardJoystickReachesPortOneUnlessAnotherClientHoldsControl) {
    Rig rig(/*with_gamepads=*/false);
    rig.ui()->kempston_keys.right = true;
    rig.feed();
    EXPECT_EQ(rig.machine->joystick, kRight);
    rig.feed(false);
    EXPECT_EQ(rig.machine->joystick, 0u);

    // The preferences dialog owns the gamepads; the keyboard still plays.
    Rig prefs;
    // South would add kFire to the result if the pad still reached the machine.
    press(prefs.plug("A"), PadButton::South);
    {
        UiLock l = prefs.ui();
        l->preferences_open = true;
        l->kempston_keys.up = true;
    }
    prefs.feed();
    EXPECT_EQ(prefs.machine->joystick, kUp);
}

TEST(HostInputGamepads, NewSettingsApplyFromTheFrameThatTakesThem) {
    Rig rig;
    GamepadReading& pad = rig.plug("A");
    // Within the default dead zone, so it counts as centred until the new settings lower the limit
    // to 0.25.
    pad.axes[size_t(PadAxis::LeftY)] = 0.3f;
    rig.feed();
    EXPECT_EQ(rig.machine->joystick, 0u);
    Controller c;
    c.deadzone = 0.25f;
    c.devices["A"].port = "left";
    c.devices["A"].bindings["fire"] = {"leftsticky+"};
    rig.ui()->controller_update = c;
    rig.feed();
    // The same feed takes the settings and then reads the pad by them. The stick gives both flags:
    // up as its usual direction, fire through the added binding.
    EXPECT_EQ(rig.machine->joystick, kUp | kFire);
    EXPECT_FALSE(rig.ui()->controller_update);
    EXPECT_EQ(rig.loop.host_input.controller_settings, c);
}

TEST(HostInputGamepads, TheCaptureTakesTheFirstActiveInputOfTheFirstActivePad) {
    Rig rig;
    rig.plug("Idle");
    GamepadReading& b = rig.plug("B");
    press(b, PadButton::DpadDown);
    press(b, PadButton::Lb);
    b.axes[size_t(PadAxis::RightX)] = -0.9f;
    rig.feed();
    EXPECT_FALSE(rig.ui()->captured_binding) << "only while asked for";
    rig.ui()->binding_capture = true;
    rig.feed();
    // The choice follows a fixed order of checking, not the order of pressing: the shoulder button
    // wins over the D-pad, and the stick is found only when no button is down.
    EXPECT_EQ(rig.ui()->captured_binding, (CapturedBinding{"B", "lb"}));
    press(b, PadButton::Lb, false);
    press(b, PadButton::DpadDown, false);
    // The request was set once and is still in force, so this feed replaces the earlier capture.
    rig.feed();
    EXPECT_EQ(rig.ui()->captured_binding, (CapturedBinding{"B", "rightstickx-"}));
}

TEST(HostInputGamepads, ConnectedNamesAreLoggedWhenTheyChange) {
    Rig rig;
    logging::CaptureSink logs;
    // No pads at the first feed is no change from the empty starting list, so nothing is logged.
    rig.feed();
    rig.plug("Pad One");
    rig.feed();
    rig.feed();
    rig.plug("Pad Two");
    rig.feed();
    rig.pads->pads.clear();
    rig.feed();
    EXPECT_EQ(logs.messages(logging::Level::Info),
              (std::vector<std::string>{"gamepad: connected Pad One", "gamepad: connected Pad One, Pad Two",
                                        "gamepad: none connected"}));
    EXPECT_TRUE(rig.ui()->gamepad_names.empty());
}

TEST(HostInputGamepads, StartUpNamesEachPadWithItsRole) {
    logging::CaptureSink logs;
    auto lib = std::make_unique<FakeGamepads>();
    for (const char* name : {"A", "B", "C"}) lib->pads.push_back(GamepadReading{.name = name});
    HostInput h = start_host_input(Controller{}, std::unique_ptr<GamepadLibrary>(std::move(lib)));
    EXPECT_TRUE(h.gamepads);
    // A library without pads is kept, so that one plugged in later can be found; only a failed
    // subsystem leaves the pointer null.
    EXPECT_EQ(start_host_input(Controller{}, std::unique_ptr<GamepadLibrary>(std::make_unique<FakeGamepads>())).gamepads
                  != nullptr,
              true);
    EXPECT_FALSE(start_host_input(Controller{}, Error("no joystick subsystem")).gamepads);
    EXPECT_EQ(logs.messages(logging::Level::Info),
              (std::vector<std::string>{"gamepad: detected 'A' \u2192 Kempston 1 ($1F)",
                                        "gamepad: detected 'B' \u2192 Kempston 2 ($37)",
                                        "gamepad: detected 'C' \u2192 unmapped", "gamepad: no controllers detected",
                                        "gamepad: controller subsystem unavailable (none mapped)"}));
}

TEST(HostInputMouse, HostMotionCountsDoubleUpsideDownBesideTheDebuggerAndTheScript) {
    Rig rig;
    {
        UiLock l = rig.ui();
        l->mouse_delta = {5, 3};  // right 5, down 3
        l->mouse_wheel = 2;
        l->mouse_buttons = 0x04;
    }
    rig.loop.debug_session.injected_mouse = {1, 1, -1, 0x02};
    rig.feed();
    // 5 doubled plus the debugger's 1 is 11. Down is negative for the machine, so dy is -(3 * 2) +
    // 1 = -5. The wheel is not doubled: 2 - 1 = 1. Buttons are ORed: 0x04 | 0x02.
    EXPECT_EQ(rig.machine->dx, 11);
    EXPECT_EQ(rig.machine->dy, -5);
    EXPECT_EQ(rig.machine->wheel, 1);
    EXPECT_EQ(rig.machine->buttons, 0x06);
    rig.feed();
    EXPECT_EQ(rig.machine->dx, 0) << "host motion is taken, the debugger's used once";
    EXPECT_EQ(rig.machine->dy, 0);
    EXPECT_EQ(rig.machine->buttons, 0x06) << "buttons stay";

    rig.ui()->mouse_delta = {30000, -30000};
    rig.ui()->mouse_wheel = 1000;
    rig.feed();
    // Doubled, the motion is 60000 either way and is clamped to the 16-bit maximum, after the sign
    // of Y is turned. The wheel is clamped to 127.
    EXPECT_EQ(rig.machine->dx, 32767);
    EXPECT_EQ(rig.machine->dy, 32767);
    EXPECT_EQ(rig.machine->wheel, 127);

    // Another client holds control: the host mouse is left out, the debugger's is not.
    rig.ui()->mouse_delta = {5, 5};
    rig.loop.debug_session.injected_mouse = {7, 0, 0, 0};
    rig.feed(false);
    EXPECT_EQ(rig.machine->dx, 7);
    EXPECT_EQ(rig.machine->dy, 0);
    EXPECT_EQ(rig.machine->buttons, 0);
}

TEST(HostInputMouse, ScriptButtonsHoldUntilALaterEntry) {
    Rig rig;
    // Frame, motion, then buttons. The entry at 20 has no buttons set, and that is what lets go of
    // the one pressed at 10.
    rig.loop.mouse_script = std::vector<MouseEntry>{{10, 3, -4, 1, 0}, {20, 0, 0, 0, 0}};
    for (uint32_t frame : {9u, 10u, 11u, 19u, 20u}) {
        rig.machine->frame = frame;
        rig.feed();
        EXPECT_EQ(rig.machine->buttons, frame >= 10 && frame < 20 ? 1 : 0) << frame;
        EXPECT_EQ(rig.machine->dx, frame == 10 ? 3 : 0) << frame;
        // Script motion goes in as written, neither doubled nor flipped, and on its own frame
        // only.
        EXPECT_EQ(rig.machine->dy, frame == 10 ? -4 : 0) << frame;
    }
}

TEST(HostInputPad, ThePadWordAndExtendedRowsUnlessAnotherClientHoldsControl) {
    Rig rig;
    {
        UiLock l = rig.ui();
        // The kind decides where the key goes: on a 48K the same key would pull down its matrix
        // row instead.
        l->machine_kind = machines::MachineKind::SpectrumNext;
        l->held_keys[1] = HeldKey{KeyPos{3, 1}, 0x0010};
        keyboard_matrix(*l);
    }
    rig.feed();
    EXPECT_EQ(rig.machine->extended_key_bits, 0x0010);
    // Row 3, bit 1 is bit 3 * 8 + 1 = 25, cleared because these rows are active low. The extended
    // bits above are the other way round: set means held.
    EXPECT_EQ(rig.machine->extended_key_rows, 0xFFFF'FFFF'FDFF'FFFFull) << "row 3 in byte 3";
    EXPECT_EQ(rig.machine->rows, kNoKeys) << "a key with extended bits goes to the extended rows only";
    rig.feed(false);
    EXPECT_EQ(rig.machine->extended_key_bits, 0u);
    EXPECT_EQ(rig.machine->extended_key_rows, ~uint64_t(0));
}

// A tap that went down and up before the frame: the frame has it in the matrix, the
// extended rows and the extended-key bits alike, and the next frame has it up in all
// three.
TEST(HostInputPad, ATapBetweenFramesReachesOneWholeFrame) {
    for (const auto kind : {machines::MachineKind::Spectrum48K, machines::MachineKind::SpectrumNext}) {
        Rig rig;
        {
            UiLock l = rig.ui();
            l->machine_kind = kind;
            hold_key(*l, 1, HeldKey{KeyPos{3, 1}, 0x0010});
            // The release comes before any feed, so it must wait: dropping the key at once would
            // lose the tap.
            release_key(*l, 1);
        }
        rig.feed();
        const bool next = kind == machines::MachineKind::SpectrumNext;
        EXPECT_EQ(rig.machine->extended_key_bits, 0x0010);
        EXPECT_EQ(rig.machine->extended_key_rows, next ? 0xFFFF'FFFF'FDFF'FFFFull : ~uint64_t(0));
        // On the 48K the key shows in the matrix, 0xFF without bit 1 being 0xFD, while the
        // extended bits are passed on for both kinds.
        EXPECT_EQ(rig.machine->rows[3], next ? 0xFF : 0xFD);
        rig.feed();
        EXPECT_EQ(rig.machine->extended_key_bits, 0u);
        EXPECT_EQ(rig.machine->extended_key_rows, ~uint64_t(0));
        EXPECT_EQ(rig.machine->rows, kNoKeys);
        EXPECT_TRUE(rig.ui()->held_keys.empty());
    }
}

// A virtual pad of SDL's own, read the way the program reads real ones.
TEST(HostInputSdl, AVirtualPadPressingSouthFiresPortOne) {
    // Opened first, because SDL's joystick subsystem must be running before a virtual device can
    // be attached.
    Result<std::unique_ptr<GamepadLibrary>> lib = open_sdl_gamepads();
    if (!lib) GTEST_SKIP() << "SDL game controllers unavailable: " << lib.error().to_string();
    SDL_VirtualJoystickDesc desc{};
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    // Full counts of axes and buttons, so that the controller constants used below are valid
    // indices on this device.
    desc.naxes = SDL_CONTROLLER_AXIS_MAX;
    desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
    desc.name = "Korvale Test Pad";
    const int index = SDL_JoystickAttachVirtualEx(&desc);
    ASSERT_GE(index, 0) << SDL_GetError();
    SDL_Joystick* joy = SDL_JoystickOpen(index);
    ASSERT_NE(joy, nullptr) << SDL_GetError();

    Rig rig(false);
    rig.loop.host_input.gamepads = std::move(*lib);
    logging::CaptureSink logs;
    rig.feed();
    EXPECT_EQ(rig.machine->joystick, 0u);
    EXPECT_EQ(logs.messages(logging::Level::Info), std::vector<std::string>{"gamepad: connected Korvale Test Pad"});

    SDL_JoystickSetVirtualButton(joy, SDL_CONTROLLER_BUTTON_A, 1);
    // SDL's Y axis grows downwards, so its minimum is up; that kUp results shows the reader turns
    // the sign.
    SDL_JoystickSetVirtualAxis(joy, SDL_CONTROLLER_AXIS_LEFTY, -32768);  // pushed up
    rig.feed();
    EXPECT_EQ(rig.machine->joystick, kFire | kUp);

    SDL_JoystickClose(joy);
    SDL_JoystickDetachVirtual(index);
    // With the device gone, the feed must clear the flags it last sent, or fire and up would stay
    // held on the machine.
    rig.feed();
    EXPECT_EQ(rig.machine->joystick, 0u);
    EXPECT_TRUE(rig.ui()->gamepad_names.empty());
    rig.loop.host_input.gamepads.reset();
}

}  // namespace
}  // namespace korvale::frontend
