// The first-run setup dialog: a folder, what to fetch into it, and the download's
// progress. The download is the process's one onboarding job: a dialog opened while
// one runs shows that one, busy, and never starts a second into the same folder.
#pragma once

#include <memory>

#include "frontend/onboarding.hpp"
#include "frontend/ui_shared.hpp"

class wxGauge;
class wxStaticText;
class wxTextCtrl;
class wxWindow;

namespace korvale::platform {
class ConfigStore;
}

namespace korvale::desktop {

struct FirstRunServices {
    std::shared_ptr<platform::ConfigStore> store;  // the download records its folders here
    frontend::OnboardingSite site = frontend::OnboardingSite::built_in();
};

// Modal over `parent`; returns once closed, with first_run_prompt cleared however it closed.
void show_first_run_setup(wxWindow* parent, const frontend::UiSharedHandle& ui, const FirstRunServices& services);

// With the installed dialog services.
void show_first_run_setup(wxWindow* parent, const frontend::UiSharedHandle& ui);

// "Browse…": a folder chooser over `dialog` starting at the typed folder; a chosen
// folder replaces the text, a cancelled chooser leaves it.
void choose_install_folder(wxWindow* dialog, wxTextCtrl* folder);

// The dialog's 150 ms timer: the gauge and the status line from the record.
void poll_setup_progress(const frontend::SharedOnboardingProgress& progress, wxGauge* gauge, wxStaticText* status);

}  // namespace korvale::desktop
