// The update-available dialog without the toolkit: what it says about an offered
// release, and what the button that closed it leaves in the settings.
#pragma once

#include <cstdint>

#include "desktop/app_icon.hpp"
#include "frontend/update_check.hpp"

namespace korvale::platform {
class ConfigStore;
}

namespace korvale::desktop {

inline constexpr int32_t kSkipThisVersionId = 100;
inline constexpr int32_t kLaterId = 5101;

// Title, heading, body and the two closing buttons, for the offered entry.
AppDialogSpec update_dialog_spec(const frontend::ToolEntry& entry);

// "Skip This Version" stores the entry's version as update.skip_version; every other
// ending stores nothing. A skip that cannot be saved (no store, or a settings file that
// could not be read and so is not replaced) is a warning.
void remember_update_choice(int32_t id, const frontend::ToolEntry& entry, platform::ConfigStore* store);

}  // namespace korvale::desktop
