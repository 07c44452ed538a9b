// The Next's SPI bus and the configuration flash on it. Port 0xE7 drives the active-low
// chip-select byte, port 0xEB exchanges one byte full duplex with the selected device:
// SD card 0 (bit 0), SD card 1 (bit 1) or the flash (bit 7). The flash collects a
// command while it is selected and carries out programs and erases only when it is
// deselected, the way the real part latches them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "sdcard/card.hpp"

namespace korvale::next {

enum class FlashPart : uint8_t { W25q128jv, Mx25l25645g };

struct SpiFlash {
    FlashPart part = FlashPart::Mx25l25645g;
    std::vector<uint8_t> image;
    // The command byte and up to four address bytes received since the select.
    std::vector<uint8_t> header;
    // The data of a page program by address bits 7:0: (written, byte).
    std::array<std::pair<bool, uint8_t>, 256> page{};
    // One byte per 4 KB page, set when a program or erase changed it; the write-back
    // to the file clears it.
    std::vector<uint8_t> dirty;
    uint64_t clocked = 0;
    bool write_enabled = false;
    bool four_byte_mode = false;

    template <class V>
    void visit(V& v) {
        v("header", header);
        v("page", page);
        v("clocked", clocked);
        v("write_enabled", write_enabled);
        v("four_byte_mode", four_byte_mode);
    }

    bool big() const { return part == FlashPart::Mx25l25645g; }
    uint32_t mask() const { return big() ? 0x1FFFFFFu : 0xFFFFFFu; }
    std::array<uint8_t, 3> jedec() const {
        return big() ? std::array<uint8_t, 3>{0xC2, 0x20, 0x19} : std::array<uint8_t, 3>{0xEF, 0x40, 0x18};
    }

    // One byte while selected; gives the reply.
    uint8_t flash_exchange(uint8_t b);
    // The chip was deselected: carries out what the select collected.
    void flash_deselect();
};

// An erased chip: the W25Q128JV (16 MB) on a KS1, the MX25L25645G (32 MB) on later boards.
SpiFlash flash_blank_image(bool ks1);

// Clears the write enable latch and marks the 4 KB pages that [start, end) touches.
void flash_mark_dirty(SpiFlash& flash, uint32_t start, uint32_t end);

struct SpiBus {
    uint8_t cs = 0xFF;
    uint8_t miso = 0xFF;
    std::optional<sdcard::SdCard> sd0, sd1;
    SpiFlash flash;
    uint32_t transfers = 0;
    uint32_t cs_writes = 0;

    template <class V>
    void visit(V& v) {
        v("cs", cs);
        v("miso", miso);
        v("sd0", sd0);
        v("sd1", sd1);
        v("flash", flash);
        v("transfers", transfers);
        v("cs_writes", cs_writes);
    }

    std::optional<sdcard::SdCard>& slot(uint8_t n) { return n ? sd1 : sd0; }

    void spi_select(uint8_t s);
    void spi_exchange(uint8_t b);
};

}  // namespace korvale::next
