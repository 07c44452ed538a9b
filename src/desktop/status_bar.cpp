#include "desktop/status_bar.hpp"

namespace korvale::desktop {

StatusBarLayout status_bar_widths(machines::MachineKind kind) {
    using machines::MachineKind;
    StatusBarLayout layout;
    layout.widths = {150, 110, -1};
    if (kind == MachineKind::SpectrumPlus3) {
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

}  // namespace korvale::desktop
