// A file written under a temporary name beside its target and renamed into
// place on commit, so a failed or abandoned write never leaves half a file
// under the user's name. Writes go through an 8 KiB buffer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "base/error.hpp"

namespace korvale::capture {

class StagedFile {
public:
    static constexpr size_t kBufferSize = 8192;

    // Creates the temporary file in the target's folder. The error is the
    // operating system's, without context: callers name the file they meant.
    static Result<StagedFile> create(const std::filesystem::path& target);

    StagedFile(StagedFile&& other) noexcept;
    StagedFile& operator=(StagedFile&& other) noexcept;
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;
    // Without a commit the temporary file is removed.
    ~StagedFile();

    // Buffers the bytes; after the first failure every later write fails too.
    Status write(std::span<const uint8_t> bytes);
    // Writes out the buffer, syncs, closes and renames over the target. On any
    // failure the temporary file is removed and the target left as it was.
    Status commit();
    // Removes the temporary file (also done by the destructor).
    void discard();

    const std::filesystem::path& temp_path() const { return temp_; }

private:
    StagedFile(int fd, std::filesystem::path temp, std::filesystem::path target);
    Status flush_buffer();

    int fd_ = -1;
    std::filesystem::path temp_;
    std::filesystem::path target_;
    std::vector<uint8_t> buffer_;
    int failed_errno_ = 0;
};

}  // namespace korvale::capture
