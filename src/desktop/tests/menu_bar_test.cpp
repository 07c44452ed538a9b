// The menu bar and the toolbar of a real frame: check marks and enabled states from
// the commands, the items and tools reaching their commands, and the tools' icons.
#include <gtest/gtest.h>

#include <array>

#include <wx/frame.h>
#include <wx/menu.h>
#include <wx/toolbar.h>

#include "desktop/main_window.hpp"
#include "desktop/menu_bar.hpp"
#include "desktop/tests/gui_helpers.hpp"
#include "desktop/tests/test_frame.hpp"
#include "desktop/wx_text.hpp"
#include "test_support/scoped_env.hpp"

namespace korvale::desktop {
namespace {

using frontend::UiSharedHandle;
using machines::MachineKind;

using Frame = testing::TestFrame;

bool checked(const Frame& f, int id) { return f.frame->GetMenuBar()->IsChecked(id); }
bool enabled(const Frame& f, int id) { return f.frame->GetMenuBar()->IsEnabled(id); }

TEST(MenuBar, ChecksAndEnabledStatesFollowTheMachineAndTheFrame) {
    Frame f(MachineKind::Spectrum48K);
    ASSERT_TRUE(f.frame && f.frame->GetMenuBar());
    wxMenuBar* bar = f.frame->GetMenuBar();
    EXPECT_EQ(bar->GetMenuCount(), 7u);
    EXPECT_EQ(from_wx(bar->GetMenuLabel(2)), "&Media");
    // The machines: 16K, 48K, 128K, +2A, +3, Next.
    const int machines[] = {6011, 6008, 6009, 6012, 6013, 6010};
    for (const int id : machines) EXPECT_EQ(checked(f, id), id == 6008) << id;
    for (int id = 6020; id <= 6024; ++id) EXPECT_FALSE(enabled(f, id)) << id;
    for (int id = 6055; id <= 6062; ++id) EXPECT_FALSE(enabled(f, id)) << id;
    EXPECT_TRUE(enabled(f, 6001));
    EXPECT_FALSE(checked(f, 6050));
    EXPECT_EQ(from_wx(bar->GetLabel(6050)), "Full Screen\tF11");
    EXPECT_EQ(from_wx(bar->FindItem(5022)->GetItemLabel()), "&Preferences…\tCtrl+,");

    f.ui.lock()->machine_kind = MachineKind::SpectrumPlus3;
    f.frame->ShowFullScreen(true, wxFULLSCREEN_ALL);
    refresh_menu_checks(bar, *f.ui.lock(), f.frame->IsFullScreen());
    for (const int id : machines) EXPECT_EQ(checked(f, id), id == 6013) << id;
    for (int id = 6020; id <= 6024; ++id) EXPECT_TRUE(enabled(f, id)) << id;
    // The command knows nothing of it: the item shows the frame's own state.
    EXPECT_TRUE(checked(f, 6050));
}

// What reaches the shared record when an item or a tool is chosen, before any tick.
TEST(MenuBar, ItemsAndToolsReachTheirCommands) {
    Frame f(MachineKind::Spectrum48K);
    ASSERT_TRUE(f.frame);
    wxToolBar* toolbar = f.frame->GetToolBar();
    ASSERT_TRUE(toolbar);
    const auto choose = [&](wxEventType type, int id, wxWindow* from) {
        wxCommandEvent event(type, id);
        event.SetEventObject(from);
        from->ProcessWindowEvent(event);
        return frontend::take(f.ui.lock()->pending_ui_request);
    };
    const std::optional<frontend::UiRequest> by_tool = choose(wxEVT_TOOL, 6001, toolbar);
    const std::optional<frontend::UiRequest> by_menu = choose(wxEVT_MENU, 6001, f.frame);
    ASSERT_TRUE(by_tool);
    EXPECT_TRUE(std::holds_alternative<frontend::UiRequest::FileDialog>(by_tool->value));
    EXPECT_EQ(by_tool, by_menu);
    EXPECT_EQ(choose(wxEVT_MENU, 5014, f.frame), frontend::UiRequest{frontend::UiRequest::About{}});
    EXPECT_FALSE(choose(wxEVT_MENU, 6100, f.frame));

    // Two dialog commands before the tick: only the second waits.
    wxCommandEvent open(wxEVT_MENU, 6001), prefs(wxEVT_MENU, 5022);
    f.frame->ProcessWindowEvent(open);
    f.frame->ProcessWindowEvent(prefs);
    EXPECT_EQ(frontend::take(f.ui.lock()->pending_ui_request),
              frontend::UiRequest{frontend::UiRequest::Preferences{}});
    // A command without a request changes the record at once.
    ASSERT_TRUE(f.ui.lock()->show_toolbar);
    EXPECT_FALSE(choose(wxEVT_MENU, 6053, f.frame));
    EXPECT_FALSE(f.ui.lock()->show_toolbar);
    // The tick hides the toolbar, and the canvas takes the room.
    EXPECT_TRUE(testing::pump_until([&] { return !toolbar->IsShown(); }));
}

TEST(MenuBar, FourToolsDrawnInTheLightColour) {
    Frame f(MachineKind::Spectrum48K);
    ASSERT_TRUE(f.frame);
    wxToolBar* toolbar = f.frame->GetToolBar();
    ASSERT_TRUE(toolbar);
    EXPECT_EQ(toolbar->GetName(), "toolbar");
    struct Tool { int id; const char* label; const char* tip; };
    const Tool tools[] = {
        {6001, "Open", "Open snapshot / tape / disk / .nex  (Ctrl+O)"},
        {6002, "Reset", "Hard reset the machine  (Ctrl+R)"},
        {6031, "Pause / Resume", "Pause or resume emulation  (F5)"},
        {6030, "Debugger", "Pause and open the debugger  (F1)"},
    };
    ASSERT_EQ(toolbar->GetToolsCount(), 5u);  // with the separator
    EXPECT_TRUE(toolbar->GetToolByPos(2)->IsSeparator());
    for (const Tool& t : tools) {
        const wxToolBarToolBase* tool = toolbar->FindById(t.id);
        ASSERT_TRUE(tool) << t.id;
        EXPECT_EQ(from_wx(tool->GetLabel()), t.label);
        EXPECT_EQ(from_wx(tool->GetShortHelp()), t.tip);
        const wxImage image = tool->GetNormalBitmap().ConvertToImage();
        ASSERT_TRUE(image.IsOk());
        EXPECT_EQ(image.GetSize(), wxSize(24, 24));
        // The most opaque pixel is the stroke's colour.
        int best = -1, r = 0, g = 0, b = 0;
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 24; ++x)
                if (const int a = image.HasAlpha() ? image.GetAlpha(x, y) : 255; a > best) {
                    best = a;
                    r = image.GetRed(x, y), g = image.GetGreen(x, y), b = image.GetBlue(x, y);
                }
        EXPECT_EQ(best, 255) << t.label;
        EXPECT_EQ((std::array{r, g, b}), (std::array{0x30, 0x30, 0x30})) << t.label;
    }
}

}  // namespace
}  // namespace korvale::desktop
