// The factory of the models built from one 16 KiB ROM image ("48.rom"): the 16K and the
// 48K. A model derives from SingleRomFactory<Model> and befriends it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

#include <fmt/format.h>

#include "base/error.hpp"
#include "spectrum/rom.hpp"

namespace korvale::machines {

template <class Model>
struct SingleRomFactory {
    // Refuses a ROM image of any size but 16,384 bytes.
    static Result<std::unique_ptr<Model>> create(std::span<const uint8_t> rom) {
        if (rom.size() != spectrum::kRomSize)
            return Error(fmt::format("ROM must be exactly {} bytes, got {}", spectrum::kRomSize, rom.size()));
        std::unique_ptr<Model> m(new Model());
        std::copy(rom.begin(), rom.end(), m->rom.begin());
        return m;
    }
    // Reads the ROM image from a file.
    static Result<std::unique_ptr<Model>> from_rom_file(const std::filesystem::path& path) {
        const std::vector<uint8_t> rom = TRY(spectrum::load_rom(path));
        return create(rom);
    }
};

}  // namespace korvale::machines
