// The names the window shows: its title, the machines' names and the cursor modes'.
#include <gtest/gtest.h>

#include "desktop/names.hpp"

namespace korvale::desktop {
namespace {

using machines::MachineKind;

TEST(Names, TitleAndStatusTexts) {
    EXPECT_EQ(main_window_title(MachineKind::Spectrum48K, 100), "Korvale — 48K — 100%");
    EXPECT_EQ(main_window_title(MachineKind::SpectrumPlus2A, 7), "Korvale — +2A — 7%");
    EXPECT_EQ(short_machine_name(MachineKind::SpectrumNext), "Next");
    EXPECT_EQ(long_machine_name(MachineKind::SpectrumPlus3), "ZX Spectrum +3");
    EXPECT_EQ(cursor_mode_name(frontend::CursorMode::NextNav), "Next Nav");
}

}  // namespace
}  // namespace korvale::desktop
