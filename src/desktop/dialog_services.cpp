/*
 * Keeps one process-wide set of dialog services and starts detached workers, among them the
 * start-up update check.
 */
#include "desktop/dialog_services.hpp"

#include <system_error>
#include <thread>

#include "base/log.hpp"

namespace korvale::desktop {
namespace {

constexpr std::string_view kTarget = "desktop::dialogs";

std::shared_ptr<DialogServices>& installed() {
    static std::shared_ptr<DialogServices> services = std::make_shared<DialogServices>();
    return services;
}

}  // namespace

void install_dialog_services(std::shared_ptr<DialogServices> services) { installed() = std::move(services); }

const std::shared_ptr<DialogServices>& dialog_services() { return installed(); }

bool start_worker(std::string_view what, std::function<void()> body) {
    try {
        // The thread constructor throws std::system_error when no thread can be had. Nobody joins
        // a detached thread, so `body` must own what it uses.
        std::thread(std::move(body)).detach();
        return true;
    } catch (const std::system_error& e) {
        logging::warn(kTarget, "{}: no worker thread could be started: {}", what, e.what());
        return false;
    }
}

void start_startup_update_check() {
    const std::shared_ptr<DialogServices>& services = dialog_services();
    if (!services->store) return;
    // The captures are copies, so the worker keeps its store and slot alive even if another set is
    // installed meanwhile.
    start_worker("update check", [store = services->store, slot = services->pending_update,
                                  site = services->feed_site] { frontend::run_update_check(store, slot, site); });
}

}  // namespace korvale::desktop
