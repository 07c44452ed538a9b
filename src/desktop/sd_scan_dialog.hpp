// The SD card "Scan / Fix" dialog: the card in a slot is checked (outside the shared
// lock, so the machine runs on), the result shown, and a card with a damaged or
// missing filesystem offered a reformat. The reformat is left to the emulation thread
// as a request naming the scanned image, so a card put in since is never the one erased.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "desktop/app_icon.hpp"
#include "frontend/ui_shared.hpp"
#include "sdcard/scan.hpp"

class wxWindow;

namespace korvale::desktop {

using ScanCard = std::function<sdcard::ScanReport(const std::filesystem::path&)>;

// What the dialog found, each with the dialog that reports it.
struct SdScanDialog {
    AppDialogSpec spec;
    bool offers_reformat = false;  // the OK button (5100) is "Reformat…"
};

// The image's file name, or the whole path when it ends in none; invalid sequences replaced.
std::string card_display_name(const std::filesystem::path& image);

SdScanDialog sd_scan_no_card_dialog(uint8_t slot);
// An image that could not be read at all: nothing is known about its filesystem, so no
// reformat is offered.
SdScanDialog sd_scan_unreadable_dialog(uint8_t slot, const std::filesystem::path& image, const Error& error);
SdScanDialog sd_scan_report_dialog(uint8_t slot, const std::filesystem::path& image, const sdcard::ScanReport& report);

// Whether the image can be opened and read; the error names the file.
Status check_image_readable(const std::filesystem::path& image);

// Scans the card in the slot (0, else 1) and shows the result modally; "Reformat…"
// leaves an SdReformat for the slot and the scanned image.
void show_sd_scan_report(wxWindow* parent, const frontend::UiSharedHandle& ui, uint8_t slot,
                         const ScanCard& scan = sdcard::scan_card);

}  // namespace korvale::desktop
