// What the desktop's GUI tests share: pumping the toolkit's events until a condition
// holds, and acting on the next modal dialog from inside its own loop.
#pragma once

#include <chrono>
#include <functional>

#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/timer.h>
#include <wx/toplevel.h>

namespace korvale::desktop::testing {

// Runs the toolkit's events until `done` holds or the limit passes; whether it held.
inline bool pump_until(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        wxTheApp->Yield(true);
        if (done()) return true;
        if (std::chrono::steady_clock::now() > until) return false;
        wxMilliSleep(2);
    }
}

// Pumps events for a number of passes, so that what was queued has been handled.
inline void pump(int passes = 20) {
    for (int i = 0; i < passes; ++i) {
        wxTheApp->Yield(true);
        wxMilliSleep(1);
    }
}

// Clicks a button as the toolkit reports a click.
inline void click(wxWindow& button) {
    wxCommandEvent event(wxEVT_BUTTON, button.GetId());
    event.SetEventObject(&button);
    button.ProcessWindowEvent(event);
}

// Escape pressed in a dialog.
inline void press_escape(wxDialog& dialog) {
    wxKeyEvent key(wxEVT_CHAR_HOOK);
    key.m_keyCode = WXK_ESCAPE;
    key.SetEventObject(&dialog);
    dialog.ProcessWindowEvent(key);
}

// The shown modal dialog, if any.
inline wxDialog* shown_modal_dialog() {
    for (wxWindow* w : wxTopLevelWindows)
        if (auto* d = dynamic_cast<wxDialog*>(w); d && d->IsModal() && d->IsShown()) return d;
    return nullptr;
}

// A click on the dialog's button with that id, as the toolkit delivers it.
inline void press(wxDialog& dialog, int id) {
    auto* button = dynamic_cast<wxButton*>(dialog.FindWindow(id));
    if (!button) {
        ADD_FAILURE() << "no button " << id;
        return;
    }
    wxCommandEvent click(wxEVT_BUTTON, id);
    click.SetEventObject(button);
    button->ProcessWindowEvent(click);
}

// Calls `act` once the next modal dialog is up, from inside its modal loop.
class OnModal {
public:
    explicit OnModal(std::function<void(wxDialog&)> act) : act_(std::move(act)) {
        timer_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
            if (wxDialog* d = shown_modal_dialog()) {
                timer_.Stop();
                act_(*d);
            }
        });
        timer_.Start(20);
    }

private:
    std::function<void(wxDialog&)> act_;
    wxTimer timer_;
};

}  // namespace korvale::desktop::testing
