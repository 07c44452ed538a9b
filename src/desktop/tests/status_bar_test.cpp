// The status bar's fields: one layout per kind of machine, and the text fields' widths
// as the bar's room shrinks.
#include <gtest/gtest.h>

#include <numeric>

#include "desktop/status_bar.hpp"

namespace korvale::desktop {
namespace {

using machines::MachineKind;

// Widths and field numbers are checked together because a field put in the middle shifts those
// behind it: the +3's disk field at 3 moves the icon from 3 to 4 and the speed from 4 to 5, while
// the Next's two card fields come after the speed and leave both where they were.
TEST(StatusBarWidths, OneLayoutPerKindOfMachine) {
    struct Case {
        MachineKind kind;
        std::vector<int32_t> widths;
        int fixed_sum;
        std::optional<int> disk;
        int icon, speed;
        std::optional<std::pair<int, int>> sd;
    };
    const Case cases[] = {
        {MachineKind::Spectrum16K, {150, 110, -1, 22, 104, 14}, 400, {}, 3, 4, {}},
        {MachineKind::Spectrum48K, {150, 110, -1, 22, 104, 14}, 400, {}, 3, 4, {}},
        {MachineKind::Spectrum128K, {150, 110, -1, 22, 104, 14}, 400, {}, 3, 4, {}},
        {MachineKind::SpectrumPlus2A, {150, 110, -1, 22, 104, 14}, 400, {}, 3, 4, {}},
        {MachineKind::SpectrumPlus3, {150, 110, -1, 70, 22, 104, 14}, 470, 3, 4, 5, {}},
        {MachineKind::SpectrumNext, {150, 110, -1, 22, 104, 26, 26, 14}, 452, {}, 3, 4, std::pair{5, 6}},
    };
    for (const Case& c : cases) {
        const StatusBarLayout l = status_bar_widths(c.kind);
        const auto name = machines::machine_name(c.kind);
        EXPECT_EQ(l.widths, c.widths) << name;
        // The stretching field counts as -1 in the sum, so 1 is added back: on the 48K 150 + 110 -
        // 1 + 22 + 104 + 14 is 399, and the fixed fields take 400.
        EXPECT_EQ(std::accumulate(l.widths.begin(), l.widths.end(), 0) + 1, c.fixed_sum) << name;
        EXPECT_EQ(l.machine_field, 0) << name;
        EXPECT_EQ(l.mode_field, 1) << name;
        EXPECT_EQ(l.status_field, 2) << name;
        EXPECT_EQ(l.disk_field, c.disk) << name;
        EXPECT_EQ(l.icon_field, c.icon) << name;
        EXPECT_EQ(l.speed_field, c.speed) << name;
        EXPECT_EQ(l.sd_fields, c.sd) << name;
    }
}

TEST(StatusBarWidths, TextFieldsFitTheirTextsAndGiveWayInOrder) {
    struct Case {
        const char* what;
        MachineKind kind;
        int32_t bar;
        // In the order machine, mode, speed, disk. A need below the layout's own width changes
        // nothing: 90 for the speed leaves its 104.
        StatusTextNeeds needs;
        std::vector<int32_t> widths;
    };
    const Case cases[] = {
        {"room for all", MachineKind::Spectrum48K, 900, {120, 80, 130, 0}, {150, 110, -1, 22, 130, 14}},
        {"longer texts widen their fields", MachineKind::SpectrumPlus3, 900, {170, 120, 90, 80},
         {170, 120, -1, 80, 22, 104, 14}},
        {"the status field alone gives way", MachineKind::Spectrum48K, 426, {0, 0, 130, 0}, {150, 110, 0, 22, 130, -1}},
        {"then the cursor mode", MachineKind::Spectrum48K, 400, {0, 0, 130, 0}, {150, 0, 0, 22, 130, -1}},
        {"then the machine's name; the cards stay", MachineKind::SpectrumNext, 300, {0, 0, 130, 0},
         {0, 0, 0, 22, 130, 26, 26, -1}},
    };
    for (const Case& c : cases) {
        // At 426 the fixed fields, 150 + 110 + 22 + 130 + 14, use up the bar, so the status field
        // gets 0 and the last field takes over the -1. At 400 the mode drops straight to 0 rather
        // than shrinking; at 300 the name's 150 no longer fits beside the Next's other 218.
        const std::vector<int32_t> widths = fitted_status_widths(status_bar_widths(c.kind), c.bar, c.needs);
        EXPECT_EQ(widths, c.widths) << c.what;
    }
}

}  // namespace
}  // namespace korvale::desktop
