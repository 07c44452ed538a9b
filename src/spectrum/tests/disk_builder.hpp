// Builds DSK and EDSK image bytes for the tests, byte by byte and independently of the
// image writer, so that the reader can be checked against files laid out by hand and
// tests can truncate or corrupt them at known offsets.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "spectrum/disk_image.hpp"

namespace korvale::spectrum::testing {

using Bytes = std::vector<uint8_t>;

inline void append_bytes(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }

struct SectorSpec {
    uint8_t c = 0, h = 0, r = 1, n = 2, st1 = 0, st2 = 0;
    Bytes data;                            // the bytes written to the file
    std::optional<uint16_t> stored_length;  // extended only; default data.size()
};
using TrackSpec = std::vector<SectorSpec>;

// The recognisable contents of a sector: every byte depends on where it is.
inline Bytes sector_pattern(unsigned cylinder, unsigned side, unsigned r, size_t length) {
    Bytes b(length);
    for (size_t i = 0; i < length; ++i) b[i] = static_cast<uint8_t>(cylinder * 31 + side * 17 + r * 7 + i);
    return b;
}

// A track of `count` sectors R = first..first+count-1 of size code n, patterned data.
inline TrackSpec plain_track(unsigned cylinder, unsigned side, unsigned count = 9, uint8_t n = 2,
                             uint8_t first = 1) {
    TrackSpec t;
    for (unsigned i = 0; i < count; ++i) {
        const uint8_t r = static_cast<uint8_t>(first + i);
        t.push_back({static_cast<uint8_t>(cylinder), static_cast<uint8_t>(side), r, n, 0, 0,
                     sector_pattern(cylinder, side, r, size_t{128} << (n & 7)), std::nullopt});
    }
    return t;
}

// A Track-Info block and its data, padded with zeros to `pad_to` bytes when larger.
inline Bytes track_block(DiskKind kind, const TrackSpec& t, size_t pad_to = 0, unsigned count_override = ~0u) {
    Bytes b(256, 0);
    std::memcpy(b.data(), "Track-Info\r\n", 12);
    b[0x15] = static_cast<uint8_t>(count_override != ~0u ? count_override : t.size());
    for (size_t i = 0; i < t.size() && 0x18 + 8 * i + 8 <= 256; ++i) {
        const SectorSpec& s = t[i];
        uint8_t* e = b.data() + 0x18 + 8 * i;
        e[0] = s.c, e[1] = s.h, e[2] = s.r, e[3] = s.n, e[4] = s.st1, e[5] = s.st2;
        if (kind == DiskKind::Extended) {
            const uint16_t len = s.stored_length.value_or(static_cast<uint16_t>(s.data.size()));
            e[6] = static_cast<uint8_t>(len), e[7] = static_cast<uint8_t>(len >> 8);
        }
    }
    for (const SectorSpec& s : t) b.insert(b.end(), s.data.begin(), s.data.end());
    if (b.size() < pad_to) b.resize(pad_to, 0);
    return b;
}

inline Bytes disk_info(DiskKind kind, uint8_t tracks, uint8_t sides, uint16_t track_size = 0) {
    Bytes b(256, 0);
    std::memcpy(b.data(), kind == DiskKind::Standard ? "MV - CPCEMU Disk-File\r\nDisk-Info\r\n"
                                                     : "EXTENDED CPC DSK File\r\nDisk-Info\r\n", 34);
    std::memcpy(b.data() + 0x22, "test", 4);
    b[0x30] = tracks, b[0x31] = sides;
    if (kind == DiskKind::Standard) b[0x32] = static_cast<uint8_t>(track_size), b[0x33] = static_cast<uint8_t>(track_size >> 8);
    return b;
}

// A standard image: every block padded to the largest one (rounded up to 256).
inline Bytes standard_dsk(uint8_t tracks, uint8_t sides, const std::vector<TrackSpec>& blocks) {
    size_t size = 256;
    for (const auto& t : blocks) size = std::max(size, (track_block(DiskKind::Standard, t).size() + 255) / 256 * 256);
    Bytes out = disk_info(DiskKind::Standard, tracks, sides, static_cast<uint16_t>(size));
    for (const auto& t : blocks) {
        const Bytes b = track_block(DiskKind::Standard, t, size);
        out.insert(out.end(), b.begin(), b.end());
    }
    return out;
}

// An extended image; an empty TrackSpec is an unformatted track (size 0, no block).
inline Bytes extended_dsk(uint8_t tracks, uint8_t sides, const std::vector<TrackSpec>& blocks) {
    Bytes out = disk_info(DiskKind::Extended, tracks, sides);
    for (size_t i = 0; i < blocks.size(); ++i) {
        if (blocks[i].empty()) continue;
        Bytes b = track_block(DiskKind::Extended, blocks[i]);
        b.resize((b.size() + 255) / 256 * 256, 0);
        if (0x34 + i < 256) out[0x34 + i] = static_cast<uint8_t>(b.size() / 256);
        out.insert(out.end(), b.begin(), b.end());
    }
    return out;
}

// The +3's own format in memory: 9 sectors of 512 bytes (R 1 to 9) per track, patterned.
inline DiskImage plus3_disk(unsigned cylinders, unsigned sides) {
    DiskImage d;
    d.sides = static_cast<uint8_t>(sides);
    for (unsigned c = 0; c < cylinders; ++c)
        for (unsigned s = 0; s < sides; ++s) {
            DiskTrack t;
            for (const SectorSpec& spec : plain_track(c, s))
                t.push_back({spec.c, spec.h, spec.r, spec.n, spec.st1, spec.st2, spec.data});
            d.tracks.push_back(std::move(t));
        }
    return d;
}

}  // namespace korvale::spectrum::testing
