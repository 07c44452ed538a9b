// The keyboard and mouse handlers bound on a real canvas, driven through the X server
// as a user's keys and pointer would: what reaches the record, what reaches the menus,
// and where a captured pointer is put back.
#include <gtest/gtest.h>

#include <wx/frame.h>
#include <wx/menu.h>
#include <wx/panel.h>
#include <wx/uiaction.h>

#include "base/log.hpp"
#include "desktop/handlers/canvas_input.hpp"
#include "desktop/tests/gui_helpers.hpp"
#include "frontend/spectrum_keys.hpp"

namespace korvale::desktop {
namespace {

using frontend::DebuggerRequest;
using frontend::PointerMotion;
using frontend::PointerPos;
using frontend::UiSharedHandle;
using testing::pump;
using testing::pump_until;

// Shared by the menu entry and the handler in CanvasWindow, so a Ctrl+L that gets through to the
// menu shows up in menu_hits.
constexpr int kLoadId = 7001;

// A frame with one menu accelerator (Ctrl+L) and the canvas, which has the keyboard.
struct CanvasWindow {
    // The simulator sends real input, which goes to whatever window has the focus or lies under
    // the pointer. So the frame is shown and raised and the canvas focused before a test may
    // start.
    CanvasWindow() : ui(UiSharedHandle::create()) {
        frame = new wxFrame(nullptr, wxID_ANY, "input", wxPoint(50, 50), wxDefaultSize);
        auto* menu = new wxMenu;
        menu->Append(kLoadId, "&Load\tCtrl+L");
        auto* bar = new wxMenuBar;
        bar->Append(menu, "&File");
        frame->SetMenuBar(bar);
        frame->Bind(wxEVT_MENU, [this](wxCommandEvent&) { ++menu_hits; }, kLoadId);
        canvas = new wxPanel(frame, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxWANTS_CHARS);
        bind_canvas_input(canvas, ui);
        frame->SetClientSize(400, 300);
        frame->Show();
        frame->Raise();
        canvas->SetFocus();
        // The window manager grants focus and size in its own time, hence the wait. The size
        // matters as much as the focus: the mouse tests count on 400 × 300, with its centre at
        // (200, 150). If the wait runs out, ready stays false, which is why each test asserts it
        // first.
        ready = pump_until([&] { return wxWindow::FindFocus() == canvas && canvas->GetClientSize() == wxSize(400, 300); });
    }
    // The canvas and the menu bar belong to the frame and go with it.
    ~CanvasWindow() { frame->Destroy(); }

    UiSharedHandle ui;
    wxFrame* frame;
    wxPanel* canvas;
    int menu_hits = 0;
    bool ready = false;
};

// Held under the X server's code of the physical key, and let go by it.
TEST(KeyInput, ShiftWithTwoHoldsTheAtKeyUntilReleased) {
    CanvasWindow w;
    ASSERT_TRUE(w.ready);
    wxUIActionSimulator sim;
    sim.KeyDown('2', wxMOD_SHIFT);
    // The key comes back through the event loop, so the record is polled, not read at once. One
    // entry is expected although two keys are down: Shift adds none of its own.
    ASSERT_TRUE(pump_until([&] { return w.ui.lock()->held_keys.size() == 1; }));
    {
        frontend::UiLock l = w.ui.lock();
        EXPECT_LT(l->held_keys.begin()->first, 0) << "a physical key";
        EXPECT_EQ(l->held_keys.begin()->second.pos, frontend::char_to_spectrum_key(U'@'));
        // A frame takes the keys while the 2 is still down, so the release below follows a press
        // that has been seen. The lock ends with this block, before the next pump lets the
        // handlers at the record again.
        frontend::take_frame_keys(*l);
    }
    sim.KeyUp('2', wxMOD_SHIFT);
    EXPECT_TRUE(pump_until([&] { return w.ui.lock()->held_keys.empty(); }));
    // The rows are back to their filled state as soon as the entry goes, with no further frame
    // taken.
    EXPECT_EQ(w.ui.lock()->key_rows, frontend::UiShared::filled_rows());
}

TEST(KeyInput, CtrlLReachesTheMenuAndLeavesTheKeysAlone) {
    CanvasWindow w;
    ASSERT_TRUE(w.ready);
    wxUIActionSimulator sim;
    sim.Char('l', wxMOD_CONTROL);
    // Waiting for the menu first means the keystroke has been through the handlers by the time
    // held_keys is checked.
    EXPECT_TRUE(pump_until([&] { return w.menu_hits == 1; }));
    EXPECT_TRUE(w.ui.lock()->held_keys.empty());
}

TEST(KeyInput, DebuggerHotkeys) {
    CanvasWindow w;
    ASSERT_TRUE(w.ready);
    wxUIActionSimulator sim;
    sim.Char(WXK_F1);
    ASSERT_TRUE(pump_until([&] { return w.ui.lock()->debugger_visible; }));
    // Taking the request also empties it. Without that, the check after the second F1 would find
    // this Pause still there and could not show that hiding the debugger asks for nothing.
    EXPECT_EQ(frontend::take(w.ui.lock()->debugger_request), DebuggerRequest{DebuggerRequest::Pause{}});
    sim.Char(WXK_F1);
    ASSERT_TRUE(pump_until([&] { return !w.ui.lock()->debugger_visible; }));
    EXPECT_EQ(w.ui.lock()->debugger_request, std::nullopt);

    // Set by hand, since no emulation runs here to act on a Pause. The debugger is hidden by now,
    // so F5 is seen to continue a paused machine without it.
    w.ui.lock()->paused = true;
    sim.Char(WXK_F5);
    EXPECT_TRUE(pump_until([&] { return w.ui.lock()->debugger_request.has_value(); }));
    EXPECT_EQ(w.ui.lock()->debugger_request, DebuggerRequest{DebuggerRequest::Continue{}});
}

TEST(KeyInput, AutoRepeatKeepsOneEntry) {
    CanvasWindow w;
    ASSERT_TRUE(w.ready);
    // Three presses with no release between them, as a held key repeats. The events are handed
    // straight to the canvas and handled before ProcessWindowEvent returns, so no pump is needed.
    for (int i = 0; i < 3; ++i) {
        wxKeyEvent down(wxEVT_KEY_DOWN);
        down.m_keyCode = 'Q';
        down.m_rawFlags = 24;  // the X server's code of the physical key
        down.SetEventObject(w.canvas);
        w.canvas->ProcessWindowEvent(down);
    }
    EXPECT_EQ(w.ui.lock()->held_keys.size(), 1u);
    frontend::take_frame_keys(*w.ui.lock());
    wxKeyEvent up(wxEVT_KEY_UP);
    up.m_keyCode = 'Q';
    up.m_rawFlags = 24;
    w.canvas->ProcessWindowEvent(up);
    EXPECT_TRUE(w.ui.lock()->held_keys.empty());
}

TEST(MouseInput, ACapturedPointerMovesTheMouseAndIsPutBackAtTheCentre) {
    CanvasWindow w;
    ASSERT_TRUE(w.ready);
    const wxPoint centre(200, 150);
    wxUIActionSimulator sim;
    sim.MouseMove(w.canvas->ClientToScreen(centre));
    ASSERT_TRUE(pump_until([&] { return wxGetMousePosition() == w.canvas->ClientToScreen(centre); }));
    // Lets the motion events of this first move drain while the mouse is still free. Handled after
    // the capture is set, they could count as movement.
    pump();
    {
        // Both fields change under one lock, so no motion is handled with only one of them set.
        // Starting from the centre makes the first move count as exactly (3, -2).
        frontend::UiLock l = w.ui.lock();
        l->mouse_captured = true;
        l->mouse_last_pos = PointerPos{centre.x, centre.y};
    }
    sim.MouseMove(w.canvas->ClientToScreen(centre + wxPoint(3, -2)));
    ASSERT_TRUE(pump_until([&] { return w.ui.lock()->mouse_delta == PointerMotion{3, -2}; }))
        << w.ui.lock()->mouse_delta.dx << "," << w.ui.lock()->mouse_delta.dy;

    // One pixel past a quarter of the width: counted, then put back without counting the jump.
    sim.MouseMove(w.canvas->ClientToScreen(centre + wxPoint(101, -2)));
    // The pointer's real place and the recorded one are both awaited. The recorded one has to
    // follow the warp, or the next motion would be measured from the wrong point.
    ASSERT_TRUE(pump_until([&] {
        return wxGetMousePosition() == w.canvas->ClientToScreen(centre) &&
               w.ui.lock()->mouse_last_pos == PointerPos{centre.x, centre.y};
    }));
    // Nothing takes the delta in between, so it adds up: (3, -2), then (101 - 3, -2 + 2) = (98,
    // 0), gives (101, -2). Had the jump back been counted too, its (-101, 2) would have brought
    // the sum to (0, 0).
    EXPECT_EQ(w.ui.lock()->mouse_delta, (PointerMotion{101, -2}));
    EXPECT_TRUE(w.ui.lock()->pointer_warp_enabled);
}

TEST(MouseInput, WarpingWithoutEffectIsGivenUpWithOneWarning) {
    CanvasWindow w;
    ASSERT_TRUE(w.ready);
    w.ui.lock()->mouse_captured = true;
    logging::CaptureSink log;
    // Far events that no warp answers, as on a display server that ignores warping.
    for (int i = 0; i < 12; ++i) {
        // With x at 5 the pointer is 195 pixels left of the centre, well past the quarter width of
        // 100, so each event calls for a warp. No pump runs between them, so no motion at the
        // centre can arrive to show that a warp worked.
        wxMouseEvent motion(wxEVT_MOTION);
        motion.m_x = 5;
        motion.m_y = 5 + i;
        w.canvas->ProcessWindowEvent(motion);
    }
    EXPECT_FALSE(w.ui.lock()->pointer_warp_enabled);
    std::vector<std::string> warnings;
    // Other parts may log while the sink is open, so only the mouse handler's warnings are kept.
    // Comparing the whole list also proves that the warning isn't repeated over the twelve events.
    for (const logging::Record& r : log.records())
        if (r.target == "desktop::handlers::mouse" && r.level == logging::Level::Warn) warnings.push_back(r.message);
    EXPECT_EQ(warnings,
              std::vector<std::string>{"mouse: pointer warping has no effect on this display server, so mouse capture "
                                       "is limited to the window. Under Wayland, running with GDK_BACKEND=x11 "
                                       "restores it."});
}

}  // namespace
}  // namespace korvale::desktop
