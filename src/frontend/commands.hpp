// The user commands as the menus, the toolbar and the overlay see them: one interface,
// the identifiers and their menu groups, and the one table of every command. A command
// never touches the machine: it reads and changes UiShared, or hands back a UiRequest
// for the user-interface thread, always while its caller holds UiShared's lock.
#pragma once

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "frontend/ui_request.hpp"
#include "frontend/ui_shared.hpp"

namespace korvale::frontend {

// Every command once, in identifier order, with its menu group.
#define KORVALE_COMMAND_IDS(X)                                                                              \
    X(FileOpen, File) X(FileReset, File) X(FileScreenshot, File) X(FileSaveState, File)                      \
    X(FileLoadState, File) X(Preferences, File) X(Exit, File)                                                \
    X(Machine48K, Machine) X(Machine128K, Machine) X(MachineNext, Machine) X(Machine16K, Machine)            \
    X(MachinePlus2A, Machine) X(MachinePlus3, Machine)                                                       \
    X(TapeInsert, Tape) X(TapePlay, Tape) X(TapeStop, Tape) X(TapeRewind, Tape) X(TapeModeTrap, Tape)        \
    X(TapeModeEdge, Tape)                                                                                    \
    X(DiskInsertA, Disk) X(DiskEjectA, Disk) X(DiskSaveA, Disk) X(DiskWriteProtectA, Disk) X(DiskFlipA, Disk) \
    X(InputSinclair, Input) X(InputCursor, Input) X(InputKempston, Input) X(InputCaptureMouse, Input)        \
    X(InputNextNav, Input)                                                                                   \
    X(DebugOpen, Debug) X(DebugPause, Debug) X(DebugStep, Debug) X(DebugStepOver, Debug)                     \
    X(DebugSymbols, Debug)                                                                                   \
    X(HelpDocs, Help) X(HelpSetup, Help) X(About, Help)                                                      \
    X(HotkeyHardReset, Machine) X(HotkeySoftReset, Machine) X(HotkeyToggle5060, Machine)                     \
    X(HotkeyCycleTurbo, Machine) X(HotkeyMultifaceNmi, Machine) X(HotkeyDivMmcNmi, Machine)                  \
    X(HotkeyCycleScanlines, Machine)                                                                         \
    X(ViewScale1, View) X(ViewScale2, View) X(ViewScale3, View) X(ViewScale4, View) X(ViewAspect, View)      \
    X(ViewFullscreen, View) X(ViewStatusBar, View) X(ViewSpriteRam, View) X(ViewToolbar, View)               \
    X(ViewOverlay, View)                                                                                     \
    X(Sd0Attach, Sd) X(Sd0Eject, Sd) X(Sd0ReadOnly, Sd) X(Sd0Scan, Sd) X(Sd1Attach, Sd) X(Sd1Eject, Sd)      \
    X(Sd1ReadOnly, Sd) X(Sd1Scan, Sd)

enum class CommandId : uint8_t {
#define KORVALE_COMMAND_ENUM(name, group) name,
    KORVALE_COMMAND_IDS(KORVALE_COMMAND_ENUM)
#undef KORVALE_COMMAND_ENUM
};

inline constexpr size_t kCommandCount = 62;

// The menus in their order; the overlay shows them so.
enum class MenuGroup : uint8_t { File = 0, Machine = 1, Tape = 2, Disk = 3, Sd = 4, Input = 5, View = 6, Debug = 7, Help = 8 };
inline constexpr size_t kMenuGroupCount = 9;

// The seven Next hotkeys sit in the Machine menu although their numbers follow Help's.
constexpr MenuGroup menu_group(CommandId id) {
    constexpr MenuGroup groups[] = {
#define KORVALE_COMMAND_GROUP(name, group) MenuGroup::group,
        KORVALE_COMMAND_IDS(KORVALE_COMMAND_GROUP)
#undef KORVALE_COMMAND_GROUP
    };
    static_assert(std::size(groups) == kCommandCount);
    return groups[size_t(id) < kCommandCount ? size_t(id) : 0];
}

// The identifier's name, as log messages print it.
std::string_view command_name(CommandId id);

enum class MenuItemKind : uint8_t { Normal = 0, Check = 1, Radio = 2 };

inline constexpr uint8_t kNoToolbarIcon = 255;

// The file-dialog filter of SD card images, for the attach dialogs and the settings.
inline constexpr std::string_view kSdCardFilter =
    "SD-card images (*.img;*.mmc;*.hdf)|*.img;*.mmc;*.hdf|All files (*.*)|*.*";

// Where the help menu's documentation lives (the maker's site is a setting of the build).
inline constexpr std::string_view kDocumentationAddress = "https://korvale.org/korvale/docs/";

// One command. Texts are constants and cost nothing to return; only a menu text with an
// accelerator and a built dialog description are composed. `checked`, `enabled`,
// `execute` and `ui_request` run while the caller holds UiShared's lock. A command with
// a request of its own leaves `execute` alone, and one that executes asks for nothing.
class UiCommand {
public:
    virtual CommandId id() const = 0;
    virtual std::string_view label() const = 0;  // "&" marks the mnemonic
    virtual std::string_view help() const = 0;
    // In the toolkit's form: "Ctrl+O", "F5", "Ctrl+,".
    virtual std::optional<std::string_view> accelerator() const { return std::nullopt; }
    virtual MenuItemKind item_kind() const { return MenuItemKind::Normal; }
    // The label, and after a TAB the accelerator when there is one.
    virtual std::string menu_text() const;
    virtual uint8_t toolbar_icon() const { return kNoToolbarIcon; }
    virtual std::string_view toolbar_label() const { return label(); }
    virtual std::string_view tooltip() const { return help(); }
    // None: no check mark of its own.
    virtual std::optional<bool> checked(const UiShared&) const { return std::nullopt; }
    virtual bool enabled(const UiShared&) const { return true; }
    virtual void execute(UiShared&) const {}
    virtual std::optional<UiRequest> ui_request(const UiShared&) const { return std::nullopt; }

protected:
    constexpr UiCommand() = default;
    ~UiCommand() = default;
};

// One entry of the command table. Commands hold nothing that changes, so the factory
// lends the command's one constant instance: making one is free, which matters to the
// desktop, which goes through every command twice on each refresh.
struct CommandRegistration {
    const UiCommand& (*factory)();
    uint64_t id;  // the CommandId; look-ups compare the low 32 bits
};

// Every command, filled when the program is compiled. The table is explicit because
// objects that would register themselves from static initialisers in a static library
// are dropped by the linker when nothing else names them.
extern const std::array<CommandRegistration, kCommandCount> COMMAND_REGISTRY;

// The registration of a command; null when none has the identifier.
const CommandRegistration* find_command(CommandId id);

struct CommandMenuEntry {
    std::string text;  // the label without its "&"s
    CommandId id;
    bool enabled = true;
    std::optional<bool> check;
    friend bool operator==(const CommandMenuEntry&, const CommandMenuEntry&) = default;
};

// The entries of one menu group, by identifier.
std::vector<CommandMenuEntry> commands_in_group(MenuGroup group, const UiShared& ui);

// The check marks to set: each Check command with a state (false too), and the one
// selected Radio command of each set. Normal commands never appear.
std::vector<std::pair<CommandId, bool>> command_check_states(const UiShared& ui);

// The menu and toolbar item of a command: 6001 + id, except the toolkit's own
// identifiers for Preferences (5022), Exit (5006) and About (5014).
constexpr int32_t menu_item_id(CommandId id) {
    switch (id) {
        case CommandId::Preferences: return 5022;
        case CommandId::Exit: return 5006;
        case CommandId::About: return 5014;
        default: return 6001 + int32_t(id);
    }
}
// The command of a menu item; none for an identifier that belongs to no command.
constexpr std::optional<CommandId> command_of_menu_item(int32_t item) {
    if (item == 5022) return CommandId::Preferences;
    if (item == 5006) return CommandId::Exit;
    if (item == 5014) return CommandId::About;
    if (item >= 6001 && item < 6001 + int32_t(kCommandCount)) return CommandId(item - 6001);
    return std::nullopt;
}

// Carries a command out: its request when it has one, for the caller to carry out;
// otherwise it executes. The caller holds the lock. Nothing for an unknown identifier.
std::optional<UiRequest> choose_command(UiShared& ui, CommandId id);
// The menu's and the toolbar's choice of an item: a request goes to
// `pending_ui_request`, replacing one still pending there.
void choose_menu_item(UiShared& ui, int32_t item);

}  // namespace korvale::frontend

template <>
struct fmt::formatter<korvale::frontend::CommandId> : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(korvale::frontend::CommandId id, Ctx& ctx) const {
        return fmt::formatter<std::string_view>::format(korvale::frontend::command_name(id), ctx);
    }
};
