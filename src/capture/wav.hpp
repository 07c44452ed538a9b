// Streams 32-bit IEEE-float sample frames into a RIFF/WAVE file while the recording
// grows: a 56-byte header with zero sizes at creation, interleaved samples appended
// through an 8 KiB buffer, and the three size fields patched at the finish.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "base/error.hpp"
#include "platform/staged_file.hpp"

namespace korvale::capture {

enum class WavCreate {
    // Records under a temporary name beside the target and renames it into place at the
    // finish, so an existing file is only replaced by a complete recording.
    Replace,
    // Creates the target itself and fails when it already exists; nothing is overwritten.
    New,
};

class WavWriter {
public:
    static constexpr size_t kBufferSize = platform::StagedFile::kBufferSize;
    static constexpr size_t kHeaderSize = 56;

    static Result<WavWriter> create(const std::filesystem::path& path, uint32_t sample_rate, uint16_t channels,
                                    WavCreate mode = WavCreate::Replace);

    WavWriter(WavWriter&& other) noexcept;
    WavWriter& operator=(WavWriter&& other) noexcept;
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;
    // Finishes (errors ignored) and closes.
    ~WavWriter();

    // Appends whole frames of interleaved samples; counted only when written.
    Status append(std::span<const float> samples);
    // Patches the size fields (and, for Replace, syncs and renames into place). Again
    // after a success it does nothing.
    Status finish();
    // Flushes the file's data to the disk.
    Status sync();
    // Gives the recording up: its file is removed and nothing replaces the target.
    void discard();

    uint32_t frames_written() const { return frames_written_; }
    uint16_t channels() const { return channels_; }
    bool finished() const { return finished_; }
    const std::filesystem::path& path() const { return path_; }
    // Where the bytes go until the finish (the path itself for WavCreate::New).
    const std::filesystem::path& file_path() const { return finished_ ? path_ : file_.path(); }

private:
    WavWriter(platform::StagedFile file, std::filesystem::path path, uint16_t channels, bool staged);
    Status patch_u32(uint64_t offset, uint32_t value);
    void close_file();

    platform::StagedFile file_;
    std::filesystem::path path_;
    uint32_t frames_written_ = 0;
    uint16_t channels_ = 0;
    bool finished_ = false;
    bool staged_ = false;
};

// Whether `samples` more interleaved samples fit after `frames_written` frames: whole
// frames only, and a data chunk of at most 1,073,741,811 samples (4,294,967,244 bytes)
// so the RIFF size still fits in 32 bits. The check every append makes.
Status wav_append_check(uint32_t frames_written, uint16_t channels, size_t samples);

// The 56-byte header for a rate and channel count, with the size fields at zero.
std::vector<uint8_t> wav_header(uint32_t sample_rate, uint16_t channels);

}  // namespace korvale::capture
