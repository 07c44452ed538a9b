/*
 * Sorts media files by extension and picks the machine each one needs. Most extensions settle the
 * machine by themselves; .sna goes by exact file size, while .z80 and savestates have a few header
 * bytes read through one bounded helper. Failures differ: an unreadable snapshot falls back to the
 * 48K, an unreadable savestate gives no machine. The size check is separate and goes by the
 * extension alone.
 */
#include "frontend/media.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>
#include <vector>

#include "base/text.hpp"
#include "machines/savestate_container.hpp"
#include "platform/bounded_check.hpp"
#include "platform/bounded_read.hpp"

namespace korvale::frontend {
namespace {

namespace fs = std::filesystem;

constexpr uintmax_t kSna16K = 16'411;
constexpr uintmax_t kSna128K = 131'103;
constexpr uintmax_t kSna128KLong = 147'487;
constexpr size_t kZ80HeaderBytes = 36;
// Magic, version, creator length, at most 255 creator bytes and the marker.
constexpr size_t kSavestateHeadMax = 7 + 255 + 1;

// Reads up to max bytes from the start of the file; retries interrupted reads.
// Non-blocking, so a FIFO under a media name cannot hang the caller.
std::optional<std::vector<uint8_t>> read_head(const fs::path& path, size_t max) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    std::vector<uint8_t> bytes(max);
    size_t got = 0;
    bool failed = false;
    while (got < max) {
        const ssize_t n = ::read(fd, bytes.data() + got, max - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            failed = true;
            break;
        }
        // The file may be shorter than max. The result is cut to the bytes received, so callers
        // have to check its size before indexing.
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    if (failed) return std::nullopt;
    bytes.resize(got);
    return bytes;
}

MachineKind machine_for_sna(const fs::path& path) {
    std::error_code ec;
    const uintmax_t size = fs::file_size(path, ec);
    if (ec) return MachineKind::Spectrum48K;
    // Only exact sizes select the 16K or 128K; any other length, even a truncated file's, is taken
    // as a 48K snapshot.
    if (size == kSna16K) return MachineKind::Spectrum16K;
    if (size == kSna128K || size == kSna128KLong) return MachineKind::Spectrum128K;
    return MachineKind::Spectrum48K;
}

MachineKind machine_for_z80(const fs::path& path) {
    auto head = read_head(path, kZ80HeaderBytes);
    if (!head || head->size() < kZ80HeaderBytes) return MachineKind::Spectrum48K;
    const auto& h = *head;
    if (h[6] != 0 || h[7] != 0) return MachineKind::Spectrum48K;  // version 1: the PC is set
    // The length is little-endian: bytes 54 and 0 give 54. It selects how the mode byte is read,
    // because the numbering differs between header versions: mode 3 means a 128K with length 23
    // but a 48K with 54 or 55.
    const unsigned extra_len = h[30] | h[31] << 8;
    const uint8_t mode = h[34];
    if (extra_len == 54 || extra_len == 55)
        return mode == 4 || mode == 5 ? MachineKind::Spectrum128K : MachineKind::Spectrum48K;
    if (extra_len == 23)
        return mode == 3 || mode == 4 ? MachineKind::Spectrum128K : MachineKind::Spectrum48K;
    return MachineKind::Spectrum48K;
}

std::optional<MachineKind> machine_for_savestate(const fs::path& path) {
    // Only the header decides, so only the header is read.
    auto head = read_head(path, kSavestateHeadMax);
    if (!head || head->size() < 7) return std::nullopt;
    const auto& h = *head;
    if (h[0] != 'S' || h[1] != 'V' || h[2] != 'S' || h[3] != 'T') return std::nullopt;
    // The creator text has a variable length, and the marker follows it. With h[6] equal to 5 the
    // marker is at index 12, so at least 13 bytes are needed; the largest length, 255, puts it at
    // 262, the last byte read_head was asked for.
    const size_t marker_at = 7 + size_t{h[6]};
    if (h.size() <= marker_at) return std::nullopt;
    const uint8_t marker = h[marker_at];
    // Markers 1 to 6 map to kinds 0 to 5, so this depends on the numeric values of MachineKind:
    // renumbering the enum would change which machine a stored file selects.
    if (marker < 1 || marker > 6) return std::nullopt;
    return static_cast<MachineKind>(marker - 1);
}

}  // namespace

std::optional<std::string> lower_extension(const fs::path& path) {
    const std::string name = path.filename().string();
    // Without this test ".." would pass the check below, as its last dot is at index 1, and yield
    // an empty extension.
    if (name.empty() || name == ".." || name == ".") return std::nullopt;
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return std::nullopt;
    const std::string_view ext = std::string_view(name).substr(dot + 1);
    if (!text::is_valid_utf8(ext)) return std::nullopt;
    return text::to_lower(ext);
}

std::optional<MediaKind> media_kind_of_path(const fs::path& path) {
    const auto ext = lower_extension(path);
    if (!ext) return std::nullopt;
    if (*ext == "nex" || *ext == "txi" || *ext == "sna" || *ext == "snx" || *ext == "z80") return MediaKind::Program;
    if (*ext == "tap" || *ext == "tzx") return MediaKind::Tape;
    if (*ext == "dsk" || *ext == "edsk") return MediaKind::Disk;
    if (*ext == "kvst") return MediaKind::Savestate;
    return std::nullopt;
}

// The running machine matters only for tapes. None covers both a tape the current model can play
// and an extension not known here, so a caller that must tell them apart needs media_kind_of_path.
std::optional<MachineKind> machine_for_media(const fs::path& path, MachineKind running) {
    const auto ext = lower_extension(path);
    if (!ext) return std::nullopt;
    if (*ext == "edsk" || *ext == "dsk") return MachineKind::SpectrumPlus3;
    if (*ext == "nex" || *ext == "snx" || *ext == "txi") return MachineKind::SpectrumNext;
    if (*ext == "sna") return machine_for_sna(path);
    if (*ext == "z80") return machine_for_z80(path);
    if (*ext == "tap" || *ext == "tzx") {
        // Every classic model plays tapes; the Next hands them to the 128K.
        if (running == MachineKind::SpectrumNext) return MachineKind::Spectrum128K;
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<MachineKind> machine_for_path(const fs::path& path, std::optional<MediaKind> kind,
                                            MachineKind running) {
    // The kind passed in decides, not the extension, so a savestate under another name is still
    // read by its header.
    if (kind == MediaKind::Savestate) return machine_for_savestate(path);
    return machine_for_media(path, running);
}

Status check_media_file(const fs::path& path) {
    // A file of unknown kind is held to the program cap.
    uint64_t cap = platform::kMaxProgramFileBytes;
    switch (media_kind_of_path(path).value_or(MediaKind::Program)) {
        case MediaKind::Program: break;
        case MediaKind::Tape: cap = platform::kMaxTapeFileBytes; break;
        case MediaKind::Disk: cap = platform::kMaxDiskFileBytes; break;
        case MediaKind::Savestate: cap = machines::kMaxSavestateFileBytes; break;
    }
    return platform::check_bounded(path, cap);
}

}  // namespace korvale::frontend
