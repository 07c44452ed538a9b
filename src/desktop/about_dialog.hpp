// The About dialog: what program and build this is, the Next board the settings
// select, whether a newer release exists, and the maker's pages.
#pragma once

#include <functional>
#include <memory>

#include "frontend/update_check.hpp"

class wxWindow;
class wxStaticText;

namespace korvale::platform {
class ConfigStore;
}

namespace korvale::desktop {

// Starts one manual check that leaves its outcome in the slot; returns at once.
using ManualCheckStarter = std::function<void(std::shared_ptr<frontend::ManualCheckResult>)>;

// The real check: a detached worker fetching the feed from `site`.
ManualCheckStarter feed_check_starter(std::shared_ptr<platform::ConfigStore> store, frontend::DownloadSite site);

// Modal over `parent`. Opening it checks for updates only when the settings allow the
// check; "Check for updates" always does.
void show_about_dialog(wxWindow* parent, std::shared_ptr<platform::ConfigStore> store, ManualCheckStarter start_check);

// With the installed dialog services.
void show_about_dialog(wxWindow* parent);

// "Check for updates": the label says so at once, and one more check starts.
void request_update_check(const ManualCheckStarter& start_check,
                          const std::shared_ptr<frontend::ManualCheckResult>& slot, wxStaticText* label);

// The dialog's 200 ms timer: an outcome waiting in the slot is taken and shown.
void show_update_check_result(frontend::ManualCheckResult& slot, wxStaticText* label);

}  // namespace korvale::desktop
