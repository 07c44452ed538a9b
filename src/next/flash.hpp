// The Next's SPI bus and the configuration flash on it. Port 0xE7 drives the active-low
// chip-select byte, port 0xEB exchanges one byte full duplex with the selected device:
// SD card 0 (bit 0), SD card 1 (bit 1) or the flash (bit 7). The flash collects a
// command while it is selected and carries out programs and erases only when it is
// deselected, the way the real part latches them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "sdcard/card.hpp"

namespace korvale::next {

enum class FlashPart : uint8_t { W25q128jv, Mx25l25645g };

// The chip's contents in 4 KB pages that read as erased (0xFF) until something writes
// them: building a machine or erasing a block costs nothing for the 16 or 32 MB that
// are never used. A page is filled with 0xFF the first time a writable reference to one
// of its bytes is taken; the memory under a page never touched is never touched either.
class FlashImage {
public:
    static constexpr size_t kPage = 4096;

    FlashImage() = default;
    explicit FlashImage(size_t size);
    FlashImage(const FlashImage& other);
    FlashImage& operator=(const FlashImage& other);
    FlashImage(FlashImage&&) noexcept = default;
    FlashImage& operator=(FlashImage&&) noexcept = default;

    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    uint8_t operator[](size_t i) const { return present_[i / kPage] ? bytes_[i] : uint8_t(0xFF); }
    uint8_t& operator[](size_t i) {
        touch(i / kPage);
        return bytes_[i];
    }
    uint8_t back() const { return (*this)[size_ - 1]; }
    // The bytes of [begin, end) in one piece, their pages made present.
    std::span<const uint8_t> bytes(size_t begin, size_t end);
    // The whole image in one piece, every page made present: for callers that walk it.
    uint8_t* begin() { return bytes(0, size_).empty() ? nullptr : bytes_.get(); }
    uint8_t* end() { return begin() + size_; }
    // Copies `data` into the image from `offset` on (clipped at its end).
    void write(size_t offset, std::span<const uint8_t> data);
    // [begin, end) reads as erased again; whole pages go back to costing nothing.
    void erase(size_t begin, size_t end);
    // Pages made present so far (what the chip costs in memory).
    size_t present_pages() const;

private:
    void touch(size_t page) {
        if (!present_[page]) [[unlikely]]
            fill_page(page);
    }
    void fill_page(size_t page);

    size_t size_ = 0;
    // Left uninitialised: the allocator's fresh pages stay untouched until a page is filled.
    std::unique_ptr<uint8_t[]> bytes_;
    std::vector<uint8_t> present_;
};

struct SpiFlash {
    FlashPart part = FlashPart::Mx25l25645g;
    FlashImage image;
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
