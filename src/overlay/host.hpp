// The overlay host: the state of the overlay's windows between frames, which one window
// a frame shows, and what its outcome sets in motion. One window a frame, the first
// open one of: a message dialog, the folder browser (or its name keyboard), the
// first-run setup, the settings window, else the menu. The frame's outcomes are carried
// out after it (apply_overlay_results), in a fixed order: the dialog, the browser, the
// setup, the settings, the menu.
//
// A command run from the menu is asked for its request under UiShared's lock, and the
// lock is let go before the request is carried out: reading the settings file and
// scanning a card image run with nobody waiting. A file dialog opens the overlay's own
// browser; the desktop is handed only a web address and the follow-up of a file choice.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "base/error.hpp"
#include "frontend/config_schema.hpp"
#include "frontend/settings.hpp"
#include "frontend/ui_request.hpp"
#include "frontend/ui_shared.hpp"
#include "overlay/browser.hpp"
#include "overlay/dialogs.hpp"
#include "overlay/layout.hpp"
#include "overlay/menu.hpp"
#include "overlay/settings_panel.hpp"
#include "overlay/setup.hpp"
#include "sdcard/scan.hpp"

namespace korvale::platform {
class ConfigStore;
}

namespace korvale::overlay {

class OverlayContext;

// What the host reaches beyond the shared record; tests put fakes in.
struct HostServices {
    // The settings file; none: nothing is read or saved.
    std::function<std::shared_ptr<platform::ConfigStore>()> store;
    // The card's scan; an error when the image could not be read at all.
    std::function<::korvale::Result<sdcard::ScanReport>(const std::filesystem::path&)> scan_card;
    // Locks the record by itself: called with the lock released.
    std::function<std::optional<frontend::UiRequest>(const frontend::UiSharedHandle&, frontend::FileAction,
                                                     uint8_t slot, std::filesystem::path)>
        apply_file_choice;
    StartOnboarding start_onboarding;
    // The job running in this process, if any.
    std::function<frontend::OnboardingProgressHandle()> running_onboarding;
};

// The frontend's own: the file choice and the download; no store and no scan until the
// program gives them.
HostServices default_host_services(frontend::UiSharedHandle ui);

// Why the browser is open: it titles the browser and says where the chosen path goes.
struct BrowserRequest {
    struct FileDialog {
        frontend::FileDialogSpec spec;
    };
    struct SettingPath {
        std::string title;
        std::string wildcard;
        frontend::SettingField field = frontend::SettingField::RomsDir;
    };
    struct InstallFolder {};
    std::variant<FileDialog, SettingPath, InstallFolder> value;
};

struct OpenBrowser {
    BrowserRequest request;
    BrowserState state;
};

// The open settings window: what it shows, the configuration as the file held it at
// the last edit, and the SD slots edited since it opened.
struct OverlaySettings {
    SettingsPanelState panel;
    frontend::Config config;
    std::vector<frontend::SettingsPage> pages;
    std::array<bool, 2> sd_touched{};
};

// A message dialog and what choosing its other button does.
struct HostDialog {
    enum class Purpose : uint8_t {
        Message,   // nothing
        Quit,      // the main window closes
        Reformat,  // the scanned card is erased
        Replace,   // the browser's save goes ahead over the file
    };
    OverlayDialog dialog;
    Purpose purpose = Purpose::Message;
    DialogNav nav;  // not shown yet until its first frame
    uint8_t slot = 0;            // Reformat: the scanned slot
    std::filesystem::path path;  // Reformat: the scanned image; Replace: the file
};

struct OverlayHost {
    MenuState menu;
    std::optional<OverlaySettings> settings;
    std::optional<HostDialog> dialog;
    std::optional<OverlaySetupState> setup;
    std::optional<OpenBrowser> browser;
    std::optional<std::filesystem::path> remembered_folder;
};

enum class ShownWindow : uint8_t { Dialog, Keyboard, Browser, Setup, Settings, Menu };

struct DialogOutcome {
    enum class Kind : uint8_t { NotShown, Shown, Chosen };
    Kind kind = Kind::NotShown;
    size_t index = 0;  // Chosen
};
enum class SetupOutcome : uint8_t { None = 0, ChooseFolder = 1, Close = 2 };

// The five result slots of one frame.
struct FrameResults {
    DialogOutcome dialog;
    std::optional<BrowserResult> browser;  // none: not shown
    SetupOutcome setup = SetupOutcome::None;
    SettingsAction settings;
    MenuAction menu;
};

// One frame's input: the events in order (the keyboard reads typed keys from them), the
// navigation the other windows see, and what the menu shows.
struct FrameInput {
    std::span<const OverlayEvent> events;
    std::span<const OverlayNav> nav;
    bool back = false;
    std::span<const MenuSection> sections;
    std::span<const frontend::DebugEndpoint> endpoints;
};

// The frame's decision, before anything is drawn.
struct WindowsPlan {
    ShownWindow shown = ShownWindow::Menu;
    bool drawn = true;  // false in a frame the window's Back ended
    size_t dialog_selection = 0;
    std::string browser_title;
    std::optional<BrowserFrame> browser;
    std::optional<SetupFrame> setup;
    std::optional<SettingsFrame> settings;
    std::optional<MenuFrame> menu;
    FrameResults results;
};

// Which window the frame shows, and its outcome.
WindowsPlan plan_overlay_windows(OverlayHost& host, const FrameInput& input, const HostServices& services);
// Draws the planned window, in a toolkit frame of the overlay's context.
void draw_overlay_windows(const OverlayContext& context, const OverlayHost& host, const WindowsPlan& plan);
// Both: one frame of the windows.
FrameResults run_overlay_windows(const OverlayContext& context, OverlayHost& host, const FrameInput& input,
                                 const HostServices& services);

// Carries the frame's outcomes out, in order.
void apply_overlay_results(OverlayHost& host, FrameResults results, const HostServices& services,
                           const frontend::UiSharedHandle& ui);

// Opens the browser for the request, replacing one that is open.
void open_overlay_browser(OverlayHost& host, BrowserRequest request, const HostServices& services);

// Carries out a request a command handed back, with the lock not held.
void carry_out_request(OverlayHost& host, frontend::UiRequest request, const HostServices& services,
                       const frontend::UiSharedHandle& ui);

// One settings edit: written into the file (that field alone, over what the file holds
// now) and mirrored into the shared record; the pages rebuilt. A file that could not be
// read is not written; the edit is still shown and mirrored. A new SD image that the
// Next's check turns down is not taken: the reason is left as the message to show.
void apply_overlay_setting(OverlaySettings& settings, frontend::SettingField field, const frontend::SettingValue& value,
                           platform::ConfigStore* store, const frontend::UiSharedHandle& ui);

// The first paint after the overlay was hidden: the menu back at its top, the browser's
// folder remembered and the browser, the settings and an idle setup dialog closed. A
// message dialog stays.
void tidy_overlay_host(OverlayHost& host);

}  // namespace korvale::overlay
