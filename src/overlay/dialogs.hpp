// The texts, buttons and level of the modal dialogs the overlay shows when it carries
// out a request itself: About, the quit confirmation, a message, and the SD card scan.
// Building them shows nothing and keeps no state; the overlay draws them and acts on
// the button chosen.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvale::overlay {

// The heading's colour: the normal text, the warning colour, the error colour.
enum class DialogKind : uint8_t {
    Info = 0,
    Warning = 1,
    Error = 2,  // any other value too
};

struct OverlayDialog {
    std::string title;
    std::string heading;  // a bold first line
    std::string body;     // may hold line breaks
    std::vector<std::string> buttons;  // left to right
    // The button that closes the dialog without acting. The overlay acts on a choice only
    // when there are two buttons or more and another one was pressed.
    size_t cancel_index = 0;
    uint8_t kind = 0;  // a DialogKind
    friend bool operator==(const OverlayDialog&, const OverlayDialog&) = default;
};

OverlayDialog ok_message_dialog(std::string title, std::string heading, std::string body);
OverlayDialog about_text();
OverlayDialog quit_confirm_text();
OverlayDialog sd_scan_no_card_text(uint8_t slot);
// After a scan: the healthy flag alone picks the report; a card that is not healthy is
// offered a reformat. Megabytes are 1,000,000 bytes, with one decimal.
OverlayDialog sd_scan_report_text(uint8_t slot, std::string_view card_name, bool healthy, uint64_t files,
                                  uint64_t folders, uint64_t bytes_used, std::span<const std::string> problems);
// A card image that could not be read at all: nothing is known of its filesystem, so
// nothing is offered but OK.
OverlayDialog sd_scan_unreadable_text(uint8_t slot, std::string_view card_name, std::string_view error);
// Saving over a file that is there already asks first.
OverlayDialog replace_file_text(std::string_view file_name);

}  // namespace korvale::overlay
