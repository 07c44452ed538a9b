// The Next's SD slots as the user changes them while the machine runs: ejecting a
// card, reformatting a card's image in place, and copying host files onto the card in
// slot 0 for the guest to find.
#include <fmt/format.h>

#include <system_error>

#include "base/log.hpp"
#include "base/text.hpp"
#include "machines/spectrum_next/spectrum_next.hpp"
#include "sdcard/placement.hpp"
#include "sdcard/reformat.hpp"
#include "sdcard/store.hpp"

namespace korvale::machines::spectrum_next {
namespace {

constexpr std::string_view kMedia = "machines::spectrum_next::media";
constexpr std::string_view kCardFolder = "/tmp";

}  // namespace

void SpectrumNext::eject_sd(uint8_t slot) {
    if (slot > 1) return;
    // Dropping the card finishes its write-back and releases its image.
    spi.slot(slot).reset();
    logging::info(kMedia, "ejected SD slot {}", slot);
}

Status SpectrumNext::reformat_sd(uint8_t slot) {
    const std::optional<sdcard::SdCard>* card = slot < 2 ? &spi.slot(slot) : nullptr;
    if (!card || !*card || !(*card)->path)
        return Error(fmt::format("SD slot {} is empty \u2014 nothing to reformat", slot));
    const std::filesystem::path path = *(*card)->path;
    // Only a raw image the user lets us write may be overwritten: a read-only card
    // protects its file, and a compressed image would be destroyed by a boot record
    // written into the archive.
    const sdcard::CardStore* store = (*card)->store.get();
    if (!dynamic_cast<const sdcard::RawImageStore*>(store))
        return Error(fmt::format("{} is a compressed image, which is read-only: it cannot be reformatted",
                                 path.string()));
    if (store->is_read_only())
        return Error(fmt::format("SD slot {} holds a read-only card ({}): it cannot be reformatted", slot,
                                 path.string()));

    eject_sd(slot);
    if (Status formatted = sdcard::reformat_image(path); !formatted) {
        // The card goes back as it was, so a failed reformat does not leave the slot empty.
        if (Status back = attach_sd_slot(slot, path, false, false); !back)
            logging::warn(kMedia, "SD slot {} could not take {} back: {}", slot, path.string(),
                          back.error().to_string());
        return formatted;
    }
    logging::info(kMedia, "reformatted SD slot {} ({})", slot, path.string());
    return attach_sd_slot(slot, path, false, false);
}

Result<std::string> SpectrumNext::place_on_sd(const std::filesystem::path& host_path, const SdPlaceOptions&) {
    std::filesystem::path host = host_path;
    if (host.filename().empty() && host.has_parent_path()) host = host.parent_path();  // "games/demo/"
    const std::string last = host.filename().string();
    if (last.empty() || last == "." || last == "..")
        return Error(fmt::format("{} names no file or directory", host_path.string()));
    const std::string name = text::utf8_lossy(last);

    std::optional<sdcard::SdCard>& card = spi.slot(0);
    if (!card) return Error("SD slot 0 is empty");
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(host, ec);
    if (ec) return Error(fmt::format("{}: {}", host_path.string(), ec.message()));
    if (!card->store) return Error("no SD image is attached");
    const std::string placed = TRY(sdcard::place_on_card(*card, host, name,
                                                         status.type() == std::filesystem::file_type::directory,
                                                         kCardFolder));
    logging::info(kMedia, "placed {} on the card at {}", host_path.string(), placed);
    return placed;
}

}  // namespace korvale::machines::spectrum_next
