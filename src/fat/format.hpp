// Making a fresh FAT volume over a byte range: boot sector, FATs, an empty root and, on
// FAT32, the information sector and the backup boot sectors.
#pragma once

#include <cstdint>
#include <optional>

#include "base/error.hpp"
#include "fat/stream.hpp"
#include "fat/volume.hpp"

namespace korvale::fat {

struct FormatOptions {
    // None: FAT12 up to 8 MiB, FAT16 below 512 MiB, FAT32 from there.
    std::optional<FatType> type;
    // The sectors before the volume on its disk, as the boot sector records them.
    uint32_t hidden_sectors = 0;
};

// Formats the first `bytes` bytes of the stream (whole 512-byte sectors). The cluster
// size is the usual one for the size and type (FAT32: 1 sector below 260 MiB, 8 up to
// 8 GiB, 16, 32 and then 64 above), moved as little as the type's cluster counts need;
// a size that no cluster size fits fails with the counts.
Status format(Stream& stream, uint64_t bytes, const FormatOptions& options = {});

}  // namespace korvale::fat
