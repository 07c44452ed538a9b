/*
 * Pins down the commands behind the menus, the toolbar and the hotkeys: their ids, texts, enabled
 * and checked states, and what choosing one does. A command works on the shared UiShared record.
 * It changes a field or leaves a request there for the program to pick up, or else it yields a
 * UiRequest, such as a file dialog, for the caller to carry out. The tests begin with the registry
 * and the menu item numbers, go on to tables covering the commands one by one, and end by carrying
 * hotkey requests through the record into a machine's reset.
 */
#include "frontend/commands.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>

#include "debug_service/tests/fake_machine.hpp"
#include "machines/spectrum_next/spectrum_next.hpp"

namespace korvale::frontend {
namespace {

using Id = CommandId;
using MK = MachineKind;
using D = DebuggerRequest;

// Aborts on an unknown id instead of returning nothing, because the callers use the reference at
// once. The reference stays good after the call, since the factory hands out the same object each
// time.
const UiCommand& command(Id id) {
    const CommandRegistration* r = find_command(id);
    if (!r) std::abort();
    return r->factory();
}

// Plain numbers compare directly with the expected tables, and a mismatch prints as readable
// lists.
std::vector<int> ids_of(const std::vector<CommandMenuEntry>& entries) {
    std::vector<int> ids;
    for (const auto& e : entries) ids.push_back(int(e.id));
    return ids;
}

// The enabled-state test walks this list for each command, so a new model has to be added here to
// be covered.
constexpr MK kAllMachines[] = {MK::Spectrum16K, MK::Spectrum48K, MK::Spectrum128K, MK::SpectrumPlus2A,
                               MK::SpectrumPlus3, MK::SpectrumNext};

TEST(CommandRegistry, HoldsEveryCommandOnceUnderItsOwnId) {
    std::set<uint64_t> seen;
    for (const auto& r : COMMAND_REGISTRY) {
        // insert() reports false in second when the id is already in the set, which is how a
        // command registered twice is found.
        EXPECT_TRUE(seen.insert(r.id).second) << "id " << r.id << " twice";
        EXPECT_EQ(uint64_t(r.factory().id()), r.id) << command_name(Id(r.id));
        // Two calls have to return the same address: the factory refers to one shared instance
        // instead of building a new one.
        EXPECT_EQ(&r.factory(), &r.factory()) << "an instance costs nothing to make";
    }
    // Written as a number and not as kCommandCount, so that adding or removing a command needs a
    // deliberate change here.
    EXPECT_EQ(seen.size(), 62u);
    for (size_t i = 0; i < kCommandCount; ++i) {
        // The registry loop above went from entries to ids; this goes from ids to entries.
        // Together they show that the ids run from 0 without a gap.
        const auto* r = find_command(Id(i));
        ASSERT_NE(r, nullptr) << i;
        EXPECT_EQ(r->factory().id(), Id(i));
    }
    // The first number past the last command, 61, has to give null and not a neighbouring entry.
    EXPECT_EQ(find_command(Id(62)), nullptr);
    EXPECT_EQ(command_name(Id::HotkeyDivMmcNmi), "HotkeyDivMmcNmi");
    EXPECT_EQ(fmt::format("{}", Id::Sd1Scan), "Sd1Scan");
}

TEST(CommandRegistry, GroupsListTheirCommandsByIdInGroupOrder) {
    UiShared ui;
    // One row for each menu group, in the order of MenuGroup. Within a row the ids rise, but they
    // need not be consecutive: the second group takes 7 to 12 and then continues with 37 to 43.
    const std::vector<int> expected[kMenuGroupCount] = {
        {0, 1, 2, 3, 4, 5, 6},
        {7, 8, 9, 10, 11, 12, 37, 38, 39, 40, 41, 42, 43},
        {13, 14, 15, 16, 17, 18},
        {19, 20, 21, 22, 23},
        {54, 55, 56, 57, 58, 59, 60, 61},
        {24, 25, 26, 27, 28},
        {44, 45, 46, 47, 48, 49, 50, 51, 52, 53},
        {29, 30, 31, 32, 33},
        {34, 35, 36},
    };
    size_t total = 0;
    for (size_t g = 0; g < kMenuGroupCount; ++g) {
        const auto entries = commands_in_group(MenuGroup(g), ui);
        EXPECT_EQ(ids_of(entries), expected[g]) << "group " << g;
        // The reverse lookup has to agree with the listing, so that a command cannot be shown in
        // one group and report another.
        for (const auto& e : entries) EXPECT_EQ(menu_group(e.id), MenuGroup(g));
        total += entries.size();
    }
    // The nine rows hold 7, 13, 6, 5, 8, 5, 10, 5 and 3 entries, which makes 62. As no id appears
    // in two rows, each command belongs to exactly one group.
    EXPECT_EQ(total, 62u);

    // An entry is the label without its mnemonic marks, with the record's states.
    ui.machine_kind = MK::Spectrum48K;
    const auto file = commands_in_group(MenuGroup::File, ui);
    // The last two values are the enabled and the checked state. A normal item has no checked
    // state at all, which is different from being unchecked.
    EXPECT_EQ(file[0], (CommandMenuEntry{"Open…", Id::FileOpen, true, std::nullopt}));
    EXPECT_EQ(file[6].text, "Exit");
    const auto machine = commands_in_group(MenuGroup::Machine, ui);
    // The radio mark follows the machine kind in the record: the 48K entry is on, while the 16K
    // entry, the fourth in the group, is off but still enabled.
    EXPECT_EQ(machine[0], (CommandMenuEntry{"48K Spectrum", Id::Machine48K, true, true}));
    EXPECT_EQ(machine[3], (CommandMenuEntry{"16K Spectrum", Id::Machine16K, true, false}));
    const auto disk = commands_in_group(MenuGroup::Disk, ui);
    // A 48K has no disk drive, so the item is disabled. It still reports an unchecked state and
    // not an absent one, because its kind is Check.
    EXPECT_EQ(disk[3], (CommandMenuEntry{"Write Protect A", Id::DiskWriteProtectA, false, false}));
    EXPECT_EQ(commands_in_group(MenuGroup::Help, ui)[0].text, "Korvale Documentation");
}

TEST(CommandRegistry, CheckStatesFollowTheItemKind) {
    UiShared ui;
    ui.machine_kind = MK::SpectrumPlus3;
    // The fields that feed the marks are set explicitly, so the expected list does not depend on
    // the defaults of the record.
    ui.tape_mode = TapeMode::Edge;
    ui.input_mode = CursorMode::Kempston;
    ui.zoom = 3;
    ui.maintain_aspect = true;
    ui.show_statusbar = false;
    ui.show_toolbar = true;
    ui.show_overlay = false;
    ui.sprite_window_visible = false;
    ui.disk_write_protect = false;
    ui.sd0_read_only = false;
    ui.sd1_read_only = true;
    ui.mouse_captured = true;
    const auto states = command_check_states(ui);
    // Radio items appear here only when they are the chosen one of their set, such as the +3 or
    // scale 3. Check items appear whether on or off, so that a mark left over from before can be
    // removed.
    const std::vector<std::pair<Id, bool>> expected = {
        {Id::MachinePlus3, true},   {Id::TapeModeEdge, true},     {Id::DiskWriteProtectA, false},
        {Id::InputKempston, true},  {Id::InputCaptureMouse, true}, {Id::ViewScale3, true},
        {Id::ViewAspect, true},     {Id::ViewStatusBar, false},    {Id::ViewSpriteRam, false},
        {Id::ViewToolbar, true},    {Id::ViewOverlay, false},      {Id::Sd0ReadOnly, false},
        {Id::Sd1ReadOnly, true},
    };
    // The order of the table is free: compare as sets.
    EXPECT_EQ(std::set(states.begin(), states.end()), std::set(expected.begin(), expected.end()));
    // Comparing as sets would hide an id reported twice, so the number of entries is compared as
    // well.
    EXPECT_EQ(states.size(), expected.size()) << "no command reported twice";
    for (const auto& [id, on] : states) EXPECT_NE(command(id).item_kind(), MenuItemKind::Normal) << command_name(id);
    // Full Screen is a check item, yet it must stay out of this list: its state is not in the
    // record, and reporting one could overwrite the mark that the window keeps.
    EXPECT_EQ(std::count_if(states.begin(), states.end(), [](auto& s) { return s.first == Id::ViewFullscreen; }), 0)
        << "the full-screen mark is the window's";
}

TEST(CommandRegistry, MenuItemIdentifiersMapBothWays) {
    struct Case {
        Id id;
        int32_t item;
    };
    // An item number is normally 6001 plus the command id: Sd1Scan has id 61 and gives 6062,
    // HotkeyHardReset has 37 and gives 6038. Preferences, Exit and About have numbers of their own
    // outside that range, so both directions need to treat them separately.
    const Case cases[] = {{Id::FileOpen, 6001}, {Id::Sd1Scan, 6062}, {Id::Preferences, 5022}, {Id::Exit, 5006},
                          {Id::About, 5014},    {Id::FileReset, 6002}, {Id::HotkeyHardReset, 6038}};
    for (const auto& c : cases) {
        EXPECT_EQ(menu_item_id(c.id), c.item) << command_name(c.id);
        EXPECT_EQ(command_of_menu_item(c.item), c.id) << c.item;
    }
    // 6000 and 6063 lie just outside the two ends of the range and would reveal an error by one.
    // The others check that zero, negative and distant numbers give no command.
    for (const int32_t item : {6000, 6063, 0, -1, 5000, 7000}) EXPECT_EQ(command_of_menu_item(item), std::nullopt) << item;
}

TEST(CommandRegistry, ChoosingAnItemExecutesOrLeavesItsRequest) {
    UiShared ui;
    // Numbers that belong to no command have to leave the record untouched: neither a request nor
    // a reset may appear.
    choose_menu_item(ui, 6000);
    choose_menu_item(ui, 6063);
    EXPECT_EQ(ui.pending_ui_request, std::nullopt);
    EXPECT_FALSE(ui.reset_request);

    choose_menu_item(ui, 6002);  // FileReset executes
    // A command that acts directly marks the record and leaves no request behind, whereas the
    // dialog command below does the opposite.
    EXPECT_TRUE(ui.reset_request);
    EXPECT_EQ(ui.pending_ui_request, std::nullopt);

    choose_menu_item(ui, 6001);  // FileOpen asks for a dialog
    // An assertion that ends the test, as the next line reads the request without checking again.
    ASSERT_TRUE(ui.pending_ui_request);
    EXPECT_EQ(ui.pending_ui_request->number(), 0);
    choose_menu_item(ui, 5022);  // the newer request replaces the untaken one
    EXPECT_EQ(ui.pending_ui_request, UiRequest{UiRequest::Preferences{}});

    // The overlay carries a request out itself: nothing is left in the record.
    ui.pending_ui_request.reset();
    // choose_command returns the request to its caller, while choose_menu_item stores it in the
    // record. The two must not be mixed up, or a dialog would open twice or not at all.
    EXPECT_EQ(choose_command(ui, Id::About), UiRequest{UiRequest::About{}});
    EXPECT_EQ(ui.pending_ui_request, std::nullopt);
    // A command that is finished by changing the record returns nothing, and the change itself is
    // visible at once.
    EXPECT_EQ(choose_command(ui, Id::ViewOverlay), std::nullopt);
    EXPECT_TRUE(ui.show_overlay);
}

// The models on which a command is enabled: each of them, the +3 alone, or the Next alone.
enum class Where { Always, Plus3, Next };

TEST(UserCommands, TextsKindsAndEnabledStates) {
    constexpr auto N = MenuItemKind::Normal, C = MenuItemKind::Check, R = MenuItemKind::Radio;
    struct Row {
        Id id;
        const char* label;
        // Null stands for a command without a shortcut, which has to be told apart from an empty
        // text.
        const char* accelerator;  // null: none
        MenuItemKind kind;
        Where where;
        const char* help;
    };
    // One row for each command. The marks in a label are part of it: "&" precedes the mnemonic
    // letter, and the menus that the overlay lists drop it. Commands for SD slots 0 and 1 may
    // share their texts, since the id tells them apart.
    const Row rows[] = {
        {Id::FileOpen, "&Open…", "Ctrl+O", N, Where::Always, "Open a snapshot, tape, disk image or .nex"},
        {Id::FileReset, "&Reset", "Ctrl+R", N, Where::Always, "Hard reset the machine"},
        {Id::FileScreenshot, "Save &Screenshot…", "Ctrl+S", N, Where::Always, "Save a PNG of the current display"},
        {Id::FileSaveState, "Save State…", nullptr, N, Where::Always, "Save the full machine state to a file"},
        {Id::FileLoadState, "Load State…", nullptr, N, Where::Always, "Restore the machine from a saved state file"},
        {Id::Preferences, "&Preferences…", "Ctrl+,", N, Where::Always, "Edit Korvale preferences"},
        {Id::Exit, "E&xit", "Ctrl+Q", N, Where::Always, "Exit Korvale"},
        {Id::Machine48K, "48K Spectrum", nullptr, R, Where::Always, "Emulate the 48K Spectrum"},
        {Id::Machine128K, "128K Spectrum", nullptr, R, Where::Always, "Emulate the 128K Spectrum"},
        {Id::MachineNext, "ZX Spectrum Next", nullptr, R, Where::Always, "Emulate the ZX Spectrum Next"},
        {Id::Machine16K, "16K Spectrum", nullptr, R, Where::Always, "Emulate the 16K Spectrum"},
        {Id::MachinePlus2A, "Spectrum +2A (black)", nullptr, R, Where::Always, "Emulate the Spectrum +2A"},
        {Id::MachinePlus3, "Spectrum +3", nullptr, R, Where::Always, "Emulate the Spectrum +3 with floppy drive"},
        {Id::TapeInsert, "Insert Tape…", "Ctrl+T", N, Where::Always, "Open a TAP or TZX tape file"},
        {Id::TapePlay, "Play / Resume", nullptr, N, Where::Always, "Start or resume tape playback"},
        {Id::TapeStop, "Stop", nullptr, N, Where::Always, "Stop tape playback"},
        {Id::TapeRewind, "Rewind", nullptr, N, Where::Always, "Rewind tape to the beginning"},
        {Id::TapeModeTrap, "Fast", nullptr, R, Where::Always, "Fast ROM-trap loading (TAP only)"},
        {Id::TapeModeEdge, "Real Time", nullptr, R, Where::Always, "Real-time EAR-pin playback (TZX / copy-protected)"},
        {Id::DiskInsertA, "Insert Disk A…", nullptr, N, Where::Plus3, "Open a DSK or EDSK disk image"},
        {Id::DiskEjectA, "Eject Disk A", nullptr, N, Where::Plus3, "Remove the current disk from drive A"},
        {Id::DiskSaveA, "Save Disk A As…", nullptr, N, Where::Plus3, "Write modified disk image to file"},
        {Id::DiskWriteProtectA, "Write Protect A", nullptr, C, Where::Plus3, "Toggle write protection for drive A"},
        {Id::DiskFlipA, "Flip Disk A", nullptr, N, Where::Plus3,
         "Flip the disk to access the other side (double-sided images only)"},
        {Id::InputSinclair, "Sinclair Joystick", "Ctrl+J", R, Where::Always, "Cursor keys → 6/7/8/9 (Sinclair IF2)"},
        {Id::InputCursor, "Spectrum Cursor", "Ctrl+K", R, Where::Always, "Cursor keys → CAPS+5/6/7/8"},
        {Id::InputKempston, "Kempston Joystick", "Ctrl+L", R, Where::Always, "Cursor keys + Space → Kempston port $1F"},
        {Id::InputCaptureMouse, "Capture Mouse", "Ctrl+M", C, Where::Always,
         "Capture + hide the pointer so it drives the Kempston mouse (toggle to release)"},
        {Id::InputNextNav, "Next Navigation", "Ctrl+N", R, Where::Always,
         "Cursor keys → the Next's extended keys (NextZXOS menus)"},
        {Id::DebugOpen, "Open Debugger", "F1", N, Where::Always, "Open or close the debugger window"},
        {Id::DebugPause, "Pause / Resume", "F5", N, Where::Always, "Pause or resume emulation"},
        {Id::DebugStep, "Step", "F8", N, Where::Always, "Execute one instruction"},
        {Id::DebugStepOver, "Step Over", "F10", N, Where::Always, "Step over call/block"},
        {Id::DebugSymbols, "Load Symbols...", nullptr, N, Where::Always, "Load an SLD or a symbol export"},
        {Id::HelpDocs, "Korvale &Documentation", nullptr, N, Where::Always, "Open the online documentation"},
        {Id::HelpSetup, "Run Setup…", nullptr, N, Where::Always,
         "Download or locate the ROMs and the ZX Spectrum Next SD card"},
        {Id::About, "&About Korvale", nullptr, N, Where::Always, "About this emulator"},
        {Id::HotkeyHardReset, "Hard Reset", "Ctrl+F1", N, Where::Always, "Next hotkey: hard reset"},
        {Id::HotkeySoftReset, "Soft Reset", "Ctrl+F4", N, Where::Always, "Next hotkey: soft reset"},
        {Id::HotkeyToggle5060, "Toggle 50/60 Hz", "Ctrl+F3", N, Where::Always, "Next hotkey: toggle 50/60 Hz"},
        {Id::HotkeyCycleTurbo, "Cycle CPU Speed", "Ctrl+F8", N, Where::Always, "Next hotkey: cycle 3.5/7/14/28 MHz"},
        {Id::HotkeyMultifaceNmi, "Multiface NMI", "Ctrl+F9", N, Where::Always,
         "Next hotkey: Multiface NMI (needs $06 bit3)"},
        {Id::HotkeyDivMmcNmi, "DivMMC NMI", "Ctrl+F2", N, Where::Always, "Next hotkey: DivMMC NMI menu (needs $06 bit4)"},
        {Id::HotkeyCycleScanlines, "Cycle Scanlines", "Ctrl+F7", N, Where::Always,
         "Next hotkey: cycle CRT scanlines (off, then 50%, 25% and 12.5% darker)"},
        {Id::ViewScale1, "1×", "Ctrl+1", R, Where::Always, "Window at 1× the native display size"},
        {Id::ViewScale2, "2×", "Ctrl+2", R, Where::Always, "Window at 2× the native display size"},
        {Id::ViewScale3, "3×", "Ctrl+3", R, Where::Always, "Window at 3× the native display size"},
        {Id::ViewScale4, "4×", "Ctrl+4", R, Where::Always, "Window at 4× the native display size"},
        {Id::ViewAspect, "Maintain Aspect Ratio", nullptr, C, Where::Always,
         "Letterbox/pillarbox to the correct aspect instead of stretching to fill"},
        {Id::ViewFullscreen, "Full Screen", "F11", C, Where::Always, "Fill the screen, hiding the title bar and the desktop"},
        {Id::ViewStatusBar, "Status Bar", nullptr, C, Where::Always, "Show or hide the bottom status bar"},
        {Id::ViewSpriteRam, "Sprite RAM…", nullptr, C, Where::Next, "Open the sprite pattern-RAM viewer (Next)"},
        {Id::ViewToolbar, "Toolbar", nullptr, C, Where::Always, "Show or hide the icon toolbar"},
        {Id::ViewOverlay, "Overlay", nullptr, C, Where::Always, "Show or hide the controller-driven overlay"},
        {Id::Sd0Attach, "Attach…", nullptr, N, Where::Next, "Attach an SD-card image to slot 0 (boot card) — resets"},
        {Id::Sd0Eject, "Eject", nullptr, N, Where::Next, "Remove the card from SD slot 0 — resets"},
        {Id::Sd0ReadOnly, "Read-Only", nullptr, C, Where::Next,
         "Attach read-only (copy-on-write; backing image never modified) — protects a reference dump"},
        {Id::Sd0Scan, "Scan / Fix…", nullptr, N, Where::Next,
         "Check the card's FAT filesystem; offer to reformat it if corrupt or unformatted"},
        {Id::Sd1Attach, "Attach…", nullptr, N, Where::Next,
         "Attach an SD-card image to slot 1 (the guest's D: drive) — resets"},
        {Id::Sd1Eject, "Eject", nullptr, N, Where::Next, "Remove the card from SD slot 1 — resets"},
        {Id::Sd1ReadOnly, "Read-Only", nullptr, C, Where::Next,
         "Attach read-only (copy-on-write; backing image never modified) — protects a reference dump"},
        {Id::Sd1Scan, "Scan / Fix…", nullptr, N, Where::Next,
         "Check the card's FAT filesystem; offer to reformat it if corrupt or unformatted"},
    };
    // A new command without a row fails here instead of going unchecked.
    ASSERT_EQ(std::size(rows), 62u);
    for (const Row& row : rows) {
        SCOPED_TRACE(command_name(row.id));
        const UiCommand& c = command(row.id);
        EXPECT_EQ(c.label(), row.label);
        EXPECT_EQ(c.help(), row.help);
        // The pointer is turned into a string view only when it is not null, because a view must
        // not be built from a null pointer. The comparison is then by text and not by address.
        EXPECT_EQ(c.accelerator(), row.accelerator ? std::optional<std::string_view>(row.accelerator) : std::nullopt);
        EXPECT_EQ(c.item_kind(), row.kind);
        // The label and the shortcut are joined by a tab. Without a shortcut the tab is left out
        // too, so the text is the bare label.
        EXPECT_EQ(c.menu_text(), row.accelerator ? fmt::format("{}\t{}", row.label, row.accelerator) : row.label);
        for (const MK kind : kAllMachines) {
            UiShared ui;
            ui.machine_kind = kind;
            // The expected state is worked out from the row for each of the six models. A disk
            // command, for example, is wanted on the +3 but not on the +2A, and an SD command on
            // the Next alone.
            const bool want = row.where == Where::Always || (row.where == Where::Plus3 && kind == MK::SpectrumPlus3) ||
                              (row.where == Where::Next && kind == MK::SpectrumNext);
            EXPECT_EQ(c.enabled(ui), want) << machines::machine_id(kind);
        }
    }
    // Two results spelled out in full, as a check that does not go through the format call used in
    // the loop.
    EXPECT_EQ(command(Id::FileOpen).menu_text(), "&Open…\tCtrl+O");
    EXPECT_EQ(command(Id::DiskEjectA).menu_text(), "Eject Disk A");
}

TEST(UserCommands, ToolbarValues) {
    struct Row {
        Id id;
        uint8_t icon;
        const char* label;
        const char* tooltip;
    };
    // Only the commands with a toolbar icon of their own. Their labels and tooltips may differ
    // from the menu texts: TapePlay is "Play" here and "Play / Resume" in the menu.
    const Row rows[] = {
        {Id::FileOpen, 0, "Open", "Open snapshot / tape / disk / .nex  (Ctrl+O)"},
        {Id::FileReset, 1, "Reset", "Hard reset the machine  (Ctrl+R)"},
        {Id::FileScreenshot, 3, "Screenshot", "Save a screenshot  (Ctrl+S)"},
        {Id::DebugPause, 4, "Pause / Resume", "Pause or resume emulation  (F5)"},
        {Id::TapePlay, 5, "Play", "Tape: play / resume"},
        {Id::TapeStop, 6, "Stop", "Tape: stop"},
        {Id::TapeRewind, 7, "Rewind", "Tape: rewind to start"},
        {Id::DebugOpen, 14, "Debugger", "Pause and open the debugger  (F1)"},
        {Id::HotkeyCycleScanlines, 15, "Scanlines", "Cycle CRT scanlines  (Ctrl+F7)"},
    };
    // Goes through the commands and not the rows, so that those without a row are checked as well.
    for (size_t i = 0; i < kCommandCount; ++i) {
        const UiCommand& c = command(Id(i));
        SCOPED_TRACE(command_name(c.id()));
        const auto row = std::find_if(std::begin(rows), std::end(rows), [&](const Row& r) { return r.id == c.id(); });
        // A command that is not in the table has no icon and falls back to its menu label and help
        // text. The continue is needed because row then points past the end and must not be read.
        if (row == std::end(rows)) {
            EXPECT_EQ(c.toolbar_icon(), kNoToolbarIcon);
            EXPECT_EQ(c.toolbar_label(), c.label());
            EXPECT_EQ(c.tooltip(), c.help());
            continue;
        }
        EXPECT_EQ(c.toolbar_icon(), row->icon);
        EXPECT_EQ(c.toolbar_label(), row->label);
        EXPECT_EQ(c.tooltip(), row->tooltip);
    }
}

// What each command that changes the record leaves in a fresh one.
TEST(UserCommands, EffectsOnAFreshRecord) {
    using Check = std::function<void(const UiShared&)>;
    // The check is a std::function and not a plain function pointer, because the helpers below
    // return lambdas that capture the expected value.
    struct Row {
        Id id;
        Check check;
    };
    // Each helper builds a check for a group of similar commands. The value is captured by copy,
    // since the parameter is gone by the time the check runs.
    const auto machine = [](MK k) { return [k](const UiShared& u) { EXPECT_EQ(u.machine_request, k); }; };
    const auto hotkey = [](ResetKind k) { return [k](const UiShared& u) { EXPECT_EQ(u.hotkey_request, k); }; };
    const auto input = [](CursorMode m) { return [m](const UiShared& u) { EXPECT_EQ(u.input_mode, m); }; };
    // A scale command writes two fields: zoom, from which the radio mark is read, and
    // zoom_request, which asks for the window to be resized.
    const auto scale = [](uint8_t s) {
        return [s](const UiShared& u) {
            EXPECT_EQ(u.zoom, s);
            EXPECT_EQ(u.zoom_request, s);
        };
    };
    // Takes the bare alternative and wraps it in a DebuggerRequest, so that the rows stay short.
    const auto debugger = [](D::Value v) {
        return [v](const UiShared& u) { EXPECT_EQ(u.debugger_request, D{v}); };
    };
    // The rows rely on the defaults of a fresh record. A toggle is expected to give the opposite
    // of its default, so the aspect, status bar and toolbar flags end up false, the overlay and
    // sprite window flags true. Pause asks for a pause because the record does not start out
    // paused, and capturing the mouse leaves no request because the mouse starts out disabled.
    const Row rows[] = {
        {Id::FileReset, [](const UiShared& u) { EXPECT_TRUE(u.reset_request); }},
        {Id::Machine48K, machine(MK::Spectrum48K)},
        {Id::Machine128K, machine(MK::Spectrum128K)},
        {Id::MachineNext, machine(MK::SpectrumNext)},
        {Id::Machine16K, machine(MK::Spectrum16K)},
        {Id::MachinePlus2A, machine(MK::SpectrumPlus2A)},
        {Id::MachinePlus3, machine(MK::SpectrumPlus3)},
        {Id::HotkeyHardReset, hotkey(ResetKind::Hard)},
        {Id::HotkeySoftReset, hotkey(ResetKind::Soft)},
        {Id::HotkeyToggle5060, hotkey(ResetKind::Toggle5060)},
        {Id::HotkeyCycleTurbo, hotkey(ResetKind::StepCpuSpeed)},
        {Id::HotkeyMultifaceNmi, [](const UiShared& u) { EXPECT_EQ(u.hotkey_request, ResetKind(5)); }},
        {Id::HotkeyDivMmcNmi, [](const UiShared& u) { EXPECT_EQ(u.hotkey_request, ResetKind(6)); }},
        {Id::HotkeyCycleScanlines, hotkey(ResetKind::StepScanlines)},
        {Id::TapePlay, [](const UiShared& u) { EXPECT_TRUE(u.tape_playing); }},
        {Id::TapeStop, [](const UiShared& u) { EXPECT_FALSE(u.tape_playing); }},
        {Id::TapeRewind,
         [](const UiShared& u) {
             // Rewinding also stops the tape. The request is kept separately, because moving the
             // tape to its start is left to whoever takes it.
             EXPECT_FALSE(u.tape_playing);
             EXPECT_TRUE(u.tape_rewind_request);
         }},
        {Id::TapeModeTrap, [](const UiShared& u) { EXPECT_EQ(u.tape_mode_request, TapeMode::Trap); }},
        {Id::TapeModeEdge, [](const UiShared& u) { EXPECT_EQ(u.tape_mode_request, TapeMode::Edge); }},
        {Id::DiskEjectA, [](const UiShared& u) { EXPECT_TRUE(u.disk_eject_request); }},
        {Id::DiskWriteProtectA, [](const UiShared& u) { EXPECT_TRUE(u.disk_write_protect); }},
        {Id::DiskFlipA, [](const UiShared& u) { EXPECT_TRUE(u.disk_flip_request); }},
        {Id::InputSinclair, input(CursorMode::Sinclair)},
        {Id::InputCursor, input(CursorMode::Cursor)},
        {Id::InputKempston, input(CursorMode::Kempston)},
        {Id::InputNextNav, input(CursorMode::NextNav)},
        {Id::InputCaptureMouse, [](const UiShared& u) { EXPECT_EQ(u.mouse_capture_request, std::nullopt); }},
        {Id::DebugOpen,
         [](const UiShared& u) {
             // Opening the debugger does two things at once: it shows the window and asks for the
             // machine to be paused.
             EXPECT_TRUE(u.debugger_visible);
             EXPECT_EQ(u.debugger_request, D{D::Pause{}});
         }},
        {Id::DebugPause, debugger(D::Pause{})},
        {Id::DebugStep, debugger(D::Step{})},
        {Id::DebugStepOver, debugger(D::StepOver{})},
        {Id::ViewScale1, scale(1)},
        {Id::ViewScale2, scale(2)},
        {Id::ViewScale3, scale(3)},
        {Id::ViewScale4, scale(4)},
        {Id::ViewAspect, [](const UiShared& u) { EXPECT_FALSE(u.maintain_aspect); }},
        {Id::ViewFullscreen, [](const UiShared& u) { EXPECT_TRUE(u.fullscreen_toggle_request); }},
        {Id::ViewStatusBar, [](const UiShared& u) { EXPECT_FALSE(u.show_statusbar); }},
        {Id::ViewSpriteRam, [](const UiShared& u) { EXPECT_TRUE(u.sprite_window_visible); }},
        {Id::ViewToolbar, [](const UiShared& u) { EXPECT_FALSE(u.show_toolbar); }},
        {Id::ViewOverlay, [](const UiShared& u) { EXPECT_TRUE(u.show_overlay); }},
        {Id::Sd0Eject, [](const UiShared& u) { EXPECT_EQ(u.sd_eject_queue, std::vector<uint8_t>{0}); }},
        {Id::Sd1Eject, [](const UiShared& u) { EXPECT_EQ(u.sd_eject_queue, std::vector<uint8_t>{1}); }},
        {Id::Sd0ReadOnly,
         [](const UiShared& u) {
             // The flag changes even with an empty slot, but without a path there is nothing to
             // queue for attaching.
             EXPECT_TRUE(u.sd0_read_only);
             EXPECT_TRUE(u.sd_attach_queue.empty()) << "no card to attach again";
         }},
        {Id::Sd1ReadOnly,
         [](const UiShared& u) {
             // The flag of the other slot is read too, since the two commands are alike and could
             // easily change the wrong one.
             EXPECT_TRUE(u.sd1_read_only);
             EXPECT_FALSE(u.sd0_read_only);
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(command_name(row.id));
        // A new record for each row, as several commands write the same fields and an earlier
        // result could make a later row pass.
        UiShared ui;
        // None of these commands may return a request: their whole effect is in the record that
        // the check reads.
        EXPECT_EQ(choose_command(ui, row.id), std::nullopt);
        row.check(ui);
    }
}

TEST(UserCommands, RequestsAndFileDialogs) {
    // A filter is a list of pairs, a description and its patterns, separated by "|". This pair
    // closes each of the filters below.
    const std::string all = "All files (*.*)|*.*";
    // Builds the expected dialog from title, filter, suggested file name, action and SD slot. The
    // slot matters for the attach commands and is 0 otherwise.
    const auto file = [](const char* title, std::string filter, std::optional<std::string> name, FileAction a,
                         uint8_t slot = 0) { return UiRequest{UiRequest::FileDialog{{title, filter, name, a, slot}}}; };
    const std::string sd = "SD-card images (*.img;*.mmc;*.hdf)|*.img;*.mmc;*.hdf|" + all;
    // Dialogs that save suggest a file name, those that open do not. The two attach rows share
    // title pattern, filter and action, so the slot number at the end is what sends the image to
    // the right place. FileOpen has its own test below, because its filter depends on the machine.
    const std::pair<Id, UiRequest> rows[] = {
        {Id::FileScreenshot, file("Save Screenshot", "PNG image (*.png)|*.png|" + all, "korvale.png",
                                  FileAction::SaveScreenshot)},
        {Id::FileSaveState, file("Save State", "Korvale save-state (*.kvst)|*.kvst|" + all, "state.kvst",
                                 FileAction::SaveState)},
        {Id::FileLoadState, file("Load State", "Korvale save-state (*.kvst)|*.kvst|" + all, std::nullopt,
                                 FileAction::LoadState)},
        {Id::Preferences, {UiRequest::Preferences{}}},
        {Id::Exit, {UiRequest::Exit{}}},
        {Id::TapeInsert, file("Insert Tape", "Tape files (*.tap;*.tzx)|*.tap;*.tzx|" + all, std::nullopt,
                              FileAction::InsertTape)},
        {Id::DiskInsertA, file("Insert Disk A", "Disk images (*.dsk;*.edsk)|*.dsk;*.edsk|" + all, std::nullopt,
                               FileAction::InsertDiskA)},
        {Id::DiskSaveA, file("Save Disk A As", "DSK files (*.dsk)|*.dsk|" + all, "disk.dsk", FileAction::SaveDiskA)},
        {Id::DebugSymbols, file("Load Symbol File", "Symbol files (*.map;*.sym)|*.map;*.sym|" + all, std::nullopt,
                                FileAction::LoadSymbols)},
        {Id::HelpDocs, {UiRequest::OpenUrl{std::string(kDocumentationAddress)}}},
        {Id::HelpSetup, {UiRequest::Setup{}}},
        {Id::About, {UiRequest::About{}}},
        {Id::Sd0Attach, file("Attach SD card to slot 0", sd, std::nullopt, FileAction::AttachSd, 0)},
        {Id::Sd1Attach, file("Attach SD card to slot 1", sd, std::nullopt, FileAction::AttachSd, 1)},
        {Id::Sd0Scan, {UiRequest::SdScan{0}}},
        {Id::Sd1Scan, {UiRequest::SdScan{1}}},
    };
    for (const auto& [id, want] : rows) {
        SCOPED_TRACE(command_name(id));
        UiShared ui;
        // Compares the returned request as a whole, so a wrong kind, title, filter or slot fails
        // alike.
        EXPECT_EQ(choose_command(ui, id), want);
    }
    // Just the scheme and the final path are fixed, so the host may change without touching this
    // test.
    EXPECT_TRUE(kDocumentationAddress.starts_with("https://"));
    EXPECT_TRUE(kDocumentationAddress.ends_with("/korvale/docs/"));
}

TEST(UserCommands, OpenFilterFollowsTheMachine) {
    // The common tail of the filter. It begins with the separator because it is appended directly
    // to the model's own pair.
    const std::string all = "|All supported (*.nex;*.txi;*.snx;*.sna;*.z80;*.tap;*.tzx;*.dsk;*.edsk)|"
                            "*.nex;*.txi;*.snx;*.sna;*.z80;*.tap;*.tzx;*.dsk;*.edsk|All files (*.*)|*.*";
    // The model's own file types come first, followed by the same tail for each model. Disk images
    // are in the first pair for the +2A and +3, and .nex, .txi and .snx for the Next. The Next's
    // first pair has no tape types; they are reached through the second.
    const std::pair<MK, std::string> cases[] = {
        {MK::Spectrum16K, "16K files (*.sna;*.z80;*.tap;*.tzx)|*.sna;*.z80;*.tap;*.tzx"},
        {MK::Spectrum48K, "48K files (*.sna;*.z80;*.tap;*.tzx)|*.sna;*.z80;*.tap;*.tzx"},
        {MK::Spectrum128K, "128K files (*.sna;*.z80;*.tap;*.tzx)|*.sna;*.z80;*.tap;*.tzx"},
        {MK::SpectrumPlus2A, "+2A files (*.sna;*.z80;*.tap;*.tzx;*.dsk;*.edsk)|*.sna;*.z80;*.tap;*.tzx;*.dsk;*.edsk"},
        {MK::SpectrumPlus3, "+3 files (*.sna;*.z80;*.tap;*.tzx;*.dsk;*.edsk)|*.sna;*.z80;*.tap;*.tzx;*.dsk;*.edsk"},
        {MK::SpectrumNext, "Next files (*.nex;*.txi;*.snx;*.sna;*.z80)|*.nex;*.txi;*.snx;*.sna;*.z80"},
    };
    for (const auto& [kind, first] : cases) {
        UiShared ui;
        ui.machine_kind = kind;
        // Asks the command itself and does not go through choose_command, so that only the request
        // is examined.
        const auto request = command(Id::FileOpen).ui_request(ui);
        ASSERT_TRUE(request);
        // get_if returns null when the request holds another kind, so the pointer is tested before
        // the specification is read.
        const auto* d = std::get_if<UiRequest::FileDialog>(&request->value);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->spec, (FileDialogSpec{"Open snapshot, tape, disk or .nex", first + all, std::nullopt,
                                           FileAction::Open, 0}))
            << machines::machine_id(kind);
    }
}

TEST(UserCommands, EffectsThatDependOnTheRecord) {
    {
        SCOPED_TRACE("pause asks to continue while paused");
        UiShared ui;
        // The same command gives Pause or Continue depending on this flag, where a fresh record
        // gives Pause.
        ui.paused = true;
        choose_command(ui, Id::DebugPause);
        EXPECT_EQ(ui.debugger_request, D{D::Continue{}});
    }
    {
        SCOPED_TRACE("opening the debugger pauses, replacing a pending step; closing leaves the request");
        UiShared ui;
        // A step is already waiting when the debugger opens. The record has room for one debugger
        // request, so the pause takes its place.
        ui.debugger_request = D{D::Step{}};
        choose_command(ui, Id::DebugOpen);
        EXPECT_TRUE(ui.debugger_visible);
        EXPECT_EQ(ui.debugger_request, D{D::Pause{}});
        // The step is put back so that the second call, which closes the window, can be seen to
        // leave it alone. Otherwise closing could pause the machine again unnoticed.
        ui.debugger_request = D{D::Step{}};
        choose_command(ui, Id::DebugOpen);
        EXPECT_FALSE(ui.debugger_visible);
        EXPECT_EQ(ui.debugger_request, D{D::Step{}});
    }
    {
        SCOPED_TRACE("play after rewind starts the tape again");
        UiShared ui;
        ui.tape_playing = true;
        // Rewind clears tape_playing and sets the request; play then sets tape_playing again but
        // does not withdraw the request. Whoever reads the record therefore finds both and can
        // rewind before playing on.
        choose_command(ui, Id::TapeRewind);
        choose_command(ui, Id::TapePlay);
        EXPECT_TRUE(ui.tape_playing);
        EXPECT_TRUE(ui.tape_rewind_request);
    }
    {
        SCOPED_TRACE("capturing the mouse asks for the opposite of the capture, only with the mouse on");
        UiShared ui;
        ui.mouse_enabled = false;
        choose_command(ui, Id::InputCaptureMouse);
        EXPECT_EQ(ui.mouse_capture_request, std::nullopt);
        // The command stays enabled while the mouse is off. Choosing it then simply has no effect,
        // so the enabled state cannot be used to tell whether a request will follow.
        EXPECT_TRUE(command(Id::InputCaptureMouse).enabled(ui));
        ui.mouse_enabled = true;
        // The request is derived from mouse_captured and not from the request already waiting.
        // Both calls ask for true; flipping the waiting request would let the second call cancel
        // the first.
        choose_command(ui, Id::InputCaptureMouse);
        choose_command(ui, Id::InputCaptureMouse);
        EXPECT_EQ(ui.mouse_capture_request, true) << "twice before the desktop acts: the same request";
        // Stands for the desktop having carried out the capture. From here on the same command
        // asks for a release.
        ui.mouse_captured = true;
        choose_command(ui, Id::InputCaptureMouse);
        EXPECT_EQ(ui.mouse_capture_request, false);
    }
    {
        SCOPED_TRACE("the Kempston mode releases every held direction and fire");
        UiShared ui;
        ui.input_mode = CursorMode::Sinclair;
        // Four directions and fire are held while another mode is active. Switching has to clear
        // them, or the joystick would start with keys down that nobody is pressing.
        ui.kempston_keys = {true, true, true, true, true};
        choose_command(ui, Id::InputKempston);
        EXPECT_EQ(ui.input_mode, CursorMode::Kempston);
        EXPECT_EQ(ui.kempston_keys, KempstonKeys{});
    }
    {
        SCOPED_TRACE("a scale moves the radio mark at once");
        UiShared ui;
        // Starts from another scale, so that the mark has to leave 1 as well as arrive at 3. Both
        // marks are read straight after the command, before any resize request has been served.
        ui.zoom = 1;
        choose_command(ui, Id::ViewScale3);
        EXPECT_EQ(command(Id::ViewScale3).checked(ui), true);
        EXPECT_EQ(command(Id::ViewScale1).checked(ui), false);
    }
    {
        SCOPED_TRACE("read-only puts the card in the slot in again, in that slot only");
        UiShared ui;
        // Both slots hold a card, so that attaching the wrong one, or both, would show in the
        // queue.
        ui.sd0_path = "/cards/boot.img";
        ui.sd1_path = "/cards/data.img";
        choose_command(ui, Id::Sd0ReadOnly);
        EXPECT_TRUE(ui.sd0_read_only);
        EXPECT_EQ(ui.sd_attach_queue, (std::vector<SdAttach>{{0, "/cards/boot.img"}}));
        // Switching back queues the card a second time. The first entry is kept and the new one
        // goes behind it, so the queue holds two entries for slot 0, to be handled in order.
        choose_command(ui, Id::Sd0ReadOnly);
        EXPECT_FALSE(ui.sd0_read_only);
        EXPECT_EQ(ui.sd_attach_queue.size(), 2u);
        EXPECT_EQ(ui.sd_attach_queue[1], (SdAttach{0, "/cards/boot.img"}));
    }
}

// The hotkey's number is what the machine's reset takes, through the record as the
// frame loop hands it over.
TEST(UserCommands, HotkeysReachTheMachinesReset) {
    // The numbers 0 to 6 are the values that reset() receives. They follow ResetKind and not the
    // order of the commands: DivMmcNmi is 6, after MultifaceNmi with 5.
    const std::pair<Id, int> hotkeys[] = {{Id::HotkeyHardReset, 0},   {Id::HotkeySoftReset, 1},
                                          {Id::HotkeyToggle5060, 2},  {Id::HotkeyCycleTurbo, 3},
                                          {Id::HotkeyCycleScanlines, 4}, {Id::HotkeyMultifaceNmi, 5},
                                          {Id::HotkeyDivMmcNmi, 6}};
    // Notes each call as text, so the last entry shows which number arrived, for example "reset 3"
    // for the CPU speed hotkey.
    debug_service::testing::FakeMachine fake;
    for (const auto& [id, kind] : hotkeys) {
        UiShared ui;
        // Starts from the menu item number, so the mapping from item to command is part of the
        // path that is checked.
        choose_menu_item(ui, menu_item_id(id));
        const auto request = take(ui.hotkey_request);
        // The request is dereferenced in the next line, so the test has to stop here if the
        // command left none.
        ASSERT_TRUE(request) << command_name(id);
        fake.reset(*request);
        EXPECT_EQ(fake.calls.back(), fmt::format("reset {}", kind)) << command_name(id);
    }

    // On the Next, the Multiface hotkey raises the Multiface's NMI and the divMMC hotkey
    // the divMMC's, each only when NextREG 0x06 lets it.
    struct Case {
        Id id;
        uint8_t nr06;
        uint8_t pending;  // bit 0 divMMC, bit 1 Multiface
    };
    // Bit 3 of the register, 0x08, admits the Multiface hotkey and bit 4, 0x10, the divMMC one.
    // The first two rows pair each hotkey with its own bit and expect its NMI; the last two swap
    // the bits and expect none, so neither bit may open the way for the other hotkey.
    const Case cases[] = {{Id::HotkeyMultifaceNmi, 0x08, 2}, {Id::HotkeyDivMmcNmi, 0x10, 1},
                          {Id::HotkeyMultifaceNmi, 0x10, 0}, {Id::HotkeyDivMmcNmi, 0x08, 0}};
    for (const auto& c : cases) {
        using machines::spectrum_next::SpectrumNext;
        // Filler of the exact boot ROM size. No instruction is run in this test, so the contents
        // do not matter.
        const std::vector<uint8_t> rom(next::kBootRomBytes, 0xFF);
        SpectrumNext machine(rom, false, next::Board::Ks2, next::ram_for_board(next::Board::Ks2));
        // Written straight into the register array, so the value is in place without the guest
        // having to run code that sets it.
        machine.map.nextreg.regs[0x06] = c.nr06;
        // Only the lowest bit is added; the other bits of the register keep the values they have
        // after construction.
        machine.map.nextreg.regs[0x83] |= 1;  // divMMC enabled
        UiShared ui;
        choose_command(ui, c.id);
        // The request is taken out of the record and dereferenced at once, which relies on the
        // command having left one, as the first loop established for these hotkeys.
        machine.reset(*take(ui.hotkey_request));
        // Compares the whole value and not a single bit, so an additional NMI from the other
        // device would fail as well.
        EXPECT_EQ(machine.nmi_pending, c.pending) << command_name(c.id) << " with NextREG 0x06 = " << int(c.nr06);
    }
}

}  // namespace
}  // namespace korvale::frontend
