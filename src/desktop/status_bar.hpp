// The main window's status bar for one machine: which fields it has, how wide each
// is, and where each sits, so that the code filling them never counts positions.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "machines/machine_kind.hpp"

namespace korvale::desktop {

struct StatusBarLayout {
    std::vector<int32_t> widths;  // in field order; -1 is the one field that stretches
    int machine_field = 0;
    int mode_field = 1;    // what the cursor keys drive
    int status_field = 2;  // the stretching field: tape and media
    std::optional<int> disk_field;  // the +3's drive
    int icon_field = 3;             // the processor image
    int speed_field = 4;
    std::optional<std::pair<int, int>> sd_fields;  // the Next's two card slots
    friend bool operator==(const StatusBarLayout&, const StatusBarLayout&) = default;
};

// The fields of the machine's status bar; the last, 14 pixels wide, stays empty.
StatusBarLayout status_bar_widths(machines::MachineKind kind);

// What the longest text of each text field needs, in pixels, its margins included.
struct StatusTextNeeds {
    int32_t machine = 0, mode = 0, speed = 0, disk = 0;
};

// The layout's widths for a bar `bar_width` pixels wide. A text field is as wide as its
// longest text needs, and never narrower than the layout has it. Where the bar cannot
// hold them all, fields give way in a set order, each to nothing rather than to a cut
// text: the stretching status field first, then the cursor mode, then the machine name.
// The speed, disk, processor and card fields, which show what the machine is doing,
// keep their widths. Once the status field has no room, the empty last field takes
// what is left.
std::vector<int32_t> fitted_status_widths(const StatusBarLayout& layout, int32_t bar_width,
                                          const StatusTextNeeds& needs);

}  // namespace korvale::desktop
