// Carries out a request that only the user-interface thread can: a file dialog and
// what the chosen path is for, a message, the dialogs of their own, a web address, the
// SD card scan, closing the main window. Every dialog is modal and none is shown with
// the shared lock held: the tick and the emulation thread keep taking it meanwhile.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "desktop/handlers/tick.hpp"
#include "desktop/sd_scan_dialog.hpp"
#include "frontend/media.hpp"
#include "frontend/ui_request.hpp"

class wxWindow;

namespace korvale::desktop {

// What the dispatch calls out to; tests put fakes in. An empty dialog entry is a
// dialog that is not there yet: the request is logged and dropped.
struct UiRequestServices {
    // Locks the record by itself, so it is called with the lock released.
    std::function<std::optional<frontend::UiRequest>(const frontend::UiSharedHandle&, frontend::FileAction, uint8_t slot,
                                                     std::filesystem::path)>
        apply_file_choice;
    ScanCard scan_card;
    std::function<void(std::string_view address)> open_url;
    std::function<void(wxWindow* parent, const frontend::UiSharedHandle&)> show_preferences;
    std::function<void(wxWindow* parent)> show_about;
    std::function<void(wxWindow* parent, const frontend::UiSharedHandle&)> show_setup;
};

// The program's own: the frontend's file choice, the card scan, the browser.
UiRequestServices default_ui_request_services();

void run_ui_request(TickState& state, frontend::UiRequest request);
void run_ui_request(TickState& state, frontend::UiRequest request, const UiRequestServices& services);

}  // namespace korvale::desktop
