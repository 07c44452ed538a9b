/*
 * Builds the controls into the page's sizer and turns their events into edits of `working_`. A
 * port choice or a reset changes that copy and then calls refresh_rows, which reads the port and
 * the row texts back out of it, so the page shows what is stored. A bind takes two steps: the
 * button arms `capture_`, and a later timer tick polls it and refreshes once an input was bound.
 * The shared record is locked just for the list of names, the arming and the poll.
 */
#include "desktop/controller_page.hpp"

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "desktop/wx_text.hpp"

namespace korvale::desktop {
namespace {

constexpr std::string_view kNoControllers = "No controllers detected.\nConnect a gamepad and reopen Preferences.";

void add_labelled(wxWindow* page, wxSizer* sizer, std::string_view label, wxWindow* control) {
    sizer->Add(new wxStaticText(page, wxID_ANY, to_wx(label)), 0, wxLEFT | wxTOP, 6);
    sizer->Add(control, 0, wxEXPAND | wxLEFT | wxRIGHT, 6);
}

}  // namespace

ControllerPage::ControllerPage(wxWindow* page, wxSizer* sizer, const frontend::Controller& initial,
                               frontend::UiSharedHandle ui)
    : ui_(std::move(ui)), working_(initial) {
    // The temporary lock lasts to the end of this statement, so the names are read under it while
    // the list is built.
    devices_ = controller_device_list(ui_.lock()->gamepad_names, working_);
    if (devices_.empty()) {
        sizer->Add(new wxStaticText(page, wxID_ANY, to_wx(kNoControllers)), 0, wxALL, 10);
        // No handler is bound and the timer is not started, so nothing that needs a selected
        // device can run.
        return;
    }
    device_ = new wxChoice(page, wxID_ANY);
    device_->SetName("Device");
    for (const std::string& name : devices_) device_->Append(to_wx(name));
    device_->SetSelection(0);
    add_labelled(page, sizer, "Device", device_);

    port_ = new wxChoice(page, wxID_ANY);
    port_->SetName("Emulated port");
    for (const PortOption& option : kPortOptions) port_->Append(to_wx(option.label));
    add_labelled(page, sizer, "Emulated port (one device per port)", port_);

    for (size_t i = 0; i < kBindingActions.size(); ++i) {
        auto* row = new wxBoxSizer(wxHORIZONTAL);
        row->Add(new wxStaticText(page, wxID_ANY, to_wx(kBindingActions[i].label)), 2,
                 wxALIGN_CENTER_VERTICAL | wxLEFT, 6);
        texts_[i] = new wxStaticText(page, wxID_ANY, to_wx(kUnboundText));
        row->Add(texts_[i], 3, wxALIGN_CENTER_VERTICAL, 0);
        binds_[i] = new wxButton(page, wxID_ANY, "Bind");
        row->Add(binds_[i], 0, wxALL, 2);
        sizer->Add(row, 0, wxEXPAND | wxLEFT | wxRIGHT, 6);
    }
    reset_ = new wxButton(page, wxID_ANY, "Reset device to defaults");
    sizer->Add(reset_, 0, wxLEFT | wxTOP, 8);

    // Needs the device selection and every entry of `texts_` to be set already.
    refresh_rows();
    device_->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) { refresh_rows(); });
    port_->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) { on_port_chosen(); });
    for (size_t i = 0; i < binds_.size(); ++i) binds_[i]->Bind(wxEVT_BUTTON, [this, i](wxCommandEvent&) { on_bind(i); });
    reset_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { on_reset(); });
    timer_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { on_poll(); });
    timer_.Start(kPollMs);
}

// The timer's handler captures `this`, so the ticks must end before the members go.
ControllerPage::~ControllerPage() { stop(); }

void ControllerPage::stop() { timer_.Stop(); }

// A selection outside the list falls back to the first device, so the list must hold at least one.
std::string ControllerPage::selected_device() const {
    const int selection = device_ ? device_->GetSelection() : wxNOT_FOUND;
    return devices_[selection < 0 || size_t(selection) >= devices_.size() ? 0 : size_t(selection)];
}

void ControllerPage::refresh_rows() {
    const std::string device = selected_device();
    port_->SetSelection(int(device_port_index(working_, device)));
    const auto texts = binding_row_texts(working_, device);
    for (size_t i = 0; i < texts.size(); ++i) texts_[i]->SetLabel(to_wx(texts[i]));
}

void ControllerPage::on_port_chosen() {
    const int selection = port_->GetSelection();
    set_device_port(working_, selected_device(), selection < 0 ? kNoPortIndex : size_t(selection));
    refresh_rows();
}

void ControllerPage::on_bind(size_t action) {
    capture_.arm(*ui_.lock(), action);
    texts_[action]->SetLabel(to_wx(kWaitingText));
}

void ControllerPage::on_reset() {
    reset_device_bindings(working_, selected_device());
    refresh_rows();
}

void ControllerPage::on_poll() {
    if (!capture_.waiting()) return;
    // The lock ends with the condition, before the labels are redrawn.
    if (capture_.poll(*ui_.lock(), working_, selected_device())) refresh_rows();
}

}  // namespace korvale::desktop
