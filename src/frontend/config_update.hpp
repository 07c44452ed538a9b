// The one way to change settings in the file: every writer of config.json (the
// preferences, the command line's --roms-dir, the update check, the first-run download)
// goes through update_config, so two writers on different threads never lose each
// other's change and a file that could not be read is never replaced.
#pragma once

#include <functional>

#include "base/error.hpp"
#include "frontend/config_schema.hpp"

namespace korvale::platform {
class ConfigStore;
}

namespace korvale::frontend {

// Loads the file afresh, applies the edit and saves it, with the store held
// throughout. Refuses, changing nothing and without calling the edit, when the file
// could not be read or there is no home folder: saving would replace settings that
// were never seen.
Status update_config(platform::ConfigStore& store, const std::function<void(Config&)>& edit);

}  // namespace korvale::frontend
