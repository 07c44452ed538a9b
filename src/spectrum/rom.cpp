/*
 * Loads a ROM file through a size-capped read and accepts it only at exactly kRomSize bytes, so a
 * caller that gets a vector can index all 16,384 without checking.
 */
#include "spectrum/rom.hpp"

#include <fmt/format.h>

#include "platform/bounded_read.hpp"
#include "platform/file.hpp"

namespace korvale::spectrum {

Result<std::vector<uint8_t>> load_rom(const std::filesystem::path& path) {
    auto bytes = platform::read_bounded(path, platform::kMaxRomFileBytes);
    if (!bytes) return Error(fmt::format("failed to read ROM: {}", path.string()), bytes.error().root_cause());
    if (bytes->size() != kRomSize)
        return Error(fmt::format("ROM {} must be exactly {} bytes, got {}", path.string(), kRomSize, bytes->size()));
    return bytes;
}

}  // namespace korvale::spectrum
