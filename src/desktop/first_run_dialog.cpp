#include "desktop/first_run_dialog.hpp"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/dialog.h>
#include <wx/dirdlg.h>
#include <wx/gauge.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/statline.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include <algorithm>

#include "desktop/app_icon.hpp"
#include "desktop/dialog_services.hpp"
#include "desktop/first_run_text.hpp"
#include "desktop/wx_text.hpp"
#include "frontend/roms.hpp"

namespace korvale::desktop {
namespace {

// The record the dialog shows: the running job's once one runs, whichever dialog
// started it.
struct ShownProgress {
    frontend::OnboardingProgressHandle record;
};

void start_setup_download(ShownProgress& shown, const frontend::UiSharedHandle& ui, const FirstRunServices& services,
                          const wxTextCtrl& folder_field, const wxCheckBox& roms, const wxCheckBox& sd) {
    // A job started elsewhere since (another dialog, the overlay) is the one to show.
    if (frontend::OnboardingProgressHandle running = frontend::running_onboarding()) shown.record = running;
    const std::string folder = from_wx(folder_field.GetValue());
    switch (decide_setup_click(shown.record->get(), folder, roms.GetValue(), sd.GetValue())) {
        case SetupClick::Ignore: return;
        case SetupClick::Refuse:
            shown.record->edit([](frontend::OnboardingProgress& p) { p.error = std::string(kSetupRefusal); });
            return;
        case SetupClick::Start: break;
    }
    // A fresh record: an earlier worker that is still letting go of the old one can
    // write nothing into what this download shows.
    shown.record = frontend::start_onboarding(folder, roms.GetValue(), sd.GetValue(),
                                              frontend::SharedOnboardingProgress::create(), ui, services.store,
                                              services.site);
}

}  // namespace

void choose_install_folder(wxWindow* dialog, wxTextCtrl* folder) {
    wxDirDialog chooser(dialog, "Choose where to install the ROMs & SD image", folder->GetValue(),
                        wxDEFAULT_DIALOG_STYLE);
    // A chooser that reports no folder changes nothing either.
    if (chooser.ShowModal() == wxID_OK && !chooser.GetPath().empty()) folder->SetValue(chooser.GetPath());
}

void poll_setup_progress(const frontend::SharedOnboardingProgress& progress, wxGauge* gauge, wxStaticText* status) {
    const frontend::OnboardingProgress p = progress.get();
    const int32_t value = setup_gauge_value(p.fraction);
    // The toolkit asserts on a value outside the range.
    gauge->SetValue(std::clamp(value, 0, kSetupGaugeRange));
    const wxString text = to_wx(setup_status_text(p));
    if (status->GetLabel() != text) {
        status->SetLabel(text);
        if (wxWindow* top = wxGetTopLevelParent(status)) top->Layout();
    }
}

void show_first_run_setup(wxWindow* parent, const frontend::UiSharedHandle& ui) {
    const std::shared_ptr<DialogServices>& services = dialog_services();
    show_first_run_setup(parent, ui, FirstRunServices{services->store, services->onboarding_site});
}

void show_first_run_setup(wxWindow* parent, const frontend::UiSharedHandle& ui, const FirstRunServices& services) {
    auto* dialog = new wxDialog(parent, wxID_ANY, to_wx(kSetupTitle), wxDefaultPosition, wxDefaultSize,
                                wxDEFAULT_DIALOG_STYLE);
    auto* heading = new wxStaticText(dialog, wxID_ANY, "Welcome to Korvale");
    heading->SetFont(wxFont(wxFontInfo(15).Family(wxFONTFAMILY_SWISS).Bold()));
    auto* body = new wxStaticText(dialog, wxID_ANY,
                                  "Download the files you need to run software. Choose a folder,\n"
                                  "tick what to fetch, then Download.");
    auto* install_to = new wxStaticText(dialog, wxID_ANY, "Install to:");
    // The default folder, not the configured one: a fresh installation has none.
    auto* folder = new wxTextCtrl(dialog, wxID_ANY, to_wx(frontend::default_roms_dir().string()), wxDefaultPosition,
                                  wxDefaultSize, 0, wxDefaultValidator, "folder");
    auto* browse = new wxButton(dialog, wxID_ANY, to_wx("Browse…"), wxDefaultPosition, wxDefaultSize, 0,
                                wxDefaultValidator, "browse");
    auto* roms = new wxCheckBox(dialog, wxID_ANY, "ZX Spectrum ROMs (48K / 128K / +2A / +3)", wxDefaultPosition,
                                wxDefaultSize, wxCHK_2STATE, wxDefaultValidator, "roms");
    auto* sd = new wxCheckBox(dialog, wxID_ANY, "Spectrum Next SD card image (+ host ROM)", wxDefaultPosition,
                              wxDefaultSize, wxCHK_2STATE, wxDefaultValidator, "sd");
    roms->SetValue(true);
    sd->SetValue(true);
    auto* gauge = new wxGauge(dialog, wxID_ANY, 100, wxDefaultPosition, wxDefaultSize, wxGA_HORIZONTAL,
                              wxDefaultValidator, "gauge");
    gauge->SetRange(kSetupGaugeRange);
    auto* status = new wxStaticText(dialog, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize, 0, "status");
    auto* download = new wxButton(dialog, wxID_ANY, "Download", wxDefaultPosition, wxDefaultSize, 0,
                                  wxDefaultValidator, "download");
    auto* close = new wxButton(dialog, wxID_CANCEL, "Close");
    // Offered only where the free ROM is installed.
    auto* free_rom = new wxButton(dialog, wxID_ANY, to_wx(kSetupFreeRom), wxDefaultPosition, wxDefaultSize, 0,
                                  wxDefaultValidator, "free_rom");
    free_rom->Enable(frontend::free_rom_48().has_value());

    // One download per process: a job already running is shown, busy, from the start.
    auto shown = std::make_shared<ShownProgress>();
    shown->record = frontend::running_onboarding();
    if (!shown->record) shown->record = frontend::SharedOnboardingProgress::create();

    browse->Bind(wxEVT_BUTTON, [dialog, folder](wxCommandEvent&) { choose_install_folder(dialog, folder); });
    download->Bind(wxEVT_BUTTON, [shown, ui, services, folder, roms, sd](wxCommandEvent&) {
        start_setup_download(*shown, ui, services, *folder, *roms, *sd);
    });
    free_rom->Bind(wxEVT_BUTTON, [dialog, ui](wxCommandEvent&) {
        {
            frontend::UiLock l = ui.lock();
            l->free_rom_start_request = true;  // start-up takes it
            l->machine_request = machines::MachineKind::Spectrum48K;  // a running machine switches
        }
        dialog->EndModal(wxID_CANCEL);
    });
    wxTimer timer(dialog);
    dialog->Bind(wxEVT_TIMER, [shown, gauge, status](wxTimerEvent&) {
        poll_setup_progress(*shown->record, gauge, status);
    }, timer.GetId());
    timer.Start(150, wxTIMER_CONTINUOUS);

    auto* outer = new wxBoxSizer(wxVERTICAL);
    auto* top = new wxBoxSizer(wxHORIZONTAL);
    outer->Add(top, 1, wxALL | wxEXPAND, 6);
    if (wxStaticBitmap* logo = make_app_logo(dialog, 56)) top->Add(logo, 0, wxALL, 10);
    auto* content = new wxBoxSizer(wxVERTICAL);
    top->Add(content, 1, wxALL | wxEXPAND, 4);
    content->Add(heading, 0, wxALL, 8);
    content->Add(body, 0, wxALL, 8);
    auto* folder_row = new wxBoxSizer(wxHORIZONTAL);
    content->Add(folder_row, 0, wxALL | wxEXPAND, 4);
    folder_row->Add(install_to, 0, wxALL, 6);
    folder_row->Add(folder, 1, wxALL | wxEXPAND, 4);
    folder_row->Add(browse, 0, wxALL, 4);
    content->Add(roms, 0, wxALL, 6);
    content->Add(sd, 0, wxALL, 6);
    content->Add(gauge, 0, wxALL | wxEXPAND, 8);
    content->Add(status, 0, wxALL, 6);
    outer->Add(new wxStaticLine(dialog, wxID_ANY), 0, wxLEFT | wxRIGHT | wxEXPAND, 8);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->Add(free_rom, 0, wxALL, 4);
    buttons->AddStretchSpacer(1);
    buttons->Add(close, 0, wxALL, 4);
    buttons->Add(download, 0, wxALL, 4);
    outer->Add(buttons, 0, wxALL | wxEXPAND, 6);
    dialog->SetSizerAndFit(outer);

    // The state is there from the first sight, not 150 ms later.
    poll_setup_progress(*shown->record, gauge, status);
    dialog->ShowModal();
    timer.Stop();
    dialog->Destroy();
    // Start-up waits on this; it goes on whether or not anything was fetched. A download
    // still running goes on and hands its folders over when it is done.
    ui.lock()->first_run_prompt = false;
}

}  // namespace korvale::desktop
