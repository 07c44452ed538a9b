// The preferences' Controller page: a controller chosen from those connected or
// configured, the joystick port it drives, its eight binding rows with a Bind button
// each, and a reset to the default bindings. Its edits go to a working copy of the
// controller section that the dialog saves on OK; the gamepad input a Bind waits for
// comes from the emulation thread through the shared record, polled every 60 ms.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include <wx/timer.h>

#include "desktop/controller_bindings.hpp"
#include "frontend/config_schema.hpp"
#include "frontend/ui_shared.hpp"

class wxButton;
class wxChoice;
class wxSizer;
class wxStaticText;
class wxWindow;

namespace korvale::desktop {

class ControllerPage {
public:
    static constexpr int kPollMs = 60;

    // Fills `page` (its sizer `sizer`) for the controllers in `gamepad_names` and in the
    // section; with none at all the page only says so, and nothing polls.
    ControllerPage(wxWindow* page, wxSizer* sizer, const frontend::Controller& initial, frontend::UiSharedHandle ui);
    ~ControllerPage();
    ControllerPage(const ControllerPage&) = delete;
    ControllerPage& operator=(const ControllerPage&) = delete;

    // The section as the page leaves it: the opening dead zone and the edited devices.
    const frontend::Controller& working_copy() const { return working_; }
    const std::vector<std::string>& devices() const { return devices_; }
    // Stops the poll; the page's controls may go after this.
    void stop();

    // The controls, for the dialog's tests; null on the "no controllers" page.
    wxChoice* device_choice() const { return device_; }
    wxChoice* port_choice() const { return port_; }
    wxStaticText* row_text(size_t action) const { return texts_[action]; }
    wxButton* bind_button(size_t action) const { return binds_[action]; }
    wxButton* reset_button() const { return reset_; }

private:
    std::string selected_device() const;
    void refresh_rows();
    void on_port_chosen();
    void on_bind(size_t action);
    void on_reset();
    void on_poll();

    frontend::UiSharedHandle ui_;
    frontend::Controller working_;
    std::vector<std::string> devices_;
    BindingCapture capture_;
    wxTimer timer_;
    wxChoice* device_ = nullptr;
    wxChoice* port_ = nullptr;
    std::array<wxStaticText*, kBindingActions.size()> texts_{};
    std::array<wxButton*, kBindingActions.size()> binds_{};
    wxButton* reset_ = nullptr;
};

}  // namespace korvale::desktop
