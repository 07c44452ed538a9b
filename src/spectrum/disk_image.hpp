// DSK ("MV - CPC") and extended DSK ("EXTENDED") floppy images: the tracks and sectors
// that the +3's floppy controller reads and writes in memory, and the way back from a
// changed disk to the bytes of an image file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace korvale::spectrum {

// The two layouts: every track block of one size and every sector 128 << N bytes
// (Standard), or a size per track block and a stored length per sector (Extended).
enum class DiskKind : uint8_t { Standard, Extended };

struct DiskSector {
    uint8_t c = 0, h = 0, r = 0, n = 0;  // the ID field
    uint8_t st1 = 0, st2 = 0;            // status bytes as stored in the image
    std::vector<uint8_t> data;

    template <class V>
    void visit(V& v) {
        v("c", c);
        v("h", h);
        v("r", r);
        v("n", n);
        v("st1", st1);
        v("st2", st2);
        v("data", data);
    }
    friend bool operator==(const DiskSector&, const DiskSector&) = default;
};

// A track's sectors in file order; lookups take the first sector with a given R, so
// duplicates are kept as they are.
using DiskTrack = std::vector<DiskSector>;

struct DiskImage {
    std::vector<DiskTrack> tracks;  // in file order: index max(sides, 1) × cylinder + side
    uint8_t sides = 1;
    bool writable = true;  // the drive's write protection, inverted

    // Not part of the saved record. The layout the image was read in, which is the one
    // to write it back in; and whether the controller changed a sector or a track since
    // it was read (the drive clears it once it has written the image back).
    DiskKind kind = DiskKind::Extended;
    bool dirty = false;

    // The track of a cylinder and physical side, or null when the image has none.
    const DiskTrack* track(unsigned cylinder, unsigned side) const;
    DiskTrack* track(unsigned cylinder, unsigned side);

    template <class V>
    void visit(V& v) {
        v("tracks", tracks);
        v("sides", sides);
        v("writable", writable);
    }
};

inline constexpr size_t kDiskInfoSize = 256;
inline constexpr size_t kTrackInfoSize = 256;
inline constexpr size_t kMaxTrackSectors = 29;        // entries that fit in a Track-Info block
inline constexpr size_t kExtendedSizeTableLength = 204;  // 0x34..0xFF of the Disk-Info block
// The largest image file written back: a floppy holds well under 1 MiB, and a standard
// layout of many sides repeats its largest track for every block.
inline constexpr size_t kMaxDiskImageFileSize = size_t{64} << 20;

// The sectors of the track block at `block_offset`. The sector data may not run past
// min(block_offset + block_size, image length).
Result<DiskTrack> parse_dsk_track(std::span<const uint8_t> image, size_t block_offset, DiskKind kind,
                                  size_t block_size);

// A whole image: the magic chooses the layout, then every track block is read in file
// order. The first problem fails the whole image; nothing partial is returned. The
// result is writable and not dirty.
Result<DiskImage> parse_disk_image(std::span<const uint8_t> file);

// The image file's bytes in the given layout, which parse_disk_image reads back to the
// same tracks and sides. Fails, naming the track, when the layout cannot hold the disk:
// a Standard image needs every sector to be 128 << (N & 7) bytes long and its tracks to
// fit 65,535 bytes; an Extended one has room for 204 non-empty track blocks of at most
// 65,280 bytes; either holds at most 255 cylinders and 29 sectors per track, and the
// file may not pass kMaxDiskImageFileSize.
Result<std::vector<uint8_t>> serialize_disk_image(const DiskImage& disk, DiskKind kind);

}  // namespace korvale::spectrum
