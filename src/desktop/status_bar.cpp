/*
 * Builds the field list of a machine's status bar and then fits it to a real bar width. Optional
 * fields are appended in order, and each index is taken just before its field is added.
 */
#include "desktop/status_bar.hpp"

#include <algorithm>

namespace korvale::desktop {

StatusBarLayout status_bar_widths(machines::MachineKind kind) {
    using machines::MachineKind;
    StatusBarLayout layout;
    layout.widths = {150, 110, -1};
    if (kind == MachineKind::SpectrumPlus3) {
        // On the +3 this takes position 3 and moves the icon to 4 and the speed to 5.
        layout.disk_field = int(layout.widths.size());
        layout.widths.push_back(70);
    }
    layout.icon_field = int(layout.widths.size());
    layout.widths.push_back(22);
    layout.speed_field = int(layout.widths.size());
    layout.widths.push_back(104);
    if (kind == MachineKind::SpectrumNext) {
        const int first = int(layout.widths.size());
        layout.sd_fields = std::pair{first, first + 1};
        layout.widths.insert(layout.widths.end(), {26, 26});
    }
    layout.widths.push_back(14);
    return layout;
}

std::vector<int32_t> fitted_status_widths(const StatusBarLayout& layout, int32_t bar_width,
                                          const StatusTextNeeds& needs) {
    std::vector<int32_t> widths = layout.widths;
    const auto widen = [&](std::optional<int> field, int32_t need) {
        if (field && size_t(*field) < widths.size()) widths[size_t(*field)] = std::max(widths[size_t(*field)], need);
    };
    widen(layout.machine_field, needs.machine);
    widen(layout.mode_field, needs.mode);
    widen(layout.speed_field, needs.speed);
    widen(layout.disk_field, needs.disk);
    const auto fixed = [&] {
        int32_t sum = 0;
        for (const int32_t w : widths) sum += std::max(w, 0);
        return sum;
    };
    // Equality does not pass: the stretching field needs at least one pixel.
    if (fixed() < bar_width) return widths;
    widths[size_t(layout.status_field)] = 0;
    for (const int field : {layout.mode_field, layout.machine_field})
        if (fixed() > bar_width) widths[size_t(field)] = 0;
    // The status field gave up its -1 above, so one field still stretches.
    widths.back() = -1;
    return widths;
}

}  // namespace korvale::desktop
