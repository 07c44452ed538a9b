/*
 * Mounts the FAT volume of an image read-only and walks its tree, adding up files, folders and
 * bytes. scan_card wraps scan_volume and turns its error into a line of the report, so callers get
 * a report either way. walk_tree fills one report shared by all levels of the recursion.
 */
#include "sdcard/scan.hpp"

#include <fmt/format.h>

#include <array>

#include "base/log.hpp"
#include "sdcard/mbr.hpp"
#include "sdcard/streams.hpp"

namespace korvale::sdcard {

namespace {

constexpr std::string_view kTarget = "sdcard::fat";

// The volume of partition 0, or the problem as the report states it.
Result<ScanReport> scan_volume(const std::filesystem::path& image) {
    auto file = platform::File::open(image, platform::File::Mode::Read);
    if (!file) return Error(fmt::format("opening SD image {}", image.string()));
    const uint64_t size = TRY(file->size());
    std::array<uint8_t, kSectorBytes> s0;
    // An image too short to hold sector 0 is reported the same way as one without the signature.
    const auto entry = file->read_exact_at(0, s0) ? partition_entry0(s0) : std::nullopt;
    if (!entry) return Error("image has no MBR/boot signature (0x55AA)");
    // A card with no partition table, its volume filling it, is a working card: the
    // fix (a reformat) must not be offered for it.
    const std::optional<PartitionEntry> volume0 = card_fat_volume(s0, size / kSectorBytes);
    if (!volume0)
        return Error(fmt::format("no FAT partition in MBR (entry 0 type=0x{:02X}, lba={}, count={})", entry->type,
                                 entry->lba, entry->count));
    ImageFileStream stream(std::move(*file), volume0->lba * kSectorBytes, volume0->count * kSectorBytes);
    auto volume = fat::Volume::mount(stream, fat::Access::ReadOnly);
    if (!volume) return std::move(volume).error().context("mounting FAT volume");
    ScanReport report;
    // Only the folder limit gives false here. The counts reached so far stay in the report.
    if (!walk_tree(*volume, "", 0, report))
        report.errors.push_back(fmt::format("stopped after {} directories; the tree is cyclic or corrupt", kScanMaxFolders));
    return report;
}

}  // namespace

ScanReport scan_card(const std::filesystem::path& image) {
    auto r = scan_volume(image);
    ScanReport report;
    if (r) report = std::move(*r);
    else report.errors.push_back(fmt::format("cannot read a FAT filesystem: {}", r.error().to_string()));
    // Derived from the error list alone, so a walk that was cut short is unhealthy too.
    report.healthy = report.errors.empty();
    logging::info(kTarget, "[sdcard] scanned {}: {} files, {} folders, {} bytes, {} problems", image.string(),
                  report.files, report.folders, report.bytes, report.errors.size());
    return report;
}

bool walk_tree(fat::Volume& volume, const std::string& path, uint32_t depth, ScanReport& report) {
    // A folder is counted before it is entered, so the walk ends on entering the 10000th, and the
    // false passes up through every level.
    if (report.folders >= kScanMaxFolders) return false;
    // The root is depth 0, so depth 64 is still read. A folder below that costs one error line,
    // and returning true lets the walk go on with its siblings.
    if (depth > kScanMaxDepth) {
        report.errors.push_back(
            fmt::format("/{} is more than {} levels deep; the tree is cyclic or corrupt", path, kScanMaxDepth));
        return true;
    }
    auto dir = volume.open_dir(path);
    // A failed open is carried over as the listing's error, so both failures are reported in one
    // place. The folder itself stays counted.
    auto entries = dir ? volume.read_dir(*dir) : Result<std::vector<fat::Entry>>(dir.error());
    if (!entries) {
        report.errors.push_back(fmt::format("reading /{}: {}", path, entries.error().to_string()));
        return true;
    }
    for (const auto& e : *entries) {
        if (!e.is_dir()) {
            ++report.files;
            report.bytes += e.size;
            continue;
        }
        ++report.folders;
        if (!walk_tree(volume, path.empty() ? e.name : path + "/" + e.name, depth + 1, report)) return false;
    }
    return true;
}

}  // namespace korvale::sdcard
