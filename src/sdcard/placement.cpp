/*
 * Copies host files or folder trees into the FAT volume of a card, and looks up the short name of
 * an entry there. place_on_card first mounts the volume read-only as a trial, then syncs the image
 * and turns the card copy-on-write, and only then mounts it for writing and hands over to
 * place_item. Folders go down through place_tree, which carries one FolderWalk through the whole
 * recursion, and file contents pass through read_host_file and place_file. The first error ends
 * the placing, and what was placed before it is not taken back.
 */
#include "sdcard/placement.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "base/log.hpp"
#include "base/text.hpp"
#include "fat/names.hpp"
#include "platform/file.hpp"
#include "sdcard/mbr.hpp"
#include "sdcard/streams.hpp"

namespace korvale::sdcard {

namespace {

constexpr std::string_view kTarget = "sdcard::placement";
namespace fs = std::filesystem;

// Drops the leading slashes: "//a/b" gives "a/b" and "/" gives an empty view. The result points
// into the caller's string, which has to outlive it.
std::string_view skip_slashes(std::string_view p) {
    while (!p.empty() && p.front() == '/') p.remove_prefix(1);
    return p;
}

// A length equal to the free space still passes. The space held by a file about to be replaced is
// not counted as free: with 1000 bytes free, a 4000-byte file cannot replace another of 4000
// bytes.
Status check_room(fat::Volume& volume, std::string_view card_path, uint64_t length) {
    const uint64_t free = TRY(volume.free_bytes());
    if (free < length) return Error(fmt::format("{} needs {} bytes and the card has {} free", card_path, length, free));
    return ok();
}

// A host file's bytes, read only once its size is known to fit. FIFOs, devices and
// links to folders are refused: reading them could wait without end or make no sense.
Result<std::vector<uint8_t>> read_host_file(fat::Volume& volume, const fs::path& host, std::string_view card_path) {
    struct stat st{};
    // stat follows links, so a link to a regular file yields its target's bytes, while a link to a
    // folder shows up as a directory and is refused by the next check.
    if (::stat(host.c_str(), &st) != 0) return os_error(fmt::format("reading {}", host.string()), errno);
    if (S_ISDIR(st.st_mode)) return Error(fmt::format("reading {}: a link to a folder is not followed", host.string()));
    if (!S_ISREG(st.st_mode)) return Error(fmt::format("reading {}: not a regular file", host.string()));
    TRY(check_room(volume, card_path, static_cast<uint64_t>(st.st_size)));
    auto bytes = platform::read_file(host);
    if (!bytes) return Error(fmt::format("reading {}", host.string()), bytes.error().root_cause());
    return bytes;
}

// State shared by all levels of one place_tree recursion. The entry count covers the whole tree,
// not one folder, and top is kept for the error messages.
struct FolderWalk {
    fs::path top;
    uint64_t entries = 0;
    std::vector<std::pair<dev_t, ino_t>> on_path;  // the folders being copied, outermost first
};

// Lists one host folder completely, sorts it, then places its entries, recursing into subfolders.
// The folder placed is depth 0, so depth 64 is still accepted and 65 is refused.
Status place_tree(fat::Volume& volume, const fs::path& host, std::string_view card_dir, uint32_t depth,
                  FolderWalk& walk) {
    if (depth > kPlaceMaxDepth)
        return Error(fmt::format("{} is more than {} levels below {}", host.string(), kPlaceMaxDepth, walk.top.string()));
    struct stat st{};
    if (::lstat(host.c_str(), &st) != 0) return os_error(fmt::format("reading {}", host.string()), errno);
    // An inode number is unique only within its device, so both together identify a folder. Only
    // the ancestors of the current folder are compared, so a folder met again on a separate branch
    // is not taken for a loop.
    const auto id = std::make_pair(st.st_dev, st.st_ino);
    if (std::find(walk.on_path.begin(), walk.on_path.end(), id) != walk.on_path.end())
        return Error(fmt::format("{} is a folder that is already being copied (the tree loops)", host.string()));
    TRY(ensure_card_dir(volume, card_dir));

    std::error_code ec;
    fs::directory_iterator it(host, ec);
    if (ec) return os_error(fmt::format("reading {}", host.string()), ec.value());
    std::vector<std::pair<std::string, fs::path>> entries;
    // A failed increment turns the iterator into the end iterator, so the loop simply stops. The
    // check of ec after it tells a broken listing from a complete one.
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        // Entries are counted while listing, before any entry of this folder is placed. Folders
        // finished earlier stay on the card.
        if (++walk.entries > kPlaceMaxEntries)
            return Error(fmt::format("{} holds more than {} entries; nothing more was placed", walk.top.string(),
                                     kPlaceMaxEntries));
        entries.emplace_back(it->path().filename().string(), it->path());
    }
    if (ec) return os_error(fmt::format("reading {}", host.string()), ec.value());
    // Byte order of the UTF-8 names, whatever order the host lists them in.
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

    walk.on_path.push_back(id);
    // Trailing slashes are cut so that joining adds exactly one: "/games/" becomes "/games" and
    // then "/games/a.nex", and "/" becomes empty and then "/a.nex".
    std::string parent(card_dir);
    while (!parent.empty() && parent.back() == '/') parent.pop_back();
    for (const auto& [raw, path] : entries) {
        const std::string child = parent + "/" + text::utf8_lossy(raw);
        // symlink_status looks at the entry itself, so a link to a folder is not of type
        // directory. It goes to read_host_file instead, whose refusal ends the whole placing, as
        // it does for a FIFO or a device.
        const auto type = fs::symlink_status(path, ec).type();
        if (type == fs::file_type::directory) TRY(place_tree(volume, path, child, depth + 1, walk));
        else TRY(place_file(volume, child, TRY(read_host_file(volume, path, child))));
    }
    walk.on_path.pop_back();
    return ok();
}

// Makes sure dest exists, then places the item under it. The host file is read before place_file
// runs, so a file that cannot be read leaves an existing target untouched.
Result<std::string> place_item(fat::Volume& volume, const fs::path& host, std::string_view name, bool is_folder,
                               std::string_view dest) {
    TRY(ensure_card_dir(volume, dest));
    const std::string target = fmt::format("{}/{}", dest, name);
    if (is_folder) TRY(place_folder(volume, host, target));
    else TRY(place_file(volume, target, TRY(read_host_file(volume, host, target))));
    return target;
}

}  // namespace

Status ensure_card_dir(fat::Volume& volume, std::string_view card_dir) {
    auto dir = volume.create_dir(skip_slashes(card_dir));
    if (!dir) return std::move(dir).error().context(fmt::format("creating directory {} on the card", card_dir));
    return ok();
}

Status place_folder(fat::Volume& volume, const fs::path& host, std::string_view card_dir) {
    FolderWalk walk{host, 0, {}};
    return place_tree(volume, host, card_dir, 0, walk);
}

Status place_file(fat::Volume& volume, std::string_view card_path, std::span<const uint8_t> bytes) {
    // Checked again with the bytes really read, since the host file may have grown after its size
    // was taken. It comes before the file is opened, so a replacement that does not fit leaves the
    // old content alone.
    TRY(check_room(volume, card_path, bytes.size()));
    fat::File file = TRY_CTX(fmt::format("creating {} on the card", card_path),
                             volume.open_file(skip_slashes(card_path), true));
    // Without this, a shorter replacement would keep the tail of the old file.
    TRY(file.truncate(0));
    TRY_CTX(fmt::format("writing {} to the card", card_path), file.write(bytes));
    // A failing close counts as a failed write, so its status is the result.
    return with_context(file.close(), fmt::format("writing {} to the card", card_path));
}

Result<std::string> place_on_card(SdCard& card, const fs::path& host, std::string_view name, bool is_folder,
                                  std::string_view dest) {
    if (!card.store) return Error("no SD image is attached");
    const auto s0 = card_sector(card, 0);
    const std::optional<PartitionEntry> volume0 = card_fat_volume(s0, card.store->sectors());
    if (!volume0) return Error("the card has no FAT partition");
    const PartitionEntry p = *volume0;
    // The volume must mount before the card gives up writing to its image, so a card
    // that cannot take files keeps the guest's writes.
    {
        // The stream takes byte offsets, so a partition at sector 2048 starts at byte 1048576.
        PartitionStream probe(card, p.lba * kSectorBytes, p.count * kSectorBytes);
        auto checked = fat::Volume::mount(probe, fat::Access::ReadOnly);
        if (!checked) return std::move(checked).error().context("mounting the card's FAT volume");
    }
    // A card that is already read-only skips all this, so a second placing neither syncs nor warns
    // again.
    if (!card.read_only) {
        // The guest's writes so far are pushed to disk while the image is still the card's target.
        // A failed sync is only logged and the placing goes on.
        card.store->flush();
        if (auto synced = card.store->wait_synced(); !synced)
            logging::warn(kTarget, "[sdcard] the image was not made durable before placing files: {}",
                          synced.error().to_string());
        // While the counter is zero flush_rule asks for no flush, and with busy cleared
        // end_response does not query the store for a flush failure.
        card.writes_since_flush = 0;
        card.busy = false;
        logging::warn(kTarget, "[sdcard] placing files makes {} copy-on-write for this session",
                      card.path ? card.path->string() : std::string("the card"));
        // This must be set before the writing stream is used, or the placed files would go into
        // the image. It stays set even if the mount or the placing below fails.
        card.read_only = true;
    }
    PartitionStream stream(card, p.lba * kSectorBytes, p.count * kSectorBytes);
    auto volume = fat::Volume::mount(stream, fat::Access::ReadWrite);
    if (!volume) return std::move(volume).error().context("mounting the card's FAT volume");
    auto placed = place_item(*volume, host, name, is_folder, dest);
    // The volume is unmounted after a failed placing too. When both fail, the placing error is the
    // one returned.
    auto unmounted = volume->unmount();
    if (!placed) return placed;
    if (!unmounted) return std::move(unmounted).error().context("unmounting the card's FAT volume");
    logging::info(kTarget, "[sdcard] placed {} at {}", host.string(), *placed);
    return placed;
}

Result<std::string> short_name_on_card(SdCard& card, std::string_view card_path) {
    if (!card.store) return Error("no SD image is attached");
    const auto s0 = card_sector(card, 0);
    const std::optional<PartitionEntry> volume0 = card_fat_volume(s0, card.store->sectors());
    if (!volume0) return Error("the card has no FAT partition");
    PartitionStream stream(card, volume0->lba * kSectorBytes, volume0->count * kSectorBytes);
    // A read-only mount is enough for the lookup, so asking for a name does not make the card
    // copy-on-write.
    auto volume = fat::Volume::mount(stream, fat::Access::ReadOnly);
    if (!volume) return std::move(volume).error().context("mounting the card's FAT volume");
    // The path is split at its last slash: "/tmp/my game.nex" gives the folder "/tmp" and the name
    // "my game.nex". Without a slash the folder is empty and the whole path is the name.
    const size_t slash = card_path.rfind('/');
    const std::string_view folder = slash == std::string_view::npos ? std::string_view() : card_path.substr(0, slash);
    const std::string_view name = slash == std::string_view::npos ? card_path : card_path.substr(slash + 1);
    const fat::Dir dir = TRY(volume->open_dir(folder));
    for (const fat::Entry& entry : TRY(volume->read_dir(dir)))
        if (fat::same_name(entry.name, name)) return fat::short_name_text(entry.short_name, 0);
    return Error(fmt::format("{} is not on the card", card_path));
}

}  // namespace korvale::sdcard
