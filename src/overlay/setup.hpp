// The overlay's first-run download: the desktop setup dialog's choices (the folder to
// install to, the ROM pack, the Next's SD card image) as four rows for a gamepad, and
// the download's progress under them. The download is the process's one job: a dialog
// opened while it runs shows it busy, and "Download" then joins it rather than starting
// a second one into the same folder.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "frontend/onboarding.hpp"
#include "overlay/input.hpp"
#include "overlay/rows.hpp"

namespace korvale::platform {
class ConfigStore;
}

namespace korvale::overlay {

class OverlayContext;

struct OverlaySetupState {
    std::filesystem::path folder;
    frontend::OnboardingProgressHandle progress;  // the last download, or the last refusal
    size_t focus_row = 0;
    bool roms = true;
    bool sd = true;
    bool focus_requested = false;
};

// Starts the download of the chosen items into the folder with the record, or joins
// the one running; returns the record the dialog follows.
using StartOnboarding = std::function<frontend::OnboardingProgressHandle(
    std::filesystem::path folder, bool roms, bool sd, frontend::OnboardingProgressHandle progress)>;

// A fresh dialog: the configured ROM folder (else the default one), both items ticked,
// following `running` (the job under way, if any).
OverlaySetupState overlay_default_folder(platform::ConfigStore* store, frontend::OnboardingProgressHandle running);

// The folder chosen in the browser; the focus goes back to the remembered row.
void overlay_set_text(OverlaySetupState& state, std::filesystem::path folder);

// Busy: a record that has neither finished nor failed.
bool setup_busy(const OverlaySetupState& state);

struct SetupFrame {
    std::vector<ListRow> rows;
    std::optional<float> fraction;  // with the progress record: the bar
    std::string label;              // its error, else its message
    bool choose_folder = false;     // row 0 was activated
};

SetupFrame plan_setup(OverlaySetupState& state, std::span<const OverlayNav> nav, const StartOnboarding& start);

void overlay_setup_dialog(const OverlayContext& context, const SetupFrame& frame);

}  // namespace korvale::overlay
