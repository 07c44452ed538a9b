// Checks that the fuzz targets of the disk reader and the floppy controller share.
#pragma once

#include <algorithm>
#include <cstddef>

#include "base/codec.hpp"
#include "spectrum/disk_image.hpp"
#include "spectrum/fdc.hpp"

namespace korvale::spectrum {

// A disk written in the layout reads back as the same disk (when the layout can hold it).
inline void check_round_trip(const DiskImage& disk, DiskKind kind) {
    auto bytes = serialize_disk_image(disk, kind);
    if (!bytes) return;  // the layout cannot hold this disk
    auto back = parse_disk_image(*bytes);
    if (!back || back->kind != kind || back->sides != std::max<uint8_t>(disk.sides, 1) || back->tracks.size() < disk.tracks.size())
        __builtin_trap();
    for (size_t i = 0; i < back->tracks.size(); ++i)
        if (back->tracks[i] != (i < disk.tracks.size() ? disk.tracks[i] : DiskTrack{})) __builtin_trap();
}

// The controller's record survives the savestate codec.
inline void check_fdc_codec(const Fdc& f) {
    auto saved = korvale::codec::encode(f);
    if (!saved) __builtin_trap();
    auto back = korvale::codec::decode<Fdc>(*saved);
    if (!back) __builtin_trap();
    auto again = korvale::codec::encode(*back);
    if (!again || *again != *saved) __builtin_trap();
}

}  // namespace korvale::spectrum
