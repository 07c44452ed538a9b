// The user's home folder: USERPROFILE when set and not empty, else HOME, else
// the password database.
#pragma once

#include <filesystem>

#include "base/error.hpp"

namespace korvale::platform {

Result<std::filesystem::path> home_dir();

}  // namespace korvale::platform
