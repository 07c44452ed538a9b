/*
 * Builds top-level frames whose close handler turns a vetoable close into a hide, so the same
 * frame can be shown again.
 */
#include "desktop/tool_frame.hpp"

#include <wx/frame.h>
#include <wx/weakref.h>

#include "desktop/app_icon.hpp"
#include "desktop/wx_text.hpp"

namespace korvale::desktop {

wxFrame* make_tool_frame(std::string_view title, wxSize size, const char* status_bar_name, frontend::UiSharedHandle ui,
                         bool frontend::UiShared::*visible) {
    auto* frame = new wxFrame(nullptr, wxID_ANY, to_wx(title), wxDefaultPosition, size, wxDEFAULT_FRAME_STYLE);
    apply_app_icon(*frame);
    frame->CreateStatusBar(1, wxSTB_DEFAULT_STYLE, wxID_ANY, status_bar_name);
    // The handler keeps its own UI handle, and only a weak reference to the frame, which becomes
    // null once the frame is destroyed.
    frame->Bind(wxEVT_CLOSE_WINDOW, [ui = std::move(ui), visible, self = wxWeakRef<wxFrame>(frame)](wxCloseEvent& e) {
        if (!e.CanVeto()) {
            e.Skip();
            return;
        }
        // Without the veto the toolkit would take the close as accepted.
        e.Veto();
        if (self) self->Hide();
        (*ui.lock()).*visible = false;
    });
    return frame;
}

void show_tool_frame(wxFrame* frame, bool shown) {
    if (!frame) return;
    frame->Show(shown);
    if (shown) frame->Raise();
}

}  // namespace korvale::desktop
