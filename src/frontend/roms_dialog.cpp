// Kept apart from roms.cpp so that the ROM lookups link without the
// configuration reader.
#include "frontend/config.hpp"
#include "frontend/roms.hpp"

namespace korvale::frontend {

std::filesystem::path dialog_start_dir(platform::ConfigStore& store) {
    return dialog_start_dir_for(Config::load(store).roms_dir);
}

}  // namespace korvale::frontend
