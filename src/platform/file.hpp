// Files on Linux: an owned descriptor with the exclusive fail-at-once lock of disk
// and card images, flushing to the disk, the final path of an open file, and the
// write-to-a-temporary-and-rename rule for every file the program writes. Every
// error names the path ("open /x/card.img: No such file or directory").
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "platform/staged_file.hpp"

namespace korvale::platform {

class File {
public:
    enum class Mode {
        Read,       // read only
        ReadWrite,  // read and write an existing file
    };

    static Result<File> open(const std::filesystem::path& path, Mode mode);

    File() = default;
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File();  // closes, which also releases a lock

    bool is_open() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    // The path the file was opened with.
    const std::filesystem::path& path() const { return path_; }

    // Takes an exclusive lock on the whole file, failing at once when any other
    // open file description holds one, in this process (a second open of the same
    // file) or in another. While someone else holds it the cause text is
    // "operation would block". The lock ends with the file or with unlock().
    Status try_lock_exclusive();
    Status unlock();

    // Flushes the file's data (and the metadata needed to read it back) to the disk.
    Status sync_data();

    // The file's final path: symbolic links resolved, following the open file
    // even when it was renamed since it was opened.
    Result<std::filesystem::path> final_path() const;

    Result<uint64_t> size() const;
    // Reads exactly out.size() bytes at the offset; a short file fails with
    // "failed to fill whole buffer".
    Status read_exact_at(uint64_t offset, std::span<uint8_t> out) const;
    // Writes every byte at the offset ("failed to write whole buffer" when the
    // system stops accepting bytes).
    Status write_all_at(uint64_t offset, std::span<const uint8_t> bytes);

    // Closes now and reports a failure of close; the destructor ignores it.
    Status close();

private:
    File(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}

    int fd_ = -1;
    std::filesystem::path path_;
};

// The whole content of a file, read as read_bounded reads (platform/bounded_read.hpp)
// without a cap, for files whose size the caller has already checked. The error names
// the path ("open /x: No such file or directory"); its root cause is the reason alone,
// for callers that name the file in words of their own.
Result<std::vector<uint8_t>> read_file(const std::filesystem::path& path);

// The whole of a small file, such as a settings file: none when nothing is at the
// path. It is read_bounded's read with the cap max_bytes; the error's text is the
// cause alone ("Is a directory", "is a FIFO, not a regular file", "is 5000000 bytes,
// more than the cap of 4 MiB"), for callers that name the file in words of their own.
Result<std::optional<std::string>> read_small_file(const std::filesystem::path& path, size_t max_bytes);

// Makes sure a log file can be written at the path: created when missing, kept as it
// is when it exists (records are appended). Something other than a regular file (a
// FIFO, a device, a folder) is refused with code InvalidArgument and "is a FIFO, not a
// regular file", never waited on; any other error's text is the operating system's.
Status create_log_file(const std::filesystem::path& path);

// What stands at the path, links followed, when it is something other than a regular
// file: "a folder", "a FIFO", "a character device", "a block device", "a socket". None
// for a regular file and for nothing at all. A file the program writes must never
// replace one of these, and one it reads must not be waited on or read without end.
std::optional<std::string_view> special_file_kind(const std::filesystem::path& path);
// Success when the path names a regular file or nothing; otherwise the error
// "is a FIFO, not a regular file" (the path not named, for the caller to name).
Status refuse_special_file(const std::filesystem::path& path);

// Writes all of `bytes` to the descriptor, at `offset` when given, else at its position:
// a short write goes on where it stopped, and a signal is not a failure. The error is
// the system's reason, or "failed to write whole buffer" when a write takes nothing
// (the path not named, for the caller to name).
Status write_whole(int fd, std::span<const uint8_t> bytes, std::optional<uint64_t> offset = std::nullopt);

// Success unless a symbolic link stands at the path itself; then the error "is a
// symbolic link, which is not followed" (the path not named). For paths a debug client
// names, which must not reach through a link to a file the client did not name.
Status refuse_final_link(const std::filesystem::path& path);

// Whether the program may change the file in place of the user: the user can write it
// and its mode grants writing to someone. A file marked read-only (chmod a-w) is left
// alone even by root, who could write it, since marking it so is how a user asks for
// that; so is a file on a read-only mount.
bool may_change_file(const std::filesystem::path& path);

// Why the program could not replace the file as write_file_atomic does, a temporary
// file in its folder renamed over it: "is read-only" (may_change_file says no) or
// "its folder cannot be written"; none when it could. Links are followed.
std::optional<std::string_view> why_not_replaceable(const std::filesystem::path& path);

// Writes the bytes beside the file as "STEM.kept-<16 hex digits>EXT", a new file that
// replaces nothing, for work that could not be put in place but must not be lost.
// Returns where they went; the error is the operating system's text.
Result<std::filesystem::path> write_kept_copy(const std::filesystem::path& beside, std::span<const uint8_t> bytes);

// Replaces (or creates) the file with the bytes so that readers see either the old
// content or the new one, never a mix: the bytes go to a temporary file in the same
// folder, which is flushed to the disk and then renamed over the path. An existing
// file keeps its permission bits; a symbolic link is written through, not replaced.
// On failure the old file is untouched and no temporary file is left behind.
Status write_file_atomic(const std::filesystem::path& path, std::span<const uint8_t> bytes);
// The first half of that: the bytes written and on the disk under the temporary name,
// for a caller that renames several files into place only once all are ready. The
// error names the path as write_file_atomic's does.
Result<StagedFile> stage_file(const std::filesystem::path& path, std::span<const uint8_t> bytes);

}  // namespace korvale::platform
