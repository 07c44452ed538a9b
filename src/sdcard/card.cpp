// Read packets and received blocks: where the protocol meets the overlay and the store.
#include <algorithm>

#include "base/log.hpp"
#include "sdcard/card.hpp"
#include "sdcard/crc.hpp"

namespace korvale::sdcard {

namespace {
constexpr std::string_view kTarget = "sdcard";
}

std::vector<uint8_t> SdCard::read_sector_packet(uint32_t sector) {
    ++sectors_read;
    std::array<uint8_t, kSectorBytes> data;
    data.fill(0xFF);
    if (!write_overlay.read_into(sector, data) && store) {
        // A sector the card cannot give is answered with a data error token, so the
        // host never takes filler for the image's contents.
        uint8_t token = 0;
        if (sector >= store->sectors()) token = kTokenOutOfRange;
        else if (!store->read_sector(sector, data)) token = kTokenReadError;
        if (token) {
            logging::debug(kTarget, "[sdcard] rd sector ${:08X} failed: data error token ${:02X}", sector, token);
            return {0xFF, token};
        }
    }
    if (logging::enabled(kTarget, logging::Level::Debug)) {
        uint16_t sum = 0;
        for (uint8_t b : data) sum = static_cast<uint16_t>(sum + b);
        logging::debug(kTarget, "[sdcard] rd sector ${:08X} sum=${:04X} b0=${:02X}{:02X}{:02X}{:02X}", sector, sum,
                       data[0], data[1], data[2], data[3]);
    }
    std::vector<uint8_t> packet;
    packet.reserve(kSectorBytes + 4);
    packet.push_back(0xFF);
    packet.push_back(0xFE);
    packet.insert(packet.end(), data.begin(), data.end());
    const uint16_t crc = crc16_xmodem(data);
    packet.push_back(static_cast<uint8_t>(crc >> 8));
    packet.push_back(static_cast<uint8_t>(crc));
    return packet;
}

bool SdCard::write_sector(uint32_t sector, std::span<const uint8_t> data) {
    ++sectors_written;
    logging::debug(kTarget, "[sdcard] write sector {} (total writes: {})", sector, sectors_written);
    if (read_only) {
        write_overlay.insert(sector, data);
        return true;
    }
    if (!store) return true;  // a card restored without its image drops what it is sent
    const bool taken = store->write_sector(sector, data);
    if (!taken) status_error |= sector >= store->sectors() ? kStatusOutOfRange : kStatusError;
    if (++writes_since_flush >= 1024) request_flush();
    return taken;
}

void SdCard::request_flush() {
    if (store) {
        store->flush();
        busy = true;
    }
    writes_since_flush = 0;
}

std::optional<Error> SdCard::flush_failure() const {
    if (kept_flush_failure) return kept_flush_failure;
    if (store) return store->flush_failure();
    return std::nullopt;
}

std::vector<uint8_t> register_block(bool idle, std::span<const uint8_t, 16> reg) {
    // Sized once and filled in place: growing it from a short initialiser list makes
    // g++ 12 at -O3 warn (-Warray-bounds, wrongly).
    std::vector<uint8_t> out(4 + reg.size() + 2);
    out[0] = 0xFF;
    out[1] = static_cast<uint8_t>(idle ? 0x01 : 0x00);
    out[2] = 0xFF;
    out[3] = 0xFE;
    std::copy(reg.begin(), reg.end(), out.begin() + 4);
    const uint16_t crc = crc16_xmodem(reg);
    out[4 + reg.size()] = static_cast<uint8_t>(crc >> 8);
    out[5 + reg.size()] = static_cast<uint8_t>(crc);
    return out;
}

}  // namespace korvale::sdcard
