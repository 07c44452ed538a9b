// The main window as the build leaves it, per machine and per view setting, and what
// its close and its first tick hand to the emulation thread.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include <wx/frame.h>
#include <wx/menu.h>
#include <wx/glcanvas.h>
#include <wx/panel.h>
#include <wx/statbmp.h>
#include <wx/statusbr.h>
#include <wx/toolbar.h>

#include "base/log.hpp"
#include "desktop/main_window.hpp"
#include "desktop/sd_card_images.hpp"
#include "desktop/tests/gui_helpers.hpp"
#include "desktop/wx_text.hpp"
#include "frontend/commands.hpp"
#include "test_support/scoped_env.hpp"

namespace korvale::desktop {
namespace {

using frontend::CursorMode;
using frontend::UiSharedHandle;
using machines::MachineKind;
using testing::pump;
using testing::pump_until;

UiSharedHandle shared_for(MachineKind kind, uint8_t zoom = 1) {
    UiSharedHandle ui = UiSharedHandle::create();
    frontend::UiLock l = ui.lock();
    l->machine_kind = kind;
    l->input_mode = kind == MachineKind::SpectrumNext ? CursorMode::NextNav : CursorMode::Sinclair;
    l->zoom = zoom;
    // As the start-up seeds it: the black picture of the machine's own size.
    const machines::FrameSize size = frontend::placeholder_frame_size(kind);
    l->frame_width = size.width;
    l->frame_height = size.height;
    return ui;
}

// The frame, shown, and destroyed at the end of the scope.
struct Built {
    explicit Built(const UiSharedHandle& ui) : frame(build_main_window(ui)) {
        EXPECT_TRUE(frame);
        if (frame) {
            EXPECT_TRUE(pump_until([&] { return frame->IsShownOnScreen(); }));
        }
        pump();
    }
    ~Built() {
        if (frame) frame->Destroy();
        pump();
    }
    wxFrame* frame;
};

// The frame's one ordinary child: the display canvas.
std::vector<wxWindow*> canvas_children(wxFrame* frame) {
    std::vector<wxWindow*> children;
    for (wxWindow* w : frame->GetChildren())
        if (w != frame->GetStatusBar() && w != frame->GetToolBar() && !w->IsTopLevel()) children.push_back(w);
    return children;
}

TEST(MainWindow, TitleAndStatusFieldsPerMachine) {
    struct Case { MachineKind kind; const char* title; int fields; const char* machine; const char* mode; int speed; };
    const Case cases[] = {
        {MachineKind::Spectrum16K, "Korvale — 16K — 100%", 6, "ZX Spectrum 16K", "Sinclair", 4},
        {MachineKind::Spectrum48K, "Korvale — 48K — 100%", 6, "ZX Spectrum 48K", "Sinclair", 4},
        {MachineKind::Spectrum128K, "Korvale — 128K — 100%", 6, "ZX Spectrum 128K", "Sinclair", 4},
        {MachineKind::SpectrumPlus2A, "Korvale — +2A — 100%", 6, "ZX Spectrum +2A", "Sinclair", 4},
        {MachineKind::SpectrumPlus3, "Korvale — +3 — 100%", 7, "ZX Spectrum +3", "Sinclair", 5},
        {MachineKind::SpectrumNext, "Korvale — Next — 100%", 8, "ZX Spectrum Next", "Next Nav", 4},
    };
    // The device-context canvas: the OpenGL one has its own test, and costs a context a window.
    test_support::ScopedEnv no_gl("KORVALE_NO_GL", "");
    for (const Case& c : cases) {
        const Built built(shared_for(c.kind));
        ASSERT_TRUE(built.frame);
        EXPECT_EQ(from_wx(built.frame->GetTitle()), c.title);
        wxStatusBar* bar = built.frame->GetStatusBar();
        ASSERT_TRUE(bar) << c.title;
        EXPECT_EQ(bar->GetName(), "statusbar");
        EXPECT_EQ(bar->GetFieldsCount(), c.fields) << c.title;
        EXPECT_EQ(from_wx(bar->GetStatusText(0)), c.machine);
        EXPECT_EQ(from_wx(bar->GetStatusText(1)), c.mode);
        // "100%" as built; a tick that came a second later adds the clock ("100% 3.5MHz").
        EXPECT_TRUE(from_wx(bar->GetStatusText(c.speed)).starts_with("100%")) << c.title;
        EXPECT_EQ(from_wx(bar->GetStatusText(2)), "");
        ASSERT_EQ(built.frame->GetIcons().GetIconCount(), 1u);
        EXPECT_EQ(built.frame->GetIcons().GetIconByIndex(0).GetSize(), wxSize(256, 256));
        // The card pictures stand in the Next's SD fields only.
        auto* sd0 = dynamic_cast<wxStaticBitmap*>(bar->FindWindow("sd_card_0"));
        ASSERT_TRUE(sd0) << c.title;
        EXPECT_EQ(sd0->IsShown(), c.kind == MachineKind::SpectrumNext) << c.title;
        if (c.kind == MachineKind::SpectrumNext) {
            // The tick keeps it centred there as the bar takes its size.
            wxRect field;
            const auto centred = [&] {
                const wxRect image = sd0->GetRect();
                return bar->GetFieldRect(5, field) && field.GetLeft() <= image.GetLeft() &&
                       image.GetRight() <= field.GetRight() &&
                       std::abs((image.y + image.height / 2) - (field.y + field.height / 2)) <= 1;
            };
            EXPECT_TRUE(pump_until(centred))
                << field.x << "," << field.y << " " << sd0->GetRect().x << "," << sd0->GetRect().y;
        }
    }
}

TEST(MainWindow, PictureAreaFollowsTheZoomOrTheSavedGeometry) {
    struct Case { MachineKind kind; uint8_t zoom; wxSize canvas; };
    const Case cases[] = {
        {MachineKind::Spectrum48K, 1, {352, 296}},
        {MachineKind::Spectrum48K, 2, {704, 592}},
        // The test's screen is 1280 x 800: x3 on the Next and the bars do not fit on it,
        // and the largest scale that does is taken.
        {MachineKind::SpectrumNext, 3, {640, 512}},
    };
    test_support::ScopedEnv no_gl("KORVALE_NO_GL", "");
    for (const Case& c : cases) {
        // Without a status bar the canvas is the whole client area the zoom asked for.
        UiSharedHandle ui = shared_for(c.kind, c.zoom);
        ui.lock()->show_statusbar = false;
        const Built hidden(ui);
        ASSERT_TRUE(hidden.frame);
        const std::vector<wxWindow*> children = canvas_children(hidden.frame);
        ASSERT_EQ(children.size(), 1u);
        // The toolkit makes no frame narrower than its menu bar.
        const auto fitted = [&] {
            const wxSize size = children[0]->GetSize();
            return size.y == c.canvas.y && (size.x == c.canvas.x || (c.zoom == 1 && size.x > c.canvas.x));
        };
        EXPECT_TRUE(pump_until(fitted)) << children[0]->GetSize().x << "x" << children[0]->GetSize().y;
        EXPECT_FALSE(hidden.frame->GetStatusBar()->IsShown());
    }
    {
        // With the bars shown the tick fits the window around the picture.
        const Built shown(shared_for(MachineKind::Spectrum48K, 2));
        wxWindow* canvas = canvas_children(shown.frame).at(0);
        EXPECT_TRUE(pump_until([&] { return canvas->GetSize() == wxSize(704, 592); }))
            << canvas->GetSize().x << "x" << canvas->GetSize().y;
    }
    {
        UiSharedHandle ui = shared_for(MachineKind::Spectrum48K, 2);
        ui.lock()->initial_window = frontend::Window{30, 40, 800, 500};
        // The frame is built at the saved size; the tick then fits it to the picture,
        // and the position stays.
        wxFrame* frame = build_main_window(ui);
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->GetSize(), wxSize(800, 500));
        wxWindow* canvas = canvas_children(frame).at(0);
        EXPECT_TRUE(pump_until([&] { return canvas->GetSize() == wxSize(704, 592); }))
            << canvas->GetSize().x << "x" << canvas->GetSize().y;
        EXPECT_EQ(frame->GetPosition(), wxPoint(30, 40));
        frame->Destroy();
        pump();
    }
}

TEST(MainWindow, PlayerModeIsBare) {
    UiSharedHandle ui = shared_for(MachineKind::Spectrum48K);
    {
        frontend::UiLock l = ui.lock();
        l->player_mode = true;
        l->fullscreen = true;
        l->show_statusbar = false;
        l->show_toolbar = false;
    }
    const Built built(ui);
    ASSERT_TRUE(built.frame);
    EXPECT_FALSE(built.frame->GetMenuBar());
    // The toolbar is made, and hidden at once.
    ASSERT_TRUE(built.frame->GetToolBar());
    EXPECT_FALSE(built.frame->GetToolBar()->IsShown());
    EXPECT_FALSE(built.frame->GetStatusBar()->IsShown());
    EXPECT_TRUE(built.frame->IsFullScreen());
}

TEST(MainWindow, OneDisplayLinePerStart) {
    struct Case { const char* no_gl; const char* line; bool gl; };
    const Case cases[] = {
        {nullptr, "display: presenting through wxGLCanvas", true},
        {"", "display: OpenGL disabled by KORVALE_NO_GL — using the DC path", false},
        {"1", "display: OpenGL disabled by KORVALE_NO_GL — using the DC path", false},
    };
    for (const Case& c : cases) {
        test_support::ScopedEnv env("KORVALE_NO_GL", c.no_gl);
        logging::CaptureSink sink;
        const Built built(shared_for(MachineKind::Spectrum48K));
        ASSERT_TRUE(built.frame);
        std::vector<std::string> display;
        for (const std::string& m : sink.messages())
            if (m.starts_with("display: ")) display.push_back(m);
        EXPECT_EQ(display, std::vector<std::string>{c.line});
        const std::vector<wxWindow*> children = canvas_children(built.frame);
        ASSERT_EQ(children.size(), 1u) << c.line;
        EXPECT_EQ(dynamic_cast<wxGLCanvas*>(children[0]) != nullptr, c.gl) << c.line;
        EXPECT_EQ(dynamic_cast<wxPanel*>(children[0]) != nullptr, !c.gl) << c.line;
        EXPECT_TRUE(children[0]->HasFlag(wxWANTS_CHARS));
        // Without OpenGL nothing could draw the overlay: its command is off and says why.
        const wxMenuItem* overlay =
            built.frame->GetMenuBar()->FindItem(frontend::menu_item_id(frontend::CommandId::ViewOverlay));
        ASSERT_TRUE(overlay);
        EXPECT_EQ(overlay->IsEnabled(), c.gl) << c.line;
        EXPECT_EQ(from_wx(overlay->GetHelp()), c.gl ? "Show or hide the controller-driven overlay"
                                                    : "The overlay needs OpenGL, and this window is drawn without it");
    }
}

TEST(MainWindow, CloseRecordsThePlainWindowAndAsksTheEmulationToStop) {
    for (const bool fullscreen : {false, true}) {
        UiSharedHandle ui = shared_for(MachineKind::Spectrum48K, 2);
        ui.lock()->fullscreen = fullscreen;
        wxFrame* frame = build_main_window(ui);
        ASSERT_TRUE(frame);
        ASSERT_TRUE(pump_until([&] { return frame->IsShownOnScreen(); }));
        pump();
        const wxPoint at = frame->GetPosition();
        const wxSize size = frame->GetSize();
        wxWeakRef<wxFrame> weak(frame);
        frame->Close();
        EXPECT_TRUE(pump_until([&] { return !weak; }));
        frontend::UiLock l = ui.lock();
        EXPECT_TRUE(l->close_requested);
        EXPECT_EQ(l->fullscreen_at_close, fullscreen);
        if (fullscreen) {
            EXPECT_FALSE(l->window_geometry);
        } else {
            ASSERT_TRUE(l->window_geometry);
            EXPECT_EQ(*l->window_geometry, (frontend::Window{at.x, at.y, size.x, size.y}));
        }
    }
}

TEST(MainWindow, AskingForTheSystemAppearanceWarnsWhereTheToolkitCannot) {
    logging::CaptureSink sink(logging::Level::Warn);
    follow_system_appearance();
#if wxCHECK_VERSION(3, 3, 0)
    GTEST_SKIP() << "this toolkit can follow the system's appearance";
#endif
    EXPECT_EQ(sink.messages(logging::Level::Warn),
              std::vector<std::string>{"dark mode: system appearance not supported by this wxWidgets build"});
}

TEST(SdCardImages, OneThatCannotBeMadeMeansNoneAndOneWarning) {
    logging::CaptureSink sink;
    int made = 0;
    const auto fail_at_three = [&](const std::vector<uint8_t>& rgba) {
        return made++ == 3 ? wxBitmap() : sd_bitmap_of(rgba);
    };
    EXPECT_FALSE(make_sd_card_images(false, fail_at_three));
    EXPECT_EQ(made, 4);
    EXPECT_EQ(sink.messages(logging::Level::Warn),
              std::vector<std::string>{"SD-card status icons could not be created; the status bar omits them"});
    EXPECT_TRUE(make_sd_card_images(true));
}

// Runs inside the program started by the test below, with the dark theme.
TEST(MainWindowDark, CardPictureZeroIsDarkGrey) {
    const char* theme = std::getenv("GTK_THEME");
    if (!theme || std::string(theme) != "Adwaita:dark") GTEST_SKIP() << "run by MainWindow.DarkAppearance";
    const Built built(shared_for(MachineKind::SpectrumNext));
    auto* sd0 = dynamic_cast<wxStaticBitmap*>(built.frame->GetStatusBar()->FindWindow("sd_card_0"));
    ASSERT_TRUE(sd0);
    const wxImage image = sd0->GetBitmap().ConvertToImage();
    ASSERT_EQ(image.GetWidth(), 16);
    EXPECT_EQ(image.GetRed(7, 10), 0x55);
    EXPECT_EQ(image.GetGreen(7, 10), 0x55);
    EXPECT_EQ(image.GetBlue(7, 10), 0x55);
    // The toolbar's icons are drawn in the light stroke colour of the dark appearance.
    const wxToolBarToolBase* open = built.frame->GetToolBar()->FindById(6001);
    ASSERT_TRUE(open);
    const wxImage icon = open->GetNormalBitmap().ConvertToImage();
    bool light_stroke = false;
    for (int y = 0; y < icon.GetHeight(); ++y)
        for (int x = 0; x < icon.GetWidth(); ++x)
            light_stroke |= (!icon.HasAlpha() || icon.GetAlpha(x, y) == 255) && icon.GetRed(x, y) == 0xe6 &&
                            icon.GetGreen(x, y) == 0xe6 && icon.GetBlue(x, y) == 0xe6;
    EXPECT_TRUE(light_stroke);
}

// The theme is read when the toolkit starts, so the dark case runs in a program of its own.
TEST(MainWindow, DarkAppearance) {
    char self[4096] = {};
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    const std::string out = ::testing::TempDir() + "dark.txt";
    const std::string command = std::string("GTK_THEME=Adwaita:dark '") + self +
                                "' --gtest_filter=MainWindowDark.CardPictureZeroIsDarkGrey > '" + out + "' 2>&1";
    const int status = std::system(command.c_str());
    std::ifstream in(out);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;
    EXPECT_NE(text.find("[  PASSED  ] 1 test"), std::string::npos) << text;
    EXPECT_EQ(text.find("SKIPPED"), std::string::npos) << text;
}

}  // namespace
}  // namespace korvale::desktop
