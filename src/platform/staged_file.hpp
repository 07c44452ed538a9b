// A file written under a temporary name beside its target and renamed over it on
// commit, so that readers see the old content or the new one, never a mix, and a
// failed or abandoned write never leaves half a file under the user's name, nor does a
// process ended at once by a second signal leave the temporary file behind. A
// symbolic link is written through (the link stays in place), an existing file keeps
// its permission bits, and the data and then the rename are flushed to the disk. A
// folder, FIFO, device or socket at the target is refused, never renamed over.
// Writes go through an 8 KiB buffer.
//
// The temporary file is ".NAME.<16 hex digits>.tmp", locked (flock) while its writer
// holds it. A process killed outright leaves one behind; the next staged write into
// that folder removes those of this naming that are the user's own, unlocked and more
// than a minute old, so a folder does not fill with them.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "base/error.hpp"

namespace korvale::platform {

class StagedFile {
public:
    static constexpr size_t kBufferSize = 8192;
    // How old an unlocked leftover temporary file must be before it counts as stale: a
    // writer locks its file just after creating it, and this covers that moment.
    static constexpr std::chrono::seconds kStaleAge{60};

    // What a symbolic link at the target means: written through (the user's own
    // paths), or refused ("is a symbolic link, which is not followed") for a path a
    // debug client named, so that it cannot make the program write where the link points.
    enum class FinalLink : uint8_t { Follow, Refuse };

    // Creates the temporary file in the target's folder. Errors here and below are
    // the operating system's text without context: callers name the file they meant.
    static Result<StagedFile> create(const std::filesystem::path& target, FinalLink link = FinalLink::Follow);
    // For a file that must replace nothing: written in place under its own name,
    // created only when the name is free ("File exists" otherwise). Commit syncs and
    // closes it; discard removes it.
    static Result<StagedFile> create_new(const std::filesystem::path& path);

    StagedFile(StagedFile&& other) noexcept;
    StagedFile& operator=(StagedFile&& other) noexcept;
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;
    // Without a commit (or keep) the file is removed.
    ~StagedFile();

    // Buffers the bytes; after the first failure every later write fails too.
    Status write(std::span<const uint8_t> bytes);
    // Writes out the buffer, then the bytes at the offset (a header patched once
    // the sizes are known).
    Status write_at(uint64_t offset, std::span<const uint8_t> bytes);
    // Writes out the buffer.
    Status flush();
    // Writes out the buffer and flushes the data to the disk.
    Status sync();
    // Writes out the buffer, syncs, closes and renames over the target, then syncs
    // the folder. On failure the target is as it was and the file stays until
    // discard() or keep() (the destructor discards it).
    Status commit();
    // Removes the file.
    void discard();
    // Closes after writing out what it can and leaves the file beside the target as
    // "STEM.kept-<16 hex digits>EXT" (under its temporary name when that rename fails),
    // for a recording or an image that could not be put in place but should not be
    // lost; being out of the temporary naming, no later write removes it. Returns its path.
    std::filesystem::path keep();

    // A fresh name for a kept file beside the target: "STEM.kept-<16 hex digits>EXT".
    static std::filesystem::path kept_name(const std::filesystem::path& target);

    // Until a commit succeeds, or discard or keep, the writer holds its file.
    bool is_open() const { return owns_file_; }
    // Where the bytes are: the temporary file until the commit, then the target.
    const std::filesystem::path& path() const { return path_; }
    // The file that the commit replaces (a symbolic link's target).
    const std::filesystem::path& target() const { return target_; }

private:
    StagedFile(int fd, std::filesystem::path path, std::filesystem::path target);
    Status write_out(const uint8_t* data, size_t size, std::optional<uint64_t> offset);
    Status fail(Error error);

    int fd_ = -1;
    bool owns_file_ = false;
    int tracked_ = -1;  // the file's slot among those a second signal removes
    std::filesystem::path path_;
    std::filesystem::path target_;
    std::vector<uint8_t> buffer_;
    std::optional<Error> failed_;
};

}  // namespace korvale::platform
