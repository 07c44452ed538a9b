// The Next's media files: a tape file read into edges at the machine's clock, and the
// configuration flash's image file, loaded into the chip when attached and, when it is
// writable, the 4 KB pages that programs and erases changed written back at the end of
// every frame and once more, flushed to the disk, when the machine goes away.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <span>
#include <string_view>

#include "base/error.hpp"
#include "next/flash.hpp"
#include "platform/file.hpp"
#include "spectrum/tape_player.hpp"

namespace korvale::machines::spectrum_next {

// A TAP or TZX file's edges (chosen by the lower-cased extension), at the clock that
// NextREG 0x11's video timing gives.
Result<spectrum::TapePlayer> read_tape_edges(std::span<const uint8_t> bytes, std::string_view extension, uint8_t nr11);

// The Next's answer to an image chosen for an SD slot (0 or 1), before it goes in: what
// `Machine::check_sd_image` gives, and what the front end asks whichever machine runs.
Status check_sd_image_for_slot(uint8_t slot, const std::filesystem::path& path);

// "invalid SD slot {} (must be 0 or 1)" for a slot above 1.
Status check_sd_slot(uint8_t slot);

class FlashMedia {
public:
    // Loads the image file into a fresh chip of the same part and, unless read-only,
    // keeps it open and locked for the write-back. On an error nothing changes.
    Status attach(next::SpiFlash& flash, const std::filesystem::path& path, bool read_only);
    // Writes the dirty pages, adjacent ones as one range; without a writable file the
    // pages are only marked clean. A range that fails stays dirty and is tried again
    // at the next write-back; the failure is logged once until a write succeeds.
    void write_back(next::SpiFlash& flash);
    // The last write-back, then the file's data to the disk.
    void sync(next::SpiFlash& flash);

    // Lets go of the file (a savestate load of another flash part); nothing is written.
    void detach() {
        file_ = platform::File();
        path_.reset();
        length_ = 0;
        failing_ = false;
        last_error_.reset();
    }

    bool attached() const { return path_.has_value(); }
    const std::optional<std::filesystem::path>& path() const { return path_; }
    // Positioned writes made so far, one per range of adjacent dirty pages.
    uint64_t ranges_written() const { return ranges_written_; }
    // The failure of the last write-back while it is not yet repaired.
    const std::optional<std::string>& write_error() const { return last_error_; }
    bool writable() const { return file_.is_open(); }

private:
    platform::File file_;
    std::optional<std::filesystem::path> path_;
    uint64_t length_ = 0;  // the file's length as far as the write-back knows
    bool failing_ = false;
    std::optional<std::string> last_error_;
    uint64_t ranges_written_ = 0;
};

}  // namespace korvale::machines::spectrum_next
