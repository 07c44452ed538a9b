/*
 * Converts between the bytes of a standard or extended DSK file and a DiskImage, whose tracks form
 * one flat list ordered by cylinder, then side. parse_disk_image picks the kind from the magic and
 * hands each track block to parse_dsk_track, which checks bounds before copying sector data.
 * serialize_disk_image checks the limits of the whole disk first and only then builds the output,
 * so a disk that does not fit gives an Error and no partial image. A standard image has one track
 * size and derives sector lengths from size codes; an extended one stores both explicitly.
 */
#include "spectrum/disk_image.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace korvale::spectrum {
namespace {

constexpr std::string_view kStandardMagic = "MV - CPC";
constexpr std::string_view kExtendedMagic = "EXTENDED";
constexpr size_t kMagicLength = 8;

// Offsets in the Disk-Info block.
constexpr size_t kTrackCountAt = 0x30;
constexpr size_t kSideCountAt = 0x31;
constexpr size_t kTrackSizeAt = 0x32;
constexpr size_t kSizeTableAt = 0x34;

// Offsets in a Track-Info block.
constexpr size_t kSectorCountAt = 0x15;
constexpr size_t kSectorListAt = 0x18;
constexpr size_t kSectorEntrySize = 8;

// Reads magic.size() bytes without checking the file's length, so the caller must first make sure
// that many are there.
bool has_magic(std::span<const uint8_t> file, std::string_view magic) {
    return std::equal(magic.begin(), magic.end(), file.begin(),
                      [](char m, uint8_t b) { return static_cast<uint8_t>(m) == b; });
}

// Codes 0 to 7 give 128 to 16,384 bytes; only the low three bits count, so code 8 means 128 again.
size_t standard_length(uint8_t n) { return size_t{128} << (n & 7); }

}  // namespace

const DiskTrack* DiskImage::track(unsigned cylinder, unsigned side) const {
    const size_t per_cylinder = std::max<size_t>(sides, 1);
    // Without this check, side 2 of a two-sided disk would return the next cylinder's first track.
    if (side >= per_cylinder) return nullptr;
    // With two sides, cylinder 3 side 1 is entry 2 * 3 + 1 = 7.
    const size_t index = per_cylinder * cylinder + side;
    return index < tracks.size() ? &tracks[index] : nullptr;
}

DiskTrack* DiskImage::track(unsigned cylinder, unsigned side) {
    return const_cast<DiskTrack*>(std::as_const(*this).track(cylinder, side));
}

Result<DiskTrack> parse_dsk_track(std::span<const uint8_t> image, size_t block_offset, DiskKind kind,
                                  size_t block_size) {
    // The offset is compared first so that the subtraction cannot wrap.
    if (block_offset > image.size() || image.size() - block_offset < kTrackInfoSize)
        return Error("track block extends past end of file");
    const uint8_t* info = image.data() + block_offset;
    const size_t count = info[kSectorCountAt];
    // The bound is computed without overflow: a block size near SIZE_MAX means "to the end".
    const size_t limit = std::min(image.size(), block_offset + std::min(block_size, image.size()));

    DiskTrack track;
    // count is a byte from the file, up to 255, so the reservation is capped; a list that overruns
    // the header is rejected in the loop.
    track.reserve(std::min(count, kMaxTrackSectors));
    // Sector data has no offsets of its own: it follows the header in list order, and each sector
    // starts where the previous one ended.
    size_t data_at = block_offset + kTrackInfoSize;
    for (size_t i = 0; i < count; ++i) {
        const size_t entry = kSectorListAt + i * kSectorEntrySize;
        if (entry + kSectorEntrySize > kTrackInfoSize)
            return Error(fmt::format("sector info entry {} extends past the track header", i));
        const uint8_t* e = info + entry;
        DiskSector sector{.c = e[0], .h = e[1], .r = e[2], .n = e[3], .st1 = e[4], .st2 = e[5], .data = {}};
        // An extended image's length is low byte first and ignores the size code: bytes 0x00, 0x02
        // mean 512. A standard image ignores those two bytes.
        const size_t length =
            kind == DiskKind::Standard ? standard_length(sector.n) : size_t(e[6] | (e[7] << 8));
        // data_at can start past limit when the block size is smaller than the header; testing
        // that first keeps the subtraction from wrapping.
        if (data_at > limit || limit - data_at < length)
            return Error(fmt::format("sector data for track sector {} extends past the track", i));
        sector.data.assign(image.begin() + data_at, image.begin() + data_at + length);
        data_at += length;
        track.push_back(std::move(sector));
    }
    return track;
}

Result<DiskImage> parse_disk_image(std::span<const uint8_t> file) {
    if (file.size() < kMagicLength)
        return Error("unrecognised disk image format (expected MV - CPC or EXTENDED magic)");
    DiskKind kind;
    if (has_magic(file, kStandardMagic)) kind = DiskKind::Standard;
    else if (has_magic(file, kExtendedMagic)) kind = DiskKind::Extended;
    else return Error("unrecognised disk image format (expected MV - CPC or EXTENDED magic)");
    const bool standard = kind == DiskKind::Standard;
    if (file.size() < kDiskInfoSize) return Error(standard ? "DSK image too small" : "EDSK image too small");

    DiskImage disk;
    disk.kind = kind;
    disk.sides = std::max<uint8_t>(file[kSideCountAt], 1);
    const size_t blocks = size_t{file[kTrackCountAt]} * disk.sides;
    disk.tracks.reserve(blocks);

    if (standard) {
        const size_t size = file[kTrackSizeAt] | (file[kTrackSizeAt + 1] << 8);
        // A size of 0 would place every block at the same offset.
        if (size == 0) return Error("DSK track size is 0");
        for (size_t i = 0; i < blocks; ++i) {
            auto track = parse_dsk_track(file, kDiskInfoSize + i * size, kind, size);
            if (!track) return std::move(track).error().context(fmt::format("DSK track block {}", i));
            disk.tracks.push_back(std::move(*track));
        }
    } else {
        size_t offset = kDiskInfoSize;
        for (size_t i = 0; i < blocks; ++i) {
            // Table entries count units of 256 bytes, header included: 19 means 4,864. Tracks past
            // the table's end are taken as size 0.
            const size_t size = i < kExtendedSizeTableLength ? size_t{file[kSizeTableAt + i]} * 256 : 0;
            if (size == 0) {
                // The empty track keeps later ones at their cylinder and side index; offset stays
                // put because no block is stored for it.
                disk.tracks.emplace_back();
                continue;
            }
            auto track = parse_dsk_track(file, offset, kind, size);
            if (!track) return std::move(track).error().context(fmt::format("EDSK track block {}", i));
            disk.tracks.push_back(std::move(*track));
            // Advances by the table's size, not by the sector bytes read, so padding at the end of
            // a block is skipped.
            offset += size;
        }
    }
    return disk;
}

namespace {

// Copies no terminator and does not grow out, which must already cover the text.
void put_text(std::vector<uint8_t>& out, size_t at, std::string_view text) {
    std::memcpy(out.data() + at, text.data(), text.size());
}

// One Track-Info block and its sector data, at the end of `out`, padded to `block_size`
// (0: to the next multiple of 256).
void write_track_block(std::vector<uint8_t>& out, const DiskTrack& track, unsigned cylinder, unsigned side,
                       DiskKind kind, size_t block_size) {
    const size_t start = out.size();
    out.resize(start + kTrackInfoSize, 0);
    put_text(out, start, "Track-Info\r\n");
    // Valid only until out grows again, so the header is completed before sector data is appended.
    uint8_t* info = out.data() + start;
    info[0x10] = static_cast<uint8_t>(cylinder);
    info[0x11] = static_cast<uint8_t>(side);
    info[0x14] = track.empty() ? 2 : track.front().n;
    // serialize_disk_image has already refused tracks over kMaxTrackSectors; this byte and the
    // entry writes below depend on that.
    info[kSectorCountAt] = static_cast<uint8_t>(track.size());
    info[0x16] = 0x4E;  // gap 3 and filler are not read back; these are the usual values
    info[0x17] = 0xE5;
    for (size_t i = 0; i < track.size(); ++i) {
        const DiskSector& s = track[i];
        uint8_t* e = out.data() + start + kSectorListAt + i * kSectorEntrySize;
        e[0] = s.c, e[1] = s.h, e[2] = s.r, e[3] = s.n, e[4] = s.st1, e[5] = s.st2;
        if (kind == DiskKind::Extended) {
            e[6] = static_cast<uint8_t>(s.data.size());
            e[7] = static_cast<uint8_t>(s.data.size() >> 8);
        }
    }
    // Must follow the order of the sector list, since the parser finds each sector by adding up
    // the lengths before it.
    for (const DiskSector& s : track) out.insert(out.end(), s.data.begin(), s.data.end());
    const size_t used = out.size() - start;
    // 4,700 used bytes round up to 19 * 256 = 4,864. A given block_size is the largest any track
    // needs, so the resize never cuts data.
    const size_t padded = block_size ? block_size : (used + 255) / 256 * 256;
    out.resize(start + padded, 0);
}

size_t track_data_size(const DiskTrack& track) {
    size_t n = 0;
    for (const DiskSector& s : track) n += s.data.size();
    return n;
}

}  // namespace

Result<std::vector<uint8_t>> serialize_disk_image(const DiskImage& disk, DiskKind kind) {
    const bool standard = kind == DiskKind::Standard;
    const size_t sides = std::max<size_t>(disk.sides, 1);
    // Rounds up: 81 tracks on two sides make 41 cylinders, and the missing last track is written
    // as an empty one.
    const size_t cylinders = (disk.tracks.size() + sides - 1) / sides;
    if (cylinders > 255)
        return Error(fmt::format("disk has {} cylinders, more than a disk image holds (255)", cylinders));

    // Starts at the header size so that a disk with no sectors still gets a nonzero track size,
    // which the parser requires.
    size_t standard_size = kTrackInfoSize;
    for (size_t i = 0; i < disk.tracks.size(); ++i) {
        const DiskTrack& t = disk.tracks[i];
        if (t.size() > kMaxTrackSectors)
            return Error(fmt::format("track {} has {} sectors, more than a track block lists ({})", i, t.size(),
                                     kMaxTrackSectors));
        const size_t used = kTrackInfoSize + track_data_size(t);
        if (standard) {
            // A standard image stores no lengths, so a sector that disagreed with its size code
            // would shift every later sector in the track when read back.
            for (size_t j = 0; j < t.size(); ++j)
                if (t[j].data.size() != standard_length(t[j].n))
                    return Error(fmt::format("track {} sector {}: {} data bytes do not match size code {} "
                                             "of a standard image",
                                             i, j, t[j].data.size(), t[j].n));
            standard_size = std::max(standard_size, (used + 255) / 256 * 256);
            if (standard_size > 0xFFFF)
                return Error(fmt::format("track {} needs {} bytes, more than a standard image's track holds",
                                         i, used));
        } else if (!t.empty()) {
            // Empty tracks past the table are accepted, because the parser reads missing entries
            // as size 0.
            if (i >= kExtendedSizeTableLength)
                return Error(fmt::format("track {} has sectors, but an extended image lists only {} tracks",
                                         i, kExtendedSizeTableLength));
            // The size is stored as one byte of 256-byte units, so 65,280 bytes is the most. This
            // also keeps each sector length within its 16 bits.
            if (used > 255 * 256)
                return Error(fmt::format("track {} needs {} bytes, more than an extended image's track holds",
                                         i, used));
        }
    }

    // Adds up the same padded sizes that the write loop produces, so the limit is tested before
    // any output is allocated.
    size_t total = kDiskInfoSize;
    if (standard) {
        total += cylinders * sides * standard_size;
    } else {
        for (const DiskTrack& t : disk.tracks)
            if (!t.empty()) total += (kTrackInfoSize + track_data_size(t) + 255) / 256 * 256;
    }
    if (total > kMaxDiskImageFileSize)
        return Error(fmt::format("disk image would be {} bytes, more than the {} bytes an image may have", total,
                                 kMaxDiskImageFileSize));

    std::vector<uint8_t> out;
    out.reserve(total);
    out.resize(kDiskInfoSize, 0);
    put_text(out, 0, standard ? "MV - CPCEMU Disk-File\r\nDisk-Info\r\n" : "EXTENDED CPC DSK File\r\nDisk-Info\r\n");
    put_text(out, 0x22, "Korvale");
    out[kTrackCountAt] = static_cast<uint8_t>(cylinders);
    // A count of 0 is written unchanged; both the parser and this function treat it as 1.
    out[kSideCountAt] = disk.sides;
    if (standard) {
        out[kTrackSizeAt] = static_cast<uint8_t>(standard_size);
        out[kTrackSizeAt + 1] = static_cast<uint8_t>(standard_size >> 8);
    }
    static const DiskTrack kEmpty;
    for (size_t i = 0; i < cylinders * sides; ++i) {
        // A standard image needs a block for every slot, since the parser locates track i by
        // multiplying i by the track size.
        const DiskTrack& t = i < disk.tracks.size() ? disk.tracks[i] : kEmpty;
        const auto cylinder = static_cast<unsigned>(i / sides), side = static_cast<unsigned>(i % sides);
        if (standard) {
            write_track_block(out, t, cylinder, side, kind, standard_size);
        } else if (!t.empty()) {
            const size_t start = out.size();
            write_track_block(out, t, cylinder, side, kind, 0);
            // The block was padded to a multiple of 256 and checked against 255 units, so the
            // division is exact and fits the byte.
            out[kSizeTableAt + i] = static_cast<uint8_t>((out.size() - start) / 256);
        }
        // An empty track of an extended image is an unformatted one: size 0, no block.
    }
    return out;
}

}  // namespace korvale::spectrum
