/*
 * Builds dialog values from fixed wording and the caller's details. Each public builder formats
 * its texts and passes them to one private helper, which fills the structure. The calls share
 * nothing but constants, so they need no order. The card scan has three builders: for an empty
 * slot, an unreadable image and a finished report.
 */
#include "overlay/dialogs.hpp"

#include <fmt/format.h>

#include "base/version.hpp"

namespace korvale::overlay {
namespace {

constexpr const char* kScanTitle = "Scan / Fix SD Card";

// Sets cancel_index to 0 for every dialog built here, so a list of two or more buttons must begin
// with the one that only closes; an action placed first would not be carried out.
OverlayDialog dialog(std::string title, std::string heading, std::string body, std::vector<std::string> buttons,
                     DialogKind kind) {
    return OverlayDialog{std::move(title), std::move(heading), std::move(body), std::move(buttons), 0,
                         uint8_t(kind)};
}

}  // namespace

OverlayDialog ok_message_dialog(std::string title, std::string heading, std::string body) {
    return dialog(std::move(title), std::move(heading), std::move(body), {"OK"}, DialogKind::Info);
}

OverlayDialog about_text() {
    return dialog(fmt::format("About {}", kDisplayName), kDisplayName,
                  fmt::format("Every Spectrum, from the 16K to the Next.\n\nVersion {}\nBuilt {}", kVersion, kBuildDate),
                  {"OK"}, DialogKind::Info);
}

OverlayDialog quit_confirm_text() {
    return dialog(fmt::format("Exit {}", kDisplayName), fmt::format("Quit {}?", kDisplayName),
                  "Anything not saved to a card or a state file is lost.", {"Cancel", "Quit"}, DialogKind::Warning);
}

// fmt prints a uint8_t as a number, not as a character, so slot 1 reads "slot 1".
OverlayDialog sd_scan_no_card_text(uint8_t slot) {
    return dialog(kScanTitle, "Nothing to scan", fmt::format("No SD card is attached to slot {}.", slot), {"OK"},
                  DialogKind::Info);
}

OverlayDialog sd_scan_report_text(uint8_t slot, std::string_view card_name, bool healthy, uint64_t files,
                                  uint64_t folders, uint64_t bytes_used, std::span<const std::string> problems) {
    // Any problems passed along are ignored here. Dividing as double keeps the fraction: 2,500,000
    // bytes reads 2.5 MB.
    if (healthy)
        return dialog(kScanTitle, fmt::format("{} looks healthy", card_name),
                      fmt::format("Slot {} — {} file(s), {} folder(s), {:.1f} MB in use.", slot, files, folders,
                                  double(bytes_used) / 1'000'000.0),
                      {"OK"}, DialogKind::Info);
    // The text holds the first bullet and the separator adds the others, so two problems give two
    // bulleted lines; an empty list would leave a lone bullet.
    return dialog(kScanTitle, fmt::format("{}: no readable filesystem", card_name),
                  fmt::format("Slot {} has no readable FAT filesystem:\n\n• {}\n\nReformatting ERASES everything on "
                              "the card and writes a fresh, empty filesystem.",
                              slot, fmt::join(problems, "\n• ")),
                  {"Cancel", "Reformat…"}, DialogKind::Error);
}

OverlayDialog sd_scan_unreadable_text(uint8_t slot, std::string_view card_name, std::string_view error) {
    return dialog(kScanTitle, fmt::format("{}: cannot read the image", card_name),
                  fmt::format("Slot {}: the card image could not be read, so its filesystem was not checked and "
                              "nothing was changed:\n\n• {}",
                              slot, error),
                  {"OK"}, DialogKind::Info);
}

OverlayDialog replace_file_text(std::string_view file_name) {
    return dialog("Save", fmt::format("Replace {}?", file_name),
                  "A file of this name is already in the folder. Replacing it loses what it holds.",
                  {"Cancel", "Replace"}, DialogKind::Warning);
}

}  // namespace korvale::overlay
