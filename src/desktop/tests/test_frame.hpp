// A main window built for one GUI test on the device-context canvas, over a record of
// its own, destroyed at the end of the test unless the test closed it.
#pragma once

#include <gtest/gtest.h>

#include <wx/frame.h>
#include <wx/statusbr.h>
#include <wx/toolbar.h>
#include <wx/weakref.h>

#include "desktop/main_window.hpp"
#include "desktop/tests/gui_helpers.hpp"
#include "test_support/scoped_env.hpp"

namespace korvale::desktop::testing {

struct TestFrame {
    explicit TestFrame(machines::MachineKind kind, uint8_t zoom = 1) : no_gl("KORVALE_NO_GL", "") {
        {
            frontend::UiLock l = ui.lock();
            l->machine_kind = kind;
            l->zoom = zoom;
            const machines::FrameSize size = frontend::placeholder_frame_size(kind);
            l->frame_width = size.width;
            l->frame_height = size.height;
        }
        frame = build_main_window(ui);
        EXPECT_TRUE(frame && pump_until([&] { return frame->IsShownOnScreen(); }));
    }
    ~TestFrame() {
        if (frame) frame->Destroy();
        pump();
    }
    TestFrame(const TestFrame&) = delete;
    TestFrame& operator=(const TestFrame&) = delete;

    // The frame's one ordinary child.
    wxWindow* canvas() const {
        for (wxWindow* w : frame->GetChildren())
            if (w != frame->GetStatusBar() && w != frame->GetToolBar() && !w->IsTopLevel()) return w;
        return nullptr;
    }

    test_support::ScopedEnv no_gl;
    frontend::UiSharedHandle ui = frontend::UiSharedHandle::create();
    wxWeakRef<wxFrame> frame;
};

}  // namespace korvale::desktop::testing
