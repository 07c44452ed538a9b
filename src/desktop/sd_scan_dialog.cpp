/*
 * Checks the card image of one slot and reports the result in a modal dialog. The image path is
 * copied out of the shared record, the first sector is read as a trial, and only a readable image
 * goes on to the scan. The builder functions turn each outcome into a dialog together with a flag
 * saying whether it offers a reformat. Nothing is erased here: an accepted offer is only written
 * back to the shared record.
 */
#include "desktop/sd_scan_dialog.hpp"

#include <fmt/format.h>

#include <array>

#include "base/log.hpp"
#include "base/text.hpp"
#include "overlay/dialogs.hpp"
#include "platform/file.hpp"

namespace korvale::desktop {
namespace {

constexpr std::string_view kTarget = "desktop::sd_scan";
constexpr int32_t kOk = 5100, kCancel = 5101;

// The heading is passed apart from the overlay text because the no-card dialog shows none.
AppDialogSpec spec_of(const overlay::OverlayDialog& d, std::string heading, std::vector<DialogButton> buttons) {
    return AppDialogSpec{d.title, std::move(heading), d.body, std::move(buttons), 480, 240};
}

}  // namespace

std::string card_display_name(const std::filesystem::path& image) {
    // A path such as "/cards/" has an empty file name and is shown whole.
    const std::filesystem::path name = image.filename();
    return text::utf8_lossy(name.empty() ? image.native() : name.native());
}

SdScanDialog sd_scan_no_card_dialog(uint8_t slot) {
    return {spec_of(overlay::sd_scan_no_card_text(slot), "", ok_button_list()), false};
}

SdScanDialog sd_scan_unreadable_dialog(uint8_t slot, const std::filesystem::path& image, const Error& error) {
    const overlay::OverlayDialog d = overlay::sd_scan_unreadable_text(slot, card_display_name(image), error.to_string());
    return {spec_of(d, d.heading, ok_button_list()), false};
}

SdScanDialog sd_scan_report_dialog(uint8_t slot, const std::filesystem::path& image, const sdcard::ScanReport& report) {
    const overlay::OverlayDialog d = overlay::sd_scan_report_text(slot, card_display_name(image), report.healthy,
                                                                  report.files, report.folders, report.bytes,
                                                                  report.errors);
    if (report.healthy) return {spec_of(d, d.heading, ok_button_list()), false};
    return {spec_of(d, d.heading, {{"Cancel", kCancel}, {"Reformat…", kOk}}), true};
}

Status check_image_readable(const std::filesystem::path& image) {
    auto file = platform::File::open(image, platform::File::Mode::Read);
    if (!file) return std::move(file).error();
    const uint64_t size = TRY(file->size());
    // The first sector holds the partition table: a read error there is the image's,
    // not its filesystem's. A shorter file is read, and found to have no table.
    std::array<uint8_t, 512> sector{};
    if (size >= sector.size()) TRY(file->read_exact_at(0, sector));
    return {};
}

void show_sd_scan_report(wxWindow* parent, const frontend::UiSharedHandle& ui, uint8_t slot, const ScanCard& scan) {
    // Any slot but 0 counts as 1, so the texts and the request carry only those two numbers.
    const uint8_t shown_slot = slot == 0 ? 0 : 1;
    std::optional<std::filesystem::path> image;
    {
        // The lock covers just this copy; reading, scanning and the modal dialog all run without
        // it.
        frontend::UiLock l = ui.lock();
        image = shown_slot == 0 ? l->sd0_path : l->sd1_path;
    }
    if (!image) {
        show_app_dialog(sd_scan_no_card_dialog(shown_slot).spec, parent);
        return;
    }
    SdScanDialog dialog;
    // This comes before the scan, so an unreadable image is not reported as a damaged filesystem.
    if (Status readable = check_image_readable(*image); !readable) {
        logging::warn(kTarget, "SD slot {}: {}", shown_slot, readable.error().to_string());
        dialog = sd_scan_unreadable_dialog(shown_slot, *image, readable.error());
    } else {
        dialog = sd_scan_report_dialog(shown_slot, *image, scan(*image));
    }
    // Both conditions are needed for a request: the kOk answer and a dialog that offered the
    // reformat. Only the spec is moved away, so the flag can still be read, and the lock is taken
    // after the dialog has closed.
    if (show_app_dialog(std::move(dialog.spec), parent) == kOk && dialog.offers_reformat)
        ui.lock()->sd_reformat_request = frontend::SdReformat{shown_slot, *image};
}

}  // namespace korvale::desktop
