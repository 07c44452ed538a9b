// The 62 user commands: 32 commands of their own and 9 families whose members differ in
// one parameter, and the table that lists them all.
#include <fmt/format.h>

#include "frontend/commands.hpp"

namespace korvale::frontend {
namespace {

using MK = MachineKind;

// The fixed values of one command. An empty toolbar label or tooltip stands for the
// command's label or help; a command that only one machine has is enabled only there.
struct Texts {
    // The commands below fill this struct by position, so moving a field means changing their
    // lists too. Trailing fields may be left out and take the defaults given here.
    CommandId id;
    std::string_view label;
    std::string_view help;
    std::optional<std::string_view> accelerator = std::nullopt;
    MenuItemKind kind = MenuItemKind::Normal;
    // Zero is a real icon, the one FileOpen uses, which is why the default is 255 and not 0.
    uint8_t icon = kNoToolbarIcon;
    std::string_view bar_label = {};
    std::string_view bar_tooltip = {};
    // Empty means that the command does not depend on the machine.
    std::optional<MK> only_on = std::nullopt;
    bool needs_overlay = false;  // enabled only where the overlay can be drawn
};

constexpr auto N = MenuItemKind::Normal;
constexpr auto C = MenuItemKind::Check;
constexpr auto R = MenuItemKind::Radio;
// Fills the accelerator's place when a later field has to be given, as in {id, label, help,
// kNoKey, C}. A list that ends at the help text simply leaves it out.
constexpr std::nullopt_t kNoKey = std::nullopt;

// Answers everything that comes straight from the Texts and makes those answers final. The
// commands below therefore differ only in their data and in which of checked, execute and
// ui_request they override. What they don't override keeps UiCommand's default: no check mark, no
// effect, no request.
class Described : public UiCommand {
public:
    constexpr explicit Described(const Texts& t) : t_(t) {}
    CommandId id() const final { return t_.id; }
    std::string_view label() const final { return t_.label; }
    std::string_view help() const final { return t_.help; }
    std::optional<std::string_view> accelerator() const final { return t_.accelerator; }
    MenuItemKind item_kind() const final { return t_.kind; }
    uint8_t toolbar_icon() const final { return t_.icon; }
    // TapeStop, for example, gives {} here and so shows its label "Stop" on the toolbar, while its
    // tooltip is a text of its own.
    std::string_view toolbar_label() const final { return t_.bar_label.empty() ? t_.label : t_.bar_label; }
    std::string_view tooltip() const final { return t_.bar_tooltip.empty() ? t_.help : t_.bar_tooltip; }
    bool enabled(const UiShared& ui) const final {
        // Each condition counts only when it is set, and both must hold. DiskInsertA has only_on
        // set to the +3, so it is disabled while machine_kind is the 48K; ViewOverlay has no
        // machine and follows overlay_drawable alone; a command with neither is enabled
        // throughout.
        return (!t_.only_on || ui.machine_kind == *t_.only_on) && (!t_.needs_overlay || ui.overlay_drawable);
    }

private:
    // Held by value, but the string_views in it own nothing. The texts must outlive the command,
    // which string literals and the constant tables below do.
    Texts t_;
};

// Drive A is the +3's; the SD cards and the sprites are the Next's.
constexpr Texts on_plus3(Texts t) {
    // The parameter is a copy, so the function can wrap a braced list right inside a constructor
    // call and return the changed texts.
    t.only_on = MK::SpectrumPlus3;
    return t;
}
constexpr Texts on_next(Texts t) {
    t.only_on = MK::SpectrumNext;
    return t;
}
// Sets only its own field, so it could be combined with on_plus3 or on_next; enabled would then
// require both conditions.
constexpr Texts drawing_the_overlay(Texts t) {
    t.needs_overlay = true;
    return t;
}

// The texts are copied into strings of the request's own, because the request is carried out
// later, after the command has returned. Only the SD attach command passes a slot; for the other
// actions it stays 0.
UiRequest dialog(std::string title, std::string_view filter, std::optional<std::string> default_name,
                 FileAction action, uint8_t slot = 0) {
    return {UiRequest::FileDialog{{std::move(title), std::string(filter), std::move(default_name), action, slot}}};
}

// A file dialog whose description never changes. An empty default name: an open dialog.
struct FixedDialog {
    std::string_view title;
    std::string_view filter;
    std::string_view default_name;
    FileAction action;
};

// For dialogs that come out the same whatever UiShared holds. FileOpen and SdAttachCommand build
// theirs themselves, since the filter of the one depends on the machine and the title and slot of
// the other on the card slot. Being final, ui_request can't be varied further down.
class DialogCommand : public Described {
public:
    constexpr DialogCommand(const Texts& t, const FixedDialog& d) : Described(t), d_(d) {}
    std::optional<UiRequest> ui_request(const UiShared&) const final {
        // Builds a fresh request on each call, so the caller may move it away without harm to the
        // constant command.
        return dialog(std::string(d_.title), d_.filter,
                      d_.default_name.empty() ? std::nullopt : std::optional<std::string>(d_.default_name), d_.action);
    }

private:
    FixedDialog d_;
};

// ---- File

// The running machine's own kinds of file first, then everything any machine opens.
std::string open_filter(MK kind) {
    constexpr std::string_view classic = "*.sna;*.z80;*.tap;*.tzx";
    constexpr std::string_view with_disks = "*.sna;*.z80;*.tap;*.tzx;*.dsk;*.edsk";
    // Tape files are missing from this list, so on the Next they are reached through "All
    // supported" in the same dialog.
    constexpr std::string_view next = "*.nex;*.txi;*.snx;*.sna;*.z80";
    constexpr std::string_view all = "*.nex;*.txi;*.snx;*.sna;*.z80;*.tap;*.tzx;*.dsk;*.edsk";
    // The defaults are the 48K's. That case therefore only breaks, the 16K and 128K change just
    // the name, and a kind without a case of its own would be shown as 48K.
    std::string_view name = "48K", pattern = classic;
    switch (kind) {
        case MK::Spectrum16K: name = "16K"; break;
        case MK::Spectrum48K: break;
        case MK::Spectrum128K: name = "128K"; break;
        // The comma makes both assignments one statement: the machines with disks need another
        // pattern as well as another name.
        case MK::SpectrumPlus2A: name = "+2A", pattern = with_disks; break;
        case MK::SpectrumPlus3: name = "+3", pattern = with_disks; break;
        case MK::SpectrumNext: name = "Next", pattern = next; break;
    }
    // A filter is a row of description and pattern pairs divided by "|", so each pattern list is
    // printed twice, once for reading and once for matching. On the +3 it begins "+3 files
    // (*.sna;*.z80;*.tap;*.tzx;*.dsk;*.edsk)|*.sna;*.z80;*.tap;*.tzx;*.dsk;*.edsk|All supported
    // (".
    return fmt::format("{0} files ({1})|{1}|All supported ({2})|{2}|All files (*.*)|*.*", name, pattern, all);
}

class FileOpen final : public Described {
public:
    constexpr FileOpen()
        : Described({CommandId::FileOpen, "&Open…", "Open a snapshot, tape, disk image or .nex", "Ctrl+O", N, 0,
                     "Open", "Open snapshot / tape / disk / .nex  (Ctrl+O)"}) {}
    std::optional<UiRequest> ui_request(const UiShared& ui) const override {
        // The filter is made at the moment of choosing, so it follows a change of machine without
        // anything being rebuilt.
        return dialog("Open snapshot, tape, disk or .nex", open_filter(ui.machine_kind), std::nullopt, FileAction::Open);
    }
};

class FileReset final : public Described {
public:
    constexpr FileReset()
        : Described({CommandId::FileReset, "&Reset", "Hard reset the machine", "Ctrl+R", N, 1, "Reset",
                     "Hard reset the machine  (Ctrl+R)"}) {}
    // Only raises a flag in the record. Choosing the command again while the flag is still up adds
    // nothing, so the two choices ask for one reset.
    void execute(UiShared& ui) const override { ui.reset_request = true; }
};

class FileScreenshot final : public DialogCommand {
public:
    constexpr FileScreenshot()
        : DialogCommand({CommandId::FileScreenshot, "Save &Screenshot…", "Save a PNG of the current display",
                         "Ctrl+S", N, 3, "Screenshot", "Save a screenshot  (Ctrl+S)"},
                        {"Save Screenshot", "PNG image (*.png)|*.png|All files (*.*)|*.*", "korvale.png",
                         FileAction::SaveScreenshot}) {}
};

// Shared by the save and the load dialog, so that a state saved under the offered extension is
// listed when loading.
constexpr std::string_view kStateFilter = "Korvale save-state (*.kvst)|*.kvst|All files (*.*)|*.*";

class FileSaveState final : public DialogCommand {
public:
    constexpr FileSaveState()
        : DialogCommand({CommandId::FileSaveState, "Save State…", "Save the full machine state to a file"},
                        {"Save State", kStateFilter, "state.kvst", FileAction::SaveState}) {}
};

class FileLoadState final : public DialogCommand {
public:
    constexpr FileLoadState()
        : DialogCommand({CommandId::FileLoadState, "Load State…", "Restore the machine from a saved state file"},
                        {"Load State", kStateFilter, "", FileAction::LoadState}) {}
};

class PreferencesCommand final : public Described {
public:
    constexpr PreferencesCommand()
        : Described({CommandId::Preferences, "&Preferences…", "Edit Korvale preferences", "Ctrl+,"}) {}
    std::optional<UiRequest> ui_request(const UiShared&) const override { return UiRequest{UiRequest::Preferences{}}; }
};

class ExitCommand final : public Described {
public:
    constexpr ExitCommand() : Described({CommandId::Exit, "E&xit", "Exit Korvale", "Ctrl+Q"}) {}
    // Leaving is a request like any dialog: nothing is shut down here. choose_command returns it,
    // and when the choice came through choose_menu_item it waits in pending_ui_request.
    std::optional<UiRequest> ui_request(const UiShared&) const override { return UiRequest{UiRequest::Exit{}}; }
};

// ---- Machine

struct MachineTexts {
    std::string_view label, help;
};
// Indexed by the MachineKind value, so the rows must keep that enumeration's order and not the one
// of the commands, where Machine48K comes first and Machine16K fourth. The array has a fixed size:
// a row too many does not compile, but a missing one would leave empty texts.
constexpr MachineTexts kMachineTexts[machines::kMachineKindCount] = {
    {"16K Spectrum", "Emulate the 16K Spectrum"},
    {"48K Spectrum", "Emulate the 48K Spectrum"},
    {"128K Spectrum", "Emulate the 128K Spectrum"},
    {"Spectrum +2A (black)", "Emulate the Spectrum +2A"},
    {"Spectrum +3", "Emulate the Spectrum +3 with floppy drive"},
    {"ZX Spectrum Next", "Emulate the ZX Spectrum Next"},
};

class MachineSelectCommand final : public Described {
public:
    constexpr MachineSelectCommand(CommandId id, MK kind)
        : Described({id, kMachineTexts[size_t(kind)].label, kMachineTexts[size_t(kind)].help, kNoKey, R}), kind_(kind) {}
    // Compares with the machine in the record, while execute writes another field,
    // machine_request. The mark thus stays on the old machine until machine_kind itself changes.
    std::optional<bool> checked(const UiShared& ui) const override { return ui.machine_kind == kind_; }
    void execute(UiShared& ui) const override { ui.machine_request = kind_; }

private:
    MK kind_;
};

struct HotkeyTexts {
    std::string_view label, accelerator, help;
};
// By hotkey action; the action numbers are what the machine's reset takes.
constexpr HotkeyTexts kHotkeyTexts[] = {
    {"Hard Reset", "Ctrl+F1", "Next hotkey: hard reset"},
    {"Soft Reset", "Ctrl+F4", "Next hotkey: soft reset"},
    {"Toggle 50/60 Hz", "Ctrl+F3", "Next hotkey: toggle 50/60 Hz"},
    {"Cycle CPU Speed", "Ctrl+F8", "Next hotkey: cycle 3.5/7/14/28 MHz"},
    {"Cycle Scanlines", "Ctrl+F7", "Next hotkey: cycle CRT scanlines (off, then 50%, 25% and 12.5% darker)"},
    {"Multiface NMI", "Ctrl+F9", "Next hotkey: Multiface NMI (needs $06 bit3)"},
    {"DivMMC NMI", "Ctrl+F2", "Next hotkey: DivMMC NMI menu (needs $06 bit4)"},
};

constexpr Texts hotkey_texts(CommandId id, ResetKind action) {
    // The action picks the row, not the command's place among the hotkeys: the scanlines row is
    // the fifth here, although HotkeyCycleScanlines is the last of the seven hotkey commands.
    const HotkeyTexts& t = kHotkeyTexts[size_t(action)];
    // HotkeyTexts has the accelerator before the help text and Texts has it after, hence the
    // crossed order. The remaining fields keep their defaults.
    Texts texts{id, t.label, t.help, t.accelerator};
    // The only hotkey with a toolbar button; the others keep kNoToolbarIcon.
    if (action == ResetKind::StepScanlines) {
        texts.icon = 15;
        texts.bar_label = "Scanlines";
        texts.bar_tooltip = "Cycle CRT scanlines  (Ctrl+F7)";
    }
    return texts;
}

class NextHotkeyCommand final : public Described {
public:
    constexpr NextHotkeyCommand(CommandId id, ResetKind action) : Described(hotkey_texts(id, action)), action_(action) {}
    // The record has one place for a hotkey, so a second choice made before the first is taken up
    // replaces it.
    void execute(UiShared& ui) const override { ui.hotkey_request = action_; }

private:
    ResetKind action_;
};

// ---- Tape

class TapeInsert final : public DialogCommand {
public:
    constexpr TapeInsert()
        : DialogCommand({CommandId::TapeInsert, "Insert Tape…", "Open a TAP or TZX tape file", "Ctrl+T"},
                        {"Insert Tape", "Tape files (*.tap;*.tzx)|*.tap;*.tzx|All files (*.*)|*.*", "",
                         FileAction::InsertTape}) {}
};

class TapePlay final : public Described {
public:
    constexpr TapePlay()
        : Described({CommandId::TapePlay, "Play / Resume", "Start or resume tape playback", kNoKey, N, 5, "Play",
                     "Tape: play / resume"}) {}
    // Changes the playing state itself and not a request beside it, so playing twice is the same
    // as playing once, and TapeStop undoes it by writing false to the same field.
    void execute(UiShared& ui) const override { ui.tape_playing = true; }
};

class TapeStop final : public Described {
public:
    constexpr TapeStop()
        : Described({CommandId::TapeStop, "Stop", "Stop tape playback", kNoKey, N, 6, {}, "Tape: stop"}) {}
    void execute(UiShared& ui) const override { ui.tape_playing = false; }
};

class TapeRewind final : public Described {
public:
    constexpr TapeRewind()
        : Described({CommandId::TapeRewind, "Rewind", "Rewind tape to the beginning", kNoKey, N, 7, {},
                     "Tape: rewind to start"}) {}
    void execute(UiShared& ui) const override {
        // Rewinding also stops the tape, so playback has to be started again afterwards. Both
        // fields change under the caller's lock, so another holder of the lock can't see the
        // rewind request with the tape still marked as playing by the earlier choice.
        ui.tape_playing = false;
        ui.tape_rewind_request = true;
    }
};

constexpr Texts tape_mode_texts(CommandId id, TapeMode mode) {
    // Tests for Trap alone, so whatever else is passed gets the real-time texts; the instances
    // below pass Trap and Edge.
    if (mode == TapeMode::Trap) return {id, "Fast", "Fast ROM-trap loading (TAP only)", kNoKey, R};
    return {id, "Real Time", "Real-time EAR-pin playback (TZX / copy-protected)", kNoKey, R};
}

class TapeModeCommand final : public Described {
public:
    constexpr TapeModeCommand(CommandId id, TapeMode mode) : Described(tape_mode_texts(id, mode)), mode_(mode) {}
    // As with the machines, the mark follows the mode in force, tape_mode, and not the one just
    // asked for in tape_mode_request.
    std::optional<bool> checked(const UiShared& ui) const override { return ui.tape_mode == mode_; }
    void execute(UiShared& ui) const override { ui.tape_mode_request = mode_; }

private:
    TapeMode mode_;
};

// ---- Disk

class DiskInsertA final : public DialogCommand {
public:
    // on_plus3 is applied to the texts before the base class stores them, as there is no way to
    // change them later.
    constexpr DiskInsertA()
        : DialogCommand(on_plus3({CommandId::DiskInsertA, "Insert Disk A…", "Open a DSK or EDSK disk image"}),
                        {"Insert Disk A", "Disk images (*.dsk;*.edsk)|*.dsk;*.edsk|All files (*.*)|*.*", "",
                         FileAction::InsertDiskA}) {}
};

class DiskEjectA final : public Described {
public:
    constexpr DiskEjectA()
        : Described(on_plus3({CommandId::DiskEjectA, "Eject Disk A", "Remove the current disk from drive A"})) {}
    // Raises the flag without looking whether a disk is in the drive; the record's other disk
    // fields stay as they are.
    void execute(UiShared& ui) const override { ui.disk_eject_request = true; }
};

class DiskSaveA final : public DialogCommand {
public:
    constexpr DiskSaveA()
        : DialogCommand(on_plus3({CommandId::DiskSaveA, "Save Disk A As…", "Write modified disk image to file"}),
                        {"Save Disk A As", "DSK files (*.dsk)|*.dsk|All files (*.*)|*.*", "disk.dsk",
                         FileAction::SaveDiskA}) {}
};

class DiskWriteProtectA final : public Described {
public:
    constexpr DiskWriteProtectA()
        : Described(on_plus3(
              {CommandId::DiskWriteProtectA, "Write Protect A", "Toggle write protection for drive A", kNoKey, C})) {}
    std::optional<bool> checked(const UiShared& ui) const override { return ui.disk_write_protect; }
    // Unlike eject and flip, this writes the state itself. checked reads the same field, so the
    // mark is right as soon as the command returns.
    void execute(UiShared& ui) const override { ui.disk_write_protect = !ui.disk_write_protect; }
};

class DiskFlipA final : public Described {
public:
    constexpr DiskFlipA()
        : Described(on_plus3({CommandId::DiskFlipA, "Flip Disk A",
                              "Flip the disk to access the other side (double-sided images only)"})) {}
    // A request to turn the disk and not a side to select, so the command needs no knowledge of
    // which side is up.
    void execute(UiShared& ui) const override { ui.disk_flip_request = true; }
};

// ---- SD cards

class SdCommand : public Described {
public:
    // Applying on_next here, in the common base, limits all four SD families to the Next; a family
    // added on top of this class gets the same without naming it.
    constexpr SdCommand(const Texts& t, uint8_t slot) : Described(on_next(t)), slot_(slot) {}

protected:
    // Either 0 or 1. It chooses the fields of UiShared and goes along in the requests and queues,
    // so that their reader knows which card is meant.
    uint8_t slot_;
};

// The second slot's commands must follow the first's in the same order, four to a slot. Sd0Attach
// is 54, so slot 1 gives 54 + 4 * 1 = 58, which is Sd1Attach. Adding an SD command to each slot
// means changing the 4.
constexpr CommandId sd_id(CommandId first, uint8_t slot) { return CommandId(uint8_t(first) + 4 * slot); }

class SdAttachCommand final : public SdCommand {
public:
    constexpr explicit SdAttachCommand(uint8_t slot)
        : SdCommand({sd_id(CommandId::Sd0Attach, slot), "Attach…",
                     slot == 0 ? "Attach an SD-card image to slot 0 (boot card) — resets"
                               : "Attach an SD-card image to slot 1 (the guest's D: drive) — resets"},
                    slot) {}
    std::optional<UiRequest> ui_request(const UiShared&) const override {
        // The slot goes in twice: in the title for the user, and as the last argument for whoever
        // carries the request out.
        return dialog(fmt::format("Attach SD card to slot {}", slot_), kSdCardFilter, std::nullopt,
                      FileAction::AttachSd, slot_);
    }
};

class SdEjectCommand final : public SdCommand {
public:
    constexpr explicit SdEjectCommand(uint8_t slot)
        : SdCommand({sd_id(CommandId::Sd0Eject, slot), "Eject",
                     slot == 0 ? "Remove the card from SD slot 0 — resets" : "Remove the card from SD slot 1 — resets"},
                    slot) {}
    // A queue and not a flag, so that ejecting both cards in quick succession loses neither.
    void execute(UiShared& ui) const override { ui.sd_eject_queue.push_back(slot_); }
};

class SdReadOnlyCommand final : public SdCommand {
public:
    constexpr explicit SdReadOnlyCommand(uint8_t slot)
        : SdCommand({sd_id(CommandId::Sd0ReadOnly, slot), "Read-Only",
                     "Attach read-only (copy-on-write; backing image never modified) — protects a reference dump",
                     kNoKey, C},
                    slot) {}
    std::optional<bool> checked(const UiShared& ui) const override {
        // Has a value in both cases, so command_check_states reports false as well and a mark can
        // be taken away again.
        return slot_ == 0 ? ui.sd0_read_only : ui.sd1_read_only;
    }
    // The card in the slot goes in again under the new flag.
    void execute(UiShared& ui) const override {
        // A reference into the record, so that the next line changes the slot's own flag and not a
        // copy.
        bool& read_only = slot_ == 0 ? ui.sd0_read_only : ui.sd1_read_only;
        read_only = !read_only;
        // An empty slot has no path, and then only the flag changes, ready for the next card. With
        // a card in slot 1 and its flag false, the flag becomes true and {1, path} is queued. The
        // flag is turned before the queue entry is made, and both happen under the caller's lock.
        if (const auto& card = slot_ == 0 ? ui.sd0_path : ui.sd1_path) ui.sd_attach_queue.push_back({slot_, *card});
    }
};

class SdScanCommand final : public SdCommand {
public:
    constexpr explicit SdScanCommand(uint8_t slot)
        : SdCommand({sd_id(CommandId::Sd0Scan, slot), "Scan / Fix…",
                     "Check the card's FAT filesystem; offer to reformat it if corrupt or unformatted"},
                    slot) {}
    // Neither scans nor repairs here; the request carries nothing but the slot number.
    std::optional<UiRequest> ui_request(const UiShared&) const override { return UiRequest{UiRequest::SdScan{slot_}}; }
};

// ---- Input

struct InputTexts {
    std::string_view label, accelerator, help;
};
constexpr InputTexts input_texts(CursorMode mode) {
    // There is no default case, so a compiler that warns about unhandled enumerators can point
    // here when a mode is added. NextNav leaves the switch and takes the return below it, which
    // also gives the function a result for a value outside the enumeration.
    switch (mode) {
        case CursorMode::Sinclair: return {"Sinclair Joystick", "Ctrl+J", "Cursor keys → 6/7/8/9 (Sinclair IF2)"};
        case CursorMode::Cursor: return {"Spectrum Cursor", "Ctrl+K", "Cursor keys → CAPS+5/6/7/8"};
        case CursorMode::Kempston: return {"Kempston Joystick", "Ctrl+L", "Cursor keys + Space → Kempston port $1F"};
        case CursorMode::NextNav: break;
    }
    return {"Next Navigation", "Ctrl+N", "Cursor keys → the Next's extended keys (NextZXOS menus)"};
}
constexpr Texts input_mode_texts(CommandId id, CursorMode mode) {
    const InputTexts t = input_texts(mode);
    // Label, help, accelerator: the order of Texts, not that of InputTexts. The last value makes
    // these commands a radio set.
    return {id, t.label, t.help, t.accelerator, R};
}

class InputModeCommand final : public Described {
public:
    constexpr InputModeCommand(CommandId id, CursorMode mode) : Described(input_mode_texts(id, mode)), mode_(mode) {}
    std::optional<bool> checked(const UiShared& ui) const override { return ui.input_mode == mode_; }
    // Takes effect in the record at once, with no request field in between, so the mark moves
    // together with the mode.
    void execute(UiShared& ui) const override { ui.input_mode = mode_; }

private:
    CursorMode mode_;
};

// Not one of the modes above: leaving a direction held would keep the stick pushed.
class InputKempston final : public Described {
public:
    // Shares the texts with the mode commands; only execute differs, which is why this mode has a
    // class of its own.
    constexpr InputKempston() : Described(input_mode_texts(CommandId::InputKempston, CursorMode::Kempston)) {}
    std::optional<bool> checked(const UiShared& ui) const override { return ui.input_mode == CursorMode::Kempston; }
    void execute(UiShared& ui) const override {
        // The previous mode is not looked at, so choosing Kempston while it is already active also
        // lets go of directions still noted as held.
        ui.input_mode = CursorMode::Kempston;
        ui.kempston_keys = {};
    }
};

class InputCaptureMouse final : public Described {
public:
    constexpr InputCaptureMouse()
        : Described({CommandId::InputCaptureMouse, "Capture Mouse",
                     "Capture + hide the pointer so it drives the Kempston mouse (toggle to release)", "Ctrl+M", C}) {}
    std::optional<bool> checked(const UiShared& ui) const override { return ui.mouse_captured; }
    void execute(UiShared& ui) const override {
        // Asks for the opposite of the present state, and only while the mouse is enabled;
        // otherwise the choice does nothing. Since mouse_captured itself is left alone, a second
        // choice before it changes asks for the same state again instead of cancelling the first.
        if (ui.mouse_enabled) ui.mouse_capture_request = !ui.mouse_captured;
    }
};

// ---- View

struct ScaleTexts {
    std::string_view label, accelerator, help;
};
// Row scale - 1 belongs to a scale, so the first row is 1×.
constexpr ScaleTexts kScaleTexts[] = {
    {"1×", "Ctrl+1", "Window at 1× the native display size"},
    {"2×", "Ctrl+2", "Window at 2× the native display size"},
    {"3×", "Ctrl+3", "Window at 3× the native display size"},
    {"4×", "Ctrl+4", "Window at 4× the native display size"},
};

class WindowScaleCommand final : public Described {
public:
    // The identifier is computed: scale 1 gives 43 + 1 = 44, which is ViewScale1, and scale 4
    // gives 47, ViewScale4. A command inserted before ViewScale1 in KORVALE_COMMAND_IDS shifts
    // those numbers, and the 43 must move with them. The scale must be 1 to 4, the rows of
    // kScaleTexts; outside that range a constexpr instance does not compile.
    constexpr explicit WindowScaleCommand(uint8_t scale)
        : Described({CommandId(43 + scale), kScaleTexts[scale - 1].label, kScaleTexts[scale - 1].help,
                     kScaleTexts[scale - 1].accelerator, R}),
          scale_(scale) {}
    std::optional<bool> checked(const UiShared& ui) const override { return ui.zoom == scale_; }
    // The mark moves at once; the window follows when the desktop resizes it.
    void execute(UiShared& ui) const override {
        // Two fields with two uses: zoom is what checked compares with, zoom_request is what asks
        // for the window to be resized.
        ui.zoom = scale_;
        ui.zoom_request = scale_;
    }

private:
    uint8_t scale_;
};

// A check item over one flag of the record, inverted when chosen.
template <bool UiShared::*Flag>
class FlagCommand : public Described {
public:
    using Described::Described;
    // The flag is a template argument, so each instantiation is tied to one member of UiShared and
    // stores nothing beyond its texts. checked and execute use the same member and can't drift
    // apart.
    std::optional<bool> checked(const UiShared& ui) const override { return ui.*Flag; }
    void execute(UiShared& ui) const override { ui.*Flag = !(ui.*Flag); }
};

// Needs only texts, since the flag named in the base class supplies the mark and the effect. The
// other commands built on FlagCommand work the same way.
class ViewAspect final : public FlagCommand<&UiShared::maintain_aspect> {
public:
    constexpr ViewAspect()
        : FlagCommand({CommandId::ViewAspect, "Maintain Aspect Ratio",
                       "Letterbox/pillarbox to the correct aspect instead of stretching to fill", kNoKey, C}) {}
};

// The check mark is the window's own full-screen state, which the desktop sets.
class ViewFullscreen final : public Described {
public:
    constexpr ViewFullscreen()
        : Described({CommandId::ViewFullscreen, "Full Screen", "Fill the screen, hiding the title bar and the desktop",
                     "F11", C}) {}
    // Asks for a change and not for a given state, because the record's side of this command does
    // not say whether the window is full screen. With checked left at its default,
    // command_check_states reports nothing for it.
    void execute(UiShared& ui) const override { ui.fullscreen_toggle_request = true; }
};

class ViewStatusBar final : public FlagCommand<&UiShared::show_statusbar> {
public:
    constexpr ViewStatusBar()
        : FlagCommand({CommandId::ViewStatusBar, "Status Bar", "Show or hide the bottom status bar", kNoKey, C}) {}
};

class ViewSpriteRam final : public FlagCommand<&UiShared::sprite_window_visible> {
public:
    // on_next governs only whether the command is enabled; the visibility flag is not changed by a
    // switch of machine here.
    constexpr ViewSpriteRam()
        : FlagCommand(
              on_next({CommandId::ViewSpriteRam, "Sprite RAM…", "Open the sprite pattern-RAM viewer (Next)", kNoKey, C})) {}
};

class ViewToolbar final : public FlagCommand<&UiShared::show_toolbar> {
public:
    constexpr ViewToolbar() : FlagCommand({CommandId::ViewToolbar, "Toolbar", "Show or hide the icon toolbar", kNoKey, C}) {}
};

class ViewOverlay final : public FlagCommand<&UiShared::show_overlay> {
public:
    // The one command with needs_overlay set: it is enabled while overlay_drawable is true, on
    // whatever machine.
    constexpr ViewOverlay()
        : FlagCommand(drawing_the_overlay(
              {CommandId::ViewOverlay, "Overlay", "Show or hide the controller-driven overlay", kNoKey, C})) {}
};

// ---- Debug

// Only opening the window pauses; closing it leaves a pending request alone.
class DebugOpen final : public Described {
public:
    constexpr DebugOpen()
        : Described({CommandId::DebugOpen, "Open Debugger", "Open or close the debugger window", "F1", N, 14, "Debugger",
                     "Pause and open the debugger  (F1)"}) {}
    void execute(UiShared& ui) const override {
        // Turned first and tested afterwards, so the test sees the new state. From hidden, the
        // flag becomes true and a pause is requested; from visible, it becomes false and no
        // request is made.
        ui.debugger_visible = !ui.debugger_visible;
        if (ui.debugger_visible) ui.debugger_request = DebuggerRequest{DebuggerRequest::Pause{}};
    }
};

class DebugPause final : public Described {
public:
    constexpr DebugPause()
        : Described({CommandId::DebugPause, "Pause / Resume", "Pause or resume emulation", "F5", N, 4, {},
                     "Pause or resume emulation  (F5)"}) {}
    void execute(UiShared& ui) const override {
        // Decides by the state in the record, not by a request still waiting. Two choices before
        // paused changes therefore ask for the same thing twice and do not cancel out.
        if (ui.paused)
            ui.debugger_request = DebuggerRequest{DebuggerRequest::Continue{}};
        else
            ui.debugger_request = DebuggerRequest{DebuggerRequest::Pause{}};
    }
};

class DebugStep final : public Described {
public:
    constexpr DebugStep() : Described({CommandId::DebugStep, "Step", "Execute one instruction", "F8"}) {}
    // debugger_request holds one request, shared with pausing, continuing and stepping over. A new
    // one replaces what has not been taken up yet, so quick repeated steps are not counted.
    void execute(UiShared& ui) const override { ui.debugger_request = DebuggerRequest{DebuggerRequest::Step{}}; }
};

class DebugStepOver final : public Described {
public:
    constexpr DebugStepOver() : Described({CommandId::DebugStepOver, "Step Over", "Step over call/block", "F10"}) {}
    // Shares that one place with DebugStep, so of the two the later choice wins.
    void execute(UiShared& ui) const override { ui.debugger_request = DebuggerRequest{DebuggerRequest::StepOver{}}; }
};

class DebugSymbols final : public DialogCommand {
public:
    constexpr DebugSymbols()
        : DialogCommand({CommandId::DebugSymbols, "Load Symbols...", "Load an SLD or a symbol export"},
                        {"Load Symbol File", "Symbol files (*.map;*.sym)|*.map;*.sym|All files (*.*)|*.*", "",
                         FileAction::LoadSymbols}) {}
};

// ---- Help

class HelpDocs final : public Described {
public:
    constexpr HelpDocs() : Described({CommandId::HelpDocs, "Korvale &Documentation", "Open the online documentation"}) {}
    std::optional<UiRequest> ui_request(const UiShared&) const override {
        // The address is a constant view; the request gets a string of its own, as it outlives
        // this call.
        return UiRequest{UiRequest::OpenUrl{std::string(kDocumentationAddress)}};
    }
};

class HelpSetup final : public Described {
public:
    constexpr HelpSetup()
        : Described({CommandId::HelpSetup, "Run Setup…", "Download or locate the ROMs and the ZX Spectrum Next SD card"}) {}
    // Setup runs outside the command, on the request's receiver, so the caller's lock is not held
    // here for a download.
    std::optional<UiRequest> ui_request(const UiShared&) const override { return UiRequest{UiRequest::Setup{}}; }
};

class AboutCommand final : public Described {
public:
    constexpr AboutCommand() : Described({CommandId::About, "&About Korvale", "About this emulator"}) {}
    std::optional<UiRequest> ui_request(const UiShared&) const override { return UiRequest{UiRequest::About{}}; }
};

// ---- the instances

using Id = CommandId;

// The names matter: KORVALE_REGISTER puts "k" before the CommandId name to find the instance, so
// renaming one side alone does not compile. As constants at namespace scope they exist for the
// whole run, which makes the references lent by the factories valid throughout.
constexpr FileOpen kFileOpen;
constexpr FileReset kFileReset;
constexpr FileScreenshot kFileScreenshot;
constexpr FileSaveState kFileSaveState;
constexpr FileLoadState kFileLoadState;
constexpr PreferencesCommand kPreferences;
constexpr ExitCommand kExit;
// The identifier and the kind are given separately, and the constructor does not compare them. A
// wrong pair would compile and make the menu item select another machine than its identifier says.
constexpr MachineSelectCommand kMachine48K{Id::Machine48K, MK::Spectrum48K};
constexpr MachineSelectCommand kMachine128K{Id::Machine128K, MK::Spectrum128K};
constexpr MachineSelectCommand kMachineNext{Id::MachineNext, MK::SpectrumNext};
constexpr MachineSelectCommand kMachine16K{Id::Machine16K, MK::Spectrum16K};
constexpr MachineSelectCommand kMachinePlus2A{Id::MachinePlus2A, MK::SpectrumPlus2A};
constexpr MachineSelectCommand kMachinePlus3{Id::MachinePlus3, MK::SpectrumPlus3};
constexpr TapeInsert kTapeInsert;
constexpr TapePlay kTapePlay;
constexpr TapeStop kTapeStop;
constexpr TapeRewind kTapeRewind;
// Both modes come from one class and show as a radio set, in which the mark goes to the instance
// whose mode equals tape_mode.
constexpr TapeModeCommand kTapeModeTrap{Id::TapeModeTrap, TapeMode::Trap};
constexpr TapeModeCommand kTapeModeEdge{Id::TapeModeEdge, TapeMode::Edge};
constexpr DiskInsertA kDiskInsertA;
constexpr DiskEjectA kDiskEjectA;
constexpr DiskSaveA kDiskSaveA;
constexpr DiskWriteProtectA kDiskWriteProtectA;
constexpr DiskFlipA kDiskFlipA;
constexpr InputModeCommand kInputSinclair{Id::InputSinclair, CursorMode::Sinclair};
constexpr InputModeCommand kInputCursor{Id::InputCursor, CursorMode::Cursor};
// Takes the third place among the input modes with its own class; its mark still depends on
// input_mode, so it excludes the InputModeCommand instances around it.
constexpr InputKempston kInputKempston;
constexpr InputCaptureMouse kInputCaptureMouse;
constexpr InputModeCommand kInputNextNav{Id::InputNextNav, CursorMode::NextNav};
constexpr DebugOpen kDebugOpen;
constexpr DebugPause kDebugPause;
constexpr DebugStep kDebugStep;
constexpr DebugStepOver kDebugStepOver;
constexpr DebugSymbols kDebugSymbols;
constexpr HelpDocs kHelpDocs;
constexpr HelpSetup kHelpSetup;
constexpr AboutCommand kAbout;
// Here too the pairing is by hand: the identifier decides the menu place, the action decides the
// texts and what is requested.
constexpr NextHotkeyCommand kHotkeyHardReset{Id::HotkeyHardReset, ResetKind::Hard};
constexpr NextHotkeyCommand kHotkeySoftReset{Id::HotkeySoftReset, ResetKind::Soft};
constexpr NextHotkeyCommand kHotkeyToggle5060{Id::HotkeyToggle5060, ResetKind::Toggle5060};
constexpr NextHotkeyCommand kHotkeyCycleTurbo{Id::HotkeyCycleTurbo, ResetKind::StepCpuSpeed};
constexpr NextHotkeyCommand kHotkeyMultifaceNmi{Id::HotkeyMultifaceNmi, ResetKind::MultifaceNmi};
constexpr NextHotkeyCommand kHotkeyDivMmcNmi{Id::HotkeyDivMmcNmi, ResetKind::DivMmcNmi};
constexpr NextHotkeyCommand kHotkeyCycleScanlines{Id::HotkeyCycleScanlines, ResetKind::StepScanlines};
// Only the scale is given, as the constructor derives the identifier from it.
constexpr WindowScaleCommand kViewScale1{1};
constexpr WindowScaleCommand kViewScale2{2};
constexpr WindowScaleCommand kViewScale3{3};
constexpr WindowScaleCommand kViewScale4{4};
constexpr ViewAspect kViewAspect;
constexpr ViewFullscreen kViewFullscreen;
constexpr ViewStatusBar kViewStatusBar;
constexpr ViewSpriteRam kViewSpriteRam;
constexpr ViewToolbar kViewToolbar;
constexpr ViewOverlay kViewOverlay;
// The slot is enough, because sd_id finds the identifier. For the last one, kSd1Scan, that is 57 +
// 4 = 61, the highest of the 62 identifiers.
constexpr SdAttachCommand kSd0Attach{0};
constexpr SdEjectCommand kSd0Eject{0};
constexpr SdReadOnlyCommand kSd0ReadOnly{0};
constexpr SdScanCommand kSd0Scan{0};
constexpr SdAttachCommand kSd1Attach{1};
constexpr SdEjectCommand kSd1Eject{1};
constexpr SdReadOnlyCommand kSd1ReadOnly{1};
constexpr SdScanCommand kSd1Scan{1};

// Makes one plain function for each command object, so the table can hold ordinary function
// pointers. The parameter is a reference to the object itself, which must have static storage; its
// address is then known at compile time, as the constinit table requires. Returning it makes no
// copy.
template <const auto& Command>
const UiCommand& instance() {
    return Command;
}

}  // namespace

// Named by hand, in identifier order, so that a command left out or given twice shows
// in a review of one list (and the registry's test checks the identifiers).
constinit const std::array<CommandRegistration, kCommandCount> COMMAND_REGISTRY = {{
#define KORVALE_REGISTER(name) {&instance<k##name>, uint64_t(Id::name)},
    KORVALE_REGISTER(FileOpen) KORVALE_REGISTER(FileReset) KORVALE_REGISTER(FileScreenshot)
    KORVALE_REGISTER(FileSaveState) KORVALE_REGISTER(FileLoadState) KORVALE_REGISTER(Preferences)
    KORVALE_REGISTER(Exit) KORVALE_REGISTER(Machine48K) KORVALE_REGISTER(Machine128K) KORVALE_REGISTER(MachineNext)
    KORVALE_REGISTER(Machine16K) KORVALE_REGISTER(MachinePlus2A) KORVALE_REGISTER(MachinePlus3)
    KORVALE_REGISTER(TapeInsert) KORVALE_REGISTER(TapePlay) KORVALE_REGISTER(TapeStop) KORVALE_REGISTER(TapeRewind)
    KORVALE_REGISTER(TapeModeTrap) KORVALE_REGISTER(TapeModeEdge) KORVALE_REGISTER(DiskInsertA)
    KORVALE_REGISTER(DiskEjectA) KORVALE_REGISTER(DiskSaveA) KORVALE_REGISTER(DiskWriteProtectA)
    KORVALE_REGISTER(DiskFlipA) KORVALE_REGISTER(InputSinclair) KORVALE_REGISTER(InputCursor)
    KORVALE_REGISTER(InputKempston) KORVALE_REGISTER(InputCaptureMouse) KORVALE_REGISTER(InputNextNav)
    KORVALE_REGISTER(DebugOpen) KORVALE_REGISTER(DebugPause) KORVALE_REGISTER(DebugStep)
    KORVALE_REGISTER(DebugStepOver) KORVALE_REGISTER(DebugSymbols) KORVALE_REGISTER(HelpDocs)
    KORVALE_REGISTER(HelpSetup) KORVALE_REGISTER(About) KORVALE_REGISTER(HotkeyHardReset)
    KORVALE_REGISTER(HotkeySoftReset) KORVALE_REGISTER(HotkeyToggle5060) KORVALE_REGISTER(HotkeyCycleTurbo)
    KORVALE_REGISTER(HotkeyMultifaceNmi) KORVALE_REGISTER(HotkeyDivMmcNmi) KORVALE_REGISTER(HotkeyCycleScanlines)
    KORVALE_REGISTER(ViewScale1) KORVALE_REGISTER(ViewScale2) KORVALE_REGISTER(ViewScale3)
    KORVALE_REGISTER(ViewScale4) KORVALE_REGISTER(ViewAspect) KORVALE_REGISTER(ViewFullscreen)
    KORVALE_REGISTER(ViewStatusBar) KORVALE_REGISTER(ViewSpriteRam) KORVALE_REGISTER(ViewToolbar)
    KORVALE_REGISTER(ViewOverlay) KORVALE_REGISTER(Sd0Attach) KORVALE_REGISTER(Sd0Eject)
    KORVALE_REGISTER(Sd0ReadOnly) KORVALE_REGISTER(Sd0Scan) KORVALE_REGISTER(Sd1Attach) KORVALE_REGISTER(Sd1Eject)
    KORVALE_REGISTER(Sd1ReadOnly) KORVALE_REGISTER(Sd1Scan)
#undef KORVALE_REGISTER
}};

}  // namespace korvale::frontend
