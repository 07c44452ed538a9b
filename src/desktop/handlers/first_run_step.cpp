#include "desktop/handlers/first_run_step.hpp"

#include "base/log.hpp"
#include "desktop/handlers/tick.hpp"

namespace korvale::desktop {

bool first_run_step(TickState& state) {
    // Start-up waits while the first-run setup is pending; with no setup dialog to
    // offer yet, it must not wait for ever.
    if (!frontend::take(state.ui.lock()->first_run_prompt)) return false;
    logging::info("desktop::handlers::tick",
                  "first-run setup: the setup dialog is not built yet; start-up goes on without it");
    return true;
}

}  // namespace korvale::desktop
