// What the desktop's dialogs reach beyond the shared record: the process's settings
// store (shared, because workers that nobody joins write through it), the maker's
// server for the version feed and the first-run download, and the start-up update
// check's slot with the tick's note that its one dialog was shown. Installed once by
// the windowed run before the window is built; the UI thread reads it.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "frontend/onboarding.hpp"
#include "frontend/update_check.hpp"

namespace korvale::platform {
class ConfigStore;
}

namespace korvale::desktop {

struct DialogServices {
    std::shared_ptr<platform::ConfigStore> store;  // none: nothing can be saved
    frontend::DownloadSite feed_site = frontend::DownloadSite::built_in();
    frontend::OnboardingSite onboarding_site = frontend::OnboardingSite::built_in();
    std::shared_ptr<frontend::PendingUpdate> pending_update = std::make_shared<frontend::PendingUpdate>();
    bool update_dialog_done = false;  // the UI thread's: at most one update dialog per run
};

void install_dialog_services(std::shared_ptr<DialogServices> services);

// The installed services; a set with no store before any was installed.
const std::shared_ptr<DialogServices>& dialog_services();

// Starts a detached worker running `body`; false, with a warning naming `what`, when the
// system would give no thread.
bool start_worker(std::string_view what, std::function<void()> body);

// The start-up check on a worker of its own: whether it fetches at all is the check's
// decision (switched on, and due); an offered release waits in the services' slot.
void start_startup_update_check();

}  // namespace korvale::desktop
