// The Next's media: the tape, the SD slots as the debugger and the front end see them,
// and the configuration flash's image file.
#include "machines/spectrum_next/media.hpp"

#include <fmt/format.h>

#include <cstring>

#include <system_error>

#include "base/log.hpp"
#include "base/text.hpp"
#include "machines/spectrum_next/spectrum_next.hpp"
#include "platform/bounded_read.hpp"
#include "platform/file.hpp"
#include "sdcard/open.hpp"
#include "spectrum/tape.hpp"
#include "spectrum/tzx.hpp"

namespace korvale::machines::spectrum_next {
namespace {

constexpr std::string_view kMedia = "machines::spectrum_next::media";
constexpr uint64_t kFlashPage = 4096;

Error path_error(const std::filesystem::path& path, const Error& e) {
    return Error(fmt::format("{}: {}", path.string(), e.root_cause().message()));
}

// Whether any byte is set: most frames program no flash page, and this pass over the
// page marks, eight at a time, is much shorter than the write-back's.
bool any_set(std::span<const uint8_t> bytes) {
    uint64_t any = 0;
    size_t i = 0;
    for (; i + 8 <= bytes.size(); i += 8) {
        uint64_t w;
        std::memcpy(&w, bytes.data() + i, 8);
        any |= w;
    }
    for (; i < bytes.size(); ++i) any |= bytes[i];
    return any != 0;
}

}  // namespace

// ---- the tape

Result<spectrum::TapePlayer> read_tape_edges(std::span<const uint8_t> bytes, std::string_view extension,
                                             uint8_t nr11) {
    spectrum::TapePlayer player;
    if (extension == "tap") {
        const std::vector<spectrum::TapBlock> blocks = TRY(spectrum::parse_tap(bytes));
        TRY(spectrum::load_tape_blocks(player, blocks, kTapeRenderClock));
    } else if (extension == "tzx") {
        const std::vector<spectrum::TzxBlock> blocks = TRY(spectrum::parse_tzx(bytes));
        TRY(spectrum::render_edges(player, blocks, kTapeRenderClock, false));
    } else {
        return Error(fmt::format("unsupported tape format: .{}", extension));
    }
    rescale_tape_clock(player, audio_clock_hz(nr11));
    return player;
}

Status SpectrumNext::insert_tape(const std::filesystem::path& path) {
    auto bytes = platform::read_bounded(path, platform::kMaxTapeFileBytes);
    if (!bytes) return Error(bytes.error().root_cause()).context(fmt::format("failed to read tape: {}", path.string()));
    // Parsed aside: a tape that fails leaves the inserted one, its label and path whole.
    spectrum::TapePlayer fresh = TRY(read_tape_edges(*bytes, file_extension_lower(path), map.nextreg.regs[0x11]));
    tape = std::move(fresh);
    const std::string name = path.filename().string();
    tape_label = name.empty() ? std::nullopt : std::optional(text::utf8_lossy(name));
    tape_path = path;
    tape_playing = true;
    tape_started_at = frame_base_t;
    return ok();
}

Status SpectrumNext::rewind_tape() {
    if (!tape_path) return ok();
    const std::filesystem::path path = *tape_path;
    TRY(insert_tape(path));
    tape_playing = false;
    return ok();
}

// ---- the configuration flash

Status FlashMedia::attach(next::SpiFlash& flash, const std::filesystem::path& path, bool read_only) {
    const uint64_t capacity = flash.image.size();
    std::error_code ec;
    const uint64_t size = std::filesystem::file_size(path, ec);
    if (!ec && size > capacity)
        return Error(fmt::format("{}: flash image is {} bytes; the flash holds {}", path.string(), size, capacity));
    auto bytes = platform::read_file(path);
    if (!bytes) return path_error(path, bytes.error());
    if (bytes->size() > capacity)
        return Error(
            fmt::format("{}: flash image is {} bytes; the flash holds {}", path.string(), bytes->size(), capacity));

    next::SpiFlash fresh = next::flash_blank_image(!flash.big());
    fresh.image.write(0, *bytes);
    // A file the user marked read-only is never written, even by root, who could: the
    // flash runs write-protected (its changes kept in memory) instead of refusing to run.
    if (!read_only && !platform::may_change_file(path)) {
        logging::info(kMedia, "flash: {} is read-only; the flash runs write-protected", path.string());
        read_only = true;
    }
    platform::File file;
    if (!read_only) {
        // Locked like a writable SD image, so that two runs never interleave their
        // writes into one file.
        auto opened = platform::File::open(path, platform::File::Mode::ReadWrite);
        if (!opened) return path_error(path, opened.error());
        file = std::move(*opened);
        if (Status locked = sdcard::lock_image_file(file); !locked)
            return Error(fmt::format("{}: in use by another process ({})", path.string(),
                                     locked.error().root_cause().message()));
    }
    flash = std::move(fresh);
    file_ = std::move(file);
    path_ = path;
    length_ = bytes->size();
    failing_ = false;
    last_error_.reset();
    logging::info(kMedia, "flash: {} ({} bytes, {})", path.string(), length_, read_only ? "read-only" : "writable");
    return ok();
}

void FlashMedia::write_back(next::SpiFlash& flash) {
    std::vector<uint8_t>& dirty = flash.dirty;
    if (!any_set(dirty)) return;
    const size_t pages = dirty.size();
    size_t i = 0;
    while (i < pages) {
        if (dirty[i] != 1) {
            dirty[i++] = 0;
            continue;
        }
        size_t j = i;
        while (j < pages && dirty[j] == 1) ++j;
        if (!file_.is_open()) {
            std::fill(dirty.begin() + ptrdiff_t(i), dirty.begin() + ptrdiff_t(j), uint8_t(0));
            i = j;
            continue;
        }
        // Never leave a gap: a range past the file's end starts at the end.
        const uint64_t end = std::min<uint64_t>(j * kFlashPage, flash.image.size());
        const uint64_t begin = std::min<uint64_t>(i * kFlashPage, length_);
        const Status written =
            file_.write_all_at(begin, flash.image.bytes(size_t(begin), size_t(end)));
        if (!written) {
            // The range stays dirty for the next frame; one line until it recovers.
            last_error_ = fmt::format("writing {}: {}", path_->string(), written.error().root_cause().message());
            if (!failing_) logging::error(kMedia, "flash: {}", *last_error_);
            failing_ = true;
            return;
        }
        ++ranges_written_;
        std::fill(dirty.begin() + ptrdiff_t(i), dirty.begin() + ptrdiff_t(j), uint8_t(0));
        if (failing_) logging::info(kMedia, "flash: writing {} works again", path_->string());
        failing_ = false;
        last_error_.reset();
        length_ = std::max(length_, end);
        i = j;
    }
}

void FlashMedia::sync(next::SpiFlash& flash) {
    write_back(flash);
    if (!file_.is_open()) return;
    if (Status synced = file_.sync_data(); !synced)
        logging::error(kMedia, "flash: syncing {}: {}", path_->string(), synced.error().root_cause().message());
}

Status SpectrumNext::attach_flash(const std::filesystem::path& path, bool read_only) {
    return flash_media.attach(spi.flash, path, read_only);
}

// ---- the SD slots

nlohmann::ordered_json SpectrumNext::media_status_json() const {
    nlohmann::ordered_json j;
    j["supported"] = true;
    j["slots"] = nlohmann::ordered_json::array();
    for (uint8_t n = 0; n < 2; ++n) {
        const std::optional<sdcard::SdCard>& card = n ? spi.sd1 : spi.sd0;
        if (!card) {
            j["slots"].push_back(nullptr);
            continue;
        }
        nlohmann::ordered_json s;
        s["slot"] = n;
        s["path"] = card->path ? nlohmann::ordered_json(card->path->string()) : nlohmann::ordered_json(nullptr);
        s["bytes"] = card->store ? nlohmann::ordered_json(card->store->sectors() * 512) : nlohmann::ordered_json(nullptr);
        s["write_policy"] = card->read_only ? "read_only_overlay" : "writable";
        s["read_only"] = card->read_only;
        s["dirty"] = card->write_overlay.size() != 0;
        s["overlay_sectors"] = card->write_overlay.size();
        s["valid"] = card->valid;
        s["reads"] = card->sectors_read;
        s["writes"] = card->sectors_written;
        // A failed flush means earlier writes may not be on the disk: say so.
        const std::optional<Error> failure = card->flush_failure();
        s["flush_error"] = failure ? nlohmann::ordered_json(failure->to_string()) : nlohmann::ordered_json(nullptr);
        j["slots"].push_back(std::move(s));
    }
    // The flash image file, and a write-back that keeps failing (its pages stay dirty
    // and are tried again every frame).
    nlohmann::ordered_json f;
    f["path"] = flash_media.path() ? nlohmann::ordered_json(flash_media.path()->string()) : nlohmann::ordered_json(nullptr);
    f["mode"] = !flash_media.attached() ? "none" : flash_media.writable() ? "writable" : "read_only";
    f["write_error"] = flash_media.write_error() ? nlohmann::ordered_json(*flash_media.write_error())
                                                 : nlohmann::ordered_json(nullptr);
    j["flash"] = std::move(f);
    return j;
}

std::pair<std::optional<SdCardInfo>, std::optional<SdCardInfo>> SpectrumNext::sd_card_info() const {
    const auto info = [](const std::optional<sdcard::SdCard>& card) -> std::optional<SdCardInfo> {
        if (!card) return std::nullopt;
        SdCardInfo out;
        out.read_only = card->read_only;
        if (card->store) out.bytes = card->store->sectors() * 512;
        if (card->path) {
            out.path = card->path->string();
            out.name = text::utf8_lossy(card->path->filename().string());
        }
        out.sectors_read = card->sectors_read;
        out.sectors_written = card->sectors_written;
        out.dirty = !card->write_overlay.empty();
        out.valid = card->valid;
        return out;
    };
    return {info(spi.sd0), info(spi.sd1)};
}

Status check_sd_slot(uint8_t slot) {
    if (slot > 1) return Error(fmt::format("invalid SD slot {} (must be 0 or 1)", slot));
    return ok();
}

Status check_sd_image_for_slot(uint8_t slot, const std::filesystem::path& path) {
    TRY(check_sd_slot(slot));
    return sdcard::check_image(path);
}

Status SpectrumNext::check_sd_image(uint8_t slot, std::filesystem::path path) {
    return check_sd_image_for_slot(slot, path);
}

}  // namespace korvale::machines::spectrum_next
